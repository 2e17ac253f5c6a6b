// Socket errors in the WinSock numbering (10000 plus the classic BSD number, 11001-11004 for name
// lookup), the thread's last socket error, and the explanation table for the user.
#pragma once

#include <string>

namespace net {

inline constexpr int kWouldBlock = 10035;    // WSAEWOULDBLOCK
inline constexpr int kAddressInUse = 10048;  // WSAEADDRINUSE
inline constexpr int kConnReset = 10054;     // WSAECONNRESET
inline constexpr int kConnRefused = 10061;   // WSAECONNREFUSED
inline constexpr int kHostNotFound = 11001;  // WSAHOST_NOT_FOUND

// The calling thread's last socket error, set by every failing call of the socket layer.
int LastSocketError();
void SetLastSocketError(int code);

// Brings a platform errno value to the WinSock numbering. Values without a socket meaning
// (ENOENT, for instance) stay as they are, so the report shows them as "(#n)".
int ErrorFromErrno(int errnoValue);

// Brings a getaddrinfo/getnameinfo result to the WinSock numbering (EAI_SYSTEM uses `errnoValue`).
int ErrorFromLookup(int lookupResult, int errnoValue);

// Sets the thread's last socket error from errno.
void RecordErrno();

struct SocketErrorText {
    std::string shortText;
    std::string longText;
};

// The short and long explanation of `code`; codes outside the table read "(#code)" with an empty
// long text.
SocketErrorText DescribeSocketErrorCode(int code);

// The explanation of the calling thread's last socket error.
SocketErrorText DescribeSocketError();

}  // namespace net
