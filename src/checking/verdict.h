// What a test concludes from the bytes that came back: whether the signature is there, and
// whether the proxy let the local identity through.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether `needle` occurs in `text`, byte for byte and case-sensitive. The search ends at the
// first zero byte of `text`, as the reply is a terminated text; an empty needle always occurs.
bool ContainsText(std::string_view text, std::string_view needle);

// The anonymity verdict: true when `text` contains neither the host name nor the IP text. An empty
// identity text occurs everywhere, so it makes nothing anonymous.
bool IsAnonymous(std::string_view text, std::string_view hostName, std::string_view ipText);

// The dotted IPv4 addresses in `text`, in order, each standing as an address of its own, not as a
// piece of a longer run of digits and dots (11.2.3.45 holds no 1.2.3.4, nor does 1.2.3.4.5). The
// search ends at the first zero byte of `text`.
std::vector<std::string_view> AddressesIn(std::string_view text);

// Whether the dotted address `address` is one of AddressesIn(`text`); an empty one never is.
bool ContainsAddress(std::string_view text, std::string_view address);

// The part of a connect-back capture that the verdict looks at: the request head without its
// request line and its Host header (lines end in CRLF or in a bare LF). Both only repeat the
// address that the test asked the proxy to fetch (this machine's own), and a proxy has to send
// them (a proxy must rewrite Host from the request URL), so leaving them in would make every
// proxy look non-anonymous.
std::string ForwardedHeaders(std::string_view capture);
