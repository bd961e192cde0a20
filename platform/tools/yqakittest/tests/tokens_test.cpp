/*
 * Checks how a command line is cut into tokens and how address and hex texts become bytes. The
 * token and byte vectors are reused from call to call, so the tests also show that a rejected text
 * leaves no earlier values behind.
 */
#include "tokens.h"

#include <gtest/gtest.h>

namespace yqakittest {
namespace {

// Two blanks follow an even word and a tab an odd one, so runs of blanks and tabs both occur as
// separators.
std::string words(int count) {
    std::string line;
    for (int i = 0; i < count; ++i) line += "w" + std::to_string(i) + (i % 2 ? "\t" : "  ");
    return line + "\n";
}

TEST(Tokens, SplitsAtBlanksUpToTwentyTokens) {
    std::vector<std::string> tokens;
    ASSERT_TRUE(tokenize("  send 1\thello \r\n", tokens));
    EXPECT_EQ(tokens, (std::vector<std::string>{"send", "1", "hello"}));
    ASSERT_TRUE(tokenize(words(20), tokens));
    EXPECT_EQ(tokens.size(), 20u);
    EXPECT_EQ(tokens.back(), "w19");
    EXPECT_FALSE(tokenize(words(21), tokens));
    // The vector held 20 tokens before the failing call, so an empty one shows that failure clears
    // it.
    EXPECT_TRUE(tokens.empty());
    ASSERT_TRUE(tokenize("", tokens));
    EXPECT_TRUE(tokens.empty());
    // A queued message is zero-padded: the text ends at its first zero.
    ASSERT_TRUE(tokenize(std::string("help\0junk", 9), tokens));
    EXPECT_EQ(tokens, std::vector<std::string>{"help"});
}

TEST(Tokens, AddressFormats) {
    struct Case {
        const char *text;
        bool ok;
    };
    // The last case has 17 characters like a valid address, so a check of the length alone would
    // accept it.
    for (const Case c : {Case{"01:23:45:67:89:AB", true}, Case{"01:23:45:67:89:ab", true},
                         Case{"01:23:45:67:89", false}, Case{"01-23-45-67-89-AB", false},
                         Case{"01:23:45:67:89:AB:", false}, Case{"0g:23:45:67:89:AB", false},
                         Case{"1:23:45:67:89:ABC", false}}) {
        std::array<uint8_t, 6> address{};
        EXPECT_EQ(parseAddress(c.text, address), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(address, (std::array<uint8_t, 6>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}));
    }
}

TEST(Tokens, HexBytes) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(parseHexBytes("00ff7A", 400, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0xFF, 0x7A}));
    EXPECT_FALSE(parseHexBytes("abc", 400, bytes));  // odd
    EXPECT_FALSE(parseHexBytes("zz", 400, bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(parseHexBytes(std::string(400, 'a'), 400, bytes));
    // The limit counts digits, not bytes: 402 digits are just 201 bytes and still fail. The even
    // count rules out rejection for an odd length.
    EXPECT_FALSE(parseHexBytes(std::string(402, 'a'), 400, bytes));
}

}  // namespace
}  // namespace yqakittest
