/*
 * Exercises the property calls through their public functions, from a single thread, from a child
 * process and from several threads at once. The fixture supplies the root folder under which the
 * property files are made. Defaults are chosen to differ from the stored values, so a result shows
 * whether it was read or fell back.
 */
#include "cutils/properties.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

class Properties : public port::testing::PortRootTest {
protected:
};

TEST_F(Properties, SetGetDefaultsAndClear) {
    char v[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("persist.test.a", v, "dflt"), 4);
    EXPECT_STREQ(v, "dflt");
    EXPECT_EQ(property_get("persist.test.a", v, nullptr), 0);
    EXPECT_STREQ(v, "");
    ASSERT_EQ(property_set("persist.test.a", "hello"), 0);
    EXPECT_EQ(property_get("persist.test.a", v, "dflt"), 5);
    EXPECT_STREQ(v, "hello");
    // After the clear, the one-letter default comes back with length 1, not the old "hello" with
    // 5.
    ASSERT_EQ(property_set("persist.test.a", ""), 0);
    EXPECT_EQ(property_get("persist.test.a", v, "d"), 1);
}

TEST_F(Properties, RefusesBadNamesAndLongValues) {
    EXPECT_EQ(property_set("../escape", "x"), -1);
    EXPECT_EQ(property_set("a/b", "x"), -1);
    EXPECT_EQ(property_set(".hidden", "x"), -1);
    EXPECT_EQ(property_set("..", "x"), -1);
    EXPECT_EQ(property_set("", "x"), -1);
    EXPECT_EQ(property_set(nullptr, "x"), -1);
    // The limits count the terminator: 91 characters is the longest key or value accepted, and 92
    // is refused.
    EXPECT_EQ(property_set(std::string(91, 'k').c_str(), "x"), 0);
    EXPECT_EQ(property_set(std::string(92, 'k').c_str(), "x"), -1);
    EXPECT_EQ(property_set("ok.name", std::string(91, 'v').c_str()), 0);
    EXPECT_EQ(property_set("ok.name", std::string(92, 'v').c_str()), -1);
    char v[PROPERTY_VALUE_MAX];
    // The refused write of 92 characters left the earlier value of 91 in place.
    EXPECT_EQ(property_get("ok.name", v, ""), 91);
}

TEST_F(Properties, TypedReads) {
    // The defaults 5 and -7 are no value's own reading, so they mark a fallback. "99999999999"
    // fits a long long but not an int32_t, hence -7; "42" is a number but no boolean word, hence
    // 5.
    struct Case {
        const char *value;
        int8_t b;
        int32_t i;
    } cases[] = {{"1", 1, 1},   {"true", 1, -7}, {"off", 0, -7},         {"junk", 5, -7},
                 {"42", 5, 42}, {"-3", 5, -3},   {"99999999999", 5, -7}, {"0x10", 5, 16}};
    for (const auto &c : cases) {
        ASSERT_EQ(property_set("t.v", c.value), 0);
        EXPECT_EQ(property_get_bool("t.v", 5), c.b) << c.value;
        EXPECT_EQ(property_get_int32("t.v", -7), c.i) << c.value;
    }
    EXPECT_EQ(property_get_int32("t.unset", 9), 9);
}

TEST_F(Properties, VisibleToOtherProcesses) {
    port::testing::Child child([] { return property_set("shared.x", "from-child") == 0 ? 0 : 1; });
    // Waiting for the child first puts its write before the read below.
    ASSERT_EQ(child.wait(), 0);
    char v[PROPERTY_VALUE_MAX];
    property_get("shared.x", v, "");
    EXPECT_STREQ(v, "from-child");
}

// Threads of one process writing the same property: a reader always sees
// one writer's whole value.
TEST_F(Properties, ConcurrentWritersInOneProcessNeverMixValues) {
    std::vector<std::string> values;
    // Six values of 40, 49, 58, 67, 76 and 85 characters, each of its own letter. All are under
    // the limit, and a cut or mixed value equals none of them.
    for (char c = 'a'; c < 'a' + 6; ++c) values.push_back(std::string(size_t(40 + 9 * (c - 'a')), c));
    std::vector<std::thread> writers;
    for (const std::string &v : values)
        writers.emplace_back([v] {
            for (int i = 0; i < 300; ++i) ASSERT_EQ(property_set("race.value", v.c_str()), 0);
        });
    char got[PROPERTY_VALUE_MAX];
    for (int i = 0; i < 600; ++i) {
        // The reader may run before the first write has landed; an unset property is no failure
        // here.
        if (property_get("race.value", got, "") == 0) continue;
        bool whole = false;
        for (const std::string &v : values) whole = whole || v == got;
        ASSERT_TRUE(whole) << got;
    }
    // The writers use the fixture's folder, so they must end before the test does.
    for (auto &t : writers) t.join();
}
