/*
 * Checks that the fabric id, node id and role are parsed from words two to four of a command line,
 * and that malformed or missing words are refused.
 */
#include "identity.h"

#include <gtest/gtest.h>

namespace mattertest {
namespace {

TEST(Identity, WordsTwoToFour) {
    struct Case {
        const char *fabric, *node, *role;
        bool ok;
        Identity expected;
    };
    // Both ids accept decimal, hex with 0x and octal with a leading zero, so "010" is 8. They may
    // reach 2^64 - 1, while the role takes decimal only, up to 4294967295. Signs, trailing letters
    // and empty words fail.
    for (const Case &c : {Case{"256", "112233", "0", true, {256, 112233, 0}},
                          Case{"0x100", "0X1B669", "7", true, {256, 112233, 7}},
                          Case{"010", "18446744073709551615", "4294967295", true, {8, ~0ULL, 4294967295u}},
                          Case{"18446744073709551616", "1", "0", false, {}}, Case{"-1", "1", "0", false, {}},
                          Case{"1", "1x", "0", false, {}}, Case{"1", "", "0", false, {}},
                          Case{"1", "1", "0x1", false, {}}, Case{"1", "1", "4294967296", false, {}},
                          Case{"1", "1", "-2", false, {}}}) {
        const char *argv[] = {"mattertest", "send", c.fabric, c.node, c.role};
        Identity identity;
        ASSERT_EQ(parseIdentity(5, argv, identity), c.ok) << c.fabric << " " << c.node << " " << c.role;
        // After a refusal the identity's content is left unchecked.
        if (!c.ok) continue;
        EXPECT_EQ(identity.fabricId, c.expected.fabricId);
        EXPECT_EQ(identity.nodeId, c.expected.nodeId);
        EXPECT_EQ(identity.role, c.expected.role);
    }
    const char *shortLine[] = {"mattertest", "send", "1", "2"};
    Identity identity;
    EXPECT_FALSE(parseIdentity(4, shortLine, identity));
}

}  // namespace
}  // namespace mattertest
