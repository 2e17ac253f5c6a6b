// The route lookup through a connected datagram socket.
#include "net/local_route.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "net/socket.h"

namespace net {

bool RouteSource(uint32_t towards, uint32_t* source) {
    Socket probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe) {
        RecordErrno();
        return false;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = towards;
    remote.sin_port = htons(53);  // any port: a datagram connect sends nothing
    if (connect(probe.fd(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        RecordErrno();
        return false;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        RecordErrno();
        return false;
    }
    *source = local.sin_addr.s_addr;
    return true;
}

}  // namespace net
