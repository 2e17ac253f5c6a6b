// The relay's own answers to a browser.
#include "relay/error_pages.h"

std::string HttpErrorResponse(int status, const char* reason, const std::string& body) {
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    response += "Content-Type: text/plain; charset=utf-8\r\n";
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    response += "Connection: close\r\n";
    response += "Cache-Control: no-store\r\n\r\n";
    response += body;
    return response;
}
