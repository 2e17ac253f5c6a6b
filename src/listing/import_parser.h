// The loose reading of text proxy lists: one proxy a line as host, colon, port. A line counts
// when it holds a colon anywhere; the host runs from the first character that is no blank or tab
// up to the first blank, tab or colon; after it every blank, tab and colon is skipped, and the
// port is the decimal integer (optional sign, then digits) that starts there, 0 when no digit
// follows. Lines end at a line feed (a carriage return before it is harmless); a zero byte ends
// the readable text of its line, as it ends a C string.
//
// The reader is a state machine fed with bytes in any pieces, so a file is read in fixed chunks:
// a line of any length, a file without line ends or a binary file costs no more memory than a
// short line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Hosts longer than this are cut (the record's field holds 79 characters and a terminator).
inline constexpr std::size_t kImportHostMax = 79;

struct ImportedProxy {
    char host[kImportHostMax + 1];  // terminated
    int32_t port;                   // clamped into 32 bits when the digits run on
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

private:
    enum class State : uint8_t { Blanks, Host, Separators, Sign, Digits, Rest, Ended };

    void StartLine();
    void Step(char c);
    // True when the line held a colon; the proxy is then in proxy_.
    bool EndLine();

    State state_ = State::Blanks;
    bool lineStarted_ = false;
    bool hasColon_ = false;
    bool negative_ = false;
    std::size_t hostLength_ = 0;
    int64_t port_ = 0;
    ImportedProxy proxy_{};
};

// One line's reading (without its line end): false when the line holds no colon.
bool ParseImportLine(std::string_view line, ImportedProxy& proxy);
