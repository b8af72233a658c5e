// The replacement message's bytes, date and sender.
#include "core/xqvListener/Replacement.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "support/TestEnv.h"

namespace {

using namespace xqvListener;

// Fixture for tests that format local time: each test picks a zone with SetZone, and the
// destructor gives the process back the zone it had before.
class ReplacementDateTest : public ::testing::Test {
  protected:
    // tzset makes the C library read TZ again, so the next local-time conversion uses the zone
    // just set rather than the one it already loaded.
    void SetZone(const char* zone) {
        env_->Set("TZ", zone);
        tzset();
    }
    // env_ is reset before tzset, so tzset reads the restored TZ and not the test's zone.
    ~ReplacementDateTest() override {
        env_.reset();  // the zone of before comes back
        tzset();
    }
    // A moment given in UTC.
    static std::time_t Utc(int year, int month, int day, int h, int m, int s) {
        // timegm reads the fields as UTC, unlike mktime, so the moment does not depend on the zone
        // a test sets; tm_year counts from 1900 and tm_mon from 0.
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = h;
        t.tm_min = m;
        t.tm_sec = s;
        return timegm(&t);
    }
    // Held by pointer so the destructor can drop it, restoring the environment, before calling
    // tzset.
    std::unique_ptr<testsupport::TestEnv> env_ = std::make_unique<testsupport::TestEnv>();
};

TEST_F(ReplacementDateTest, LocalTimeWithItsOffsetInEnglishWhateverTheLocale) {
    struct Case {
        const char* zone;
        std::time_t when;
        const char* date;
    };
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2004, 3, 5, 13, 3, 7), "Fri, 5 Mar 2004 14:03:07 +0100"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2004, 7, 25, 22, 30, 0),
         "Mon, 26 Jul 2004 00:30:00 +0200"},  // daylight saving, past midnight
        {"<-0330>3:30", Utc(2026, 12, 31, 2, 0, 9), "Wed, 30 Dec 2026 22:30:09 -0330"},
        {"UTC0", Utc(2000, 1, 2, 3, 4, 5), "Sun, 2 Jan 2000 03:04:05 +0000"},
    };
    // Names never follow the user's language.
    std::setlocale(LC_TIME, "C.UTF-8");
    // Each zone gives the same moment another wall time; for "<-0330>3:30", 02:00:09 UTC on 31 Dec
    // less 3 h 30 min is 22:30:09 on Wed 30 Dec with -0330.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        SetZone(c.zone);
        EXPECT_EQ(c.date, ReplacementDate(c.when));
    }
}

// Every line ends in CR LF, and the Date line is 13:03:07 UTC shown in the CET zone at +0100.
TEST_F(ReplacementDateTest, ReplacementMessageBytes) {
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(
        "To: You\r\n"
        "From: \"Your Anti-Spam program\" <quillon@localhost>\r\n"
        "Subject: This is a Spam replacement message\r\n"
        "Content-Type: text\r\n"
        "Date: Fri, 5 Mar 2004 14:03:07 +0100\r\n"
        "\r\n"
        "This is a Spam replacement message.\r\n"
        "\r\n"
        "Original message has been either permanently deleted (if\r\n"
        "the sender was on your Blacklist) or temporarely placed\r\n"
        "in Quarantine for yor review.\r\n"
        "\r\n"
        "\r\n"
        "If you found this message in your Inbox, please\r\n"
        "create a message rule in your E-mail cllient software to\r\n"
        "delete messages like this.\r\n",
        MakeReplacementMessage(Utc(2004, 3, 5, 13, 3, 7), "quillon@localhost"));
}

// The setting as the port reads it (tests/core/xqvOptions reads it through the
// program's port from the registry).
TEST(ReplacementSender, SettingOrDefaultAndNothingThatBreaksTheHeader) {
    EXPECT_EQ("filter@desktop.local", ReplacementSender("filter@desktop.local"));
    // A value with CR LF, an angle bracket or a space, or an empty one, falls back to the default
    // sender.
    for (const char* bad : {"a@b\r\nBcc: victim@example.org", "a> <b@c", "a b@c", ""}) {
        EXPECT_EQ("quillon@localhost", ReplacementSender(bad)) << bad;
    }
}

}  // namespace
