#pragma once
// Which addresses a job's document may come from: the network, not the
// shop's own machine. A URL job naming a loopback or link-local address (a
// local admin page, a cloud metadata service) would otherwise print what
// only this computer can read, and its error texts would tell the sender
// which local ports are open.
#include <sys/socket.h>

#include <string_view>

namespace hollin {

// False for loopback (127.0.0.0/8, ::1), link-local (169.254.0.0/16,
// fe80::/10), unspecified (0.0.0.0/8, ::), multicast (224.0.0.0/4, ff00::/8)
// and broadcast addresses, IPv4 ones also in their v4-mapped IPv6 form; true
// for any other address, private LAN ones included. Not an IP address: false.
bool document_address_allowed(const sockaddr* address, socklen_t length);

// The same for an address in text form ("10.0.0.7", "::ffff:127.0.0.1").
bool document_address_allowed(std::string_view text);

}  // namespace hollin
