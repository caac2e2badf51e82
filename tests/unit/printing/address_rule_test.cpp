// The rule on where a job's document may come from: the network yes, this
// computer's own loopback, link-local, unspecified and multicast addresses
// no, in every form an address can take.
#include "core/printing/address_rule.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

namespace hollin {
namespace {

TEST(AddressRule, RefusesThisComputersOwnAddresses) {
  struct Case {
    std::string address;
    bool allowed;
  };
  const std::vector<Case> cases = {
      // The network, private LANs included.
      {"8.8.8.8", true},
      {"10.0.0.7", true},
      {"172.16.5.4", true},
      {"192.168.1.20", true},
      {"100.64.0.1", true},
      {"169.253.255.255", true},
      {"169.255.0.1", true},
      {"126.255.255.255", true},
      {"128.0.0.1", true},
      {"223.255.255.255", true},
      {"2001:db8::1", true},
      {"fd00::5", true},
      {"fec0::1", true},
      {"fe7f::1", true},
      {"fec0::", true},
      {"::ffff:10.0.0.7", true},
      {"::ffff:192.168.1.20", true},
      // Loopback.
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"::1", false},
      {"::ffff:127.0.0.1", false},
      {"::127.0.0.1", false},
      // Link-local, the cloud metadata address among them.
      {"169.254.169.254", false},
      {"169.254.0.0", false},
      {"fe80::1", false},
      {"febf::1", false},
      {"::ffff:169.254.169.254", false},
      // Unspecified.
      {"0.0.0.0", false},
      {"0.1.2.3", false},
      {"::", false},
      {"::ffff:0.0.0.0", false},
      // Multicast and broadcast.
      {"224.0.0.1", false},
      {"239.255.255.250", false},
      {"255.255.255.255", false},
      {"ff02::1", false},
      {"ff05::fb", false},
      {"::ffff:224.0.0.251", false},
      // Not an address.
      {"", false},
      {"localhost", false},
      {"127.1", false},
      {"1.2.3.4.5", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(document_address_allowed(c.address), c.allowed) << c.address;

    // The socket address libcurl hands over says the same.
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, c.address.c_str(), &v4.sin_addr) == 1) {
      v4.sin_family = AF_INET;
      EXPECT_EQ(document_address_allowed(reinterpret_cast<const sockaddr*>(&v4), sizeof v4),
                c.allowed)
          << c.address;
    } else if (inet_pton(AF_INET6, c.address.c_str(), &v6.sin6_addr) == 1) {
      v6.sin6_family = AF_INET6;
      EXPECT_EQ(document_address_allowed(reinterpret_cast<const sockaddr*>(&v6), sizeof v6),
                c.allowed)
          << c.address;
    }
  }
}

TEST(AddressRule, RefusesSocketAddressesItCannotRead) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "8.8.8.8", &v4.sin_addr);
  EXPECT_TRUE(document_address_allowed(reinterpret_cast<const sockaddr*>(&v4), sizeof v4));
  EXPECT_FALSE(document_address_allowed(reinterpret_cast<const sockaddr*>(&v4), sizeof v4 - 1));
  sockaddr unix_family{};
  unix_family.sa_family = AF_UNIX;
  EXPECT_FALSE(document_address_allowed(&unix_family, sizeof unix_family));
  EXPECT_FALSE(document_address_allowed(nullptr, 0));
}

}  // namespace
}  // namespace hollin
