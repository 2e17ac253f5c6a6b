// The loose reading of text proxy lists: one proxy a line as host, colon, port. A line counts
// when it holds a colon anywhere and is no comment: a line whose first character that is no blank
// or tab is '#' is skipped whole, colons and all (public lists start with such headers, often with
// a URL in them). The host runs from the first character that is no blank or tab up to the first
// blank, tab or colon; after it every blank, tab and colon is skipped, and the port is the decimal
// integer (optional sign, then digits) that starts there, 0 when no digit follows. A port below 0
// or above 65535 skips the line: a connection would use only its low 16 bits and reach some other
// port. Lines end at a line feed (a carriage return before it is harmless); a zero byte ends the
// readable text of its line, as it ends a C string.
//
// Lines that name a proxy's kind or credentials are read as they are meant:
//   http://host:port and https://host:port (an HTTP proxy), socks4://, socks4a://, socks5:// and
//   socks5h://host:port, each with an optional user:password@ (or user@) before the host and
//   anything after a '/' or a blank behind the port; and the sellers' host:port:user:password
//   (the password runs to the end of the line, colons and all, trailing blanks left out).
// Percent-escapes in the user name and password are decoded (a '%' without two hex digits stays
// as it is). A line that starts with some other scheme, or with a known one but no host, no port
// or a port out of range, is skipped. These forms are read from the line's first
// kImportFormLineMax bytes: a longer line with a scheme is skipped, and a longer one without is
// read the plain way.
//
// The reader is a state machine fed with bytes in any pieces, so a file is read in fixed chunks:
// a line of any length, a file without line ends or a binary file costs no more memory than a
// short line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "state/proxy_kinds.h"

// Hosts longer than this are cut (the record's field holds 79 characters and a terminator).
inline constexpr std::size_t kImportHostMax = 79;
inline constexpr std::size_t kImportFormLineMax = 2048;

struct ImportedProxy {
    char host[kImportHostMax + 1];  // terminated
    int32_t port;                   // 0 to 65535
    ProxyAccess access;             // plain for the plain forms
};

class ImportLineReader {
public:
    ImportLineReader() { StartLine(); }

    // Reads `size` bytes, calling `take(const ImportedProxy&)` for each line that ends among
    // them and holds a colon, in file order. `take` returns false to stop the reading; Feed then
    // returns false too.
    template <typename Take>
    bool Feed(const char* data, std::size_t size, Take&& take) {
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') {
                if (EndLine() && !take(proxy_)) {
                    StartLine();
                    return false;
                }
                StartLine();
            } else {
                Step(data[i]);
            }
        }
        return true;
    }

    // Ends the last line when the input stops without a line feed.
    template <typename Take>
    void Finish(Take&& take) {
        if (lineStarted_ && EndLine()) {
            take(proxy_);
        }
        StartLine();
    }

    // The lines ended so far that gave no proxy, leaving out blank ones (nothing but blanks, tabs
    // and carriage returns): lines without a colon, comments, ports out of range.
    int64_t Skipped() const { return skipped_; }

private:
    enum class State : uint8_t { Blanks, Host, Separators, Sign, Digits, Rest, Comment, Ended };

    void StartLine();
    void Step(char c);
    // True when the line gave a proxy, which is then in proxy_; counts it in skipped_ otherwise.
    bool EndLine();
    // Reads line_ in one of the forms with a kind or credentials. `taken` tells whether the
    // line was one of them; the result whether it gave a proxy (into proxy_).
    bool ReadForms(bool& taken);

    State state_ = State::Blanks;
    bool lineStarted_ = false;
    bool hasColon_ = false;
    bool blank_ = true;
    bool negative_ = false;
    std::size_t hostLength_ = 0;
    int64_t port_ = 0;  // the digits' value, held at kPortAbove once it is out of range
    int64_t skipped_ = 0;
    std::string line_;  // the line's first kImportFormLineMax bytes, up to a zero byte
    bool lineCut_ = false;
    ImportedProxy proxy_{};
};

// One line's reading (without its line end): false when the line gives no proxy.
bool ParseImportLine(std::string_view line, ImportedProxy& proxy);
