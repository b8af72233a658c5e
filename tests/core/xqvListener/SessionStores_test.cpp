// What a session leaves in the stores when it ends: its delivery-log rows and
// the white list's hits on disk at once, in one batch, without the tables
// being written whole for each message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/xqvXMLStorage/MessageFolder.h"
#include "support/FakePop3Server.h"
#include "support/ListenerFixture.h"

namespace {

using testsupport::FakePeer;
using testsupport::FakePop3Server;
using testsupport::LineClient;
using SessionStores = testsupport::ListenerTest;
using namespace xqvXMLStorage;

constexpr int kMessages = 25;

std::string Note(int n) {
    return "From: Friend <friend@example.org>\r\nSubject: note " + std::to_string(n) +
           "\r\n\r\nA short note.\r\n";
}

// A mailbox of kMessages notes that answers whatever the proxy asks of it.
void Mailbox(FakePeer& p) {
    p.SendLine("+OK fake ready");
    for (;;) {
        const std::string line = p.ReadLine();
        if (line == "LIST") {
            p.SendLine("+OK");
            for (int i = 1; i <= kMessages; ++i)
                p.SendLine(std::to_string(i) + " " + std::to_string(Note(i).size()));
            p.SendLine(".");
        } else if (line.rfind("RETR ", 0) == 0) {
            p.SendLine("+OK");
            p.Send(Note(std::stoi(line.substr(5))));
            p.SendLine(".");
        } else if (line == "QUIT") {
            p.SendLine("+OK bye");
            return;
        } else {
            p.SendLine("-ERR");
        }
    }
}

std::string ReadIfThere(const std::string& path) {
    return std::filesystem::exists(path) ? testsupport::ReadFile(path) : std::string("none");
}

TEST_F(SessionStores, ASessionsRowsAndHitsReachTheDiskInOneBatch) {
    port_->GetWhiteList().AddAddress("friend@example.org");
    port_->Settings.DeliveryLogLimit.reset();
    port_->Settings.Scan.DontScan = false;
    TXMLFolder& log = port_->GetDeliveryLog();
    TXMLList& white = port_->GetWhiteList();
    const std::string logTable = ReadIfThere(log.GetFileName());
    const std::string whiteTable = ReadIfThere(white.GetFileName());

    FakePop3Server server(Mailbox);
    auto listener = StartListener(server.Port());
    WhilePumping([&] {
        LineClient c(listener->LocalPort());
        c.Read();
        for (int i = 1; i <= kMessages; ++i) {
            ASSERT_TRUE(c.Ask("RETR " + std::to_string(i)).starts_with("+OK"));
            c.ReadBody();
        }
        EXPECT_EQ("+OK bye", c.Ask("QUIT"));
    });
    WaitForSessionEnd();

    ASSERT_EQ(log.Count(), static_cast<size_t>(kMessages));
    // What the next start would read, while the stores are still open.
    TDataPacketTable rows(TXMLFolder::DefineFields());
    ASSERT_EQ(TXMLFolder::ReadStored(log.GetFolder(), rows), TLoadResult::Loaded);
    ASSERT_EQ(rows.RowCount(), static_cast<size_t>(kMessages));
    for (const TFolderRow& row : log.GetRows()) {
        EXPECT_EQ(row.AccountId, testsupport::kAccountUID);
        EXPECT_TRUE(std::filesystem::exists(row.BodyPath)) << row.Subject;
    }
    TDataPacketTable hits(TXMLList::DefineFields());
    ASSERT_EQ(TXMLList::ReadStored(white.GetFolder(), hits), TLoadResult::Loaded);
    ASSERT_EQ(hits.RowCount(), 1u);
    EXPECT_EQ(std::get<int32_t>(hits.Row(0)[2]), white.Find("friend@example.org")->HitCount);
    EXPECT_GE(std::get<int32_t>(hits.Row(0)[2]), kMessages);
    // Neither table was written whole for the session.
    EXPECT_EQ(ReadIfThere(log.GetFileName()), logTable);
    EXPECT_EQ(ReadIfThere(white.GetFileName()), whiteTable);
}

}  // namespace
