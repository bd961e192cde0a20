/*
 * Checks two decisions taken on a token's claims against one policy group: whether its group
 * counter is acceptable at a given second, and whether its role may perform an action. Every check
 * gets a freshly built group(), so the cases share no state. The counter cases also follow a
 * second answer, whether the policy itself looks out of date.
 */
#include "../src/TokenChecks.h"

#include <gtest/gtest.h>

namespace devicefw {
namespace dreml {
namespace authorization {
namespace {

using port::dreml::authorization::AuthorizationGroup;

AuthorizationGroup group() {
    AuthorizationGroup g;
    g.groupId = "g1";
    g.iterationCounter = 7;
    // With the graceTime below, an older counter passes up to second 1700000600 and fails from
    // 1700000601.
    g.counterTime = 1700000000;
    g.graceTime = 600;
    g.roles = {{"r1", "", {"print", "scan"}}, {"r2", "", {"admin"}}};
    return g;
}

TEST(TokenChecksTest, GroupCounterAgainstTheGracePeriod) {
    const uint64_t t = 1700000000;
    struct Case {
        uint64_t now;
        const char* counter;
        bool ok;
        bool stale;
    } cases[] = {
        {t + 600, "5", true, false},         // older, last second of grace
        {t + 601, "5", false, false},        // older, grace over
        {t + 601, "7", true, false},         // the policy's own
        {t + 601, "8", true, true},          // newer than the policy knows
        {t, "4294967295", true, true},       // the largest counter
        {t, "4294967296", false, false},     // over 32 bits
        {t, "-1", false, false},             // no sign
        {t, "", false, false},               // nothing after the "/"
        {t, "7a", false, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a match shows that the function wrote
        // it.
        bool stale = !c.stale;
        EXPECT_EQ(c.ok, checkGroupCounter(c.now, group(), c.counter, stale)) << c.now - t << " " << c.counter;
        // Refusals at t leave stale unchecked; the one at t + 601 must clear it.
        if (c.ok || c.now == t + 601) EXPECT_EQ(c.stale, stale) << c.now - t << " " << c.counter;
    }
}

TEST(TokenChecksTest, AnActionNeedsARoleListingIt) {
    EXPECT_TRUE(validateAction(group(), "print", "r1"));
    EXPECT_TRUE(validateAction(group(), "admin", "r2"));
    // The group has the action, but under r2 only.
    EXPECT_FALSE(validateAction(group(), "admin", "r1"));
    EXPECT_FALSE(validateAction(group(), "Print", "r1"));
    EXPECT_FALSE(validateAction(group(), "print", "R1"));
    EXPECT_FALSE(validateAction(group(), "", "r1"));
    EXPECT_FALSE(validateAction(group(), "print", ""));
}

}  // namespace
}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw
