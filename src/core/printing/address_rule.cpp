/*
 * Judges an address by its number, given as a socket address or as text. Both overloads of
 * document_address_allowed() reduce their input to an IPv4 number in host order or to the 16 bytes
 * of an IPv6 address, and v4_allowed() or v6_allowed() decides. Input that is neither is refused.
 * No host name is looked up, so the answer holds only for the address passed in.
 */
#include "core/printing/address_rule.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace hollin {
namespace {

// `address` in host order.
bool v4_allowed(std::uint32_t address) {
  const std::uint32_t first = address >> 24;
  if (first == 0 || first == 127) return false;               // unspecified, loopback
  if ((address >> 16) == ((169u << 8) | 254u)) return false;  // link-local
  // The top four bits cover 224 to 239: 239 & 0xF0 is 224, but 240 & 0xF0 is 240.
  if ((first & 0xF0u) == 224) return false;                   // multicast
  return address != 0xFFFFFFFFu;                              // broadcast
}

bool v6_allowed(const in6_addr& address) {
  const std::uint8_t* b = address.s6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&address) || IN6_IS_ADDR_V4COMPAT(&address)) {
    // The v4 rules, whatever form the address was written in (::127.0.0.1
    // too; ::1 and :: are handled below).
    if (!IN6_IS_ADDR_LOOPBACK(&address) && !IN6_IS_ADDR_UNSPECIFIED(&address)) {
      return v4_allowed((std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) |
                        (std::uint32_t{b[14]} << 8) | std::uint32_t{b[15]});
    }
  }
  if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address)) return false;
  // The mask keeps the top two bits, so the second byte may be 0x80 to 0xBF.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // fe80::/10
  return b[0] != 0xFF;                                      // multicast
}

}  // namespace

bool document_address_allowed(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    // Copied out because the pointer need not be aligned for a sockaddr_in.
    std::memcpy(&v4, address, sizeof v4);
    return v4_allowed(ntohl(v4.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    return v6_allowed(v6.sin6_addr);
  }
  return false;
}

bool document_address_allowed(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  in_addr v4{};
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) return v4_allowed(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, copy.c_str(), &v6) == 1) return v6_allowed(v6);
  return false;
}

}  // namespace hollin
