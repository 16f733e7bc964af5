/*
 * Feeds fixed text in the layout of the Linux TCP socket tables to the parser, then asks whether a
 * port belongs to a given user. The parser keeps listeners that loopback can reach, and the
 * ownership check works on the resulting list, so IPv4 and IPv6 results can be joined first.
 */
#include "platform/linux/port_owner.h"

#include <gtest/gtest.h>

using namespace tessaran::ports;

namespace {
// 8787 = 0x2253. Rows: 127.0.0.1 listening (uid 1000), 0.0.0.0 listening (uid
// 0), 127.0.0.1 established (not a listener), 10.0.0.1 listening (unreachable).
const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:2253 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n"
    "   1: 00000000:1F40 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2 1 0 100 0 0 10 0\n"
    "   2: 0100007F:2253 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000     0        0 3 1 0 20 4 30 10 -1\n"
    "   3: 0100000A:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4 1 0 100 0 0 10 0\n";
const char* kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:2253 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 5 1 0 100 0 0 10 0\n";
}  // namespace

TEST(SocketOwner, ListenersReachableFromLoopback) {
  auto v4 = loopback_listeners(kTcp, false);
  // Rows 0 and 1 remain, in table order: hexadecimal 2253 is 8787 and 1F40 is 8000.
  ASSERT_EQ(v4.size(), 2u);
  EXPECT_EQ(v4[0].port, 8787);
  EXPECT_EQ(v4[0].uid, 1000u);
  EXPECT_EQ(v4[1].port, 8000);

  EXPECT_TRUE(port_owned_by(8787, 1000, v4));
  EXPECT_FALSE(port_owned_by(8787, 0, v4));   // another user's server
  EXPECT_FALSE(port_owned_by(9999, 1000, v4));  // nobody listens

  // A wildcard IPv6 listener of a third user on the same port spoils it.
  auto all = v4;
  auto v6 = loopback_listeners(kTcp6, true);
  all.insert(all.end(), v6.begin(), v6.end());
  // The list now holds port 8787 for uid 1000 and uid 1001; one match is not enough when another
  // user listens there too.
  EXPECT_FALSE(port_owned_by(8787, 1000, all));
}
