// The session log: where it goes, its line form, masking, and appending.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "support/FakePop3Server.h"
#include "support/ListenerFixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakePeer;
using testsupport::FakePop3Server;
using testsupport::LineClient;
using SessionLog = testsupport::ListenerTest;

// Splits on each CR LF pair and drops the separators, so "a\r\n\r\n" gives {"a", ""}; any text
// after the last pair is not returned and fails the check below instead.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // start reaches the end only when the text is empty or ends exactly on CR LF.
    EXPECT_EQ(text.size(), start) << "text after the last CR LF";
    return lines;
}

// Accepted are an upper-case bare form and a lower-case braced form; rejected are empty text, a
// path, a non-hex last character, one character too many, an unclosed brace and a wrong separator.
TEST(SessionLogText, OnlyGuidTextsNameALogFile) {
    for (const char* good :
         {"8F14E45F-CEA1-4A5B-9C3D-0123456789AB", "{8f14e45f-cea1-4a5b-9c3d-0123456789ab}"}) {
        EXPECT_TRUE(xqvListener::IsGUIDText(good)) << good;
    }
    for (const char* bad :
         {"", "../../etc/passwd", "8F14E45F-CEA1-4A5B-9C3D-0123456789A/",
          "8F14E45F-CEA1-4A5B-9C3D-0123456789ABC", "{8F14E45F-CEA1-4A5B-9C3D-0123456789AB",
          "8F14E45FxCEA1-4A5B-9C3D-0123456789AB"}) {
        EXPECT_FALSE(xqvListener::IsGUIDText(bad)) << bad;
    }
}

// Server side of one session: it answers CAPA with -ERR, then accepts the login, NOOP and QUIT; a
// wrong line becomes a test failure rather than ending the script.
void UserPassQuit(FakePeer& p) {
    p.SendLine("+OK ready");
    p.Expect("CAPA");
    p.SendLine("-ERR");
    p.Expect("USER alice");
    p.SendLine("+OK");
    p.Expect("PASS Secret-Pw");
    p.SendLine("+OK Logged in.");
    p.Expect("NOOP");
    p.SendLine("+OK");
    p.Expect("QUIT");
    p.SendLine("+OK Logging out.");
}

// The client never sends CAPA, so the CAPA the server expects comes from the listener itself.
void RunUserPassQuit(testsupport::ListenerTest& t, int localPort) {
    t.WhilePumping([&] {
        LineClient c(localPort);
        c.Read();
        c.Ask("USER alice");
        c.Ask("PASS Secret-Pw");
        c.Ask("NOOP");
        c.Ask("QUIT");
    });
}

TEST_F(SessionLog, LinesAreMaskedAndEndWithCrLf) {
    FakePop3Server server(UserPassQuit);
    auto listener = StartListener(server.Port());
    EXPECT_EQ(logPath_, listener->LogPath());
    RunUserPassQuit(*this, listener->LocalPort());
    WaitForSessionEnd();
    listener.reset();

    const std::string text = LogText();
    // The user name and password must appear nowhere in the file; the login lines show
    // placeholders instead.
    EXPECT_EQ(std::string::npos, text.find("alice"));
    EXPECT_EQ(std::string::npos, text.find("Secret-Pw"));
    const auto lines = SplitCrLf(text);
    // date and time, "| ", a six-character kind, " | ", the text
    const std::regex form(R"(^.+\| (CLIENT|SERVER|DEBUG ) \| .*$)");
    std::vector<std::string> events;
    for (const auto& l : lines) {
        if (l.empty()) continue;  // the one after "QUIT\r\n"
        EXPECT_TRUE(std::regex_match(l, form)) << l;
        // Keeps what follows the first "| ", dropping the date and time, so "<time>| SERVER | +OK"
        // becomes "SERVER | +OK".
        events.push_back(l.substr(l.find("| ") + 2));
    }
    // After QUIT's reply the log holds a DEBUG disconnect line and then a SERVER QUIT entry, in
    // that order.
    const std::vector<std::string> want = {
        "SERVER | +OK ready",
        "CLIENT | CAPA",
        "SERVER | -ERR",
        "CLIENT | USER <USER_NAME>",
        "SERVER | +OK",
        "CLIENT | PASS <USER_PASSWORD>",
        "SERVER | +OK Logged in.",
        "CLIENT | NOOP",
        "SERVER | +OK",
        "CLIENT | QUIT",
        "SERVER | +OK Logging out.",
        "DEBUG  | 217: DISCONNECTED",
        "SERVER | QUIT",
    };
    EXPECT_EQ(want, events);
    struct stat st;
    ASSERT_EQ(0, ::stat(logPath_.c_str(), &st));
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

// Ten old lines are written first, then two listeners each serve one session against the same
// file; the count passed to WaitForSessionEnd is 1 on the first run and 2 on the second.
TEST_F(SessionLog, ExistingLogIsContinuedAcrossSessionsAndListeners) {
    std::string old;
    for (int i = 0; i < 10; ++i) old += "old line " + std::to_string(i) + "\r\n";
    testsupport::WriteFile(logPath_, old);
    FakePop3Server server(UserPassQuit);
    for (int listenerRun = 0; listenerRun < 2; ++listenerRun) {
        auto listener = StartListener(server.Port());
        RunUserPassQuit(*this, listener->LocalPort());
        WaitForSessionEnd(listenerRun + 1);
    }
    const std::string text = LogText();
    // rfind with position 0 returns 0 only when the text begins with the old lines, so they are
    // kept unchanged at the front.
    ASSERT_EQ(0u, text.rfind(old, 0));
    const auto lines = SplitCrLf(text);
    size_t quits = 0;
    // Each session logs one client QUIT, so a count of 2 shows that both listeners appended to the
    // file.
    for (const auto& l : lines) quits += l.ends_with("| CLIENT | QUIT");
    EXPECT_EQ(2u, quits);
}

TEST_F(SessionLog, OffOrUnsafeNameMeansNoLog) {
    struct Case {
        const char* name;
        bool option;
        std::string uid;
    };
    const Case cases[] = {
        {"option off", false, testsupport::kAccountUID},
        {"UID that is a path", true, "../../escaped"},
    };
    FakePop3Server server(UserPassQuit);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port_->Settings.LogSessions = c.option;
        // The second case keeps logging on but gives a UID that is not GUID text, so no log path
        // may be made from it.
        auto listener = StartListener(server.Port(), [&](auto& s) { s.AccountUID = c.uid; });
        EXPECT_EQ("", listener->LogPath());
        window_->progress.clear();
        RunUserPassQuit(*this, listener->LocalPort());
        WaitForSessionEnd();
    }
    struct stat st;
    EXPECT_NE(0, ::stat(logPath_.c_str(), &st));
    // Neither the usual log file nor a file named from the UID's last part may exist in the
    // program folder.
    EXPECT_NE(0, ::stat((ProgramFolder() + "escaped.rep").c_str(), &st));
}

}  // namespace
