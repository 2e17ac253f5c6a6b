// The network error report: its text and where it goes.
#include "net/network_error.h"

#include <gtest/gtest.h>

#include "net/socket_error.h"
#include "support/recorded_messages.h"

namespace {

// The expected texts give the layout: the caller's text, a blank line, "Winsock error: " and the
// short text. A code with a table row then adds a newline and its long text. Codes 2 and 0 have no
// row, so they show as "(#code)" followed by two newlines.
TEST(NetworkErrorTest, MessageTexts) {
    struct Case {
        int code;
        const char* expected;
    };
    const Case cases[] = {
        {10061,
         "Can't create remote socket\n\nWinsock error: Connection refused. \nNo connection could be made "
         "because "
         "the target machine actively refused it. This usually results from trying to connect to a service "
         "that is "
         "inactive on the foreign host - i.e. one with no server application running. \n"},
        {10013, "Can't create remote socket\n\nWinsock error: Permission denied.\n"},  // long text follows
        {2, "Can't create remote socket\n\nWinsock error: (#2)\n\n"},
        {0, "Can't create remote socket\n\nWinsock error: (#0)\n\n"},
    };
    for (const Case& c : cases) {
        std::string text = FormatNetworkError("Can't create remote socket", c.code);
        // For 10013 only the start is compared, because its long text is left out of the
        // expectation. The second check shows that this row's short text has no trailing space
        // after its period.
        if (c.code == 10013) {
            EXPECT_EQ(text.rfind(c.expected, 0), 0u) << text;
            EXPECT_EQ(text.find("Permission denied. "), std::string::npos);
        } else {
            EXPECT_EQ(text, c.expected);
        }
    }
    EXPECT_EQ(
        FormatNetworkError("No buffer", 10055),
        "No buffer\n\nWinsock error: No buffer space available. \nAn operation on a socket could not be "
        "performed because the system lacked sufficient buffer space or because a queue was full. \n");
}

// A caller text of 5000 characters gives a report of exactly 4095, so the cut applies to the whole
// report, error part included.
TEST(NetworkErrorTest, LongCallerTextIsCutTo4095Characters) {
    EXPECT_EQ(FormatNetworkError(std::string(5000, 'a'), 10061).size(), 4095u);
}

// The code comes from the calling thread's last socket error, not from an argument. One message is
// shown, with an error icon, and it waits. Its text must equal what FormatNetworkError builds for
// that code.
TEST(NetworkErrorTest, ReportUsesTheThreadsLastErrorAndWaits) {
    RecordedMessages messages;
    net::SetLastSocketError(10061);
    ReportNetworkError("Error in listen()");
    ASSERT_EQ(messages.Messages().size(), 1u);
    const RecordedMessage shown = messages.Messages()[0];
    EXPECT_EQ(shown.caption, "Tessel");
    EXPECT_EQ(shown.icon, MessageIcon::Error);
    EXPECT_TRUE(shown.wait);
    EXPECT_EQ(shown.text, FormatNetworkError("Error in listen()", 10061));
}

}  // namespace
