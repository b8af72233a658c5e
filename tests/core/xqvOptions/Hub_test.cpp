/*
 * Tests the options hub: TOptions passes each program message to the main window first and then to
 * that window's forms, in order. A WM_MAIL_STATS message adds its good and spam numbers to the
 * stored ham and spam counters, and a 0/0 message ends a session, which each form counts as a
 * reload. Begin and end calls for receiving sessions, together with the new-quarantine flag, set
 * the tray's icon, hint, pending page and notice. The last test drives all of this from a session
 * thread, through an EventLoop, to check that every effect runs on the main thread.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/xqvOptions/xqvOptions.h"
#include "platform/messages/EventLoop.h"
#include "platform/messages/ProgramMessages.h"
#include "platform/registry/Registry.h"
#include "support/TestEnv.h"

namespace xqvOptions {
namespace {

using namespace platform::messages;

struct Delivery {
    std::string to;
    uint32_t msg;
    int32_t w, l;
    // The defaulted comparison lets whole logs be compared with EXPECT_EQ.
    bool operator==(const Delivery&) const = default;
};

class RecordingForm : public IProgramMessageReceiver {
  public:
    RecordingForm(std::string name, std::vector<Delivery>& log)
        : name_(std::move(name)), log_(log) {}
    void ProgramMessage(TMessage& m) override {
        log_.push_back({name_, m.Msg, m.WParam, m.LParam});
        // Only a 0/0 WM_MAIL_STATS message counts as a reload. The form logs a message before it
        // throws, so a failing form still shows in the log.
        if (m.Msg == WM_MAIL_STATS && m.WParam == 0 && m.LParam == 0) ++reloads;
        if (throws) throw std::runtime_error("form failed");
    }
    int reloads = 0;
    bool throws = false;

  private:
    std::string name_;
    std::vector<Delivery>& log_;
};

class RecordingMainWindow : public IMainWindow {
  public:
    explicit RecordingMainWindow(std::vector<Delivery>& log) : log_(log) {}
    void ProgramMessage(TMessage& m) override {
        log_.push_back({"main", m.Msg, m.WParam, m.LParam});
    }
    // The hub gets the forms to pass messages on to from here, in this order.
    std::vector<IProgramMessageReceiver*> OwnedForms() override { return forms; }
    std::vector<IProgramMessageReceiver*> forms;

  private:
    std::vector<Delivery>& log_;
};

struct TrayState {
    std::optional<TPage> pendingPage;
    TTrayIconList list = TTrayIconList::ilNormal;
    std::string hint;
    int notices = 0;
    int updates = 0;  // every update sets the pending page first
};

class RecordingTray : public ITrayIcon {
  public:
    void SetPendingPage(TPage page) override {
        // Every tray update starts with SetPendingPage(TPage::None), so a call with None counts as
        // one update.
        if (page == TPage::None) ++state.updates;
        state.pendingPage = page;
        // The calling thread is logged so the threading test can check that every tray call ran on
        // the main thread.
        threads.push_back(std::this_thread::get_id());
    }
    void SetIconList(TTrayIconList list) override { state.list = list; }
    void SetHint(const std::string& hint) override { state.hint = hint; }
    void ShowQuarantineNotice() override { ++state.notices; }
    TrayState state;
    std::vector<std::thread::id> threads;
};

void Send(TOptions& options, int32_t good, int32_t spam) {
    TMessage m;
    m.Msg = WM_MAIL_STATS;
    m.WParam = good;
    m.LParam = spam;
    options.DispatchProgramMessage(m);
}

// One session's reports: 1 / 0 per good message, 0 / 1 per spam, 0 / 0 at the end.
void Session(TOptions& options, int good, int spam) {
    for (int i = 0; i < good; ++i) Send(options, 1, 0);
    for (int i = 0; i < spam; ++i) Send(options, 0, 1);
    Send(options, 0, 0);
}

TEST(ProgramMessagesHub, SessionCountsRaiseTheCountersAndPagesReloadOnceAtTheEnd) {
    testsupport::TestEnv env;
    TOptions options("/opt/quillon/quillon");
    TOptions::SetHamCount(10);
    TOptions::SetSpamCount(7);
    std::vector<Delivery> log;
    RecordingMainWindow main(log);
    RecordingForm quarantine("quarantine", log), whitelist("whitelist", log);
    main.forms = {&quarantine, &whitelist};
    options.SetMainWindow(&main);

    Session(options, 3, 2);

    // 10 + 3 gives 13 good and 7 + 2 gives 9 spam; only the closing 0/0 message counts as a
    // reload.
    EXPECT_EQ(TOptions::GetHamCount(), 13);
    EXPECT_EQ(TOptions::GetSpamCount(), 9);
    EXPECT_EQ(quarantine.reloads, 1);
    EXPECT_EQ(whitelist.reloads, 1);
    // Six messages (3 good, 2 spam and 1 end) each reach 3 receivers, which makes 18 deliveries.
    ASSERT_EQ(log.size(), 18u);
    // Main window first, then the forms in their order, for each message.
    EXPECT_EQ(log[0], (Delivery{"main", WM_MAIL_STATS, 1, 0}));
    EXPECT_EQ(log[1], (Delivery{"quarantine", WM_MAIL_STATS, 1, 0}));
    EXPECT_EQ(log[2], (Delivery{"whitelist", WM_MAIL_STATS, 1, 0}));
    EXPECT_EQ(log[17], (Delivery{"whitelist", WM_MAIL_STATS, 0, 0}));
}

TEST(ProgramMessagesHub, StoreNoticesAreForwardedAndOnlyMailStatsCount) {
    testsupport::TestEnv env;
    TOptions options("/opt/quillon/quillon");
    std::vector<Delivery> log;
    RecordingMainWindow main(log);
    RecordingForm failing("failing", log), page("page", log);
    failing.throws = true;
    main.forms = {&failing, &page};
    options.SetMainWindow(&main);

    for (uint32_t msg : {WM_QUARANTINE_FULL, WM_DELIVERYLOG_FULL, WM_BLACKLIST_FULL}) {
        log.clear();
        options.DispatchProgramMessage(msg);
        // A form that fails does not keep the message from the next one.
        EXPECT_EQ(log, (std::vector<Delivery>{
                           {"main", msg, 0, 0}, {"failing", msg, 0, 0}, {"page", msg, 0, 0}}));
    }
    // Had this message been counted, the counters would read 4 and 5; both stay at 0.
    TMessage other{WM_RELOAD_ACCOUNTS, 4, 5, 0};
    options.DispatchProgramMessage(other);
    EXPECT_EQ(TOptions::GetHamCount(), 0);
    EXPECT_EQ(TOptions::GetSpamCount(), 0);
}

TEST(ProgramMessagesHub, CountsBeforeTheMainWindowExistsStillAdd) {
    testsupport::TestEnv env;
    TOptions options("/opt/quillon/quillon");
    // The counters are kept even when there is no main window to pass messages to.
    Session(options, 2, 1);
    EXPECT_EQ(TOptions::GetHamCount(), 2);
    EXPECT_EQ(TOptions::GetSpamCount(), 1);
}

TEST(ProgramMessagesHub, ACounterThatCannotBeReadKeepsItsValue) {
    testsupport::TestEnv env;
    // The spam counter is stored as a string, and the good counter is stored at 2147483647.
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n"
        "\"FLQNSMCS\"=\"1234\"\n"
        "\"FLQNHMCS\"=dword:7fffffff\n");
    TOptions options("/opt/quillon/quillon");
    Session(options, 1, 1);
    // The spam counter could not be read, so its stored value is left as the original string.
    EXPECT_EQ(platform::registry::ReadValue(platform::registry::HKEY_CURRENT_USER, kOptionsKey,
                                            "FLQNSMCS"),
              platform::registry::Value::String("1234"));
    // The good counter passes 2^31 - 1 and, stored in 32 bits, reads negative.
    EXPECT_EQ(TOptions::GetHamCount(), -2147483648LL);
}

TEST(TrayState, ReceivingOutranksQuarantineWhichIsShownOnce) {
    testsupport::TestEnv env;
    TOptions options("/opt/quillon/quillon");
    RecordingTray tray;
    options.SetTrayIcon(&tray);
    const TSessionKey a = NewSessionKey(), b = NewSessionKey();
    ASSERT_NE(a, b);

    options.BeginReceiving(a);
    EXPECT_EQ(tray.state.list, TTrayIconList::ilDownloading);
    EXPECT_EQ(tray.state.hint, "Receiving messages...");
    options.BeginReceiving(b);
    // The flag is set while session b is still receiving, so it is kept until the last session
    // ends.
    options.SetNewQuarantineItems(true);  // a message of b went to the quarantine

    options.EndReceiving(a);
    // Session b is still open, so the tray keeps the downloading icon after a ends, although it
    // was still updated.
    EXPECT_EQ(tray.state.list, TTrayIconList::ilDownloading);
    EXPECT_EQ(tray.state.pendingPage, TPage::None);
    EXPECT_TRUE(options.GetNewQuarantineItems());

    options.EndReceiving(b);
    // Once the last session ends, the quarantine icon, hint, page and notice are shown, and the
    // flag is cleared so the notice is not repeated.
    EXPECT_EQ(tray.state.list, TTrayIconList::ilQuarantine);
    EXPECT_EQ(tray.state.hint, "New messages arrived");
    EXPECT_EQ(tray.state.notices, 1);
    EXPECT_EQ(tray.state.pendingPage, TPage::Quarantine);
    EXPECT_FALSE(options.GetNewQuarantineItems());

    options.UpdateTrayIcon();
    // A later update goes back to the normal icon and does not show the notice again.
    EXPECT_EQ(tray.state.list, TTrayIconList::ilNormal);
    EXPECT_EQ(tray.state.hint, "Farlake Quillon");
    EXPECT_EQ(tray.state.pendingPage, TPage::None);
    EXPECT_EQ(tray.state.notices, 1);
}

TEST(TrayState, RepeatedBeginDoesNotUpdateAndUnknownEndDoes) {
    testsupport::TestEnv env;
    TOptions options("/opt/quillon/quillon");
    RecordingTray tray;
    options.SetTrayIcon(&tray);
    const TSessionKey a = NewSessionKey();

    options.BeginReceiving(a);
    options.BeginReceiving(a);
    // The second begin with the same key changes nothing, so the tray is updated only once.
    EXPECT_EQ(tray.state.updates, 1);
    // The key is in the list once: one end is enough.
    options.EndReceiving(a);
    EXPECT_EQ(tray.state.list, TTrayIconList::ilNormal);
    options.EndReceiving(NewSessionKey());
    // One update for the begin, one for the end of a, and one for the end of an unknown key make
    // 3.
    EXPECT_EQ(tray.state.updates, 3);
}

TEST(TrayState, WithoutATrayTheQuarantineNoticeWaitsForIt) {
    testsupport::TestEnv env;
    TOptions options("/opt/quillon/quillon");
    const TSessionKey a = NewSessionKey();
    options.BeginReceiving(a);
    options.SetNewQuarantineItems(true);
    options.EndReceiving(a);
    // There is no tray, so the flag survives the end of the session until a tray can show it.
    EXPECT_TRUE(options.GetNewQuarantineItems());

    RecordingTray tray;
    options.SetTrayIcon(&tray);
    options.UpdateTrayIcon();  // as the main window does when it is created
    EXPECT_EQ(tray.state.list, TTrayIconList::ilQuarantine);
    EXPECT_EQ(tray.state.notices, 1);
}

// A session thread reaches the store only through the dispatcher; everything
// it causes happens on the main thread.
TEST(TrayState, SessionThreadDrivesTheHubThroughTheMainThread) {
    testsupport::TestEnv env;
    EventLoop loop;
    TOptions options("/opt/quillon/quillon");
    RecordingTray tray;
    options.SetTrayIcon(&tray);
    int32_t busyDuringSession = 0;

    // invoke waits for the main loop to run the call, while post returns at once. The loop runs on
    // the main thread until the session calls quit.
    std::jthread session([&](const std::stop_token& stop) {
        const TSessionKey key = NewSessionKey();
        loop.invoke([&] { options.ChangeSessionCount(true); }, stop);
        loop.invoke([&] { options.ChangeBusyCount(true); }, stop);
        loop.invoke([&] { options.BeginReceiving(key); }, stop);
        loop.invoke([&] { busyDuringSession = options.IsBusy(); }, stop);
        // Counts are posted by value, not waited for.
        for (int good : {1, 0}) {
            // The good value is captured by copy because the loop may run the call after this pass
            // of the loop has moved on.
            loop.post([&options, good] {
                // The posted pairs are 1/0 and 0/1, which adds one ham and one spam; no 0/0 end
                // message is sent.
                TMessage m{WM_MAIL_STATS, good, 1 - good, 0};
                options.DispatchProgramMessage(m);
            });
        }
        loop.invoke([&] { options.EndReceiving(key); }, stop);
        loop.invoke([&] { options.ChangeBusyCount(false); }, stop);
        loop.invoke([&] { options.ChangeSessionCount(false); }, stop);
        loop.quit();
    });
    loop.run();
    session.join();

    EXPECT_TRUE(busyDuringSession);
    EXPECT_EQ(options.GetSessionCount(), 0);
    EXPECT_FALSE(options.IsBusy());
    EXPECT_EQ(TOptions::GetHamCount(), 1);
    EXPECT_EQ(TOptions::GetSpamCount(), 1);
    EXPECT_EQ(tray.state.list, TTrayIconList::ilNormal);
    ASSERT_FALSE(tray.threads.empty());
    // Every tray call came from the thread that ran the loop.
    for (auto id : tray.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace xqvOptions
