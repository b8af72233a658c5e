/*
 * Tests the about page: first the pure helpers that format the engine version and split a file
 * version, then the about form built from a program path, and finally the counters shown once the
 * page sits inside the main form. The engine version is a static option set before each form is
 * built, and the counters follow session messages dispatched through the options without the page
 * being reopened.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <memory>
#include <string>

#include "core/xqvOptions/xqvOptions.h"
#include "shared/appver/appver.h"
#include "support/TestEnv.h"
#include "ui/support/QtTestApp.h"
#include "ui/xqvFarlakeForm/xqvFarlakeForm.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace xqvFarlakeForm {
namespace {

using xqvOptions::TOptions;
using xqvOptions::TPage;

std::string Text(QLabel* label) { return label->text().toStdString(); }

TEST(AboutTexts, EngineVersionAndFileVersion) {
    // Hundreds give the major part and the remainder the minor, unpadded: 1203 gives 12 and 3, so
    // "12.3", and 110 gives "1.10".
    const std::pair<int32_t, const char*> engines[] = {
        {100, "1.0"}, {105, "1.5"}, {110, "1.10"}, {0, "0.0"}, {1203, "12.3"}};
    for (const auto& [version, text] : engines) EXPECT_EQ(EngineVersionText(version), text);

    struct TCase {
        const char* File;
        const char* Version;
        const char* Build;
    };
    // A version needs exactly four parts after empty ones are dropped: the first two make "vA.B"
    // and the fourth is the build; three or five parts leave both texts empty.
    const TCase files[] = {{"1.0.0.79", "v1.0", "79"},
                           {"2.1.0.37", "v2.1", "37"},
                           {"1..0.0.79", "v1.0", "79"},  // empty parts are dropped
                           {"1.0.79", "", ""},
                           {"1.0.0.0.79", "", ""},
                           {"", "", ""}};
    for (const TCase& c : files) {
        SCOPED_TRACE(c.File);
        const TVersionTexts texts = VersionTexts(c.File);
        EXPECT_EQ(texts.Version, c.Version);
        EXPECT_EQ(texts.Build, c.Build);
    }
}

// TUsesApp supplies the Qt application the form needs; env_ supplies per-test paths such as the
// versionless file.
class AboutPage : public uitest::TUsesApp, public ::testing::Test {
  protected:
    testsupport::TestEnv env_;
};

TEST_F(AboutPage, ShowsTheVersionsOfTheBuiltPrograms) {
    // The static engine version is set before construction, where the form reads it for
    // lblEngineVersion.
    TOptions::SetEngineVersion(105);
    TFarlakeForm page(VERSIONED_PROGRAM);
    EXPECT_EQ(Text(page.edVersion), "v2.1");
    EXPECT_EQ(Text(page.edBuild), "37");
    EXPECT_EQ(Text(page.lblEngineVersion), "1.5");

    // quillon itself, as built.
    const std::string quillon = std::string(QUILLON_BINARY_DIR) + "/stage/quillon";
    uint16_t major = 0, minor = 0, release = 0, build = 0;
    appver::GetFileVersion(quillon, major, minor, release, build);
    // A zero sum would mean no version was read, which would make the later comparisons
    // meaningless.
    ASSERT_NE(major * 100 + minor + release + build, 0) << "the built quillon carries a version";
    TFarlakeForm built(quillon);
    EXPECT_EQ(Text(built.edVersion), "v" + std::to_string(major) + "." + std::to_string(minor));
    EXPECT_EQ(Text(built.edBuild), std::to_string(build));

    // A file without a version: no version and build, the rest as ever.
    testsupport::WriteFile(env_.Path("plain"), "not a program\n");
    TOptions::SetEngineVersion(100);
    TFarlakeForm plain(env_.Path("plain"));
    EXPECT_EQ(Text(plain.edVersion), "");
    EXPECT_EQ(Text(plain.edBuild), "");
    EXPECT_EQ(Text(plain.lblEngineVersion), "1.0");
    EXPECT_EQ(Text(plain.lblTotal), "0");
}

TEST_F(AboutPage, CountersFollowTheSessionsWithoutReopening) {
    // The imported values show on the page as 3 spam and 4 ham, for a total of 7.
    env_.ImportReg(R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Farlake\Quillon\FLQNFS]
"FLQNSMCS"=dword:00000003
"FLQNHMCS"=dword:00000004
)");
    const std::string program = env_.Path("program/quillon");
    testsupport::WriteFile(program, "the program\n");
    TOptions options(program);
    RegisterAboutPage();
    xqvMainForm::TFarlakeQuillonMainForm form({.Options = &options});
    // The first page the window shows.
    auto* page = qobject_cast<TFarlakeForm*>(form.CurrentPage());
    ASSERT_NE(page, nullptr);
    // The about page is the first page the main form shows.
    EXPECT_EQ(form.ShownPage(), TPage::About);
    EXPECT_EQ(Text(page->lblTotal), "7");
    EXPECT_EQ(Text(page->lblSPAM), "3");
    EXPECT_EQ(Text(page->lblHam), "4");

    // A session ends with 5 good messages and 2 spam.
    platform::messages::TMessage counts{platform::messages::WM_MAIL_STATS, 5, 2, 0};
    options.DispatchProgramMessage(counts);
    EXPECT_EQ(Text(page->lblTotal), "14");
    EXPECT_EQ(Text(page->lblSPAM), "5");
    EXPECT_EQ(Text(page->lblHam), "9");
    // The counters change in place; the main form keeps the same page object.
    EXPECT_EQ(form.CurrentPage(), page);
}

}  // namespace
}  // namespace xqvFarlakeForm
