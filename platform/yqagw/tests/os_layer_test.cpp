/*
 * Tests the yqagw OS layer: linked list, counted allocation, logging, time conversion, semaphores,
 * threads, timers and the stored table. The list fixture compares the module's allocation count
 * before and after each of its tests, so an item must be either freed by the test or still in the
 * list at teardown. The other tests call the functions directly, and those that change
 * process-wide state, the allocation limit and the virtual clock, set it back at the end.
 */
#include "yqagw_os.h"

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_osal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Items come from osMemAlloc because the list itself frees what it still holds at listDeinit, and
// the fixture counts them under the same module.
int *newItem(int value) {
    auto *item = static_cast<int *>(osMemAlloc(sizeof(int)));
    *item = value;
    return item;
}

class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before listInit, so that the list's own allocation is part of what teardown must
        // find returned.
        before_ = ujoAlloc_inUse(YQAGW_MEMORY_MODULE);
        list = listInit();
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override {
        listDeinit(list);
        EXPECT_EQ(ujoAlloc_inUse(YQAGW_MEMORY_MODULE), before_);  // nothing leaked
    }
    list_t *list = nullptr;
    size_t before_ = 0;
};

TEST_F(ListTest, ComesOutInTheOrderAdded) {
    for (int i = 0; i < 5; ++i) listAdd(list, newItem(i));
    EXPECT_EQ(listGetWithIndex(list, 0), listGet(list));
    EXPECT_EQ(*static_cast<int *>(listGetWithIndex(list, 4)), 4);
    EXPECT_EQ(listGetWithIndex(list, 5), nullptr);
    EXPECT_EQ(listGetWithIndex(list, -1), nullptr);
    for (int i = 0; i < 3; ++i) {
        int *item = static_cast<int *>(listRemove(list));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(*item, i);
        osMemFree(item);
    }
    listAdd(list, newItem(9));
    std::vector<int> rest;
    EXPECT_EQ(listIterate(list,
                          [](listNode_t *node, int, void *data) {
                              static_cast<std::vector<int> *>(data)->push_back(*static_cast<int *>(listNodeItem(node)));
                          },
                          &rest),
              3);
    EXPECT_EQ(rest, (std::vector<int>{3, 4, 9}));
}

TEST_F(ListTest, RulesFindAndUnlinkTheFirstMatch) {
    for (int v : {1, 2, 3, 2}) listAdd(list, newItem(v));
    const int two = 2;
    // The rule's key is passed first and the stored item second; a non-zero result means a match.
    const listRule_t rule{[](const void *key, const void *item) {
                              return int(*static_cast<const int *>(key) == *static_cast<const int *>(item));
                          },
                          &two};
    void *first = listGetWithRule(list, &rule);
    EXPECT_EQ(first, listGetWithIndex(list, 1));
    EXPECT_EQ(listRemoveWithRule(list, &rule), first);
    osMemFree(first);
    // With the first 2 unlinked the list reads 1, 3, 2, so the same rule now finds the item at
    // index 2.
    EXPECT_EQ(listGetWithRule(list, &rule), listGetWithIndex(list, 2));
    const int seven = 7;
    const listRule_t none{rule.compare, &seven};
    EXPECT_EQ(listRemoveWithRule(list, &none), nullptr);
    EXPECT_EQ(listIterate(list, nullptr, nullptr), 3);
}

TEST_F(ListTest, RemoveAllStopsAtANullItem) {
    // Lives on the stack, so no list call may free it; both remaining nodes are removed by hand
    // before teardown.
    int kept = 5;
    listAdd(list, newItem(1));
    listAdd(list, nullptr);
    listAdd(list, &kept);
    listRemoveAll(list);
    EXPECT_EQ(listGet(list), nullptr);  // the null item is first now
    EXPECT_EQ(listIterate(list, nullptr, nullptr), 2);
    listRemove(list);
    EXPECT_EQ(listRemove(list), &kept);  // not freed: still ours
}

TEST(List, NullListIsAccepted) {
    listAdd(nullptr, nullptr);
    listRemoveAll(nullptr);
    listDeinit(nullptr);
    EXPECT_EQ(listGet(nullptr), nullptr);
    EXPECT_EQ(listRemove(nullptr), nullptr);
    EXPECT_EQ(listGetWithIndex(nullptr, 0), nullptr);
    EXPECT_EQ(listGetWithRule(nullptr, nullptr), nullptr);
    EXPECT_EQ(listRemoveWithRule(nullptr, nullptr), nullptr);
    EXPECT_EQ(listIterate(nullptr, nullptr, nullptr), 0);
}

TEST(List, AllocationFailureLosesOnlyTheNewItem) {
    list_t *list = listInit();
    ASSERT_NE(list, nullptr);
    int a = 1, b = 2;
    listAdd(list, &a);
    // With the limit equal to what is in use, the next allocation fails. The test sees the loss of
    // b only in the count of 1 further down.
    ASSERT_EQ(ujoAlloc_setLimit(YQAGW_MEMORY_MODULE, ujoAlloc_inUse(YQAGW_MEMORY_MODULE)), 0);
    listAdd(list, &b);
    EXPECT_EQ(listInit(), nullptr);
    // Zero lifts the limit; leaving it set would fail allocations in tests that follow in this
    // process.
    ujoAlloc_setLimit(YQAGW_MEMORY_MODULE, 0);
    EXPECT_EQ(listIterate(list, nullptr, nullptr), 1);
    EXPECT_EQ(listRemove(list), &a);
    listDeinit(list);
}

TEST(OsLayer, LogTextIsCutAt255) {
    port::testing::LogCapture log;
    const std::string longText(400, 'q');
    osLogE("%s", longText.c_str());
    osLogI("info %d", 7);
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 1u);
    // Keeps the size check from passing unnoticed when no captured text holds the long message.
    bool sawLong = false;
    for (const auto &line : log.texts()) {
        if (line.find("qqq") != std::string::npos) {
            EXPECT_EQ(line.size(), 255u);
            sawLong = true;
        }
    }
    EXPECT_TRUE(sawLong);
}

TEST(OsLayer, MemoryTimeAndNulls) {
    const size_t before = ujoAlloc_inUse(YQAGW_MEMORY_MODULE);
    EXPECT_EQ(osMemAlloc(0), nullptr);
    void *p = osMemAlloc(10);
    ASSERT_NE(p, nullptr);
    EXPECT_GT(ujoAlloc_inUse(YQAGW_MEMORY_MODULE), before);
    osMemFree(p);
    osMemFree(nullptr);
    EXPECT_EQ(ujoAlloc_inUse(YQAGW_MEMORY_MODULE), before);
    // Seconds and microseconds in, whole milliseconds out, cut rather than rounded: 3 * 1000 +
    // 999999 / 1000 = 3999, and 1500 microseconds give 1.
    EXPECT_EQ(osTimeToMs(3, 999999), 3999u);
    EXPECT_EQ(osTimeToMs(0, 1500), 1u);
    osSemPost(nullptr);
    osSemWait(nullptr);
    osSemDeinit(nullptr);
    EXPECT_EQ(osTimerStart(nullptr, 5), 0);
    osTimer_t idle{};
    EXPECT_EQ(osTimerStop(&idle), 0);
    EXPECT_EQ(osTimerDeinit(&idle), 0);
    EXPECT_EQ(osThreadCreate(nullptr, nullptr), 0);
}

TEST(OsLayer, ThreadSemaphoreAndTimerRunOnThePlatform) {
    osSem_t *sem = osSemInit(0);
    ASSERT_NE(sem, nullptr);
    ASSERT_EQ(osThreadCreate([](void *s) { osSemPost(static_cast<osSem_t *>(s)); }, sem), 1);
    osSemWait(sem);  // the thread ran

    ASSERT_EQ(ujoOsal_virtualTimeEnable(1), 0);
    osTimer_t timer{[](void *s) { osSemPost(static_cast<osSem_t *>(s)); }, sem, 0, nullptr};
    // osTimerInit alone arms the timer. Virtual time must already be on, so that the advance by
    // 3000 makes it due without a real wait.
    ASSERT_EQ(osTimerInit(&timer, 3000), 1);
    ujoOsal_virtualTimeAdvance(3000);
    osSemWait(sem);  // the timer fired on the clock
    EXPECT_EQ(osTimerDeinit(&timer), 1);
    EXPECT_EQ(timer.handle, nullptr);
    ujoOsal_virtualTimeEnable(0);
    osSemDeinit(sem);
}

TEST(OsLayer, StorageKeepsTheTable) {
    port::testing::TempRoot root("yqaos");
    osStorageInit();
    osStorageReset();
    EXPECT_EQ(osStorageGetSize(), 0u);
    // Zero bytes inside the table show that the size passed in, not a terminator, decides how much
    // is kept.
    const uint8_t table[5] = {3, 0, 7, 0, 9};
    ASSERT_EQ(osStorageSave(table, sizeof table), 1);
    EXPECT_EQ(osStorageGetSize(), sizeof table);
    uint8_t back[16] = {};
    EXPECT_EQ(osStorageLoad(back, sizeof back), sizeof table);
    EXPECT_EQ(std::memcmp(back, table, sizeof table), 0);
    osStorageReset();
    EXPECT_EQ(osStorageGetSize(), 0u);
    EXPECT_EQ(osStorageLoad(back, sizeof back), 0u);

    port::testing::LogCapture log;
    EXPECT_EQ(osStorageSave(nullptr, 3), 0);
    EXPECT_EQ(osStorageLoad(nullptr, 3), 0u);
    EXPECT_EQ(log.count("Data is null"), 2u);
}

}  // namespace
