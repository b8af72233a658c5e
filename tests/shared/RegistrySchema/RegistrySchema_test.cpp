#include "shared/RegistrySchema/RegistrySchema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

using namespace RegistrySchema;

namespace {

std::string Where(const TValueRow& row) {
    switch (row.Scope) {
        case TScope::Key:
            return std::string(row.Key) == kOptionsKey ? "options key" : row.Key;
        case TScope::AccountRecord:
            return "account record";
        case TScope::OutlookExpress:
            return "Outlook Express account";
    }
    return "?";
}

std::string KindText(TValueKind kind) {
    switch (kind) {
        case TValueKind::Boolean:
            return "boolean";
        case TValueKind::Integer:
            return "integer";
        case TValueKind::Counter:
            return "counter";
        case TValueKind::Text:
            return "text";
    }
    return "?";
}

std::string DefaultText(const TValueRow& row) {
    if (row.Scope == TScope::OutlookExpress) return "-";
    switch (row.Kind) {
        case TValueKind::Boolean:
            return row.DefaultNumber != 0 ? "on" : "off";
        case TValueKind::Integer:
        case TValueKind::Counter:
            return std::to_string(row.DefaultNumber);
        case TValueKind::Text:
            return *row.DefaultText ? std::string("`") + row.DefaultText + "`" : "empty";
    }
    return "?";
}

// The README's line of a row, in its table of value names.
std::string ReadmeLine(const TValueRow& row) {
    return std::string("| `") + row.Name + "` | " + Where(row) + " | " + KindText(row.Kind) +
           " | " + DefaultText(row) + " | " + row.Meaning + " |";
}

TEST(RegistrySchema, EachValueIsNamedOnceInItsPlaceAndExplained) {
    std::set<std::tuple<TScope, std::string, std::string>> seen;
    for (const TValueRow& row : AllValues()) {
        ASSERT_TRUE(row.Key && row.Name && row.DefaultText && row.Meaning) << "a text left null";
        EXPECT_TRUE(seen.emplace(row.Scope, row.Key, row.Name).second) << row.Name;
        EXPECT_NE(std::string(row.Meaning), "") << row.Name;
        EXPECT_EQ(row.Scope == TScope::Key, *row.Key != '\0') << row.Name;
        if (row.Kind != TValueKind::Text) {
            EXPECT_STREQ(row.DefaultText, "") << row.Name;
        }
    }
}

// The README explains every stored name; a row added or changed here without
// the README following shows up.
TEST(RegistrySchema, TheReadmeExplainsEveryRowAsTheSchemaDoes) {
    std::ifstream in(std::string(QUILLON_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(in) << "README.md not found";
    std::stringstream text;
    text << in.rdbuf();
    std::set<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.insert(line);
    for (const TValueRow& row : AllValues())
        EXPECT_TRUE(lines.count(ReadmeLine(row))) << "missing in README.md:\n" << ReadmeLine(row);
}

}  // namespace
