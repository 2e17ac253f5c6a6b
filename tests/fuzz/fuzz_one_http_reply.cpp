// The replies of the URL-block test: the header is cut at the first blank line ahead of any zero
// byte (or not at all), the body is the rest of the very same bytes, the compared part is its first
// N bytes, and the verdict follows the comparison of those parts alone. Every reply is an
// exact-size heap copy, so a read past one is caught.
//
// Input: N in decimal, then after kPartSeparator each: the first direct reply, the proxy's reply
// and, optionally, the second direct reply.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "checking/url_block.h"
#include "fuzz_check.h"
#include "fuzz_targets.h"

namespace {

std::string_view CheckedBody(std::string_view response) {
    const std::string_view body = StripHttpHeader(response);
    const std::string_view searched = response.substr(0, response.find('\0'));
    const std::size_t blank = searched.find("\r\n\r\n");
    const std::size_t bodyStart = blank == std::string_view::npos ? 0 : blank + 4;
    FUZZ_CHECK(body.data() == response.data() + bodyStart);
    FUZZ_CHECK(body.size() == response.size() - bodyStart);
    return body;
}

std::string_view CheckedPart(std::string_view body, int n) {
    const std::string_view part = ComparedPart(body, n);
    FUZZ_CHECK(part.data() == body.data());
    FUZZ_CHECK(part.size() == std::min(body.size(), static_cast<std::size_t>(std::max(n, 0))));
    return part;
}

}  // namespace

void FuzzOneHttpReply(const uint8_t* data, std::size_t size) {
    std::vector<std::string_view> parts = SplitInput(data, size, kPartSeparator, 4);
    if (parts.size() < 3) {
        return;
    }
    int n = 0;
    std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), n);
    if (n < 1) {
        return;  // the test makes no fetch
    }
    n = std::min(n, kFetchMaxBytes);
    // A fetch never keeps more than kFetchMaxBytes.
    HeapCopy first(parts[1].substr(0, kFetchMaxBytes));
    HeapCopy proxied(parts[2].substr(0, kFetchMaxBytes));
    std::optional<HeapCopy> again;
    if (parts.size() > 3) {
        again.emplace(parts[3].substr(0, kFetchMaxBytes));
    }

    const std::string_view reference = CheckedPart(CheckedBody(first.view()), n);
    const std::string_view viaProxy = CheckedPart(CheckedBody(proxied.view()), n);
    std::optional<std::string_view> againPart;
    if (again && again->size() > 0) {
        againPart = CheckedPart(CheckedBody(again->view()), n);
    }
    const UrlBlockOutcome outcome = JudgeUrlBlock(reference, viaProxy, againPart);
    if (reference == viaProxy) {
        FUZZ_CHECK(outcome == UrlBlockOutcome::Delivered);
    } else if (againPart && *againPart == reference) {
        FUZZ_CHECK(outcome == UrlBlockOutcome::Blocked);
    } else {
        FUZZ_CHECK(outcome == UrlBlockOutcome::ContentChanges);
    }
}
