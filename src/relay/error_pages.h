// The relay's own answers to a browser, for the times no proxy can give one: a short plain-text
// page that the browser shows its user, always with "Connection: close".
#pragma once

#include <string>

// "HTTP/1.1 <status> <reason>" with Content-Type text/plain, Content-Length, "Connection: close"
// and `body` (which should end with a line feed).
std::string HttpErrorResponse(int status, const char* reason, const std::string& body);
