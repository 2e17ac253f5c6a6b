// A server thread whose socket library does not start: it reports that and ends, loads no list,
// opens no listener, and the shutdown save leaves PROXY.DAT alone. A process of its own, since
// whether the list was loaded is a once-per-process fact.
#include <gtest/gtest.h>

#include "app/lifecycle.h"
#include "relay/listener.h"
#include "relay/server_thread.h"
#include "state/proxy_file.h"
#include "state/proxy_list.h"
#include "state/settings.h"
#include "support/net_helpers.h"
#include "support/recorded_messages.h"
#include "support/temp_dir.h"

namespace {

TEST(ServerStartTest, SocketLibraryThatDoesNotStartLeavesTheListFileAlone) {
    TempDir folder;
    ScopedProgramDir programFolder(folder.path());
    RecordedMessages messages;
    ProxyRecord record;
    record.Clear();
    CopyField(record.host, "kept.example");
    record.port = 3128;
    std::vector<uint8_t> bytes = EncodeProxyList(&record, 1);
    const std::string original(bytes.begin(), bytes.end());
    WriteFileText(folder.File("PROXY.DAT"), original);
    PortNo = FreePort();
    StartupCheck = 0;

    SetSocketLibraryStartFails(true);
    ServerThread();  // returns at once
    SetSocketLibraryStartFails(false);

    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Messages()[0].caption, "Tessel");
    EXPECT_EQ(messages.Texts()[0].rfind(
                  "Can't initialize WinSock\n\nWinsock error: Network subsystem is unavailable. \n", 0),
              0u)
        << messages.Texts()[0];
    EXPECT_FALSE(ProxyListLoadAttempted());
    EXPECT_FALSE(ConnectTo("127.0.0.1", PortNo).valid());
    EXPECT_EQ(ListeningPort(), -1);
    EXPECT_FALSE(ServerThreadRunning());

    EXPECT_EQ(SaveListAtShutdown(), ShutdownSave::Skipped);
    EXPECT_EQ(ReadFileText(folder.File("PROXY.DAT")), original);
    EXPECT_EQ(messages.Messages().size(), 1u) << "skipping the save is not an error";
}

}  // namespace
