// What a test concludes from the bytes that came back: whether the signature is there, and
// whether the proxy let the local identity through.
#pragma once

#include <string>
#include <string_view>

// Whether `needle` occurs in `text`, byte for byte and case-sensitive. The search ends at the
// first zero byte of `text`, as the reply is a terminated text; an empty needle always occurs.
bool ContainsText(std::string_view text, std::string_view needle);

// The anonymity verdict: true when `text` contains neither the host name nor the IP text. An empty
// identity text occurs everywhere, so it makes nothing anonymous.
bool IsAnonymous(std::string_view text, std::string_view hostName, std::string_view ipText);

// The part of a connect-back capture that the verdict looks at: the request head without its
// request line and its Host header (lines end in CRLF or in a bare LF). Both only repeat the
// address that the test asked the proxy to fetch (this machine's own), and a proxy has to send
// them (a proxy must rewrite Host from the request URL), so leaving them in would make every
// proxy look non-anonymous.
std::string ForwardedHeaders(std::string_view capture);
