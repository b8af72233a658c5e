#include "shared/TextWrap/TextWrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TextWrap {
namespace {

struct WrapCase {
    const char* name;
    std::string text;
    std::string_view breakChars;
    int columns;
    std::string expected;
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class WrapTable : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTable, Wraps) {
    const WrapCase& c = GetParam();
    EXPECT_EQ(WrapText(c.text, kCRLF, c.breakChars, c.columns), c.expected);
}

const std::string k34 =
    "Ignores e-mails larger than the size set here (including attachments) and sends all "
    "such e-mails to your inbox";
const std::string kNewAccounts =
    "Quillon found a new unprotected Outlook Express account(s) and enabled protection for "
    "them. To disable protection, please visit Account List area in Quillon.";

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapTable,
    ::testing::Values(
        WrapCase{"ShortTextUnchanged", "Open Quarantine", kMessageBreakChars, 45,
                 "Open Quarantine"},
        WrapCase{"ExactWidthUnchanged", std::string(45, 'a'), kMessageBreakChars, 45,
                 std::string(45, 'a')},
        WrapCase{"EmptyText", "", kMessageBreakChars, 45, ""},
        WrapCase{"BreakAfterBlankKeepsIt", "aaaa bbbb", kMessageBreakChars, 6, "aaaa \r\nbbbb"},
        WrapCase{"BlankAtLastColumn", "aaaaa bbbb", kMessageBreakChars, 6, "aaaaa \r\nbbbb"},
        WrapCase{"BreakAfterHyphen", "aaaa-bbbb", kMessageBreakChars, 6, "aaaa-\r\nbbbb"},
        WrapCase{"BreakAfterFullStop", "aaaa.bbbb", kMessageBreakChars, 6, "aaaa.\r\nbbbb"},
        WrapCase{"CommaOnlyForHints", "aaaa,bbbb cc", kMessageBreakChars, 6, "aaaa,bbbb \r\ncc"},
        WrapCase{"CommaBreaksHints", "aaaa,bbbb cc", kHintBreakChars, 6, "aaaa,\r\nbbbb \r\ncc"},
        WrapCase{"LastBreakThatFits", "aa bb cc dd ee", kMessageBreakChars, 9,
                 "aa bb cc \r\ndd ee"},
        WrapCase{"OverlongWordKeptWhole", "abcdefghij klm", kMessageBreakChars, 4,
                 "abcdefghij \r\nklm"},
        WrapCase{"OverlongWordAtEnd", "ab abcdefghij", kMessageBreakChars, 4, "ab \r\nabcdefghij"},
        WrapCase{"BlanksAfterBreakDropped", "aaaa.  bbbb", kMessageBreakChars, 6, "aaaa. \r\nbbbb"},
        WrapCase{"TrailingBlanksAddNoBreak", "aaaa bbbb    ", kMessageBreakChars, 10, "aaaa bbbb "},
        WrapCase{"DotsAreNeverDropped", "wait...... done", kMessageBreakChars, 5,
                 "wait.\r\n.....\r\ndone"},
        WrapCase{"OwnBreaksKeptAndCountRestarts", "aaaa\r\nbbbb cccc\ndddd", kMessageBreakChars, 6,
                 "aaaa\r\nbbbb \r\ncccc\ndddd"},
        WrapCase{"CharactersNotBytes", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9",
                 kMessageBreakChars, 5, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \r\n\xc3\xa9\xc3\xa9"},
        WrapCase{"TabWhenAsked", "aaaa\tbbbb", " \t-.", 6, "aaaa\t\r\nbbbb"},
        WrapCase{"ZeroWidthLeavesText", "aaaa bbbb", kMessageBreakChars, 0, "aaaa bbbb"},
        WrapCase{"HintText", k34, kHintBreakChars, 45,
                 "Ignores e-mails larger than the size set \r\n"
                 "here (including attachments) and sends all \r\n"
                 "such e-mails to your inbox"},
        WrapCase{"NoticeText", kNewAccounts, kMessageBreakChars, 45,
                 "Quillon found a new unprotected Outlook \r\n"
                 "Express account(s) and enabled protection \r\n"
                 "for them. To disable protection, please \r\n"
                 "visit Account List area in Quillon."}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

// Whatever the text, no line grows past the width unless a single word does,
// and taking the breaks out again gives the text back less the dropped blanks.
TEST(WrapText, LinesStayWithinWidthAndLoseOnlyBlanks) {
    const std::vector<std::string> texts = {
        k34, kNewAccounts,
        "POP3 port [1110] for account \"Home mail\" is in use by other application. Quillon "
        "changed POP3 port for this account to [1111]. Please update account settings in your "
        "E-mail client software to refect this change!",
        "Tells Quillon to permanently delete e-mail that it thinks is spam; you will never see "
        "these e-mails"};
    for (int columns : {10, 20, 42, 45, 65}) {
        for (const std::string& text : texts) {
            const std::string wrapped = WrapText(text, kCRLF, kHintBreakChars, columns);
            std::string joined;
            std::size_t pos = 0;
            while (true) {
                const std::size_t br = wrapped.find("\r\n", pos);
                const std::string line =
                    wrapped.substr(pos, br == std::string::npos ? std::string::npos : br - pos);
                if (line.size() > static_cast<std::size_t>(columns)) {
                    EXPECT_EQ(line.find_first_of(" ,-."), line.size() - 1)
                        << "line over " << columns << " columns that could have broken: " << line;
                }
                joined += line;
                if (br == std::string::npos) break;
                pos = br + 2;
            }
            std::string a, b;  // the same text once blanks are ignored
            for (char c : joined)
                if (c != ' ') a += c;
            for (char c : text)
                if (c != ' ') b += c;
            EXPECT_EQ(a, b) << columns;
        }
    }
}

}  // namespace
}  // namespace TextWrap
