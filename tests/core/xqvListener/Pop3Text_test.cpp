// POP3 text: one tokenizer for words, arguments and reply fields, the text a
// client line is logged as, and the dot stuffing of message files.
#include "core/xqvListener/Pop3Text.h"

#include <gtest/gtest.h>

namespace {

using namespace xqvListener;

// Fields are split on blanks and tabs: in "12\t \tid with blanks ", field 0 is "12", field 1 is
// "id", and the text after the first field keeps its inner and trailing blanks.
TEST(Pop3Text, FieldsOfALine) {
    struct Case {
        const char* line;
        const char* first;
        const char* second;
        const char* afterFirst;
    };
    const Case cases[] = {
        {"1 aaa", "1", "aaa", "aaa"},
        {"12\t \tid with blanks ", "12", "id", "id with blanks "},
        {"  3 x", "3", "x", "x"},  // leading blanks are no field
        {"+OK 2 200", "+OK", "2", "2 200"},
        {"4", "4", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.first, LineField(c.line, 0));
        EXPECT_EQ(c.second, LineField(c.line, 1));
        // No line here has ten fields, so field 9 comes back empty for every case instead of
        // failing.
        EXPECT_EQ("", LineField(c.line, 9));
        EXPECT_EQ(c.afterFirst, AfterFirstField(c.line));
    }
    // Tokens skips leading blanks and runs of blanks and tabs between words.
    EXPECT_EQ((std::vector<std::string_view>{"AUTH", "PLAIN", "x"}), Tokens(" AUTH\tPLAIN  x"));
}

TEST(Pop3Text, WholeNumbersAndMessageNumbers) {
    EXPECT_EQ(12, ParseWhole("12"));
    EXPECT_EQ(12, ParseWhole("+12"));
    EXPECT_EQ(-3, ParseWhole("-3"));
    // Only one leading sign is taken, nothing may come before or after the digits, and twenty
    // digits overflow, so each of these gives no value.
    for (const char* bad : {"", "+", "++1", "1x", " 1", "99999999999999999999"}) {
        EXPECT_FALSE(ParseWhole(bad).has_value()) << bad;
    }
    // Whole32OrZero gives zero for a negative number or for 4294967296, where ParseWhole would
    // give a value.
    EXPECT_EQ(0, Whole32OrZero("-5"));
    EXPECT_EQ(0, Whole32OrZero("4294967296"));
    EXPECT_EQ(2147483647, Whole32OrZero("2147483647"));
    // Message numbers run from 1 up to 4294967295; zero, a sign and 4294967296 are all refused.
    EXPECT_EQ(4294967295u, ParseMessageNumber("4294967295"));
    for (const char* bad : {"0", "-1", "4294967296", "x"}) {
        EXPECT_FALSE(ParseMessageNumber(bad).has_value()) << bad;
    }
}

TEST(Pop3Text, MaskingAndCommandWords) {
    struct Case {
        const char* line;
        const char* logged;
        const char* word;
    };
    // Only the secret arguments are replaced, and the masked command word is logged in capitals;
    // AUTH CRAM-MD5 has no credentials on its line, and lines with nothing to hide keep their
    // blanks and CR. CommandWord keeps the client's case but drops surrounding blanks.
    const Case cases[] = {
        {"USER alice", "USER <USER_NAME>", "USER"},
        {"user alice", "USER <USER_NAME>", "user"},
        {"PASS s3cret", "PASS <USER_PASSWORD>", "PASS"},
        {"pass s3cret", "PASS <USER_PASSWORD>", "pass"},
        {"APOP alice c4c9334bac560ecc979e58001b3e22fb", "APOP <USER_NAME> <USER_DIGEST>", "APOP"},
        {"AUTH PLAIN AGFsaWNlAHNlY3JldA==", "AUTH PLAIN <USER_CREDENTIALS>", "AUTH"},
        {"AUTH CRAM-MD5", "AUTH CRAM-MD5", "AUTH"},
        {"NOOP", "NOOP", "NOOP"},
        {"RETR 1", "RETR 1", "RETR"},
        {"  CAPABILITY  ", "  CAPABILITY  ", "CAPABILITY"},
        {"\tLIST\t2\r", "\tLIST\t2\r", "LIST"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.logged, MaskClientLine(c.line)) << c.line;
        EXPECT_EQ(c.word, CommandWord(c.line)) << c.line;
    }
}

// What the client gets for a stored message, whatever blocks it is read in.
TEST(DotStuffer, StuffsCrLfLinesFedInBlocksOfAnySize) {
    struct Case {
        std::string in;
        std::optional<uint64_t> topLines;
        std::string out;
    };
    // With topLines 2 the header and its empty line pass, then b1, then .b2 stuffed to ..b2, and
    // b3 is left out; with zero only the header and its empty line remain.
    const Case cases[] = {
        {"a\r\n.b\r\n..\r\n.\r\n", {}, "a\r\n..b\r\n...\r\n..\r\n"},
        {"x\n.y\r\nz\r.w\r\n", {}, "x\n.y\r\nz\r.w\r\n"},  // no line starts after a lone LF or CR
        {"last", {}, "last\r\n"},
        {"last\r", {}, "last\r\n"},
        {"", {}, ""},
        {"H: 1\r\n\r\nb1\r\n.b2\r\nb3\r\n", 0, "H: 1\r\n\r\n"},
        {"H: 1\r\n\r\nb1\r\n.b2\r\nb3\r\n", 2, "H: 1\r\n\r\nb1\r\n..b2\r\n"},
        {"H: 1\r\n\r\nb1", 5, "H: 1\r\n\r\nb1\r\n"},
        {"H: 1\r\n\n\r\nb1\r\n", 0, "H: 1\r\n\n\r\nb1\r\n"},  // "\n" is no empty line
        // A line of CRs alone ends the header, as a server reads it.
        {"H: 1\r\n\r\r\nb1\r\nb2\r\n", 0, "H: 1\r\n\r\r\n"},
        {"H: 1\r\n\r\r\nb1\r\nb2\r\n", 1, "H: 1\r\n\r\r\nb1\r\n"},
        {"H: 1\r\n\r\r\r\nb1\r\n\r\nb2\r\n", 0, "H: 1\r\n\r\r\r\n"},
        {"H: 1\r\n \r\nb1\r\n\r\nb2\r\n", 0, "H: 1\r\n \r\nb1\r\n\r\n"},
        {"H: 1\r\n\r\n\r\r\nb1\r\n", 1, "H: 1\r\n\r\n\r\r\n"},
    };
    for (const Case& c : cases) {
        // Each case is fed in several block sizes, so a CRLF or a leading dot split across two
        // calls must still give the same output.
        for (const size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}}) {
            SCOPED_TRACE(c.in + " in blocks of " + std::to_string(block));
            TDotStuffer stuffer(c.topLines);
            std::string out;
            for (size_t at = 0; at < c.in.size(); at += block) {
                // A false from Feed ends the feeding; Finish still runs and ends an unfinished
                // last line with CRLF, so "last" becomes "last\r\n".
                if (!stuffer.Feed(std::string_view(c.in).substr(at, block), out)) break;
            }
            stuffer.Finish(out);
            EXPECT_EQ(c.out, out);
        }
    }
}

}  // namespace
