// A test reply and the verdict on it, checked against plain reference searches: the signature and
// identity search ends at the first zero byte, the dotted addresses found are exactly the
// standalone ones, a capture loses only its request line and Host lines, and the address an echo
// page saw is one the request did not carry. Every text is an exact-size heap copy, so a search
// that reads past its text is caught.
//
// Input: the reply, then optionally (after kPartSeparator each) the local host name, the local IP
// text and the request that was sent.
#include <strings.h>

#include <string>
#include <string_view>
#include <vector>

#include "checking/local_identity.h"
#include "checking/url_block.h"
#include "checking/verdict.h"
#include "fuzz_check.h"
#include "fuzz_targets.h"

namespace {

std::string_view BeforeZero(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The standalone dotted address at `at` by a plain reading, or empty: four maximal digit runs of
// one to three digits and at most 255, joined by dots, not followed by a digit or by a dot and a
// digit.
std::string_view ReferenceAddressAt(std::string_view text, std::size_t at) {
    std::size_t end = at;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (end >= text.size() || text[end] != '.') {
                return {};
            }
            ++end;
        }
        std::size_t digitsStart = end;
        while (end < text.size() && IsDigit(text[end])) {
            ++end;
        }
        std::size_t digits = end - digitsStart;
        if (digits == 0 || digits > 3 || std::stoi(std::string(text.substr(digitsStart, digits))) > 255) {
            return {};
        }
    }
    if (end < text.size() && IsDigit(text[end])) {
        return {};
    }
    if (end + 1 < text.size() && text[end] == '.' && IsDigit(text[end + 1])) {
        return {};
    }
    return text.substr(at, end - at);
}

std::vector<std::string_view> ReferenceAddresses(std::string_view text) {
    text = BeforeZero(text);
    std::vector<std::string_view> found;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (at > 0 && (IsDigit(text[at - 1]) || text[at - 1] == '.')) {
            continue;
        }
        std::string_view address = ReferenceAddressAt(text, at);
        if (!address.empty()) {
            found.push_back(address);
        }
    }
    return found;
}

// Same texts at the same places: the views must point into the searched text, not at copies.
bool SameViews(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].data() != b[i].data() || a[i].size() != b[i].size()) {
            return false;
        }
    }
    return true;
}

std::string ReferenceForwardedHeaders(std::string_view capture) {
    std::string kept;
    bool first = true;
    while (!capture.empty()) {
        std::size_t newline = capture.find('\n');
        std::size_t length = newline == std::string_view::npos ? capture.size() : newline + 1;
        std::string_view line = capture.substr(0, length);
        capture.remove_prefix(length);
        bool isHost = line.size() >= 5 && strncasecmp(line.data(), "host:", 5) == 0;
        if (!first && !isHost) {
            kept.append(line);
        }
        first = false;
    }
    return kept;
}

void CheckSearch(std::string_view reply, std::string_view needle) {
    HeapCopy copy(needle);
    const bool expected = BeforeZero(reply).find(copy.view()) != std::string_view::npos;
    FUZZ_CHECK(ContainsText(reply, copy.view()) == expected);
}

}  // namespace

void FuzzOneVerdict(const uint8_t* data, std::size_t size) {
    std::vector<std::string_view> parts = SplitInput(data, size, kPartSeparator, 4);
    HeapCopy reply(parts[0]);
    HeapCopy hostName(parts.size() > 1 ? parts[1] : std::string_view("fuzz-host"));
    HeapCopy ipText(parts.size() > 2 ? parts[2] : std::string_view("10.9.8.7"));
    HeapCopy request(parts.size() > 3 ? parts[3]
                                      : std::string_view("GET / HTTP/1.0\r\nHost: 10.0.0.1\r\n\r\n"));
    const std::string_view text = reply.view();

    CheckSearch(text, hostName.view());
    CheckSearch(text, ipText.view());
    CheckSearch(text, "\r\n\r\n");
    CheckSearch(text, text.substr(text.size() / 3, text.size() / 3));  // a piece of the reply itself
    const bool anonymous = BeforeZero(text).find(hostName.view()) == std::string_view::npos &&
                           BeforeZero(text).find(ipText.view()) == std::string_view::npos;
    FUZZ_CHECK(IsAnonymous(text, hostName.view(), ipText.view()) == anonymous);

    const std::vector<std::string_view> addresses = AddressesIn(text);
    FUZZ_CHECK(SameViews(addresses, ReferenceAddresses(text)));
    for (std::string_view address : addresses) {
        FUZZ_CHECK(ContainsAddress(text, HeapCopy(address).view()));
    }
    const std::vector<std::string_view> ipAlone = ReferenceAddresses(ipText.view());
    const bool ipIsAddress = ipAlone.size() == 1 && ipAlone[0].size() == ipText.size();
    if (ipIsAddress) {
        bool listed = false;
        for (std::string_view address : addresses) {
            listed = listed || address == ipText.view();
        }
        FUZZ_CHECK(ContainsAddress(text, ipText.view()) == listed);
    }
    FUZZ_CHECK(!ContainsAddress(text, HeapCopy("").view()));

    // A capture: the request line and the Host lines only repeat the address asked for.
    const std::string forwarded = ForwardedHeaders(text);
    FUZZ_CHECK(forwarded == ReferenceForwardedHeaders(text));

    // The echo page's view of us: the first address of the body that the request did not carry.
    std::string expectedSeen;
    for (std::string_view address : ReferenceAddresses(StripHttpHeader(text))) {
        if (!ContainsAddress(request.view(), address)) {
            expectedSeen = address;
            break;
        }
    }
    FUZZ_CHECK(AddressSeenByPage(text, request.view()) == expectedSeen);
}
