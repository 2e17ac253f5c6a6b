// The WinSock error numbering and its explanation table.
#include "net/socket_error.h"

#include <netdb.h>

#include <cerrno>
#include <cstdio>

namespace net {
namespace {

// Each thread has its own copy, so a failure on one thread never shows up as another thread's last
// error. It starts at 0, which no table row holds, so a thread that has recorded nothing yet is
// described as "(#0)".
thread_local int lastError = 0;

// One table row: a code in the WinSock numbering with its title and its description. Both texts
// are string literals, so a row can be kept in a constexpr array and copied out as text when asked
// for.
struct ErrorRow {
    int code;
    const char* shortText;
    const char* longText;
};

// The standard Windows Sockets explanations: the short text is the error's title, the long text
// its description. Every short text but that of 10013 ends with a full stop and one blank.
constexpr ErrorRow kErrorTable[] = {
    {10004, "Interrupted function call. ",
     "A blocking operation was interrupted by a call to WSACancelBlockingCall. "},
    {10013, "Permission denied.",
     "An attempt was made to access a socket in a way forbidden by its access permissions. An example is "
     "using a broadcast address for sendto without broadcast permission being set using "
     "setsockopt(SO_BROADCAST). "},
    {10014, "Bad address. ",
     "The system detected an invalid pointer address in attempting to use a pointer argument of a call. "
     "This error occurs if an application passes an invalid pointer value, or if the length of the buffer "
     "is too small. For instance, if the length of an argument which is a struct sockaddr is smaller than "
     "sizeof(struct sockaddr). "},
    {10022, "Invalid argument. ",
     "Some invalid argument was supplied (for example, specifying an invalid level to the setsockopt "
     "function). In some instances, it also refers to the current state of the socket - for instance, "
     "calling accept on a socket that is not listening. "},
    {10024, "Too many open files. ",
     "Too many open sockets. Each implementation may have a maximum number of socket handles available, "
     "either globally, per process or per thread. "},
    {10035, "Resource temporarily unavailable. ",
     "This error is returned from operations on non-blocking sockets that cannot be completed immediately, "
     "for example recv when no data is queued to be read from the socket. It is a non-fatal error, and the "
     "operation should be retried later. It is normal for WSAEWOULDBLOCK to be reported as the result from "
     "calling connect on a non-blocking SOCK_STREAM socket, since some time must elapse for the connection "
     "to be established. "},
    {10036, "Operation now in progress. ",
     "A blocking operation is currently executing. Windows Sockets only allows a single blocking operation "
     "to be outstanding per task (or thread), and if any other function call is made (whether or not it "
     "references that or any other socket) the function fails with the WSAEINPROGRESS error. "},
    {10037, "Operation already in progress. ",
     "An operation was attempted on a non-blocking socket that already had an operation in progress - "
     "i.e. calling connect a second time on a non-blocking socket that is already connecting, or canceling "
     "an asynchronous request (WSAAsyncGetXbyY) that has already been canceled or completed. "},
    {10038, "Socket operation on non-socket. ",
     "An operation was attempted on something that is not a socket. Either the socket handle parameter did "
     "not reference a valid socket, or for select, a member of an fd_set was not valid. "},
    {10039, "Destination address required. ",
     "A required address was omitted from an operation on a socket. For example, this error will be "
     "returned if sendto is called with the remote address of ADDR_ANY. "},
    {10040, "Message too long. ",
     "A message sent on a datagram socket was larger than the internal message buffer or some other network "
     "limit, or the buffer used to receive a datagram into was smaller than the datagram itself. "},
    {10041, "Protocol wrong type for socket. ",
     "A protocol was specified in the socket function call that does not support the semantics of the "
     "socket type requested. For example, the ARPA Internet UDP protocol cannot be specified with a socket "
     "type of SOCK_STREAM. "},
    {10042, "Bad protocol option. ",
     "An unknown, invalid or unsupported option or level was specified in a getsockopt or setsockopt "
     "call. "},
    {10043, "Protocol not supported. ",
     "The requested protocol has not been configured into the system, or no implementation for it exists. "
     "For example, a socket call requests a SOCK_DGRAM socket, but specifies a stream protocol. "},
    {10044, "Socket type not supported. ",
     "The support for the specified socket type does not exist in this address family. For example, the "
     "optional type SOCK_RAW might be selected in a socket call, and the implementation does not support "
     "SOCK_RAW sockets at all. "},
    {10045, "Operation not supported. ",
     "The attempted operation is not supported for the type of object referenced. Usually this occurs when "
     "a socket descriptor to a socket that cannot support this operation, for example, trying to accept a "
     "connection on a datagram socket. "},
    {10046, "Protocol family not supported. ",
     "The protocol family has not been configured into the system or no implementation for it exists. Has a "
     "slightly different meaning to WSAEAFNOSUPPORT, but is interchangeable in most cases, and all Windows "
     "Sockets functions that return one of these specify WSAEAFNOSUPPORT. "},
    {10047, "Address family not supported by protocol family. ",
     "An address incompatible with the requested protocol was used. All sockets are created with an "
     "associated address family (i.e. AF_INET for Internet Protocols) and a generic protocol type (i.e. "
     "SOCK_STREAM). This error will be returned if an incorrect protocol is explicitly requested in the "
     "socket call, or if an address of the wrong family is used for a socket, e.g. in sendto. "},
    {10048, "Address already in use. ",
     "Only one usage of each socket address (protocol/IP address/port) is normally permitted. This error "
     "occurs if an application attempts to bind a socket to an IP address/port that has already been used "
     "for an existing socket, or a socket that wasn't closed properly, or one that is still in the process "
     "of closing. "},
    {10049, "Cannot assign requested address. ",
     "The requested address is not valid in its context. Normally results from an attempt to bind to an "
     "address that is not valid for the local machine, or connect/sendto an address or port that is not "
     "valid for a remote machine (e.g. port 0). "},
    {10050, "Network is down. ",
     "A socket operation encountered a dead network. This could indicate a serious failure of the network "
     "system (i.e. the protocol stack that the WinSock DLL runs over), the network interface, or the local "
     "network itself. "},
    {10051, "Network is unreachable. ",
     "A socket operation was attempted to an unreachable network. This usually means the local software "
     "knows no route to reach the remote host. "},
    {10052, "Network dropped connection on reset. ",
     "The host you were connected to crashed and rebooted. May also be returned by setsockopt if an attempt "
     "is made to set SO_KEEPALIVE on a connection that has already failed. "},
    {10053, "Software caused connection abort. ",
     "An established connection was aborted by the software in your host machine, possibly due to a data "
     "transmission timeout or protocol error. "},
    {10054, "Connection reset by peer. ",
     "An existing connection was forcibly closed by the remote host. This normally results if the peer "
     "application on the remote host is suddenly stopped, the host is rebooted, or the remote host used a "
     "\"hard close\" (see setsockopt for more information on the SO_LINGER option on the remote socket). "},
    {10055, "No buffer space available. ",
     "An operation on a socket could not be performed because the system lacked sufficient buffer space or "
     "because a queue was full. "},
    {10056, "Socket is already connected. ",
     "A connect request was made on an already connected socket. Some implementations also return this "
     "error if sendto is called on a connected SOCK_DGRAM socket (for SOCK_STREAM sockets, the to parameter "
     "in sendto is ignored), although other implementations treat this as a legal occurrence. "},
    {10057, "Socket is not connected. ",
     "A request to send or receive data was disallowed because the socket is not connected and (when "
     "sending on a datagram socket using sendto) no address was supplied. Any other type of operation might "
     "also return this error - for example, setsockopt setting SO_KEEPALIVE if the connection has been "
     "reset. "},
    {10058, "Cannot send after socket shutdown. ",
     "A request to send or receive data was disallowed because the socket had already been shut down in "
     "that direction with a previous shutdown call. By calling shutdown a partial close of a socket is "
     "requested, which is a signal that sending or receiving or both has been discontinued. "},
    {10060, "Connection timed out. ",
     "A connection attempt failed because the connected party did not properly respond after a period of "
     "time, or established connection failed because connected host has failed to respond. "},
    {10061, "Connection refused. ",
     "No connection could be made because the target machine actively refused it. This usually results "
     "from trying to connect to a service that is inactive on the foreign host - i.e. one with no server "
     "application running. "},
    {10064, "Host is down. ",
     "A socket operation failed because the destination host was down. A socket operation encountered a "
     "dead host. Networking activity on the local host has not been initiated. These conditions are more "
     "likely to be indicated by the error WSAETIMEDOUT. "},
    {10065, "No route to host. ", "A socket operation was attempted to an unreachable host. See WSAENETUNREACH "},
    {10067, "Too many processes. ",
     "A Windows Sockets implementation may have a limit on the number of applications that may use it "
     "simultaneously. WSAStartup may fail with this error if the limit has been reached. "},
    {10091, "Network subsystem is unavailable. ",
     "This error is returned by WSAStartup if the Windows Sockets implementation cannot function at this "
     "time because the underlying system it uses to provide network services is currently unavailable. "},
    {10092, "WINSOCK.DLL version out of range. ",
     "The current Windows Sockets implementation does not support the Windows Sockets specification version "
     "requested by the application. Check that no old Windows Sockets DLL files are being accessed. "},
    {10093, "Successful WSAStartup not yet performed. ",
     "Either the application hasn't called WSAStartup or WSAStartup failed. The application may be "
     "accessing a socket which the current active task does not own (i.e. trying to share a socket between "
     "tasks), or WSACleanup has been called too many times. "},
    {10101, "Graceful shutdown in progress. ",
     "Returned by WSARecv and WSARecvFrom to indicate the remote party has initiated a graceful shutdown "
     "sequence. "},
    {11001, "Host not found. ",
     "No such host is known. The name is not an official hostname or alias, or it cannot be found in the "
     "database(s) being queried. This error may also be returned for protocol and service queries, and "
     "means the specified name could not be found in the relevant database. "},
    {11002, "Non-authoritative host not found. ",
     "This is usually a temporary error during hostname resolution and means that the local server did not "
     "receive a response from an authoritative server. A retry at some time later may be successful. "},
    {11003, "This is a non-recoverable error. ",
     "This indicates some sort of non-recoverable error occurred during a database lookup. This may be "
     "because the database files (e.g. BSD-compatible HOSTS, SERVICES or PROTOCOLS files) could not be "
     "found, or a DNS request was returned by the server with a severe error. "},
    {11004, "Valid name, no data record of requested type. ",
     "The requested name is valid and was found in the database, but it does not have the correct "
     "associated data being resolved for. The usual example for this is a hostname -> address translation "
     "attempt (using gethostbyname or WSAAsyncGetHostByName) which uses the DNS (Domain Name Server), and an "
     "MX record is returned but no A record - indicating the host itself exists, but is not directly "
     "reachable. "},
};

}  // namespace

// Reads and writes only the calling thread's slot. SetLastSocketError lets a caller store a code
// it derived itself, for instance from ErrorFromLookup or a header constant such as kWouldBlock.
int LastSocketError() { return lastError; }
void SetLastSocketError(int code) { lastError = code; }

// Maps errno by name, not by adding 10000, because the platform's errno numbers need not match the
// BSD ones the WinSock codes are built on. Some pairs collapse into one code: EACCES and EPERM
// give 10013, EMFILE and ENFILE give 10024, ENOBUFS and ENOMEM give 10055, ESHUTDOWN and EPIPE
// give 10058.
int ErrorFromErrno(int errnoValue) {
    switch (errnoValue) {
        // Zero means success in both numberings, so it stays 0 and is never reported as an error.
        case 0:
            return 0;
        case EINTR:
            return 10004;
        // 10009 has no row in kErrorTable, so DescribeSocketErrorCode reports it as "(#10009)"
        // with an empty long text.
        case EBADF:
            return 10009;
        case EACCES:
        case EPERM:
            return 10013;
        case EFAULT:
            return 10014;
        case EINVAL:
            return 10022;
        case EMFILE:
        case ENFILE:
            return 10024;
        // EAGAIN becomes 10035, the value of kWouldBlock in the header, so a non-blocking call
        // that would block can be told apart from a real failure by one comparison.
        case EAGAIN:
            return 10035;
        // On POSIX systems a non-blocking connect that has not finished reports EINPROGRESS. Here
        // that becomes 10036, not kWouldBlock.
        case EINPROGRESS:
            return 10036;
        case EALREADY:
            return 10037;
        case ENOTSOCK:
            return 10038;
        case EDESTADDRREQ:
            return 10039;
        case EMSGSIZE:
            return 10040;
        case EPROTOTYPE:
            return 10041;
        case ENOPROTOOPT:
            return 10042;
        case EPROTONOSUPPORT:
            return 10043;
        case ESOCKTNOSUPPORT:
            return 10044;
        case EOPNOTSUPP:
            return 10045;
        case EPFNOSUPPORT:
            return 10046;
        case EAFNOSUPPORT:
            return 10047;
        case EADDRINUSE:
            return 10048;
        case EADDRNOTAVAIL:
            return 10049;
        case ENETDOWN:
            return 10050;
        case ENETUNREACH:
            return 10051;
        case ENETRESET:
            return 10052;
        case ECONNABORTED:
            return 10053;
        case ECONNRESET:
            return 10054;
        // Running out of memory is reported as running out of buffer space, so both read as "No
        // buffer space available."
        case ENOBUFS:
        case ENOMEM:
            return 10055;
        case EISCONN:
            return 10056;
        case ENOTCONN:
            return 10057;
        case ESHUTDOWN:
        case EPIPE:  // sending on a connection that is shut down or gone
            return 10058;
        case ETIMEDOUT:
            return 10060;
        case ECONNREFUSED:
            return 10061;
        case EHOSTDOWN:
            return 10064;
        case EHOSTUNREACH:
            return 10065;
        // Any errno not listed comes back unchanged. ENOENT, for example, stays as its platform
        // number and reads as "(#n)" in DescribeSocketErrorCode.
        default:
            return errnoValue;
    }
}

// lookupResult is the return value of getaddrinfo or getnameinfo: 0 on success, otherwise an EAI_*
// code. errnoValue is consulted only for EAI_SYSTEM, so it must be the errno captured right after
// that same lookup call.
int ErrorFromLookup(int lookupResult, int errnoValue) {
    switch (lookupResult) {
        case 0:
            return 0;
        case EAI_NONAME:
            return 11001;
        case EAI_AGAIN:
            return 11002;
        // Both codes mean the name resolved but has no address of the kind asked for, which is
        // what 11004 describes.
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
            return 11004;
        // A lookup that ran out of memory gets the same code as ENOMEM in ErrorFromErrno, so both
        // failures read alike.
        case EAI_MEMORY:
            return 10055;
        case EAI_SYSTEM:
            // EAI_SYSTEM means the real cause is in errno, so the socket mapping applies to it.
            // For example, an errno of ECONNREFUSED becomes 10061.
            return ErrorFromErrno(errnoValue);
        default:
            // Every other lookup failure, such as EAI_FAIL or EAI_SERVICE, is reported as the
            // non-recoverable 11003.
            return 11003;
    }
}

// errno is read when this runs, so call it right after the failing system call, before anything
// else that can change errno.
void RecordErrno() { lastError = ErrorFromErrno(errno); }

// Scans kErrorTable from the start and returns the row whose code matches. The codes in the table
// are all distinct, so at most one row can match.
SocketErrorText DescribeSocketErrorCode(int code) {
    for (const ErrorRow& row : kErrorTable) {
        if (row.code == code) {
            return {row.shortText, row.longText};
        }
    }
    // The fallback for a code with no row. The buffer holds "(#", at most 11 characters of an int,
    // ")" and the terminator; for example, code 2 gives "(#2)". The char array is turned into a
    // std::string member of the result, so the result does not point into this local buffer.
    char text[32];
    std::snprintf(text, sizeof text, "(#%d)", code);
    return {text, ""};
}

// Describes the calling thread's lastError. Before any error has been recorded, that value is 0
// and reads as "(#0)".
SocketErrorText DescribeSocketError() { return DescribeSocketErrorCode(lastError); }

}  // namespace net
