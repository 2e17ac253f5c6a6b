// The connection log: its lines and the file they are appended to.
#include "relay/connection_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "state/settings.h"
#include "support/net_helpers.h"
#include "support/recorded_messages.h"
#include "support/temp_dir.h"

namespace {

TEST(ConnectionLogTest, LineFormats) {
    std::tm when{};
    when.tm_year = 2009 - 1900;
    // tm_year counts from 1900 and tm_mon from 0, so this is 7 March 2009, which prints as
    // 03/07/09.
    when.tm_mon = 2;  // March
    when.tm_mday = 7;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 3;
    const uint32_t address = Loopback("192.168.1.20");
    // A made connection names its time in milliseconds after the address and port.
    EXPECT_EQ(ConnectionLogLine(when, address, 3128, true, 42),
              "03/07/09 09:05:03 \t192.168.1.20:3128 \tconnected (42 ms)\n");
    // A failed one drops the time, so 99999 never appears.
    EXPECT_EQ(ConnectionLogLine(when, address, 8080, false, 99999),
              "03/07/09 09:05:03 \t192.168.1.20:8080 \tconnection failed\n");
    // 2031 prints as 31 and tm_mon 11 as 12; the minutes and seconds set above stay 05:03.
    when.tm_year = 2031 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 31;
    when.tm_hour = 23;
    // Port 1 and 0 ms print as they are, without padding.
    EXPECT_EQ(ConnectionLogLine(when, address, 1, true, 0),
              "12/31/31 23:05:03 \t192.168.1.20:1 \tconnected (0 ms)\n");
}

TEST(ConnectionLogTest, LinesAreAppendedAndAnUnopenableLogIsSkippedSilently) {
    TempDir folder;
    ScopedProgramDir programFolder(folder.path());
    RecordedMessages messages;
    WriteFileText(folder.File("conn.log"), "earlier line\n");
    ConnectionsLogName.Set("conn.log");
    AppendConnectionLog(Loopback("127.0.0.2"), 3128, true, 7);
    AppendConnectionLog(Loopback("127.0.0.2"), 3128, false, 99999);
    std::string text = ReadFileText(folder.File("conn.log"));
    // The earlier line is still first: the log is appended to, not rewritten.
    EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);
    EXPECT_NE(text.find(" \t127.0.0.2:3128 \tconnected (7 ms)\n"), std::string::npos) << text;
    const std::string failed = " \t127.0.0.2:3128 \tconnection failed\n";
    // The failure line ends the file, since lines go in call order.
    EXPECT_EQ(text.compare(text.size() - failed.size(), failed.size(), failed), 0) << text;

    // A name relative to the program folder, in a folder that does not exist.
    ConnectionsLogName.Set("missing/conn.log");
    AppendConnectionLog(Loopback("127.0.0.2"), 3128, true, 7);
    // The append makes no folder for the log.
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing")));
    // Nothing is recorded: an unopenable log is skipped without a message.
    EXPECT_TRUE(messages.Messages().empty());
    ConnectionsLogName.Set("proxy_conn.log");
}

}  // namespace
