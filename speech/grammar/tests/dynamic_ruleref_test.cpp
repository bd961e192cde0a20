/*
 * Checks the dynamic ruleref parser from text to canonical text and back through its errors, then
 * the operations on parsed values. Most cases compare canonical text, so they pin down spacing,
 * key order and number format along with structure. Failures are compared through errorOf, which
 * turns a thrown exception into its message.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "srgs/dynamic_ruleref.h"

namespace srgs {
namespace {

// The "(parsed)" marker separates success from a failure whose message is empty, which some inputs
// below produce. Other exception types escape and fail the test.
std::string errorOf(const std::string &text) {
    try {
        parseDynamicRuleref(text);
    } catch (const std::invalid_argument &e) {
        return e.what();
    }
    return "(parsed)";
}

TEST(DynamicRuleref, CanonicalForms) {
    // Canonical text drops optional spaces, sorts substitutions by key and prints numbers in plain
    // form: -2.5e1 becomes -25 and .5 becomes 0.5.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a", "a"},
        {"  a  ", "a"},
        {"a [ x = b ]", "a[x=b]"},
        {"a[y=c,x=b]", "a[x=b,y=c]"},
        {"a[x=b(0.5,0.25),y=c]", "a[x=b(0.5,0.25),y=c]"},
        {"n( 1 , -2.5e1 , .5 )", "n(1,-25,0.5)"},
        {"n(INF,-Infinity,nan)", "n(inf,-inf,nan)"},
        {"a[x=b[y=c[z=d]]]", "a[x=b[y=c[z=d]]]"},
        {"\xC3\xA9t\xC3\xA9\xE2\x80\x83[x=y]", "\xC3\xA9t\xC3\xA9[x=y]"},  // an em space between
        {"#rule", "#rule"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(toCanonicalText(parseDynamicRuleref(c.first)), c.second) << c.first;
    }
}

TEST(DynamicRuleref, SyntaxErrors) {
    // The matched prefix includes the space after "a", since trailing space is consumed before the
    // leftover "b" is rejected.
    EXPECT_EQ(errorOf("a b"), "Dynamic ruleref parse failure: matched prefix \"a \" but rejected \"b\"");
    const std::string duplicate = errorOf("a[x=b,x=c]");
    EXPECT_NE(duplicate.find("Base ruleref \"x\" appears more than once on left-hand side in the substitution list. "),
              std::string::npos)
        << duplicate;
    const std::string trailing = errorOf("n(0.5,)");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The error is placed after "n(", not after the comma, and quotes the whole argument text.
    EXPECT_EQ(trailing.rfind("Dynamic ruleref syntax error after \"n(\": expected ", 0), 0u) << trailing;
    EXPECT_NE(trailing.find(" but got \"0.5,)\". "), std::string::npos) << trailing;
    const std::string nested = errorOf("a[x=]");
    // A failure inside a substitution is reported at both the inner and the outer position.
    EXPECT_NE(nested.find("Dynamic ruleref syntax error after \"a[x=\""), std::string::npos) << nested;
    EXPECT_NE(nested.find("Dynamic ruleref syntax error after \"a[\""), std::string::npos) << nested;
    // Empty text and text with no base name still throw, but with an empty message.
    EXPECT_EQ(errorOf(""), "");
    EXPECT_EQ(errorOf("[x]"), "");
    // The literal is split because a hex escape would otherwise absorb the following letters a, b
    // and c. The next case ends in a lead byte with no continuation byte.
    EXPECT_EQ(errorOf("\x80" "abc").rfind("Error parsing dynamic ruleref \"\x80" "abc\": ", 0), 0u);
    EXPECT_EQ(errorOf("ab\xC3").rfind("Error parsing dynamic ruleref ", 0), 0u);
    // The safe variant turns a failed parse into a base ruleref whose text is empty, rather than
    // throwing.
    EXPECT_EQ(toCanonicalText(parseDynamicRulerefSafely("a b")), "");
    EXPECT_TRUE(isBaseRuleref(parseDynamicRulerefSafely("a[")));
}

// References nested far past the limit are refused with one clear error
// (and no report per level); nesting at the limit parses.
TEST(DynamicRuleref, NestingPastTheLimitIsRefused) {
    // Two levels give "a[x=a[x=b]]".
    const auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += "a[x=";
        text += "b";
        return text + std::string(size_t(levels), ']');
    };
    EXPECT_EQ(errorOf(nested(100000)), "Dynamic ruleref nested deeper than 200 levels");
    // This text also lacks every closing bracket, yet the depth error must be the one reported.
    std::string unclosed;
    for (int i = 0; i < 100000; ++i) unclosed += "a[x=";
    EXPECT_EQ(errorOf(unclosed), "Dynamic ruleref nested deeper than 200 levels");
    // The 199 bracketed references plus the innermost "b" make 200 levels, the deepest accepted.
    EXPECT_EQ(toCanonicalText(parseDynamicRuleref(nested(199))), nested(199));
}

TEST(DynamicRuleref, Operations) {
    const DynamicRuleref para = parseDynamicRuleref("a[x=b(0.5),y=c,z=d[w=e]]");
    EXPECT_TRUE(isParametricRuleref(para));
    EXPECT_EQ(getBaseRuleref(para), "a");
    EXPECT_EQ(getSubstitutions(para).size(), 3u);
    // Only plain names on the right-hand side count, at any depth: b has arguments and d has
    // substitutions, so c and e remain.
    EXPECT_EQ(getFreeNonterminals(para), (std::set<std::string>{"c", "e"}));
    EXPECT_TRUE(getFreeNonterminals(parseDynamicRuleref("n(1)")).empty());
    EXPECT_EQ(getFreeNonterminals(parseDynamicRuleref("k")), (std::set<std::string>{"k"}));
    EXPECT_TRUE(getSubstitutions(parseDynamicRuleref("k")).empty());
    EXPECT_EQ(getBaseRuleref(parseDynamicRuleref("n(1)")), "n");

    // Replacement reaches nested values, so e changes inside d. The entry for "a" has no effect
    // because a is the base here, not a free name.
    const auto applied = applySubstitutions(para, {{"c", parseDynamicRuleref("q(0.25)")}, {"e", std::string("f")},
                                                   {"a", std::string("ignored")}});
    EXPECT_EQ(toCanonicalText(applied), "a[x=b(0.5),y=q(0.25),z=d[w=f]]");
    EXPECT_EQ(toCanonicalText(applySubstitutions(std::string("c"), {{"c", std::string("g")}})), "g");

    const auto p1 = std::get<std::shared_ptr<ParametricRuleref>>(parseDynamicRuleref("a[x=b,y=c(1)]"));
    const auto p2 = std::get<std::shared_ptr<ParametricRuleref>>(parseDynamicRuleref("a[ y=c(1), x=b ]"));
    const auto p3 = std::get<std::shared_ptr<ParametricRuleref>>(parseDynamicRuleref("a[x=b,y=c(2)]"));
    // Dereferencing compares contents; comparing the pointers would only compare addresses. Key
    // order in the source text does not matter, but the argument of c does.
    EXPECT_TRUE(*p1 == *p2);
    EXPECT_TRUE(*p1 != *p3);
    // Arguments compare as numbers, so 2 equals 2e0, and a different argument count makes the
    // references unequal.
    EXPECT_TRUE(std::get<InterpolationRuleref>(parseDynamicRuleref("n(1,2)")) ==
                std::get<InterpolationRuleref>(parseDynamicRuleref("n(1.0,2e0)")));
    EXPECT_TRUE(std::get<InterpolationRuleref>(parseDynamicRuleref("n(1,2)")) !=
                std::get<InterpolationRuleref>(parseDynamicRuleref("n(1)")));
}

}  // namespace
}  // namespace srgs
