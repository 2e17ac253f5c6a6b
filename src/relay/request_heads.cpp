// The request framing of a browser connection, and the credentials in each of its heads.
#include "relay/request_heads.h"

#include <algorithm>
#include <vector>

#include "state/hex_digit.h"

namespace {

// A chunk size of more hexadecimal digits than this could overflow; no browser sends one.
constexpr std::size_t kLongestChunkSize = 15;
// Likewise for a Content-Length in decimal.
constexpr std::size_t kLongestLength = 18;

// A byte that has no place anywhere in a head: a control character other than tab, CR and LF.
bool IsForbidden(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u < 32 && c != '\t' && c != '\r' && c != '\n') || u == 127;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

// A field line "name: value" without its CR LF: the name, or "" when it is none (no colon, a
// blank before the colon, a folded line starting with a blank).
std::string_view FieldName(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
        return {};
    }
    const std::string_view name = line.substr(0, colon);
    return std::all_of(name.begin(), name.end(), IsTokenChar) ? name : std::string_view();
}

// "METHOD target HTTP/1.x": the method, or "" when the line is no HTTP/1 request line.
std::string_view RequestMethod(std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == 0 || space == std::string_view::npos) {
        return {};
    }
    const std::string_view method = line.substr(0, space);
    const std::size_t versionAt = line.rfind(' ');
    const std::string_view target = line.substr(space + 1, versionAt - space - 1);
    const std::string_view version = line.substr(versionAt + 1);
    const bool versionOk =
        version.size() == 8 && version.substr(0, 7) == "HTTP/1." && version[7] >= '0' && version[7] <= '9';
    if (!std::all_of(method.begin(), method.end(), IsTokenChar) || versionAt == space || target.empty() ||
        target.find_first_of(" \t") != std::string_view::npos || !versionOk) {
        return {};
    }
    return method;
}

}  // namespace

bool IsTokenChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

RequestHeads::RequestHeads(std::string authorization)
    : authorization_("Proxy-Authorization: " + authorization + "\r\n") {}

void RequestHeads::Fail(Status why) {
    status_ = why;
    held_.clear();
    held_.shrink_to_fit();
}

RequestHeads::Status RequestHeads::Feed(std::string_view bytes, std::string& out) {
    while (!bytes.empty() && (status_ == Status::Reading || status_ == Status::Tunnel)) {
        std::size_t used = 0;
        switch (part_) {
            case Part::Opaque:
                out.append(bytes);
                return status_;
            case Part::Head:
                used = TakeHead(bytes, out);
                break;
            case Part::Body:
            case Part::ChunkData:
                used = static_cast<std::size_t>(std::min<uint64_t>(left_, bytes.size()));
                out.append(bytes.substr(0, used));
                left_ -= used;
                if (left_ == 0) {
                    part_ = part_ == Part::Body ? Part::Head : Part::ChunkEnd;
                }
                break;
            case Part::ChunkLine:
            case Part::ChunkEnd:
            case Part::Trailers:
                used = TakeLine(bytes, out);
                break;
        }
        bytes.remove_prefix(used);
    }
    return status_;
}

// Adds to held_ the bytes up to the end of the line being read (all of `bytes` when it does not
// end there) and returns how many it took; *lineEnded tells whether the line is whole now, its
// CR LF checked. Fails on a byte that has no place in a head, on an LF without its CR and on a
// line past the limit.
std::size_t RequestHeads::Append(std::string_view bytes, bool* lineEnded) {
    const std::size_t newline = bytes.find('\n');
    const std::size_t count = newline == std::string_view::npos ? bytes.size() : newline + 1;
    *lineEnded = false;
    if (held_.size() + count > kRequestHeadLimitBytes) {
        Fail(Status::TooLong);
        return 0;
    }
    const std::string_view piece = bytes.substr(0, count);
    if (std::any_of(piece.begin(), piece.end(), IsForbidden)) {
        Fail(Status::Broken);
        return 0;
    }
    held_.append(piece);
    if (newline == std::string_view::npos) {
        return count;
    }
    // A CR belongs right before the LF and nowhere else in the line.
    const std::string_view line(held_.data() + lineStart_, held_.size() - lineStart_);
    if (line.size() < 2 || line[line.size() - 2] != '\r' ||
        line.substr(0, line.size() - 2).find('\r') != std::string_view::npos) {
        Fail(Status::Broken);
        return 0;
    }
    *lineEnded = true;
    return count;
}

std::size_t RequestHeads::TakeHead(std::string_view bytes, std::string& out) {
    std::size_t used = 0;
    while (used < bytes.size()) {
        bool lineEnded = false;
        const std::size_t count = Append(bytes.substr(used), &lineEnded);
        if (count == 0) {
            return used;
        }
        used += count;
        // A request line must start with a method: anything else (a TLS hello sent to the proxy,
        // say) fails at once instead of being held to the limit.
        if (lineStart_ == 0 && !held_.empty() && held_[0] != '\r' && !IsTokenChar(held_[0])) {
            Fail(Status::Broken);
            return used;
        }
        if (!lineEnded) {
            return used;
        }
        if (held_.size() - lineStart_ > 2) {
            lineStart_ = held_.size();
        } else if (lineStart_ == 0) {
            // A blank line before a request line is allowed, and passes as it came.
            out.append(held_);
            held_.clear();
        } else {
            FinishHead(out);
            return used;
        }
    }
    return used;
}

std::size_t RequestHeads::TakeLine(std::string_view bytes, std::string& out) {
    bool lineEnded = false;
    const std::size_t count = Append(bytes, &lineEnded);
    if (lineEnded) {
        FinishLine();
        if (status_ == Status::Reading) {
            out.append(held_);
        }
        held_.clear();
    }
    return count;
}

void RequestHeads::FinishHead(std::string& out) {
    // The head's lines, each without its CR LF; the last line is the blank one.
    std::vector<std::string_view> lines;
    const std::string_view head(held_);
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t end = head.find("\r\n", at);
        lines.push_back(head.substr(at, end - at));
        at = end + 2;
    }
    lines.pop_back();
    const std::string_view method = RequestMethod(lines[0]);
    if (method.empty()) {
        Fail(Status::Broken);
        return;
    }
    const bool http10 = lines[0].back() == '0';
    bool chunked = false;
    bool codings = false;
    bool upgrade = false;
    std::string_view length;
    const std::size_t start = out.size();
    bool authorized = false;
    out.append(lines[0]).append("\r\n");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::string_view name = FieldName(line);
        if (name.empty()) {
            out.resize(start);
            Fail(Status::Broken);
            return;
        }
        const std::string_view value = Trimmed(line.substr(name.size() + 1));
        if (SameLetters(name, "Proxy-Authorization")) {
            if (!authorized) {
                out.append(authorization_);
                authorized = true;
            }
            continue;
        }
        out.append(line).append("\r\n");
        if (SameLetters(name, "Content-Length")) {
            const bool digits =
                !value.empty() && value.size() <= kLongestLength &&
                std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits || (!length.empty() && length != value)) {
                out.resize(start);
                Fail(Status::Broken);
                return;
            }
            length = value;
        } else if (SameLetters(name, "Transfer-Encoding")) {
            // Codings add up over the field's lines; the last one named must be chunked.
            codings = true;
            const std::size_t comma = value.rfind(',');
            const std::string_view last =
                Trimmed(comma == std::string_view::npos ? value : value.substr(comma + 1));
            chunked = SameLetters(last, "chunked");
        } else if (SameLetters(name, "Upgrade")) {
            upgrade = true;
        }
    }
    // A proxy could frame these otherwise than this reader does: a request smuggled past it would
    // have no credentials, and its reply would answer another request.
    if (codings && (!chunked || !length.empty() || http10)) {
        out.resize(start);
        Fail(Status::Broken);
        return;
    }
    if (!authorized) {
        out.append(authorization_);
    }
    out.append("\r\n");
    ++heads_;
    // (method and length look into held_: they are read before it is emptied)
    left_ = 0;
    for (char c : length) {
        left_ = left_ * 10 + static_cast<uint64_t>(c - '0');
    }
    if (method == "CONNECT" || upgrade) {
        part_ = Part::Opaque;
        status_ = Status::Tunnel;
    } else {
        part_ = codings ? Part::ChunkLine : left_ > 0 ? Part::Body : Part::Head;
    }
    held_.clear();
    lineStart_ = 0;
    if (part_ == Part::Opaque) {
        held_.shrink_to_fit();
    }
}

void RequestHeads::FinishLine() {
    const std::string_view line(held_.data(), held_.size() - 2);
    switch (part_) {
        case Part::ChunkEnd:
            if (!line.empty()) {
                Fail(Status::Broken);
                return;
            }
            part_ = Part::ChunkLine;
            return;
        case Part::ChunkLine: {
            // The size in hexadecimal, then perhaps extensions after a ';' (blanks allowed before it).
            std::size_t digits = 0;
            uint64_t size = 0;
            while (digits < line.size() && HexDigitValue(line[digits]) >= 0) {
                size = size * 16 + static_cast<uint64_t>(HexDigitValue(line[digits]));
                ++digits;
            }
            const std::string_view rest = Trimmed(line.substr(digits));
            if (digits == 0 || digits > kLongestChunkSize || (!rest.empty() && rest[0] != ';')) {
                Fail(Status::Broken);
                return;
            }
            left_ = size;
            part_ = size > 0 ? Part::ChunkData : Part::Trailers;
            return;
        }
        case Part::Trailers:
            if (line.empty()) {
                part_ = Part::Head;
            } else if (FieldName(line).empty()) {
                Fail(Status::Broken);
            }
            return;
        default:
            return;
    }
}
