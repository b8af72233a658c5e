// What the tests of the mail pages (Quarantine, Delivery Log) share: a private
// home with real stores, the main window holding them, a prompt that records
// and answers the message boxes, messages stored through the real stores, the
// learner's queues, and for the whole road a real session (Dovecot, poplib,
// the staged scoring program) and the real learning tool.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/xqvBackgroundLearning/xqvBackgroundLearning.h"
#include "core/xqvEngine/xqvEngine.h"
#include "core/xqvListener/xqvListener.h"
#include "core/xqvMessage/xqvMessage.h"
#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvPrompt/Prompt.h"
#include "core/xqvXMLStorage/AddressList.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/messages/EventLoop.h"
#include "shared/xqvUtils/Cipher.h"
#include "support/Dovecot.h"
#include "support/EventPump.h"
#include "support/LearningTool.h"
#include "support/Processes.h"
#include "support/TestEnv.h"
#include "ui/support/QtTestApp.h"
#include "ui/xqvCallbackProgressForm/xqvCallbackProgressForm.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace uitest {

namespace fs = std::filesystem;

// Answers every question with Answer and keeps what was asked or told.
struct TRecordingPrompt : xqvPrompt::IPrompt {
    xqvPrompt::TPromptResult Answer = xqvPrompt::TPromptResult::No;
    std::vector<std::string> Texts;
    xqvPrompt::TPromptResult MessageBox(const std::string&, const std::string& text,
                                        xqvPrompt::TPromptKind,
                                        xqvPrompt::TPromptButtons buttons) override {
        Texts.push_back(text);
        return buttons == xqvPrompt::TPromptButtons::YesNo ? Answer : xqvPrompt::TPromptResult::OK;
    }
};

// A stored local date: the day, hours and minutes.
inline RegistryCalls::TDateTime Day(int y, int m, int d, int h = 0, int min = 0) {
    return {static_cast<double>(QDate(1899, 12, 30).daysTo(QDate(y, m, d))) + h / 24.0 +
            min / 1440.0};
}

inline std::string Message(const std::string& from, const std::string& subject,
                           const std::string& body, const std::string& extraHeaders = {}) {
    return "From: " + from + "\r\nTo: alice@example.org\r\n" + extraHeaders +
           "Subject: " + subject + "\r\n\r\n" + body + "\r\n";
}

class MailPageTest : public TUsesApp, public ::testing::Test {
  protected:
    void SetUp() override {
        xqvMainForm::ProgramEnding = false;
        options = std::make_unique<xqvOptions::TOptions>(env.Path("program/quillon"));
        xqvPrompt::SetPrompt(&prompt);
        form = std::make_unique<xqvMainForm::TFarlakeQuillonMainForm>(
            xqvMainForm::TMainFormSettings{.Options = options.get()});
        form->AskClose = [] { return xqvMainForm::TCloseChoice::Cancel; };
        form->resize(800, 600);
    }
    void TearDown() override {
        form.reset();
        Settle();
        xqvPrompt::SetPrompt(nullptr);
        options.reset();
    }
    static void Settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Stores a message through the folder, its fields read from its header;
    // the new row's identifier.
    std::string Store(xqvXMLStorage::TXMLFolder& folder, const std::string& text,
                      RegistryCalls::TDateTime date,
                      const std::string& reason = "SPAM threshold reached") {
        const std::string file = env.Path("incoming-" + std::to_string(++stored_) + ".eml");
        testsupport::WriteFile(file, text);
        const xqvMessage::TMessageHeader h = xqvMessage::ParseMessageHeader(text);
        folder.AddMessage(h.FromText, h.To, h.Subject, date, file, "ACCOUNT", reason);
        fs::remove(file);
        return folder.GetRows().back().IdText();
    }
    static xqvXMLStorage::TFolderRow Row(const xqvXMLStorage::TXMLFolder& folder,
                                         const std::string& id) {
        auto row = folder.FindById(id);
        EXPECT_TRUE(row.has_value()) << "no row " << id;
        return row.value_or(xqvXMLStorage::TFolderRow{});
    }
    // The files of a learner queue (true: SPAM) and their contents.
    static std::map<std::string, std::string> Queue(bool spam) {
        std::map<std::string, std::string> files;
        const std::string folder = xqvBackgroundLearning::TLearner::QueueFolder(spam);
        for (const std::string& name : testsupport::FilesIn(folder))
            files[name] = testsupport::ReadFile(folder + "/" + name);
        return files;
    }
    static std::vector<std::string> Addresses(const xqvXMLStorage::TXMLList& list) {
        std::vector<std::string> out;
        for (const auto& row : list.GetRows()) out.push_back(row.Addr);
        return out;
    }

    testsupport::TestEnv env;
    TRecordingPrompt prompt;
    std::unique_ptr<xqvOptions::TOptions> options;
    std::unique_ptr<xqvMainForm::TFarlakeQuillonMainForm> form;

  private:
    int stored_ = 0;
};

// The account's window of a real session: the main window's end-of-session
// message goes on to the options store, as the program's account does.
struct TSessionWindow : xqvListener::INotifyWindow {
    explicit TSessionWindow(xqvOptions::TOptions& o) : options(o) {}
    void ProgramMessage(platform::messages::TMessage& m) override {
        if (m.WParam == 0 && m.LParam == 0) ++ended;
        options.DispatchProgramMessage(m);
    }
    void ReceiveProgress(const xqvListener::TProgressRecord&) override {}
    xqvOptions::TOptions& options;
    int ended = 0;
};

// One POP3 session through the listener with Python's poplib: RETR and DELE
// of every message (a client that leaves nothing on the server), each printed
// in hex; the messages as the client got them.
inline const char* kRetrieveAll = R"(import poplib, sys
p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=30)
p.user(sys.argv[2])
p.pass_(sys.argv[3])
count = p.stat()[0]
for n in range(1, count + 1):
    resp, lines, _ = p.retr(n)
    print((b''.join(l + b'\r\n' for l in lines)).hex())
    p.dele(n)
p.quit()
)";

// The real peers of the whole road: a program folder with the staged scoring
// program and learning tool (and a learning database of its own), a Dovecot,
// a listener on it, and the main-thread loop the sessions call into.
class RealRoad {
  public:
    explicit RealRoad(testsupport::TestEnv& env, xqvOptions::TOptions& options)
        : env_(env), options_(options), window_(std::make_shared<TSessionWindow>(options)) {
        const std::string stage = std::string(QUILLON_BINARY_DIR) + "/stage/";
        folder_ = env.Path("program") + "/";
        fs::create_directories(folder_);
        fs::create_symlink(fs::read_symlink(stage + "spamassassin"), folder_ + "spamassassin");
        fs::create_symlink(fs::read_symlink(stage + "sa-learn"), folder_ + "sa-learn");
        fs::copy(stage + "rules", folder_ + "rules", fs::copy_options::recursive);
        fs::remove_all(folder_ + "rules/bayes");
        fs::create_directories(folder_ + "rules/bayes");
        dovecot_ = std::make_unique<testsupport::Dovecot>(env.Root());
    }
    ~RealRoad() {
        listener_.reset();
        loop_.processPendingTasks();
    }
    testsupport::Dovecot& Server() { return *dovecot_; }
    const std::string& ProgramFolder() const { return folder_; }

    bool Start(std::string* error) {
        if (!dovecot_->Running()) {
            *error = dovecot_->Error();
            return false;
        }
        xqvListener::TListenerSettings s;
        s.RemoteHost = "127.0.0.1";
        s.RemotePort = dovecot_->Port();
        s.NotifyWindow = window_;
        s.ProgramFolder = folder_;
        s.AccountUID = "8F14E45F-CEA1-4A5B-9C3D-0123456789AB";
        s.Dispatcher = &loop_;
        s.Port = &options_.SessionPort();
        listener_ = std::make_unique<xqvListener::TListener>(s);
        return true;
    }
    const std::string& AccountUID() const { return accountUID_; }

    // One session: the messages the client received, in order.
    std::vector<std::string> Session() {
        const std::string script = env_.Path("retrieve.py"), out = env_.Path("poplib.out");
        testsupport::WriteFile(script, kRetrieveAll);
        const std::vector<std::string> argv{"/usr/bin/python3", script,
                                            std::to_string(listener_->LocalPort()),
                                            dovecot_->User(), dovecot_->Password()};
        fs::remove(out);  // the output is added to, not replaced
        const int ended = window_->ended;
        const int rc =
            testsupport::WhilePumping(loop_, [&] { return testsupport::RunProgram(argv, out); });
        EXPECT_EQ(0, rc) << testsupport::ReadFile(out);
        testsupport::PumpUntil(
            loop_, [&] { return window_->ended > ended && options_.GetSessionCount() == 0; });
        std::vector<std::string> messages;
        std::istringstream lines(testsupport::ReadFile(out));
        for (std::string hex; std::getline(lines, hex);) {
            std::string bytes;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            messages.push_back(bytes);
        }
        return messages;
    }

    // One pass of the real learner over a queue (true: SPAM).
    bool Learn(bool spam) {
        xqvBackgroundLearning::TLearnerSetup setup;
        setup.StartThread = false;
        setup.Limits.RunLimit = std::chrono::seconds(120);
        xqvBackgroundLearning::TLearner learner(
            folder_, loop_, [] { return false; }, setup);
        return learner.LearnFolder(spam);
    }

    // nspam and nham of the learning database, as the tool reports them.
    std::map<std::string, long> Magic() {
        return testsupport::LearnedCounts(folder_, xqvEngine::RulesFolderOnlyOptions(),
                                          env_.Root());
    }

  private:
    testsupport::TestEnv& env_;
    xqvOptions::TOptions& options_;
    std::shared_ptr<TSessionWindow> window_;
    std::string folder_;
    std::string accountUID_ = "8F14E45F-CEA1-4A5B-9C3D-0123456789AB";
    platform::messages::EventLoop loop_;
    std::unique_ptr<testsupport::Dovecot> dovecot_;
    std::unique_ptr<xqvListener::TListener> listener_;
};

}  // namespace uitest
