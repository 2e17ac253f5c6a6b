// The loose reading of text proxy lists.
#include "listing/import_parser.h"

#include <algorithm>

namespace {

// A port's digits are held at this once they pass 65535, so that no run of them can overflow
// into a usable port.
constexpr int64_t kPortAbove = 65536;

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
    blank_ = true;
    negative_ = false;
    hostLength_ = 0;
    port_ = 0;
}

void ImportLineReader::Step(char c) {
    lineStarted_ = true;
    if (!IsBlank(c) && c != '\r') {
        blank_ = false;
    }
    if (state_ == State::Ended || state_ == State::Comment) {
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
            if (c == '#') {
                state_ = State::Comment;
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
            port_ = std::min<int64_t>(port_ * 10 + (c - '0'), kPortAbove);
            return;
        case State::Rest:
        case State::Comment:
        case State::Ended:
            return;
    }
}

bool ImportLineReader::EndLine() {
    const bool usable =
        hasColon_ && state_ != State::Comment && port_ < kPortAbove && !(negative_ && port_ > 0);
    if (!usable) {
        if (!blank_) {
            ++skipped_;
        }
        return false;
    }
    proxy_.host[hostLength_] = '\0';
    proxy_.port = static_cast<int32_t>(port_);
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
