// The words for why a test failed.
#include "checking/test_failure.h"

// Each enumerator maps to a string literal, which lives for the whole program, so a caller may
// keep the pointer it gets.
const char* TestFailureText(TestFailure failure) {
    switch (failure) {
        case TestFailure::None:
            // None gives the empty text, so the column stays blank for a proxy that works.
            return "";
        case TestFailure::NameNotResolved:
            return "name not resolved";
        case TestFailure::PortTooLow:
            return "port below 10";
        case TestFailure::Refused:
            return "refused";
        case TestFailure::TimedOut:
            return "timed out";
        case TestFailure::ConnectFailed:
            return "connection failed";
        case TestFailure::NoSignature:
            return "no signature in the reply";
        case TestFailure::NoConnectBack:
            return "nothing came back";
        case TestFailure::CredentialsRefused:
            return "credentials refused";
        case TestFailure::TunnelRefused:
            return "refused the tunnel";
        case TestFailure::UnknownMode:
            return "unknown test mode";
        case TestFailure::Duplicate:
            return "duplicate";
        case TestFailure::NotTested:
            return "not tested";
    }
    // Reached only by a value outside the enumerators, such as one cast from a stray byte, which
    // then reads like None.
    return "";
}
