// One value of a KDE configuration file's text: read through KConfig's escapes and its other
// entries that look alike, and written with every other line left as it was.
#include "app/kconfig_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The group both tests use; its name holds a space, and "[Proxy Settings][Nested]" counts as a
// different group.
constexpr const char* kGroup = "Proxy Settings";

TEST(KConfigTextTest, ValuesAreFoundInTheirGroupOnly) {
    // Look-alikes of httpProxy surround the one real entry: one before any group, one in the
    // nested group, a comment, a localised "[de]" key and an entry of another group. The real one
    // is read with the spaces around key and value trimmed.
    const std::string text =
        "httpProxy=top level\n"
        "[Proxy Settings][Nested]\n"
        "httpProxy=nested\n"
        "[Proxy Settings]\n"
        "# httpProxy=comment\n"
        "httpProxy[de]=localised\n"
        "  httpProxy  =  http://proxy.lan 3128  \n"
        "NoProxyFor=\\slocalhost,\\\\share\\x41\\n\n"
        "ProxyType[$i]=1\n"
        "[Other]\n"
        "httpsProxy=other group\n";
    struct Case {
        const char* key;
        // nullopt stands for a key that the group lacks, such as httpsProxy, which sits only in
        // [Other].
        std::optional<std::string> value;
    } cases[] = {
        {"httpProxy", "http://proxy.lan 3128"},
        {"NoProxyFor", " localhost,\\shareA\n"},
        {"ProxyType", "1"},
        {"httpsProxy", std::nullopt},
    };
    for (const Case& c : cases) {
        // Escapes are undone on reading: the file's \slocalhost,\\share\x41\n yields a leading
        // space, a single backslash, an A and a newline, as the second case expects.
        EXPECT_EQ(KConfigValue(text, kGroup, c.key), c.value) << c.key;
    }
    // Empty text has no group, so no key is found.
    EXPECT_EQ(KConfigValue("", kGroup, "httpProxy"), std::nullopt);
    // The last of two entries is the one KConfig reads.
    EXPECT_EQ(KConfigValue("[Proxy Settings]\nProxyType=0\nProxyType=1\n", kGroup, "ProxyType"), "1");
}

TEST(KConfigTextTest, WritingChangesOnlyTheKeysLine) {
    const std::string before =
        "[General]\n"
        "foo=bar\n"
        "\n"
        "[Proxy Settings]\n"
        "NoProxyFor=localhost\n"
        "ProxyType=0\n"
        "\n"
        "[Other]\n"
        "x=y";
    struct Case {
        const char* name;
        // The whole text given to the write; an empty string plays a file that does not exist yet.
        std::string text;
        const char* key;
        std::optional<std::string> value;
        // The whole text expected after the write, compared byte for byte.
        std::string after;
    } cases[] = {
        {"replaced in place", before, "ProxyType", "1",
         "[General]\nfoo=bar\n\n[Proxy Settings]\nNoProxyFor=localhost\nProxyType=1\n\n[Other]\nx=y"},
        {"added after the group's last entry", before, "httpProxy", "http://127.0.0.1 8088",
         "[General]\nfoo=bar\n\n[Proxy Settings]\nNoProxyFor=localhost\nProxyType=0\n"
         "httpProxy=http://127.0.0.1 8088\n\n[Other]\nx=y"},
        {"removed", before, "NoProxyFor", std::nullopt,
         "[General]\nfoo=bar\n\n[Proxy Settings]\nProxyType=0\n\n[Other]\nx=y"},
        {"removing an absent key changes nothing", before, "httpsProxy", std::nullopt, before},
        {"a group that is absent goes at the end", "[General]\nfoo=bar\n", "ProxyType", "1",
         "[General]\nfoo=bar\n\n[Proxy Settings]\nProxyType=1\n"},
        {"a file that is absent", "", "ProxyType", "1", "[Proxy Settings]\nProxyType=1\n"},
        {"every entry of the key goes, the new one where the first was",
         "[Proxy Settings]\nProxyType=0\nNoProxyFor=a\nProxyType=2\n", "ProxyType", "1",
         "[Proxy Settings]\nProxyType=1\nNoProxyFor=a\n"},
        {"escaped as KConfig writes it", "[Proxy Settings]\n", "NoProxyFor", " a\\b\tc ",
         "[Proxy Settings]\nNoProxyFor=\\sa\\\\b\\tc\\s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each write is also read back, so a removed key must then read as nullopt and a written
        // one as its value, escapes included.
        const std::string after = WithKConfigValue(c.text, kGroup, c.key, c.value);
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(KConfigValue(after, kGroup, c.key), c.value);
    }
}

}  // namespace
