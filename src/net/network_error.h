// The one error message for socket failures: the caller's sentence, then the short and the long
// explanation of the thread's last socket error.
#pragma once

#include <string>

// "<callerText>\n\nWinsock error: <short>\n<long>\n" for the given error code, at most 4095
// characters.
std::string FormatNetworkError(const std::string& callerText, int code);

// Shows the report of the calling thread's last socket error (caption "Tessel", error icon) and
// returns when the user has dismissed it.
void ReportNetworkError(const std::string& callerText);
