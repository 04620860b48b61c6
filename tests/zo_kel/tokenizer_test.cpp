// Splitting 8-bit text at delimiters.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zo/kel/Tokenizer.h"

using namespace zo::kel;

namespace {

// Cuts text at any character of a delimiter set and compares the pieces with the expected tokens.
// Split drains a Tokenizer until nextToken returns false, then expects hasMoreTokens to agree. The
// last test changes the caller's arrays after construction to show that the Tokenizer does not
// read them again.
std::vector<std::string> Split(const char *text, const char *delimiters, bool keepEmpty) {
    Tokenizer t(text, delimiters, keepEmpty);
    std::vector<std::string> tokens;
    String8 token;
    while (t.nextToken(token))
        tokens.push_back(std::string(token.c_str(), token.length()));
    EXPECT_FALSE(t.hasMoreTokens());
    return tokens;
}

TEST(TokenizerTest, SplitsAtAnyDelimiter) {
    struct Case {
        const char *text;
        const char *delimiters;
        bool keepEmpty;
        std::vector<std::string> tokens;
    };
    // With keepEmpty, a run of delimiters between two tokens gives one empty token fewer than its
    // length, so "a,,,b" gives two. Null or empty delimiters leave the text whole.
    const std::vector<Case> cases = {
        {"a,b,c", ",", false, {"a", "b", "c"}},
        {"a,,b", ",", false, {"a", "b"}},
        {"a,,b", ",", true, {"a", "", "b"}},
        {"a,,,b", ",", true, {"a", "", "", "b"}},
        {",,a,,b,,", ",", false, {"a", "b"}},
        // Leading and trailing delimiters give no empty token.
        {",a,", ",", true, {"a"}},
        {"key = value;x", " =;", false, {"key", "value", "x"}},
        {"one", ",", false, {"one"}},
        {"one two", "", false, {"one two"}},
        {"", ",", false, {}},
        {",,,", ",", false, {}},
        {nullptr, ",", false, {}},
        {"a,b", nullptr, false, {"a,b"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.tokens, Split(c.text, c.delimiters, c.keepEmpty))
            << (c.text ? c.text : "(null)") << " keepEmpty " << c.keepEmpty;
}

TEST(TokenizerTest, KeepsItsOwnCopyOfTheText) {
    char text[] = "a b";
    char delimiters[] = " ";
    Tokenizer t(text, delimiters, false);
    text[0] = 'X';
    delimiters[0] = 'b';
    EXPECT_STREQ("a", t.nextToken().c_str());
    EXPECT_STREQ("b", t.nextToken().c_str());
    EXPECT_FALSE(t.hasMoreTokens());
    // A call that finds no token must leave its argument as it was, not clear it.
    String8 untouched("kept");
    EXPECT_FALSE(t.nextToken(untouched));
    EXPECT_STREQ("kept", untouched.c_str());
}

} // namespace
