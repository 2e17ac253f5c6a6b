// The loose reading of text proxy list lines, and the reader's streaming over pieces of any size.
#include "listing/import_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Read {
    std::string host;
    int32_t port;
    std::string user = {};
    bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Read& read) {
    return out << read.host << " / " << read.port << " / " << read.user;
}

// Every proxy the reader takes from `text`, fed in pieces of `piece` bytes, and the lines it skipped.
std::vector<Read> ReadAll(const std::string& text, std::size_t piece, int64_t* skipped) {
    std::vector<Read> found;
    ImportLineReader reader;
    auto take = [&found](const ImportedProxy& proxy) {
        found.push_back({proxy.host, proxy.port, proxy.access.user});
        return true;
    };
    for (std::size_t at = 0; at < text.size(); at += piece) {
        reader.Feed(text.data() + at, std::min(piece, text.size() - at), take);
    }
    reader.Finish(take);
    *skipped = reader.Skipped();
    return found;
}

TEST(ImportParserTest, LinesAsTheImportReadsThem) {
    const std::string host100(100, 'h');
    struct Case {
        std::string line;
        bool taken;
        Read read;
    };
    for (const Case& c : std::vector<Case>{
             {"1.2.3.4:8080", true, {"1.2.3.4", 8080}},
             {"   \t 1.2.3.4:8080", true, {"1.2.3.4", 8080}},                    // leading blanks and tabs
             {"1.2.3.4 \t:  8080", true, {"1.2.3.4", 8080}},                     // blanks around the colon
             {"1.2.3.4::8080", true, {"1.2.3.4", 8080}},                         // two colons
             {"1.2.3.4:8080 # fast, from: somewhere", true, {"1.2.3.4", 8080}},  // a comment after
             {"1.2.3.4:8080abc", true, {"1.2.3.4", 8080}},                       // trailing text on the port
             {"1.2.3.4 8080", false, {}},                                        // no colon: ignored
             {"", false, {}},
             // A comment line, however it goes on, also after blanks; a # further on is text.
             {"# list of: proxies", false, {}},
             {" \t#1.2.3.4:8080", false, {}},
             {"#", false, {}},
             {"proxy#1:8080", true, {"proxy#1", 8080}},
             {host100 + ":3128", true, {host100.substr(0, 79), 3128}},  // cut at 79 characters
             {":8080", true, {"", 8080}},
             {"proxy.example:+81", true, {"proxy.example", 81}},
             {"proxy.example:", true, {"proxy.example", 0}},  // no digits: port 0
             {"proxy.example:+", true, {"proxy.example", 0}},
             {"proxy.example:0", true, {"proxy.example", 0}},
             {"proxy.example:65535", true, {"proxy.example", 65535}},
             {"proxy.example:00000000000000000000000000003128", true, {"proxy.example", 3128}},
             // Ports that no connection can use: below 0 or above 65535, however many digits.
             {"proxy.example:-81", false, {}},
             {"proxy.example:-1", false, {}},
             {"proxy.example:65536", false, {}},
             {"proxy.example:99999999999", false, {}},
             {"proxy.example:1844674407370955969600000", false, {}},
             {"proxy.example:-1844674407370955969600000", false, {}},
             {"proxy.example:18446744073709559696", false, {}},        // 2^64 + 8080
             {"proxy.example:-18446744073709543536", false, {}},       // -(2^64 - 8080)
             {"proxy.example:4294975376", false, {}},                  // 2^32 + 8080
             {"proxy.example:8080\r", true, {"proxy.example", 8080}},  // a CR LF line end
             {std::string("a:1\0:2", 6), true, {"a", 1}},              // a zero byte ends the text
             {std::string("a\0:1", 4), false, {}},
         }) {
        ImportedProxy proxy{};
        ASSERT_EQ(ParseImportLine(c.line, proxy), c.taken) << c.line;
        if (c.taken) {
            EXPECT_EQ((Read{proxy.host, proxy.port}), c.read) << c.line;
        }
    }
}

TEST(ImportParserTest, KindsAndCredentialsInTheirForms) {
    struct Case {
        std::string line;
        bool taken;
        std::string host;
        int32_t port;
        ProxyAccess access;
    };
    const ProxyAccess plain;
    auto kind = [](ProxyKind k, std::string user = {}, std::string password = {}) {
        return ProxyAccess{k, std::move(user), std::move(password)};
    };
    for (const Case& c : std::vector<Case>{
             {"http://1.2.3.4:8080", true, "1.2.3.4", 8080, plain},
             {"http://1.2.3.4:8080/", true, "1.2.3.4", 8080, plain},
             {"  HTTPS://proxy.example:443\r", true, "proxy.example", 443, plain},
             {"socks4://1.2.3.4:1080", true, "1.2.3.4", 1080, kind(ProxyKind::Socks4)},
             {"socks4a://1.2.3.4:1080", true, "1.2.3.4", 1080, kind(ProxyKind::Socks4a)},
             {"socks5://1.2.3.4:1080 # from a public list", true, "1.2.3.4", 1080, kind(ProxyKind::Socks5)},
             {"socks5h://1.2.3.4:1080", true, "1.2.3.4", 1080, kind(ProxyKind::Socks5h)},
             {"http://user:pass@1.2.3.4:3128", true, "1.2.3.4", 3128, kind(ProxyKind::Http, "user", "pass")},
             {"socks5://alice@1.2.3.4:1080", true, "1.2.3.4", 1080, kind(ProxyKind::Socks5, "alice")},
             {"socks5://alice:@1.2.3.4:1080", true, "1.2.3.4", 1080, kind(ProxyKind::Socks5, "alice")},
             // Escapes decoded; the last '@' ends the credentials, the first ':' the user name.
             {"socks5h://a%40b:p%3Aw%25d%20x@h:1", true, "h", 1, kind(ProxyKind::Socks5h, "a@b", "p:w%d x")},
             {"http://u:p@ss:w@h:1", true, "h", 1, kind(ProxyKind::Http, "u", "p@ss:w")},
             {"http://u:100%@h:1", true, "h", 1, kind(ProxyKind::Http, "u", "100%")},  // no escape: as it is
             // The sellers' form: the password runs to the line's end, colons, blanks and all.
             {"1.2.3.4:8080:user:pass", true, "1.2.3.4", 8080, kind(ProxyKind::Http, "user", "pass")},
             {"1.2.3.4:8080:user:pa:ss word \r", true, "1.2.3.4", 8080,
              kind(ProxyKind::Http, "user", "pa:ss word")},
             {"1.2.3.4:8080:us%3Aer:p%41", true, "1.2.3.4", 8080, kind(ProxyKind::Http, "us:er", "pA")},
             {"1.2.3.4:8080:user:", true, "1.2.3.4", 8080, kind(ProxyKind::Http, "user")},
             // Not the sellers' form: read as before.
             {"1.2.3.4:8080:user", true, "1.2.3.4", 8080, plain},
             {"1.2.3.4:8080 # a: b: c", true, "1.2.3.4", 8080, plain},
             {"1.2.3.4::8080:u:p", true, "1.2.3.4", 8080, plain},
             // Junk.
             {"1.2.3.4:99999:user:pass", false, {}, 0, plain},
             {"ftp://1.2.3.4:21", false, {}, 0, plain},
             {"socks://1.2.3.4:1080", false, {}, 0, plain},
             {"socks5://1.2.3.4", false, {}, 0, plain},
             {"socks5://1.2.3.4:", false, {}, 0, plain},
             {"socks5://:1080", false, {}, 0, plain},
             {"socks5://1.2.3.4:70000", false, {}, 0, plain},
             {"socks5://1.2.3.4:-1", false, {}, 0, plain},
             {"socks5://1.2.3.4:10a80", false, {}, 0, plain},
             {"socks5://:pass@1.2.3.4:1080", false, {}, 0, plain},
             {"socks5://[::1]:1080", false, {}, 0, plain},
             {"http://", false, {}, 0, plain},
             {"socks5://u:p@" + std::string(kImportFormLineMax, 'h') + ":1", false, {}, 0, plain},
             {"# socks5://1.2.3.4:1080", false, {}, 0, plain},
         }) {
        ImportedProxy proxy{};
        ASSERT_EQ(ParseImportLine(c.line, proxy), c.taken) << c.line;
        if (c.taken) {
            EXPECT_EQ((Read{proxy.host, proxy.port}), (Read{c.host, c.port})) << c.line;
            EXPECT_EQ(proxy.access.kind, c.access.kind) << c.line;
            EXPECT_EQ(proxy.access.user, c.access.user) << c.line;
            EXPECT_EQ(proxy.access.password, c.access.password) << c.line;
        }
    }
}

TEST(ImportParserTest, PiecesOfAnySizeReadTheSameAsAWholeFile) {
    const std::string longComment(1'000'000, ':');
    // Skipped: "no colon", the # line, the port of 70000 and the zero byte's line; blank lines
    // are not counted.
    const std::string text =
        "a:1\r\nno colon\n\r\n  b : 2\n\n \t \n# from http://list.example:80/\nd:70000\n" +
        std::string("\0:1\n", 4) + longComment + "\n" + std::string(300, 'x') +
        ":3 trailing\nsocks5://u:p@e:5\nc:4";  // the last line has no line end
    const std::vector<Read> expected = {{"a", 1},      {"b", 2}, {"", 0}, {std::string(79, 'x'), 3},
                                        {"e", 5, "u"}, {"c", 4}};
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, text.size()}) {
        int64_t skipped = -1;
        EXPECT_EQ(ReadAll(text, piece, &skipped), expected) << "pieces of " << piece;
        EXPECT_EQ(skipped, 4) << "pieces of " << piece;
    }
}

TEST(ImportParserTest, TakeCanStopTheReading) {
    ImportLineReader reader;
    int taken = 0;
    const std::string text = "a:1\nb:2\nc:3\n";
    EXPECT_FALSE(
        reader.Feed(text.data(), text.size(), [&taken](const ImportedProxy&) { return ++taken < 2; }));
    EXPECT_EQ(taken, 2);
}

}  // namespace
