/* The small test framework: abort protection, failure recording, and the
 * integration wrapper's selection and listing options. */
#include <gtest/gtest.h>

#include "ujo_integration_test_wrapper.h"
#include "unity.h"

namespace {

int g_setUps;
void countSetUp(void *arg) { g_setUps += *static_cast<int *>(arg); }

TEST(UnityShim, FailureInsideProtectionJumpsBackAndIsCounted) {
    ujoIntegrationTestWrapper_begin(0, nullptr, "group", nullptr, nullptr, nullptr, 0);
    volatile int reached = 0;
    if (TEST_PROTECT()) {
        TEST_ASSERT_TRUE(1 == 2);
        reached = 1;
    }
    TEST_UNPROTECT();
    EXPECT_EQ(0, reached);
    EXPECT_EQ(1u, Unity.CurrentTestFailed);
    ujoIntegrationConcludeTest();
    if (TEST_PROTECT()) {
        TEST_ASSERT_TRUE(1 == 1);
    }
    TEST_UNPROTECT();
    ujoIntegrationConcludeTest();
    EXPECT_EQ(2u, Unity.NumberOfTests);
    EXPECT_EQ(1, ujoIntegrationTestWrapper_end());
}

TEST(UnityShim, FailureOutsideProtectionIsOnlyRecorded) {
    ujoUnityReset("file");
    TEST_ASSERT_TRUE(false);
    EXPECT_EQ(1u, Unity.CurrentTestFailed);
}

TEST(UnityShim, WrapperReadsListAndSelectionAndKeepsHooks) {
    char prog[] = "x", list[] = "-l", sel[] = "-s", mask[] = "0x5";
    char *argv1[] = {prog, list};
    ujoIntegrationTestWrapper_begin(2, argv1, "g", nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(1, isList);
    EXPECT_EQ(~0ull, testSelect);
    char *argv2[] = {prog, sel, mask};
    int one = 1;
    ujoIntegrationTestWrapper_begin(3, argv2, "g", countSetUp, nullptr, &one, 0);
    EXPECT_EQ(0, isList);
    EXPECT_EQ(5ull, testSelect);
    ASSERT_NE(nullptr, integration_test_wrapper.setUp);
    g_setUps = 0;
    integration_test_wrapper.setUp(integration_test_wrapper.arg);
    EXPECT_EQ(1, g_setUps);
    EXPECT_EQ(nullptr, integration_test_wrapper.tearDown);
    EXPECT_EQ(0, ujoIntegrationTestWrapper_end());
}

}  // namespace
