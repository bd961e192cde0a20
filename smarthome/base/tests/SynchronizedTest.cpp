/*
 * Checks the locked vector and hash map, first the vector's operations on one thread and then both
 * containers under four concurrent writers. The threaded test joins its writers before reading any
 * size or value, so the final checks see finished work.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "hearthbase/SynchronizedHashMap.h"
#include "hearthbase/SynchronizedVector.h"

namespace smarthome {
namespace {

TEST(SynchronizedVector, OperationsKeepOrderAndCopiesAreIndependent) {
    SynchronizedVector<int> vector(1);
    EXPECT_TRUE(vector.addIfNoneMatches(2, [](const int& v) { return v == 2; }));
    EXPECT_FALSE(vector.addIfNoneMatches(2, [](const int& v) { return v == 2; }));
    for (int i = 3; i <= 6; ++i) vector.push_back(i);
    // The vector holds 1 to 6 at this point; 2, 4 and 6 go, and the return value is the number
    // removed.
    EXPECT_EQ(vector.eraseIf([](const int& v) { return v % 2 == 0; }), 3u);
    EXPECT_EQ(vector.copy(), (std::vector<int>{1, 3, 5}));
    SynchronizedVector<int> copy(vector);
    copy.clear();
    EXPECT_EQ(vector.size(), 3u);
    copy = vector;
    int visited = 0;
    // The comma expression counts the visit before testing it, so stopping at 3, the second
    // element, leaves visited at 2.
    EXPECT_TRUE(copy.forEachUntil([&](int& v) { return ++visited, v == 3; }));
    EXPECT_EQ(visited, 2);
    vector.forEach([](int& v) { v *= 10; });
    EXPECT_EQ(vector.copy(), (std::vector<int>{10, 30, 50}));
    EXPECT_EQ(copy.copy(), (std::vector<int>{1, 3, 5}));
}

TEST(SynchronizedContainers, ConcurrentWritersLoseNothing) {
    SynchronizedVector<int> vector;
    SynchronizedHashMap<std::string, int> map;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads run. It also prefixes
        // the map keys, which keeps all 4 * 500 of them distinct.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                vector.push_back(i);
                map.insert(std::to_string(t) + ":" + std::to_string(i), i);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(vector.size(), 2000u);
    EXPECT_EQ(map.size(), 2000u);
    int value = 0;
    EXPECT_TRUE(map.find("3:499", &value));
    EXPECT_EQ(value, 499);
    // insert refuses a key that is present; insertOrAssign overwrites it.
    EXPECT_FALSE(map.insert("3:499", 1));
    map.insertOrAssign("3:499", 1);
    EXPECT_TRUE(map.find("3:499", &value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(map.erase("3:499"));
    EXPECT_FALSE(map.contains("3:499"));
}

}  // namespace
}  // namespace smarthome
