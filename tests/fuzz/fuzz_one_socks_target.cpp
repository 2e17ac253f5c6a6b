// The browser's first head, read for a SOCKS proxy: a target is found only in a head that has
// ended, within the bytes that came; a CONNECT keeps nothing of the head, and a plain request's
// head in origin form carries no proxy's header, says "Connection: close" once and ends there.
//
// Input: the browser's bytes.
#include <cctype>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "relay/socks_upstream.h"

namespace {

bool NoCaseStartsWith(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

void FuzzOneSocksTarget(const uint8_t* data, std::size_t size) {
    HeapCopy bytes(data, size);
    SocksTarget target;
    std::string problem;
    const TargetRead read = ReadSocksTarget(bytes.view(), target, problem);
    const std::size_t blank = bytes.view().find("\r\n\r\n");
    if (read == TargetRead::Incomplete) {
        FUZZ_CHECK(blank == std::string_view::npos);
        return;
    }
    if (read == TargetRead::Unusable) {
        FUZZ_CHECK(!problem.empty());
        return;
    }
    FUZZ_CHECK(target.headBytes == blank + 4);
    FUZZ_CHECK(!target.host.empty() && target.port != 0);
    if (target.tunnel) {
        FUZZ_CHECK(target.head.empty());
        return;
    }
    const std::string& head = target.head;
    FUZZ_CHECK(head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0);
    std::size_t closes = 0;
    std::size_t at = head.find("\r\n") + 2;
    while (at < head.size() - 2) {
        const std::size_t end = head.find("\r\n", at);
        const std::string_view line(head.data() + at, end - at);
        FUZZ_CHECK(!NoCaseStartsWith(line, "Proxy-Connection:") &&
                   !NoCaseStartsWith(line, "Proxy-Authorization:"));
        closes += NoCaseStartsWith(line, "Connection:") ? 1 : 0;
        at = end + 2;
    }
    FUZZ_CHECK(closes == 1);
    FUZZ_CHECK(head.find("\r\n\r\n") == head.size() - 4);
}
