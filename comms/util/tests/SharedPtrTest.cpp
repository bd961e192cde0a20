/*
 * Checks reference counting where the count lives in the object itself, so holders made from the
 * same raw pointer share it. Counted objects bump g_deleted in their destructor, and the tests
 * compare that number before and after the last holder goes. Some checks call AddRef, Release and
 * TryAddRef directly to see what they report.
 */
#include "talkutil/SharedPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

using commsPackage::SharedPtr;

// Shared by the tests, so each one that reads it sets it to zero first.
std::atomic<int> g_deleted{0};

class Counted : public commsPackage::RefCountedThreadSafe<Counted> {
public:
    ~Counted() override { ++g_deleted; }
    int value = 7;
};

TEST(SharedPtr, LastHolderDeletesOnce) {
    g_deleted = 0;
    Counted *raw = new Counted();
    {
        SharedPtr<Counted> first(raw);
        SharedPtr<Counted> second = first;
        SharedPtr<Counted> &alias = first;
        first = alias;  // self-assignment keeps the reference
        first = raw;    // assigning the same object keeps the count
        // The count was 2 through both assignments above and drops to 1 here, so first still keeps
        // the object alive.
        second = nullptr;
        EXPECT_EQ(first->value, 7);
        EXPECT_EQ(g_deleted, 0);
    }
    EXPECT_EQ(g_deleted, 1);
}

TEST(SharedPtr, ReleaseReportsOnlyTheLastReference) {
    // With no SharedPtr involved, Release only reports: 2 to 1 gives false, 1 to 0 gives true.
    // Deleting is up to the caller, so a base on the stack works here.
    commsPackage::RefCountedThreadSafeBase base;
    base.AddRef();
    base.AddRef();
    EXPECT_FALSE(base.Release());
    EXPECT_TRUE(base.Release());
}

TEST(SharedPtr, CopiesOnManyThreadsDeleteExactlyOnce) {
    g_deleted = 0;
    {
        SharedPtr<Counted> shared(new Counted());
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // Capturing by value gives each thread its own reference, so the count cannot reach
            // zero while the loops run.
            threads.emplace_back([shared] {
                for (int i = 0; i < 20000; ++i) {
                    SharedPtr<Counted> copy = shared;
                    SharedPtr<Counted> other;
                    other = copy;
                }
            });
        }
        for (auto &thread : threads) {
            thread.join();
        }
        EXPECT_EQ(g_deleted, 0);
        // Only this holder is left: one Release takes the count to zero.
        shared->AddRef();
        // The count goes from 1 to 2 and back to 1. A leaked reference would pass here too, and
        // shows only below, when the object is not deleted.
        EXPECT_FALSE(shared->Release());
    }
    EXPECT_EQ(g_deleted, 1);
}

TEST(SharedPtr, IfAliveTakesAReferenceOnlyWhileOthersHoldOne) {
    g_deleted = 0;
    Counted *raw = new Counted();
    SharedPtr<Counted> holder(raw);
    {
        SharedPtr<Counted> extra = SharedPtr<Counted>::ifAlive(raw);
        ASSERT_TRUE(extra);
        EXPECT_EQ(extra->value, 7);
    }
    EXPECT_EQ(g_deleted, 0);
    commsPackage::RefCountedThreadSafeBase dying;  // no holder left
    // A count of zero also marks an object being destroyed, so it must never be raised again from
    // there.
    EXPECT_FALSE(dying.TryAddRef());
    EXPECT_FALSE(SharedPtr<Counted>::ifAlive(nullptr));
}

// As an observer's destructor waits for a callback running on another
// thread, and that callback asks for a reference: it gets none, and the
// object is deleted once.
class WaitsInDestructor : public commsPackage::RefCountedThreadSafe<WaitsInDestructor> {
public:
    explicit WaitsInDestructor(std::function<void(WaitsInDestructor *)> whileDying) : m_whileDying(whileDying) {}
    ~WaitsInDestructor() override {
        m_whileDying(this);
        ++g_deleted;
    }

private:
    std::function<void(WaitsInDestructor *)> m_whileDying;
};

TEST(SharedPtr, ACallbackDuringTheDestructorGetsNoReference) {
    g_deleted = 0;
    // Starts as true, so the check below passes only if the callback ran and got nothing.
    bool taken = true;
    SharedPtr<WaitsInDestructor> last(new WaitsInDestructor([&](WaitsInDestructor *dying) {
        std::thread callback([&] { taken = bool(SharedPtr<WaitsInDestructor>::ifAlive(dying)); });
        callback.join();
    }));
    // Dropping the last reference runs the destructor on this thread, which starts the callback
    // and joins it while the count is already zero. A reference handed out then would be released
    // by the callback and delete the object a second time.
    last = nullptr;
    EXPECT_FALSE(taken);
    EXPECT_EQ(g_deleted, 1);
}

}  // namespace
