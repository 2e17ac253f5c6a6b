// tessel --headless with standard output in a file: each activity line carries its connection's
// number, and a connection that ends is reported as ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <sstream>

#include "support/echo_server.h"
#include "support/net_helpers.h"
#include "support/tessel_run.h"

namespace {

using namespace std::chrono_literals;

// A line "#N text" split into N and text.
std::optional<std::pair<std::string, std::string>> Numbered(const std::string& line) {
    const std::size_t space = line.find(' ');
    if (line.size() < 3 || line[0] != '#' || space == std::string::npos || space < 2 ||
        !std::all_of(line.begin() + 1, line.begin() + space, [](char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    return std::make_pair(line.substr(1, space - 1), line.substr(space + 1));
}

// The numbers of the lines "#N <prefix>..." in `out`.
std::set<std::string> NumbersOf(const std::string& out, const std::string& prefix) {
    std::set<std::string> numbers;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto numbered = Numbered(line);
        if (numbered && numbered->second.rfind(prefix, 0) == 0) {
            numbers.insert(numbered->first);
        }
    }
    return numbers;
}

TEST(ActivityOutputTest, LogShowsNumberedLinesAndTheirEnds) {
    // The relay copies bytes unparsed, so an echo server stands in for the upstream proxy.
    EchoServer proxy("127.0.0.2");
    TesselRun tessel({.proxies = {UsableProxy("127.0.0.2", proxy.port())}});
    std::vector<net::Socket> browsers;
    for (int i = 0; i < 3; ++i) {
        browsers.push_back(ConnectTo("127.0.0.1", tessel.port()));
        ASSERT_TRUE(SendText(browsers.back(), "hello\n"));
        ASSERT_EQ(ReadExactly(browsers.back(), 6, 10s), "hello\n") << "connection " << i;
    }
    const std::string transfer = "transfer from 127.0.0.2:" + std::to_string(proxy.port());
    EXPECT_TRUE(WaitUntil([&] { return NumbersOf(tessel.process().Stdout(), transfer).size() == 3; }, 10s))
        << tessel.process().Stdout();

    browsers.clear();
    const std::set<std::string> relays = NumbersOf(tessel.process().Stdout(), transfer);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::set<std::string> ended = NumbersOf(tessel.process().Stdout(), "ended");
            return std::includes(ended.begin(), ended.end(), relays.begin(), relays.end());
        },
        10s))
        << tessel.process().Stdout();

    // Apart from the listening line, every line is numbered.
    std::istringstream lines(tessel.process().Stdout());
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Accepting browser connections", 0) != 0) {
            EXPECT_TRUE(Numbered(line)) << line;
        }
    }
}

}  // namespace
