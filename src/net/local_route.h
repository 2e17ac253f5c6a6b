// Which local address this machine's traffic to the Internet leaves from.
#pragma once

#include <cstdint>

namespace net {

// The local address that the routing table would send a packet to `towards` from, found by
// connecting a datagram socket (which only looks the route up; nothing is sent) and reading its
// local address. False, with the error recorded, when no route leads there.
bool RouteSource(uint32_t towards, uint32_t* source);

}  // namespace net
