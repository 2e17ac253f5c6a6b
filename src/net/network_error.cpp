// The network error report.
#include "net/network_error.h"

#include "net/socket_error.h"
#include "state/user_messages.h"

std::string FormatNetworkError(const std::string& callerText, int code) {
    net::SocketErrorText explanation = net::DescribeSocketErrorCode(code);
    std::string message =
        callerText + "\n\nWinsock error: " + explanation.shortText + "\n" + explanation.longText + "\n";
    if (message.size() > 4095) {
        message.resize(4095);
    }
    return message;
}

void ReportNetworkError(const std::string& callerText) {
    // Read the error first: anything done below may change it.
    int code = net::LastSocketError();
    ShowUserMessage(kSocketCaption, MessageIcon::Error, FormatNetworkError(callerText, code), true);
}
