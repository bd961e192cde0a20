/*
 * Checks the str_parms parser and getters, and that the trace macros can be used as statements.
 * Handles are held in Parms, which destroys them when a test ends, also after a failed ASSERT. One
 * test reads several kinds of value from a single text; the other runs a table of edge cases, each
 * with a fresh parse.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "cutils/str_parms.h"
#include "cutils/trace.h"

namespace {

// Lets unique_ptr free the handle through the C interface, as the struct's definition is not
// visible here.
struct ParmsDeleter {
    void operator()(str_parms *p) const { str_parms_destroy(p); }
};
using Parms = std::unique_ptr<str_parms, ParmsDeleter>;

Parms parse(const char *text) { return Parms(str_parms_create_str(text)); }

TEST(StrParms, IntegersStringsAndMissingKeys) {
    Parms p = parse("dolby_profile=0;output_device=2;name=hdmi out;flag");
    ASSERT_TRUE(p);
    int value = -1;
    EXPECT_EQ(str_parms_get_int(p.get(), "dolby_profile", &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(str_parms_get_int(p.get(), "output_device", &value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(str_parms_get_int(p.get(), "missing", &value), -ENOENT);
    EXPECT_EQ(str_parms_get_int(p.get(), "name", &value), -EINVAL);
    EXPECT_EQ(str_parms_get_int(p.get(), "flag", &value), -EINVAL);
    EXPECT_TRUE(str_parms_has_key(p.get(), "flag"));
    // Room for "hdmi" and its terminator, while the returned 8 is the full length of "hdmi out".
    char text[5];
    EXPECT_EQ(str_parms_get_str(p.get(), "name", text, sizeof(text)), 8);
    EXPECT_STREQ(text, "hdmi");  // truncated, terminated
}

TEST(StrParms, EdgeTexts) {
    // The value column is compared only where result is 0; in the error rows it is a filler.
    struct Case {
        const char *text;
        const char *key;
        int result;
        int value;
    } cases[] = {
        {"a=1;a=2", "a", 0, 2},                         // later pair wins
        {";;a=7;;", "a", 0, 7},                         // empty pairs skipped
        {"a=-2147483648", "a", 0, INT32_MIN},
        {"a=2147483648", "a", -EINVAL, 0},              // out of range
        {"a=12x", "a", -EINVAL, 0},
        {"=5", "", -ENOENT, 0},                         // no key
        {"a==3", "a", -EINVAL, 0},                      // value "=3"
        {"", "a", -ENOENT, 0},
    };
    for (const Case &c : cases) {
        Parms p = parse(c.text);
        ASSERT_TRUE(p) << c.text;
        int value = 0;
        EXPECT_EQ(str_parms_get_int(p.get(), c.key, &value), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    EXPECT_EQ(str_parms_create_str(nullptr), nullptr);
    EXPECT_EQ(str_parms_has_key(nullptr, "a"), 0);
}

// Passes by compiling and running; there is no recorded output to compare.
TEST(Trace, SectionsCompileToNothing) {
    ATRACE_BEGIN("x");
    ATRACE_END();
    ATRACE_NAME("scope");
    SUCCEED();
}

}  // namespace
