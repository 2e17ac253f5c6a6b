// Why a proxy test found no working proxy. Known only while a check runs: it is never stored in
// the record or in PROXY.DAT, so a reloaded list cannot tell it.
#pragma once

#include <cstdint>

enum class TestFailure : uint8_t {
    None,                // the proxy works
    NameNotResolved,     // its host gives no IPv4 address
    PortTooLow,          // ports below 10 are never tried
    Refused,             // nothing listens there
    TimedOut,            // no connection, or no whole reply, within TimeOut
    ConnectFailed,       // the connection failed for another reason (unreachable, reset ...)
    NoSignature,         // it answered, without the signature of the test page
    NoConnectBack,       // the request it should have delivered back never arrived
    CredentialsRefused,  // it asks for a user name and password, and refused the ones it was given
    TunnelRefused,       // a SOCKS proxy that refused the tunnel to the test page
    UnknownMode,         // AnonymityTestVia names no test
    Duplicate,           // it works, but an earlier record of the list has the same address and port
    NotTested,           // the check ended before its test did
};

// A few words for a table column: "refused", "timed out", "no signature in the reply" ...
// Empty for None.
const char* TestFailureText(TestFailure failure);
