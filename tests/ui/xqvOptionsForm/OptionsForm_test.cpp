#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/xqvOptions/xqvOptions.h"
#include "platform/registry/Registry.h"
#include "shared/xqvUtils/RunEntry.h"
#include "support/RulesFolder.h"
#include "ui/ShapedForm/ShapedForm.h"
#include "ui/support/DispatchFixture.h"
#include "ui/support/QtTestApp.h"
#include "ui/xqvMainForm/xqvMainForm.h"
#include "ui/xqvOptionsForm/xqvOptionsForm.h"
#include "ui/xqvUpdateCheck/support/ScriptedPrompt.h"

namespace xqvOptionsForm {
namespace {

namespace reg = platform::registry;
using testsupport::ReadFile;
using xqvOptions::TOptions;
using xqvOptions::TPage;
using xqvPrompt::TPromptResult;
using TValues = std::map<std::string, std::string>;

std::string StageFolder() { return std::string(QUILLON_BINARY_DIR) + "/stage/"; }

// Every value of the options key and of the start-at-login entry, as text.
TValues StoredValues() {
    TValues values;
    for (const char* key : {xqvOptions::kOptionsKey, xqvOptions::kRunKey}) {
        for (const auto& v :
             reg::ReadValues(reg::HKEY_CURRENT_USER, key).value_or(std::vector<reg::NamedValue>{}))
            values[std::string(key) + "\\" + v.name] =
                std::string(v.value.data.begin(), v.value.data.end());
    }
    return values;
}

// The names whose values differ.
std::vector<std::string> Changed(const TValues& before, const TValues& after) {
    std::vector<std::string> names;
    for (const auto& [name, value] : after)
        if (!before.count(name) || before.at(name) != value)
            names.push_back(name.substr(name.rfind('\\') + 1));
    for (const auto& [name, value] : before)
        if (!after.count(name)) names.push_back(name.substr(name.rfind('\\') + 1));
    return names;
}

void Type(QWidget* to, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (c.unicode() - '0'), Qt::NoModifier, c);
        QCoreApplication::sendEvent(to, &press);
    }
}

void PressEnter(QWidget* to) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &press);
}

// The page as the main window opens it, with a real options store over the
// test's registry and a program folder of its own (the staged scoring
// program and rules).
class OptionsPage : public uitest::TUsesApp, public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = env().Path("program") + "/";
        programFile_ = testsupport::MakeProgramFolder(folder_, StageFolder());
        // The DispatchHost the fixture stored is the only value before the page.
        ASSERT_EQ(StoredValues().size(), 1u);
        options_ = std::make_unique<TOptions>(programFile_);
        RegisterOptionsPage();
        form_ = std::make_unique<xqvMainForm::TFarlakeQuillonMainForm>(
            xqvMainForm::TMainFormSettings{.Options = options_.get()});
    }
    void TearDown() override {
        form_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        options_.reset();
    }
    testsupport::TestEnv& env() { return dispatch_.Env; }

    TOptionsFrom* Open() {
        form_->ShowPage(TPage::Options);  // made afresh at every opening
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto* page = qobject_cast<TOptionsFrom*>(form_->CurrentPage());
        EXPECT_NE(page, nullptr);
        return page;
    }
    std::string LocalConfig() { return ReadFile(folder_ + "rules/local.cf"); }

    uitest::TDispatchFixture dispatch_;
    uitest::TScriptedPrompt prompt_;
    std::string folder_, programFile_;
    std::unique_ptr<TOptions> options_;
    std::unique_ptr<xqvMainForm::TFarlakeQuillonMainForm> form_;
};

TEST_F(OptionsPage, ShowsTheDefaultsAndWritesNothingWhenItOpens) {
    TOptionsFrom* page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->ActiveSheet(), 0);
    EXPECT_TRUE(page->iProgram->isVisibleTo(page));
    EXPECT_FALSE(page->iFilter->isVisibleTo(page));
    EXPECT_FALSE(page->iSensetivity->isVisibleTo(page));

    EXPECT_FALSE(page->cbLoadAtStartup->isChecked());
    EXPECT_FALSE(page->cbDisableSplash->isChecked());
    EXPECT_TRUE(page->cbShowTooltips->isChecked());
    EXPECT_TRUE(page->cbDisplayProgress->isChecked());
    EXPECT_FALSE(page->cbLog->isChecked());
    EXPECT_TRUE(page->cbAutoupdate->isChecked());
    EXPECT_FALSE(page->Gauge->isVisibleTo(page));
    EXPECT_TRUE(page->cbDontScan->isChecked());
    EXPECT_EQ(page->edMaxSize->value(), 64);
    EXPECT_TRUE(page->edMaxSize->isEnabled());
    EXPECT_TRUE(page->cbDontStore->isChecked());
    EXPECT_EQ(page->edMaxSizeDeliveryLog->value(), 64);
    EXPECT_TRUE(page->cbDeleteFromQuarantine->isChecked());
    EXPECT_EQ(page->edMaxDaysQuarantine->value(), 30);
    EXPECT_TRUE(page->cbDeleteFromDeliveryLog->isChecked());
    EXPECT_EQ(page->edMaxDaysDeliveryLog->value(), 30);
    EXPECT_FALSE(page->cbDeleteBlacklisted->isChecked());
    EXPECT_FALSE(page->cbResolveDNS->isChecked());
    EXPECT_TRUE(page->rbMove2Quarantine->isChecked());
    EXPECT_FALSE(page->rbDeleteAutomatically->isChecked());
    // The staged local.cf's "required_hits 5.0" is level 4.
    EXPECT_EQ(page->slTreshold->value(), 4);

    EXPECT_EQ(StoredValues().size(), 1u);
    EXPECT_EQ(prompt_.Texts(), std::vector<std::string>{});
    // Captions and tooltip keys as the program has them.
    EXPECT_EQ(page->cbDontScan->text().toStdString(),
              "Do Not Scan E-mail Larger Than               KB");
    EXPECT_EQ(page->cbDeleteFromDeliveryLog->text().toStdString(),
              "Automatically Delete Items in Delivery Log More than                Days Old");
    EXPECT_EQ(page->cbLog->toolTip().toStdString(), "FLQNP00056");
    EXPECT_EQ(page->rbDeleteAutomatically->toolTip().toStdString(), "FLQNP00041");
    EXPECT_EQ(page->cbAutoupdate->toolTip().toStdString(), "");
}

TEST_F(OptionsPage, ShowsTheStoredValuesAndKeepsTheNumbersInRange) {
    env().ImportReg(R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Farlake\Quillon\FLQNFS]
"FLQNDSO"=dword:00000001
"FLQNSHTO"=dword:00000000
"FLQNDPO"=dword:00000000
"FLQNELP"=dword:00000001
"FLQNAUO"=dword:00000000
"FLQNNLSO"=dword:00000000
"FLQNMSO"=dword:00000000
"FLQNLDLSO"=dword:00000001
"FLQNDLSLO"=dword:00000200
"FLQNAQO"=dword:00000000
"FLQNQMAO"=dword:000f4240
"FLQNDODLO"=dword:00000001
"FLQNDLMAO"=dword:00000007
"FLQNRFSO"=dword:00000001
"FLQNEDR"=dword:00000001
"FLQNUQO"=dword:00000000
)");
    options_->SetLoadAtStartup(true);
    options_->SetSensitivity(2);
    const TValues before = StoredValues();

    TOptionsFrom* page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->cbLoadAtStartup->isChecked());
    EXPECT_TRUE(page->cbDisableSplash->isChecked());
    EXPECT_FALSE(page->cbShowTooltips->isChecked());
    EXPECT_FALSE(page->cbDisplayProgress->isChecked());
    EXPECT_TRUE(page->cbLog->isChecked());
    EXPECT_FALSE(page->cbAutoupdate->isChecked());
    EXPECT_FALSE(page->cbDontScan->isChecked());
    EXPECT_FALSE(page->edMaxSize->isEnabled());
    EXPECT_EQ(page->edMaxSize->value(), kMinKilobytes);  // 0 KB is no limit to show
    EXPECT_EQ(page->edMaxSizeDeliveryLog->value(), 512);
    EXPECT_TRUE(page->edMaxSizeDeliveryLog->isEnabled());
    EXPECT_FALSE(page->edMaxDaysQuarantine->isEnabled());
    EXPECT_EQ(page->edMaxDaysQuarantine->value(), kMaxDays);  // 1,000,000 days
    EXPECT_EQ(page->edMaxDaysDeliveryLog->value(), 7);
    EXPECT_TRUE(page->cbDeleteBlacklisted->isChecked());
    EXPECT_TRUE(page->cbResolveDNS->isChecked());
    // Quarantine off: Delete Automatically, without the question.
    EXPECT_TRUE(page->rbDeleteAutomatically->isChecked());
    EXPECT_FALSE(page->rbMove2Quarantine->isChecked());
    EXPECT_EQ(page->slTreshold->value(), 2);
    EXPECT_EQ(prompt_.Texts(), std::vector<std::string>{});
    // The numbers shown in range were not written back.
    EXPECT_EQ(Changed(before, StoredValues()), std::vector<std::string>{});

    // The number fields take nothing outside their ranges.
    const std::pair<QSpinBox*, std::pair<int, int>> ranges[] = {
        {page->edMaxSize, {kMinKilobytes, kMaxKilobytes}},
        {page->edMaxSizeDeliveryLog, {kMinKilobytes, kMaxKilobytes}},
        {page->edMaxDaysQuarantine, {kMinDays, kMaxDays}},
        {page->edMaxDaysDeliveryLog, {kMinDays, kMaxDays}}};
    for (const auto& [spin, range] : ranges) {
        EXPECT_EQ(spin->minimum(), range.first);
        EXPECT_EQ(spin->maximum(), range.second);
    }
    EXPECT_EQ(kMaxKilobytes, 4194303);
    EXPECT_EQ(kMaxDays, 3650);
}

TEST_F(OptionsPage, EachChangeWritesItsOwnValueAtOnce) {
    TOptionsFrom* page = Open();
    ASSERT_NE(page, nullptr);
    struct TChange {
        const char* Name;
        std::function<void()> Do;
        std::vector<std::string> Written;
        std::function<bool()> Holds;
    };
    const std::string run = xqvOptions::kRunValue;
    const TChange changes[] = {
        {"load at startup",
         [&] { page->cbLoadAtStartup->click(); },
         {run},
         [] { return TOptions::GetLoadAtStartup(); }},
        {"splash",
         [&] { page->cbDisableSplash->click(); },
         {"FLQNDSO"},
         [] { return TOptions::GetDisableSplash(); }},
        {"tooltips",
         [&] { page->cbShowTooltips->click(); },
         {"FLQNSHTO"},
         [] { return !TOptions::GetShowTooltips(); }},
        {"progress",
         [&] { page->cbDisplayProgress->click(); },
         {"FLQNDPO"},
         [] { return !TOptions::GetDisplayProgress(); }},
        {"log",
         [&] { page->cbLog->click(); },
         {"FLQNELP"},
         [] { return TOptions::GetLogSessions(); }},
        {"auto update",
         [&] { page->cbAutoupdate->click(); },
         {"FLQNAUO"},
         [] { return !TOptions::GetAutoUpdate(); }},
        {"don't scan",
         [&] { page->cbDontScan->click(); },
         {"FLQNNLSO"},
         [&] { return !TOptions::GetDontScan() && !page->edMaxSize->isEnabled(); }},
        {"don't scan again",
         [&] { page->cbDontScan->click(); },
         {"FLQNNLSO"},
         [&] { return TOptions::GetDontScan() && page->edMaxSize->isEnabled(); }},
        {"don't store",
         [&] { page->cbDontStore->click(); },
         {"FLQNLDLSO"},
         [&] { return !page->edMaxSizeDeliveryLog->isEnabled(); }},
        {"quarantine age",
         [&] { page->cbDeleteFromQuarantine->click(); },
         {"FLQNAQO"},
         [&] { return !page->edMaxDaysQuarantine->isEnabled(); }},
        {"log age",
         [&] { page->cbDeleteFromDeliveryLog->click(); },
         {"FLQNDODLO"},
         [&] { return !page->edMaxDaysDeliveryLog->isEnabled(); }},
        {"blacklisted",
         [&] { page->cbDeleteBlacklisted->click(); },
         {"FLQNRFSO"},
         [] { return TOptions::GetDeleteBlacklisted(); }},
        {"DSBL",
         [&] { page->cbResolveDNS->click(); },
         {"FLQNEDR"},
         [] { return TOptions::GetResolveDNS(); }},
        {"size step",
         [&] { page->edMaxSize->stepUp(); },
         {"FLQNMSO"},
         [] { return TOptions::GetMaxSize() == 65; }},
        {"log size",
         [&] { page->edMaxSizeDeliveryLog->setValue(kMaxKilobytes + 1); },
         {"FLQNDLSLO"},
         [] { return TOptions::GetMaxSizeDeliveryLog() == kMaxKilobytes; }},
        {"quarantine days",
         [&] { page->edMaxDaysQuarantine->setValue(0); },
         {"FLQNQMAO"},
         [] { return TOptions::GetMaxDaysQuarantine() == kMinDays; }},
        {"log days",
         [&] { page->edMaxDaysDeliveryLog->stepDown(); },
         {"FLQNDLMAO"},
         [] { return TOptions::GetMaxDaysDeliveryLog() == 29; }},
    };
    for (const TChange& change : changes) {
        SCOPED_TRACE(change.Name);
        const TValues before = StoredValues();
        change.Do();
        EXPECT_EQ(Changed(before, StoredValues()), change.Written);
        EXPECT_TRUE(change.Holds());
    }
    EXPECT_EQ(prompt_.Texts(), std::vector<std::string>{});
    // The start-at-login entry has its autostart mirror too.
    EXPECT_TRUE(xqvUtils::RunEntryExists());
}

TEST_F(OptionsPage, ANumberIsWrittenWhenItsEditingEnds) {
    TOptionsFrom* page = Open();
    ASSERT_NE(page, nullptr);
    page->PageControl->setCurrentIndex(1);
    form_->show();
    QSpinBox* days = page->edMaxDaysQuarantine;
    days->setFocus();
    days->selectAll();
    Type(days, "12");
    EXPECT_EQ(TOptions::GetMaxDaysQuarantine(), 30) << "written at a key";
    Type(days, "3");
    EXPECT_EQ(days->text().toStdString(), "123");
    EXPECT_EQ(TOptions::GetMaxDaysQuarantine(), 30);
    PressEnter(days);
    EXPECT_EQ(TOptions::GetMaxDaysQuarantine(), 123);
    // More than the range allows is not taken at all.
    days->selectAll();
    Type(days, "99999");
    PressEnter(days);
    EXPECT_LE(TOptions::GetMaxDaysQuarantine(), kMaxDays);
    EXPECT_EQ(days->value(), TOptions::GetMaxDaysQuarantine());
    // Typed and left for another page without Enter: written as the page goes.
    page->edMaxSize->setFocus();
    page->edMaxSize->selectAll();
    Type(page->edMaxSize, "45");
    EXPECT_EQ(TOptions::GetMaxSize(), 64u);
    Open();
    EXPECT_EQ(TOptions::GetMaxSize(), 45u);
    form_->hide();
}

TEST_F(OptionsPage, DeletingSuspectedSpamNeedsAYes) {
    TOptionsFrom* page = Open();
    ASSERT_NE(page, nullptr);
    prompt_.Answers = {TPromptResult::No};
    page->rbDeleteAutomatically->click();
    ASSERT_EQ(prompt_.Shown.size(), 1u);
    EXPECT_EQ(prompt_.Shown[0].Text, kDeleteAutomaticallyText);
    EXPECT_EQ(prompt_.Shown[0].Kind, xqvPrompt::TPromptKind::Confirmation);
    EXPECT_EQ(prompt_.Shown[0].Buttons, xqvPrompt::TPromptButtons::YesNo);
    EXPECT_TRUE(page->rbMove2Quarantine->isChecked());
    EXPECT_FALSE(page->rbDeleteAutomatically->isChecked());
    EXPECT_TRUE(TOptions::GetUseQuarantine());

    prompt_.Answers = {TPromptResult::Yes};
    page->rbDeleteAutomatically->click();
    EXPECT_TRUE(page->rbDeleteAutomatically->isChecked());
    EXPECT_FALSE(TOptions::GetUseQuarantine());

    page->rbMove2Quarantine->click();
    EXPECT_TRUE(TOptions::GetUseQuarantine());
    EXPECT_EQ(prompt_.Shown.size(), 2u);
}

TEST_F(OptionsPage, TheSensitivityRoundTripsThroughTheLocalConfiguration) {
    TOptionsFrom* page = Open();
    ASSERT_NE(page, nullptr);
    const TValues before = StoredValues();
    page->slTreshold->setValue(1);
    EXPECT_NE(LocalConfig().find("\nrequired_hits 15.0\n"), std::string::npos) << LocalConfig();
    // The label of the level shown writes nothing; another level's label moves the slider.
    const auto written = std::filesystem::last_write_time(folder_ + "rules/local.cf");
    page->lbLevel[0]->Click();
    EXPECT_EQ(std::filesystem::last_write_time(folder_ + "rules/local.cf"), written);
    page->lbLevel[4]->Click();
    EXPECT_EQ(page->slTreshold->value(), 5);
    EXPECT_NE(LocalConfig().find("\nrequired_hits 3.0\n"), std::string::npos) << LocalConfig();
    page->lbLevel[2]->Click();
    EXPECT_EQ(options_->GetSensitivity(), 3);
    EXPECT_EQ(Changed(before, StoredValues()), std::vector<std::string>{});
    // Opened again, the page shows the level the filter uses.
    EXPECT_EQ(Open()->slTreshold->value(), 3);

    // A configuration that cannot be written is told, and the slider shows the truth.
    page = Open();
    std::filesystem::remove(folder_ + "rules/local.cf");
    std::filesystem::create_directory(folder_ + "rules/local.cf");
    page->slTreshold->setValue(1);
    ASSERT_EQ(prompt_.Shown.size(), 1u);
    EXPECT_EQ(prompt_.Shown[0].Kind, xqvPrompt::TPromptKind::Warning);
    EXPECT_EQ(page->slTreshold->value(), 5);
}

TEST_F(OptionsPage, UpdatingTheDefinitionsInstallsTheRulesAndMovesTheGauge) {
    // 40 KiB of rules the compression cannot shrink much, so the download
    // takes many blocks.
    std::string padding;
    uint32_t seed = 12345;
    for (int line = 0; line < 640; ++line) {
        padding += "# ";
        for (int i = 0; i < 64; ++i) {
            seed = seed * 1103515245u + 12345u;
            padding += "0123456789abcdef"[(seed >> 16) & 15];
        }
        padding += "\n";
    }
    testsupport::MakeZipArchive(
        env().Path("dispatch/35"),
        {{"rules/72_quillon_word.cf",
          "body QUILLON_UPDATE_WORD /\\bzorbleflux\\b/i\nscore QUILLON_UPDATE_WORD 20.0\n"},
         {"rules/73_padding.cf", padding}});
    dispatch_.Answer("13", "120|0|105|30000|101|1000");

    TOptionsFrom* page = Open();
    ASSERT_NE(page, nullptr);
    std::vector<int> positions;
    bool navigationOffDuring = false;
    QObject::connect(page->Gauge, &QProgressBar::valueChanged, [&](int value) {
        positions.push_back(value);
        navigationOffDuring =
            !form_->findChild<QPushButton*>("btn_Options")->isEnabled() && !page->isEnabled();
    });
    page->btnUpdateEngine->click();
    EXPECT_TRUE(page->Updating());
    EXPECT_FALSE(page->isEnabled());
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !page->Updating(); }, 120000));

    EXPECT_EQ(dispatch_.Requests(), "13\n13\n35\n");
    EXPECT_EQ(TOptions::GetEngineVersion(), 105);
    EXPECT_TRUE(std::filesystem::exists(folder_ + "rules/72_quillon_word.cf"));
    EXPECT_EQ(page->Gauge->maximum(), 30000);
    ASSERT_FALSE(positions.empty());
    EXPECT_GT(positions.back(), 10000);
    EXPECT_GE(positions.size(), 2u);
    EXPECT_TRUE(navigationOffDuring);
    // Installed: nothing to tell; all is usable again.
    EXPECT_EQ(prompt_.Texts(), std::vector<std::string>{});
    EXPECT_FALSE(page->Gauge->isVisibleTo(page));
    EXPECT_TRUE(page->isEnabled());
    EXPECT_TRUE(form_->findChild<QPushButton*>("btn_Options")->isEnabled());
}

TEST_F(OptionsPage, TheUpdateTellsWhatBecameOfIt) {
    struct TCase {
        const char* Name;
        bool Connected;
        const char* Reply;
        const char* Requests;
        int Gauge;  // the gauge's maximum when it was shown, else 0
        std::string Text;
    };
    const TCase cases[] = {
        {"no connection", false, "120|0|105|30000", "", 0, kNoConnectionText},
        // Fewer than four fields: the gauge's own maximum.
        {"up to date", true, "120|0|100", "13\n13\n", kDefaultGaugeMaximum, kUpToDateText},
        {"new major version", true, "120|0|205|abc", "13\n13\n", kDefaultGaugeMaximum,
         kUpToDateText},
        // No reply is not "up to date".
        {"no reply", true, "", "13\n13\n", kDefaultGaugeMaximum,
         "The update service did not answer, so the definitions could not be checked (the update "
         "service sent an empty reply). Please try again later."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(env().Path("dispatch/requests"));
        dispatch_.SetConnected(c.Connected);
        dispatch_.Answer("13", c.Reply);
        prompt_.Shown.clear();
        TOptionsFrom* page = Open();
        ASSERT_NE(page, nullptr);
        int shownMaximum = 0;
        QObject::connect(page->Gauge, &QProgressBar::valueChanged,
                         [&] { shownMaximum = page->Gauge->maximum(); });
        page->btnUpdateEngine->click();
        ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !page->Updating(); }, 60000));
        EXPECT_EQ(dispatch_.Requests(), c.Requests);
        EXPECT_EQ(shownMaximum, c.Gauge);
        ASSERT_EQ(prompt_.Texts(), std::vector<std::string>{c.Text});
        EXPECT_EQ(prompt_.Shown[0].Kind, c.Text == kUpToDateText
                                             ? xqvPrompt::TPromptKind::Information
                                             : xqvPrompt::TPromptKind::Warning);
        EXPECT_EQ(TOptions::GetEngineVersion(), 100);
        EXPECT_TRUE(page->isEnabled());
        EXPECT_FALSE(page->Gauge->isVisibleTo(page));
    }
}

// A status line that drips, just above the low-speed limit, for ever: the
// page's fetch and the update's own share one deadline, so the check is
// usable again after that one deadline, not after two.
TEST_F(OptionsPage, ADrippingStatusLineHoldsTheCheckUpForOneDeadline) {
    testsupport::WriteFile(env().Path("dispatch/13.path"), "/drip/400\n");
    TOptionsFrom* page = Open();
    ASSERT_NE(page, nullptr);
    page->Limits.LowSpeedBytes = 100;
    page->Limits.TextDeadline = std::chrono::seconds(3);
    const auto started = std::chrono::steady_clock::now();
    page->btnUpdateEngine->click();
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !page->Updating(); }, 60000));
    const auto took = std::chrono::steady_clock::now() - started;
    // Two deadlines, one after the other, would be 6 s.
    EXPECT_LT(took, 2 * page->Limits.TextDeadline);
    ASSERT_EQ(prompt_.Texts().size(), 1u);
    EXPECT_NE(prompt_.Texts()[0].find("The update service did not answer"), std::string::npos)
        << prompt_.Texts()[0];
    EXPECT_EQ(TOptions::GetEngineVersion(), 100);
    EXPECT_TRUE(page->isEnabled());
}

TEST_F(OptionsPage, ProgramUpdatesOpenTheirPageAndSayNothingOffline) {
    TOptionsFrom* page = Open();
    ASSERT_NE(page, nullptr);
    // The connection is tested on a thread of its own: the first click must
    // have had its "offline" before the second one goes online.
    auto asked = std::make_shared<std::atomic<bool>>(false);
    InetDownloads::SetConnectionTest([asked] {
        asked->store(true);
        return false;
    });
    page->btnUpdateProgram->click();
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return asked->load(); }));
    uitest::ProcessEventsUntil([] { return false; }, 200);  // its answer comes back
    dispatch_.SetConnected(true);
    page->btnUpdateProgram->click();
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !dispatch_.Opened().empty(); }));
    const std::string opened = dispatch_.Opened();
    EXPECT_NE(opened.find("&oc=2&"), std::string::npos) << opened;
    EXPECT_EQ(opened.find('\n'), opened.size() - 1) << "opened once: " << opened;
    EXPECT_EQ(prompt_.Texts(), std::vector<std::string>{});
}

TEST(OptionsPageParts, GaugeMaximumAndMessages) {
    const std::pair<const char*, int> maxima[] = {{"1|2|3|4096", 4096}, {"1|2|3", 2560},
                                                  {"1|2|3|x", 2560},    {"1|2|3|0", 2560},
                                                  {"", 2560},           {"1|2|3| 77 \r\n", 77}};
    for (const auto& [line, maximum] : maxima) EXPECT_EQ(GaugeMaximum(line), maximum) << line;
    xqvRules::TRulesUpdateResult failed;
    failed.Kind = xqvRules::TRulesUpdateKind::Failed;
    failed.Detail = "the rules archive is damaged";
    EXPECT_EQ(RulesUpdateMessage(failed),
              "The new definitions could not be installed (the rules archive is damaged). The "
              "current definitions stay in use.");
    failed.Kind = xqvRules::TRulesUpdateKind::Installed;
    EXPECT_EQ(RulesUpdateMessage(failed), "");
}

}  // namespace
}  // namespace xqvOptionsForm
