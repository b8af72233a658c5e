#include "shared/xqvUtils/AccountFields.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace xqvUtils;

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(AccountFields, LengthCountsCharactersNotBytes) {
    EXPECT_EQ(CheckAccountField(TAccountField::DisplayName, Repeat("\xc3\xa9", 255)), std::nullopt);
    EXPECT_EQ(CheckAccountField(TAccountField::Email, Repeat("\xe6\x97\xa5", 255)), std::nullopt);
    EXPECT_EQ(CheckAccountField(TAccountField::AccountName, Repeat("\xc3\xa9", 256)),
              "Account Name is longer than 255 characters.");
}

TEST(AccountFields, RefusesWhatIsNotPlainVisibleText) {
    struct Case {
        const char* text;
        const char* reason;  // after the label
    } cases[] = {
        {"a\xc0\xaf"
         "b",
         " holds bytes that are no UTF-8 text."},  // overlong '/'
        {"a\xed\xa0\x80"
         "b",
         " holds bytes that are no UTF-8 text."},               // a surrogate
        {"a\xe2\x80", " holds bytes that are no UTF-8 text."},  // cut short
        {"a\x1b"
         "b",
         " holds control characters."},
        {"a\xc2\x9b"
         "b",
         " holds control characters."},  // C1 CSI
        {"soft\xc2\xad"
         "hyphen",
         " holds invisible formatting characters."},
        {"a\xe2\x80\x8f"
         "b",
         " holds invisible formatting characters."},  // RLM
        {"a\xe2\x80\xa9"
         "b",
         " holds invisible formatting characters."},  // paragraph separator
        {"a\xf3\xa0\x80\x81"
         "b",
         " holds invisible formatting characters."},  // language tag
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckAccountField(TAccountField::POP3Server, c.text),
                  std::string("POP3 Server") + c.reason)
            << c.text;
    EXPECT_EQ(CheckAccountField(TAccountField::POP3Server, "pop.example.org"), std::nullopt);
    EXPECT_EQ(CheckAccountField(TAccountField::AccountName, "Work \xc3\xa9t\xc3\xa9"),
              std::nullopt);
}

TEST(AccountFields, TrimsBlanksTheUserCannotSee) {
    EXPECT_EQ(TrimAccountField(" \t\xc2\xa0Work mail\xe3\x80\x80\r\n"), "Work mail");
    EXPECT_EQ(TrimAccountField("\x7f\x01"), "");
    // Formatting characters are not blanks: they stay and are refused.
    EXPECT_EQ(TrimAccountField("\xef\xbb\xbfWork "), "\xef\xbb\xbfWork");
    // A cut sequence at the end stops the trim instead of being split.
    EXPECT_EQ(TrimAccountField("a\xe3\x80"), "a\xe3\x80");
}

TEST(AccountFields, PortIsAWholeNumberOfSixteenBits) {
    for (const char* bad : {"0", "65536", "-110", "1e2", "110 ", "0x6e"})
        EXPECT_NE(CheckAccountField(TAccountField::POP3Port, bad), std::nullopt) << bad;
    EXPECT_EQ(CheckAccountField(TAccountField::POP3Port, "65535"), std::nullopt);
    EXPECT_EQ(CheckAccountField(TAccountField::POP3Port, ""),
              "Please enter the POP3 server's port, a number from 1 to 65535 (normally 110).");
}

}  // namespace
