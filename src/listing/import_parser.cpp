// The loose reading of text proxy lists.
#include "listing/import_parser.h"

#include <algorithm>
#include <limits>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == ':';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

void ImportLineReader::StartLine() {
    state_ = State::Blanks;
    lineStarted_ = false;
    hasColon_ = false;
    negative_ = false;
    hostLength_ = 0;
    port_ = 0;
}

void ImportLineReader::Step(char c) {
    lineStarted_ = true;
    if (state_ == State::Ended) {
        return;
    }
    if (c == '\0') {
        state_ = State::Ended;
        return;
    }
    if (c == ':') {
        hasColon_ = true;
    }
    switch (state_) {
        case State::Blanks:
            if (IsBlank(c)) {
                return;
            }
            state_ = State::Host;
            [[fallthrough]];
        case State::Host:
            if (!IsSeparator(c)) {
                if (hostLength_ < kImportHostMax) {
                    proxy_.host[hostLength_++] = c;
                }
                return;
            }
            state_ = State::Separators;
            [[fallthrough]];
        case State::Separators:
            if (IsSeparator(c)) {
                return;
            }
            state_ = State::Sign;
            [[fallthrough]];
        case State::Sign:
            state_ = State::Digits;
            if (c == '+' || c == '-') {
                negative_ = c == '-';
                return;
            }
            [[fallthrough]];
        case State::Digits:
            if (!IsDigit(c)) {
                state_ = State::Rest;
                return;
            }
            // Held below 2^32 so that it never overflows; the sign and the clamp come at the end.
            port_ = std::min<int64_t>(port_ * 10 + (c - '0'), int64_t{1} << 32);
            return;
        case State::Rest:
        case State::Ended:
            return;
    }
}

bool ImportLineReader::EndLine() {
    if (!hasColon_) {
        return false;
    }
    proxy_.host[hostLength_] = '\0';
    const int64_t port = negative_ ? -port_ : port_;
    proxy_.port = static_cast<int32_t>(
        std::clamp<int64_t>(port, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    return true;
}

bool ParseImportLine(std::string_view line, ImportedProxy& proxy) {
    ImportLineReader reader;
    bool found = false;
    auto take = [&](const ImportedProxy& read) {
        proxy = read;
        found = true;
        return true;
    };
    reader.Feed(line.data(), line.size(), take);
    reader.Finish(take);
    return found;
}
