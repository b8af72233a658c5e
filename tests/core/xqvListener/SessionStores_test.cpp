// What a session leaves in the stores when it ends: its delivery-log rows and
// the white list's hits on disk at once, in one batch, without the tables
// being written whole for each message.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/xqvXMLStorage/MessageFolder.h"
#include "core/xqvXMLStorage/StoreSet.h"
#include "platform/files/StorageProblem.h"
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

// The program starts its listeners before it reads its stores, and a message
// box's loop may serve a session before the program gets to them: whatever a
// session asks of a store not read yet finds it as it is on disk, and what
// it stores joins what was there.
TEST(SessionStoresPort, WhatASessionAsksOfAStoreNotReadYetFindsItsFiles) {
    testsupport::TestEnv env;
    const std::string data = env.Path("data");
    const std::string message = env.Path("in.eml");
    testsupport::WriteFile(message, "From: x@example.com\r\nSubject: kept\r\n\r\nbody\r\n");
    {
        TStoreSet written(data, {}, {}, {});
        ASSERT_TRUE(written.BlackList->AddAddress("blocked@example.net"));
        ASSERT_TRUE(written.WhiteList->AddAddress("friend@example.org"));
        TXMLFolder& q = *written.Quarantine;
        ASSERT_TRUE(q.AddMessage("x@example.com", "me", "kept", {}, message,
                                 testsupport::kAccountUID, "SPAM threshold reached"));
        ASSERT_TRUE(q.ReleaseForDelivery(q.GetRows().back().IdText(), false));
    }
    struct Case {
        const char* name;
        std::function<void(testsupport::TTestSessionPort&)> ask;
    };
    const Case cases[] = {
        {"the black list",
         [](testsupport::TTestSessionPort& port) {
             EXPECT_EQ(port.MatchSender("blocked@example.net"), xqvListener::TListMatch::BlackList);
         }},
        {"the white list",
         [](testsupport::TTestSessionPort& port) {
             EXPECT_TRUE(port.MatchWhiteList("friend@example.org"));
         }},
        {"the released rows",
         [](testsupport::TTestSessionPort& port) {
             xqvMessage::TMsgArray released;
             port.ReleasedList(testsupport::kAccountUID, released);
             ASSERT_EQ(released.size(), 1u);
             EXPECT_FALSE(
                 port.ReleasedPath(testsupport::kAccountUID, released[0].FileName).empty());
         }},
        {"a quarantined message",
         [&](testsupport::TTestSessionPort& port) {
             const auto target = port.StoreTarget(xqvListener::TStoreIn::Quarantine);
             const std::string body =
                 TXMLFolder::PrepareBody(target.ContentsFolder, message, target.KeyText);
             ASSERT_FALSE(body.empty());
             EXPECT_TRUE(
                 port.StorePrepared(xqvListener::TStoreIn::Quarantine, {"y@example.com",
                                                                        "me",
                                                                        "new",
                                                                        {},
                                                                        body,
                                                                        testsupport::kAccountUID,
                                                                        "Blacklisted sender"}));
             EXPECT_EQ(port.GetQuarantine().Count(), 2u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::files::ResetStorageProblems();
        testsupport::TTestSessionPort port(data, TOpening::Later);
        c.ask(port);
        EXPECT_TRUE(platform::files::StorageProblems().empty());
    }
    // Nothing was lost or doubled on the way: the first row, and the one added.
    TStoreSet reopened(data, {}, {}, {});
    EXPECT_EQ(reopened.Quarantine->Count(), 2u);
    EXPECT_EQ(reopened.BlackList->Count(), 1u);
}

}  // namespace
