/*
 * Each test works in its own temporary root, scripts the service through files there and checks
 * the returned codes, and the first also checks the recorded lines.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "port/testing/temp_root.h"
#include "ujo_factoryreset.h"

namespace {

std::string calls(const port::testing::TempRoot &root) {
    std::ifstream in(root.at("/factoryreset/calls"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FactoryResetTest, RecordsEachCallAndReturnsTheScriptedCode) {
    port::testing::TempRoot root("fr");
    // No result file exists yet, so this call covers the default of 0.
    EXPECT_EQ(0, ujoFactoryReset_reset(true));
    const struct {
        const char *script;
        int expected;
    } cases[] = {{"-20\n", -20}, {"-11", -11}, {"-1", -1}, {"-5", -5}, {"0", 0}, {"not a number", 0}, {"", 0}};
    for (const auto &c : cases) {
        root.writeFile("/factoryreset/result", c.script);
        EXPECT_EQ(c.expected, ujoFactoryReset_reset(false)) << c.script;
    }
    // One deep line from the call before the loop, then one shallow line for each of the seven
    // cases.
    std::string expected = "deep=1\n";
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) expected += "deep=0\n";
    EXPECT_EQ(expected, calls(root));
}

TEST(FactoryResetTest, AnUnwritableRecordIsAGeneralError) {
    port::testing::TempRoot root("fr");
    // A plain file in the folder's place blocks the record even for a privileged user, whom
    // permission bits would not stop.
    root.writeFile("/factoryreset", "a file where the folder should be");
    EXPECT_EQ(UJO_FACTORYRESET_GENERAL_ERROR, ujoFactoryReset_reset(true));
}

}  // namespace
