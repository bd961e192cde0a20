// The message loop: batch order, delays on a clock the test drives, look-up
// and removal, flush and quit. Work that must stay queued while the test
// arranges things is held behind a runnable that blocks the loop thread.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "dreml/Handler.h"
#include "dreml/Looper.h"

namespace devicefw {
namespace dreml {
namespace {

using Journal = std::vector<std::string>;

using ManualClock = Looper::ManualClock;

// What ran, in order; written on the loop thread, read after a flush.
class Record {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back(entry);
    }
    Journal take() {
        std::lock_guard<std::mutex> lock(mMutex);
        Journal entries;
        entries.swap(mEntries);
        return entries;
    }

private:
    std::mutex mMutex;
    Journal mEntries;
};

// Holds the loop thread inside one runnable until released.
class Gate {
public:
    explicit Gate(Handler& handler) {
        // The runnable keeps its own handles: the gate may go before the
        // loop thread leaves it.
        auto entered = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = mRelease.get_future().share();
        auto hasEntered = entered->get_future();
        handler.post([entered, released] {
            entered->set_value();
            released.wait();
        });
        hasEntered.wait();
    }
    ~Gate() { release(); }
    void release() {
        if (!mReleased.exchange(true)) {
            mRelease.set_value();
        }
    }

private:
    std::promise<void> mRelease;
    std::atomic<bool> mReleased{false};
};

class LooperTest : public ::testing::Test {
protected:
    Runnable note(const std::string& entry) {
        return [this, entry] { record_.add(entry); };
    }
    MessageCallback messages() {
        return [this](std::unique_ptr<Message> message) { record_.add("message " + std::to_string(message->what)); };
    }

    Record record_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(clock_);
    Handler handler_{looper_, messages()};
};

TEST_F(LooperTest, WorkPostedDuringABatchGoesToTheNextOneAndTheFrontEntryLeadsIt) {
    ASSERT_EQ(looper_->get(), looper_);
    Gate gate(handler_);  // both posts in one batch
    ASSERT_TRUE(handler_.post([this] {
        record_.add("first");
        handler_.post(note("posted inside"));
        handler_.sendMessageAtFrontOfQueue(handler_.obtainMessage(7));
        looper_->flush();  // on the loop thread: returns at once
        record_.add("flushed inside");
    }));
    ASSERT_TRUE(handler_.post(note("second")));
    gate.release();
    looper_->flush();
    looper_->flush();
    EXPECT_EQ(record_.take(), (Journal{"first", "flushed inside", "second", "message 7", "posted inside"}));
}

TEST_F(LooperTest, DelayedWorkIsDueOnTheLoopersClockAndQueuedInPostingOrder) {
    handler_.postDelayed(note("A 50"), 50);
    handler_.postDelayed(note("B 10"), 10);
    looper_->flush();
    EXPECT_EQ(record_.take(), Journal{});
    clock_->advanceMs(60);
    looper_->flush();
    EXPECT_EQ(record_.take(), (Journal{"A 50", "B 10"}));  // both due at one check: posting order

    handler_.postDelayed(note("C 50"), 50);
    handler_.sendEmptyMessageDelayed(3, 10);
    clock_->advanceMs(20);
    looper_->flush();
    EXPECT_EQ(record_.take(), (Journal{"message 3"}));
    clock_->advanceMs(29);
    looper_->flush();
    EXPECT_EQ(record_.take(), Journal{});
    clock_->advanceMs(1);
    looper_->flush();
    EXPECT_EQ(record_.take(), (Journal{"C 50"}));
}

TEST_F(LooperTest, ZeroAndNegativeDelays) {
    {
        Gate gate(handler_);
        handler_.post(note("queued"));
        handler_.postDelayed(note("negative"), -5);
        handler_.postDelayed(note("zero"), 0);  // the back of the queue at once
        EXPECT_TRUE(handler_.hasMessages(0) == false);
        EXPECT_TRUE(looper_->hasAnyMessages());
    }
    looper_->flush();
    EXPECT_EQ(record_.take(), (Journal{"queued", "zero", "negative"}));
    EXPECT_FALSE(looper_->hasAnyMessages());
}

TEST_F(LooperTest, LookUpAndRemovalMatchOnlyThisHandlersWork) {
    Handler other(looper_, messages());
    auto shared = std::make_shared<int>(1);
    int raw = 0;
    {
        Gate gate(handler_);
        handler_.post(note("id 5"), 5);
        handler_.post(note("no id"));
        other.post(note("other id 5"), 5);
        handler_.postDelayed(note("delayed id 6"), 6, 1000);
        handler_.sendMessage(handler_.obtainMessage(1, &raw));          // raw object only
        handler_.sendMessage(handler_.obtainMessage(1, shared));        // shared object
        handler_.sendMessage(handler_.obtainMessage(2, 8, 9));
        handler_.post(note("cancellable"), [](std::shared_ptr<void> context) { return context != nullptr; });

        EXPECT_TRUE(handler_.hasRunnables(5));
        EXPECT_TRUE(handler_.hasRunnables(6));  // the delayed list too
        EXPECT_FALSE(handler_.hasRunnables(-1));
        EXPECT_TRUE(handler_.hasMessages(1, shared.get()));
        EXPECT_TRUE(handler_.hasMessages(1, nullptr));  // the raw one: its shared object is empty
        EXPECT_FALSE(handler_.hasMessages(1, &raw));    // the raw field is not compared
        EXPECT_FALSE(other.hasMessages(1));

        handler_.removeCallbacks(5);
        handler_.removeCallbacks(6);
        handler_.removeMessages(1, shared.get());
        handler_.removeCallbacks(std::shared_ptr<void>());  // the predicate says no
        EXPECT_TRUE(handler_.hasRunnables(-1) == false);
    }
    looper_->flush();
    EXPECT_EQ(record_.take(), (Journal{"no id", "other id 5", "message 1", "message 2", "cancellable"}));

    {
        Gate gate(handler_);
        handler_.post(note("cancellable"), [](std::shared_ptr<void> context) { return context != nullptr; });
        handler_.sendEmptyMessage(4);
        other.sendEmptyMessage(5);
        handler_.removeCallbacks(shared);
        EXPECT_TRUE(handler_.hasMessages(4));
        handler_.removeCallbacksAndMessages();
        EXPECT_FALSE(handler_.hasMessages(4));
    }
    looper_->flush();
    EXPECT_EQ(record_.take(), (Journal{"message 5"}));
}

TEST_F(LooperTest, MessagesCarryTheirFieldsToTheCallback) {
    std::promise<std::unique_ptr<Message>> delivered;
    Handler keeper(looper_, [&](std::unique_ptr<Message> message) { delivered.set_value(std::move(message)); });
    auto shared = std::make_shared<std::string>("payload");
    int raw = 0;
    ASSERT_TRUE(keeper.sendMessage(keeper.obtainMessage(9, 1, 2, &raw)));
    const auto message = delivered.get_future().get();
    EXPECT_EQ(message->what, 9);
    EXPECT_EQ(message->firstArg, 1);
    EXPECT_EQ(message->secondArg, 2);
    EXPECT_EQ(message->obj, &raw);
    EXPECT_EQ(message->sharedObj, nullptr);
    const auto plain = keeper.obtainMessage(3, shared);
    EXPECT_EQ(plain->firstArg, -1);
    EXPECT_EQ(plain->secondArg, -1);
    EXPECT_EQ(plain->obj, nullptr);
    EXPECT_EQ(plain->sharedObj.get(), shared.get());
}

TEST_F(LooperTest, AQuitHandlerRefusesEverythingWhileOthersWork) {
    Handler other(looper_, messages());
    {
        Gate gate(handler_);
        handler_.post(note("pending when quitting"));
        std::thread releaser([&] {
            // Once the quit has removed the pending work.
            while (looper_->hasAnyMessages()) {
                std::this_thread::yield();
            }
            gate.release();
        });
        handler_.quitSafely();  // its pending work removed, the batch in flight delivered
        releaser.join();
    }
    EXPECT_FALSE(handler_.post(note("after quit")));
    EXPECT_FALSE(handler_.sendEmptyMessage(1));
    EXPECT_FALSE(handler_.hasMessages(1));
    EXPECT_TRUE(other.post(note("other")));
    looper_->flush();
    EXPECT_EQ(record_.take(), (Journal{"other"}));
}

TEST_F(LooperTest, QuitDeliversOneLastBatchAndDropsDelayedWork) {
    auto watched = std::make_shared<int>(0);
    std::weak_ptr<int> dropped = watched;
    handler_.postDelayed([kept = std::move(watched)] {}, 1000);
    {
        Gate gate(handler_);
        handler_.post(note("last batch"));
        std::thread releaser([&] { gate.release(); });
        looper_->quitSafely();
        releaser.join();
    }
    EXPECT_EQ(record_.take(), (Journal{"last batch"}));
    EXPECT_TRUE(dropped.expired());  // destroyed undelivered
    EXPECT_FALSE(handler_.post(note("after quit")));
    EXPECT_FALSE(handler_.postDelayed(note("after quit"), 5));
    EXPECT_FALSE(looper_->hasAnyMessages());
    looper_->quitSafely();  // at once
    looper_->flush();       // at once
    clock_->advanceMs(2000);
    EXPECT_EQ(record_.take(), Journal{});
}

TEST_F(LooperTest, AHandlerWithItsOwnLooperStopsItWhenDestroyed) {
    auto own = std::make_unique<Handler>(messages(), clock_);
    const auto looper = own->getLooper();
    ASSERT_NE(looper, looper_);
    own->postDelayed(note("never"), 10);
    own->sendEmptyMessage(1);
    looper->flush();
    own.reset();
    EXPECT_FALSE(looper->hasAnyMessages());  // closed
    EXPECT_EQ(record_.take(), (Journal{"message 1"}));
}

TEST(LooperLifetimeTest, AHandlerReleasedByItsOwnWorkTakesItsLooperWithIt) {
    // The handler holds the only share of its looper, and its own runnable
    // holds the only share of the handler: both go on the loop thread.
    std::promise<void> ran;
    auto handler = std::make_shared<Handler>(nullptr);
    Handler* raw = handler.get();
    ASSERT_TRUE(raw->post([&ran, held = std::move(handler)]() mutable {
        held.reset();
        ran.set_value();
    }));
    ran.get_future().wait();
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
