#include "ujo_osal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

TEST(UjoOsal, AtomicsAcrossThreads) {
    volatile int32_t word = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                int32_t v;
                do {
                    v = ujoAtomic_get(&word);
                } while (!ujoAtomic_compareAndSet(&word, v, v + 1));
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(ujoAtomic_get(&word), 4000);
    ujoAtomic_set(&word, -5);
    EXPECT_EQ(ujoAtomic_get(&word), -5);
    EXPECT_EQ(ujoAtomic_compareAndSet(&word, 3, 4), 0);
}

TEST(UjoOsal, RandomBytes) {
    unsigned char a[64] = {}, b[64] = {};
    ASSERT_EQ(ujoRand_get(a, sizeof a, 1), 0);
    ASSERT_EQ(ujoRand_get(b, sizeof b, 1), 0);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(ujoRand_get(nullptr, 4, 1), -9);
    EXPECT_EQ(ujoRand_get(a, 0, 1), 0);
}
