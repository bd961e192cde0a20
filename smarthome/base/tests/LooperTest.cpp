#include "hearthbase/Looper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/testing/eventually.h"
#include "port/testing/quiet.h"

namespace smarthome {
namespace {

using namespace std::chrono_literals;
using port::testing::eventually;

// Records the codes (or labels) delivered, in order, from the loop thread.
class Recorder {
public:
    void add(int value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(value);
    }
    std::vector<int> seen() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    Handler::Callback callback() {
        return [this](std::unique_ptr<Message> message) { add(message->what); };
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_seen;
};

// Holds the loop thread inside a callable until released.
class Gate {
public:
    std::function<void()> blocker() {
        return [this] {
            m_entered.set_value();
            m_release.get_future().wait();
        };
    }
    void waitEntered() { m_entered.get_future().wait(); }
    void open() { m_release.set_value(); }

private:
    std::promise<void> m_entered;
    std::promise<void> m_release;
};

TEST(Looper, MessagesAndCallablesRunInSendOrder) {
    Recorder recorder;
    Handler handler(recorder.callback());
    for (int i = 0; i < 50; ++i) {
        if (i % 2 == 0) {
            ASSERT_TRUE(handler.sendEmptyMessage(i));
        } else {
            ASSERT_TRUE(handler.post([&recorder, i] { recorder.add(i); }));
        }
    }
    handler.getLooper()->flush();
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(recorder.seen(), expected);
}

// A thread-local object destroyed after the pool's per-thread block list
// posts as its thread ends: the entry comes from the heap, not from a block
// the list already freed.
TEST(Looper, PostingAsAThreadEndsAfterItsBlockListIsGone) {
    Recorder recorder;
    Handler handler(recorder.callback());
    // Enough traffic for the loop thread to hand batches of free blocks back.
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(handler.sendEmptyMessage(1));
    handler.getLooper()->flush();
    struct PostAtExit {
        Handler* handler = nullptr;
        ~PostAtExit() {
            if (handler) handler->sendEmptyMessage(7);
        }
    };
    std::thread([&handler] {
        thread_local PostAtExit late;  // made before the list, so destroyed after it
        late.handler = &handler;
        handler.sendEmptyMessage(2);  // takes a batch; the rest stays in the list
    }).join();
    handler.getLooper()->flush();
    std::vector<int> seen = recorder.seen();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], 2);
    EXPECT_EQ(seen.back(), 7);
}

TEST(Looper, DelayedEntriesDueTogetherKeepSendOrder) {
    auto clock = std::make_shared<ManualLooperClock>();
    auto looper = std::make_shared<Looper>(clock);
    Recorder recorder;
    Handler handler(looper, recorder.callback());
    Gate gate;
    handler.post(gate.blocker());
    gate.waitEntered();
    ASSERT_TRUE(handler.sendEmptyMessageDelayed(100, 100ms));
    ASSERT_TRUE(handler.sendEmptyMessageDelayed(50, 50ms));
    // Both come due while the loop is held, so they are found due together.
    clock->advance(200ms);
    gate.open();
    looper->flush();
    EXPECT_EQ(recorder.seen(), (std::vector<int>{100, 50}));
}

TEST(Looper, DelayedEntryWaitsForItsTime) {
    Recorder recorder;
    Handler handler(recorder.callback());
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int64_t> ranAfterMs{-1};
    handler.postDelayed(
            [&] {
                ranAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                   start)
                                     .count();
            },
            60ms);
    ASSERT_TRUE(eventually([&] { return ranAfterMs.load() >= 0; }));
    EXPECT_GE(ranAfterMs.load(), 60);
}

TEST(Looper, DelayedEntriesFallDueByTheLoopersClock) {
    auto clock = std::make_shared<ManualLooperClock>();
    auto looper = std::make_shared<Looper>(clock);
    Recorder recorder;
    Handler handler(looper, recorder.callback());
    ASSERT_TRUE(handler.sendEmptyMessageDelayed(3, 20000ms));
    ASSERT_TRUE(handler.sendEmptyMessageDelayed(2, 6000ms));
    ASSERT_TRUE(handler.sendEmptyMessage(1));
    looper->flush();
    EXPECT_EQ(recorder.seen(), (std::vector<int>{1}));  // the clock stands still
    clock->advance(5999ms);
    looper->flush();
    EXPECT_EQ(recorder.seen(), (std::vector<int>{1}));
    clock->advance(1ms);
    looper->flush();
    EXPECT_EQ(recorder.seen(), (std::vector<int>{1, 2}));
    // A Looper on another clock is not moved by this one.
    Recorder other;
    Handler steady(other.callback());
    ASSERT_TRUE(steady.sendEmptyMessageDelayed(9, 10min));
    clock->advance(14000ms);
    looper->flush();
    EXPECT_EQ(recorder.seen(), (std::vector<int>{1, 2, 3}));
    steady.getLooper()->flush();
    EXPECT_TRUE(other.seen().empty());
    EXPECT_TRUE(steady.hasMessages(9));
}

// A clock only the test moves: moving it wakes no Looper.
class SilentClock : public LooperClock {
public:
    TimePoint now() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    void advance(std::chrono::milliseconds step) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += step;
    }

private:
    mutable std::mutex m_mutex;
    TimePoint m_now{std::chrono::hours(1)};
};

TEST(Looper, AFlushDeliversAnEntryThatFellDueWhileTheLoopSlept) {
    auto clock = std::make_shared<SilentClock>();
    auto looper = std::make_shared<Looper>(clock);
    Recorder recorder;
    Handler handler(looper, recorder.callback());
    ASSERT_TRUE(handler.sendEmptyMessageDelayed(1, 10min));
    looper->flush();
    looper->flush();  // asleep with nothing due: done at once
    EXPECT_TRUE(recorder.seen().empty());
    // Due now, though nothing woke the loop: the flush has it delivered.
    clock->advance(10min);
    looper->flush();
    EXPECT_EQ(recorder.seen(), std::vector<int>{1});
}

TEST(Looper, ZeroAndNegativeDelaysQueueBehindReadyEntries) {
    Recorder recorder;
    Handler handler(recorder.callback());
    Gate gate;
    handler.post(gate.blocker());
    gate.waitEntered();
    handler.sendEmptyMessage(1);
    handler.sendEmptyMessageDelayed(2, -5ms);
    handler.sendEmptyMessageDelayed(3, 0ms);
    gate.open();
    ASSERT_TRUE(eventually([&] { return recorder.seen().size() == 3; }));
    // The zero delay is an ordinary send; the negative one becomes ready at
    // the next check, behind what was already ready.
    EXPECT_EQ(recorder.seen(), (std::vector<int>{1, 3, 2}));
}

TEST(Looper, FrontOfQueueDuringABatchComesAfterThatBatch) {
    Recorder recorder;
    Handler handler(recorder.callback());
    Gate gate;
    handler.post(gate.blocker());
    gate.waitEntered();
    // Next batch: 1 sends 9 to the front; 2 is in the same batch.
    handler.post([&] {
        recorder.add(1);
        handler.sendMessageAtFrontOfQueue(handler.obtainMessage(9));
    });
    handler.sendEmptyMessage(2);
    gate.open();
    ASSERT_TRUE(eventually([&] { return recorder.seen().size() == 3; }));
    handler.sendEmptyMessage(4);
    handler.getLooper()->flush();
    EXPECT_EQ(recorder.seen(), (std::vector<int>{1, 2, 9, 4}));

    // At the front of a queue that holds entries already.
    Gate second;
    handler.post(second.blocker());
    second.waitEntered();
    handler.sendEmptyMessage(5);
    handler.sendMessageAtFrontOfQueue(handler.obtainMessage(6));
    second.open();
    ASSERT_TRUE(eventually([&] { return recorder.seen().size() == 6; }));
    EXPECT_EQ(recorder.seen(), (std::vector<int>{1, 2, 9, 4, 6, 5}));
}

TEST(Looper, RemoveAndHasMessagesRespectHandlerCodeAndPayload) {
    auto looper = std::make_shared<Looper>();
    Recorder first;
    Recorder second;
    Handler a(looper, first.callback());
    Handler b(looper, second.callback());
    Gate gate;
    a.post(gate.blocker());
    gate.waitEntered();

    auto payload = std::make_shared<int>(7);
    int rawObject = 0;
    a.sendMessage(a.obtainMessage(1, std::shared_ptr<void>(payload)));
    a.sendMessage(a.obtainMessage(1, static_cast<void*>(payload.get())));  // obj only, no payload
    a.sendMessage(a.obtainMessage(1, &rawObject));
    b.sendEmptyMessage(1);
    a.sendEmptyMessageDelayed(2, 10min);

    EXPECT_TRUE(a.hasMessages(2));  // delayed, not yet due
    EXPECT_TRUE(a.hasMessages(1, payload.get()));
    EXPECT_FALSE(a.hasMessages(1, &rawObject));  // raw obj plays no part
    EXPECT_FALSE(a.hasMessages(3));

    a.removeMessages(1, payload.get());
    EXPECT_FALSE(a.hasMessages(1, payload.get()));
    EXPECT_EQ(payload.use_count(), 1);  // removed entry released its payload
    EXPECT_TRUE(a.hasMessages(1));

    a.removeMessages(1);
    EXPECT_FALSE(a.hasMessages(1));
    EXPECT_TRUE(b.hasMessages(1));  // other Handler, same code, untouched
    a.removeCallbacksAndMessages();
    EXPECT_FALSE(a.hasMessages(2));

    gate.open();
    looper->flush();
    EXPECT_TRUE(first.seen().empty());
    EXPECT_EQ(second.seen(), std::vector<int>{1});
    EXPECT_FALSE(looper->hasAnyMessages());
}

// The latest Message of a Handler, code and payload goes, ready or delayed;
// earlier ones with the same payload, other codes and other Handlers stay.
TEST(Looper, RemoveLatestTakesOnlyTheNewestMatchingMessage) {
    auto looper = std::make_shared<Looper>();
    Recorder first;
    Recorder second;
    // Code and first argument: which of two alike Messages stayed.
    Handler a(looper, [&first](std::unique_ptr<Message> message) {
        first.add(message->what * 100 + std::max(message->firstArg, 0));
    });
    Handler b(looper, second.callback());
    Gate gate;
    a.post(gate.blocker());
    gate.waitEntered();

    const auto ready = std::make_shared<int>(1);
    const auto delayed = std::make_shared<int>(2);
    a.sendMessage(a.obtainMessage(1, 10, 0, std::shared_ptr<void>(ready)));
    a.sendMessage(a.obtainMessage(1, 11, 0, std::shared_ptr<void>(ready)));
    a.sendMessage(a.obtainMessage(2, std::shared_ptr<void>(ready)));
    b.sendMessage(b.obtainMessage(1, std::shared_ptr<void>(ready)));
    for (int i = 0; i < 100; ++i) a.sendMessageDelayed(a.obtainMessage(3, std::make_shared<int>(i)), 10min);
    a.sendMessageDelayed(a.obtainMessage(1, std::shared_ptr<void>(delayed)), 10min);
    a.sendMessageDelayed(a.obtainMessage(3, std::make_shared<int>(0)), 10min);

    EXPECT_TRUE(looper->removeLatest(&a, 1, delayed.get()));
    EXPECT_EQ(delayed.use_count(), 1);  // released with the removed entry
    EXPECT_FALSE(looper->removeLatest(&a, 1, delayed.get()));
    EXPECT_TRUE(looper->removeLatest(&a, 1, ready.get()));
    EXPECT_FALSE(looper->removeLatest(&a, 4, ready.get()));

    gate.open();
    looper->flush();
    // Left: the first code-1 Message (firstArg 10) and code 2 of a, b's own.
    EXPECT_EQ(first.seen(), (std::vector<int>{110, 200}));
    EXPECT_EQ(second.seen(), std::vector<int>{1});
    EXPECT_EQ(ready.use_count(), 1);
    EXPECT_TRUE(a.hasMessages(3));
}

TEST(Looper, QuitSafelyDeliversReadyDropsDelayedAndRefusesMore) {
    auto looper = std::make_shared<Looper>();
    Recorder recorder;
    Handler handler(looper, recorder.callback());
    auto payload = std::make_shared<int>(1);
    Gate gate;
    handler.post(gate.blocker());
    gate.waitEntered();
    handler.sendEmptyMessage(1);
    handler.sendMessageDelayed(handler.obtainMessage(2, std::shared_ptr<void>(payload)), 10min);

    std::thread quitter([&] { looper->quitSafely(); });
    // Closed at once: the queued entry no longer counts.
    ASSERT_TRUE(eventually([&] { return !looper->hasAnyMessages(); }));
    EXPECT_FALSE(handler.sendEmptyMessage(99));
    gate.open();
    quitter.join();

    EXPECT_EQ(recorder.seen(), std::vector<int>{1});
    EXPECT_EQ(payload.use_count(), 1);
    EXPECT_FALSE(looper->hasAnyMessages());
    EXPECT_FALSE(handler.post([] {}));
    looper->flush();        // closed: returns at once
    looper->quitSafely();   // second time: nothing
}

TEST(Looper, QuitSafelyFromTheLoopThreadDoesNotWaitOnItself) {
    auto looper = std::make_shared<Looper>();
    Recorder recorder;
    Handler handler(looper, recorder.callback());
    std::promise<void> quitReturned;
    handler.post([&] {
        handler.sendEmptyMessage(1);
        looper->flush();  // on the loop thread: returns at once
        looper->quitSafely();
        quitReturned.set_value();
    });
    ASSERT_EQ(quitReturned.get_future().wait_for(port::testing::scaled(5s)), std::future_status::ready);
    ASSERT_TRUE(eventually([&] { return recorder.seen().size() == 1; }));
    EXPECT_FALSE(handler.sendEmptyMessage(2));
}

TEST(Looper, HandlerQuitStopsOnlyThatHandler) {
    auto looper = std::make_shared<Looper>();
    Recorder first;
    Recorder second;
    Handler a(looper, first.callback());
    Handler b(looper, second.callback());
    a.sendEmptyMessageDelayed(1, 10min);
    a.quitSafely();
    EXPECT_FALSE(a.sendEmptyMessage(2));
    EXPECT_FALSE(a.hasMessages(1));
    EXPECT_TRUE(b.sendEmptyMessage(3));
    looper->flush();
    EXPECT_TRUE(first.seen().empty());
    EXPECT_EQ(second.seen(), std::vector<int>{3});
}

TEST(Looper, HandlerDestroyedWithQueuedMessagesReleasesPayloads) {
    auto payload = std::make_shared<int>(5);
    std::atomic<int> delivered{0};
    auto looper = std::make_shared<Looper>();
    {
        Handler handler(looper, [&](std::unique_ptr<Message>) { ++delivered; });
        Gate gate;
        Handler blocker(looper, nullptr);
        blocker.post(gate.blocker());
        gate.waitEntered();
        handler.sendMessage(handler.obtainMessage(1, std::shared_ptr<void>(payload)));
        handler.sendMessageDelayed(handler.obtainMessage(2, std::shared_ptr<void>(payload)), 10min);
        EXPECT_EQ(payload.use_count(), 3);
        // The loop goes on once the quit has dropped both messages (and their
        // payloads), so the ready one cannot be delivered first.
        std::thread opener([&] {
            EXPECT_TRUE(eventually([&] { return payload.use_count() == 1; }));
            gate.open();
        });
        handler.quitSafely();
        opener.join();
    }
    EXPECT_EQ(payload.use_count(), 1);
    EXPECT_EQ(delivered.load(), 0);
}

TEST(Looper, HandlerDestroyedInItsOwnCallbackGetsNoMoreOfTheBatch) {
    auto looper = std::make_shared<Looper>();
    std::atomic<int> delivered{0};
    auto* handler = new Handler(looper, [&](std::unique_ptr<Message>) { ++delivered; });
    Gate gate;
    handler->post(gate.blocker());
    gate.waitEntered();
    handler->post([&] { delete handler; });
    handler->sendEmptyMessage(1);
    handler->sendEmptyMessage(2);
    gate.open();
    std::promise<void> done;
    Handler other(looper, nullptr);
    other.post([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(port::testing::scaled(5s)), std::future_status::ready);
    EXPECT_EQ(delivered.load(), 0);
}

// The callback's own state (its captures) lives on while it runs, even when
// it destroys its Handler.
TEST(Looper, HandlerDestroyedInsideItsMessageCallbackKeepsTheRunningCallback) {
    auto looper = std::make_shared<Looper>();
    std::promise<std::string> seen;
    Handler* handler = nullptr;
    const std::string label(64, 'x');  // too large for the callable's inline storage
    handler = new Handler(looper, [&handler, &seen, label](std::unique_ptr<Message>) {
        delete handler;
        seen.set_value(label);
    });
    // The loop is held until both are sent, so that they land in one batch
    // (unheld, the first could run and delete the Handler before the second
    // is sent to it).
    Handler blocker(looper, nullptr);
    std::promise<void> sent;
    std::shared_future<void> bothSent = sent.get_future().share();
    blocker.post([bothSent] { bothSent.wait(); });
    handler->sendEmptyMessage(1);
    handler->sendEmptyMessage(2);  // same batch: dropped with the Handler
    sent.set_value();
    auto result = seen.get_future();
    ASSERT_EQ(result.wait_for(port::testing::scaled(5s)), std::future_status::ready);
    EXPECT_EQ(result.get(), label);
    looper->flush();
}

// A Handler destroyed on another thread while its Looper is closing, with
// one of its Messages in the last batch: once its destructor has returned,
// nothing is delivered to it.
TEST(Looper, HandlerDestroyedWhileItsLooperClosesGetsNothingAfterItsDestructor) {
    auto looper = std::make_shared<Looper>();
    Handler blocker(looper, nullptr);
    std::atomic<bool> destructorReturned{false};
    std::atomic<int> deliveredAfter{0};
    auto* victim = new Handler(looper, [&](std::unique_ptr<Message>) {
        if (destructorReturned) ++deliveredAfter;
    });
    std::promise<void> entered;
    // Posted from the loop thread, so both land in one batch: the blocker's
    // callable first, the victim's Message behind it.
    blocker.post([&] {
        blocker.post([&] {
            entered.set_value();
            // A sound destructor cannot return while this batch runs: this
            // gives up after a while and lets the batch go on.
            eventually([&] { return destructorReturned.load(); }, 200ms);
        });
        victim->sendEmptyMessage(1);
    });
    entered.get_future().wait();
    std::thread quitter([&] { looper->quitSafely(); });
    ASSERT_TRUE(eventually([&] { return !blocker.post([] {}); }));  // closed
    std::thread destroyer([&] {
        delete victim;
        destructorReturned = true;
    });
    destroyer.join();
    quitter.join();
    EXPECT_EQ(deliveredAfter.load(), 0);
}

TEST(Looper, LastOwnerReleasedOnTheLoopThread) {
    std::promise<void> done;
    auto* handler = new Handler([](std::unique_ptr<Message>) {});
    // The Handler owns the only reference to its Looper; destroying it on the
    // loop thread must neither deadlock nor crash.
    handler->post([&] {
        delete handler;
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(port::testing::scaled(5s)), std::future_status::ready);
}

TEST(Looper, HandlersSharingALooperNeverRunConcurrently) {
    auto looper = std::make_shared<Looper>();
    std::atomic<int> running{0};
    std::atomic<bool> overlap{false};
    std::atomic<int> total{0};
    auto body = [&](std::unique_ptr<Message>) {
        if (++running > 1) {
            overlap = true;
        }
        std::this_thread::yield();
        --running;
        ++total;
    };
    Handler a(looper, body);
    Handler b(looper, body);
    std::thread ta([&] {
        for (int i = 0; i < 500; ++i) a.sendEmptyMessage(i);
    });
    std::thread tb([&] {
        for (int i = 0; i < 500; ++i) b.sendEmptyMessage(i);
    });
    ta.join();
    tb.join();
    looper->flush();
    EXPECT_EQ(total.load(), 1000);
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(a.getLooper(), b.getLooper());
}

// Entry storage is recycled between the posting threads and the loop
// threads; entries of a derived class (another size) take the plain heap.
TEST(Looper, EntriesCrossingThreadsAndDerivedEntries) {
    constexpr int POSTERS = 4;
    constexpr int POSTS = 1000;  // several recycled batches per thread
    std::atomic<int> ran{0};
    auto first = std::make_shared<Looper>();
    auto second = std::make_shared<Looper>();
    Handler a(first, [](std::unique_ptr<Message>) {});
    Handler b(second, [](std::unique_ptr<Message>) {});
    std::vector<std::thread> posters;
    for (int p = 0; p < POSTERS; ++p) {
        posters.emplace_back([&, p] {
            Handler& target = p % 2 == 0 ? a : b;
            for (int i = 0; i < POSTS; ++i) target.post([&ran] { ++ran; });
        });
    }
    for (auto& t : posters) t.join();
    first->flush();
    second->flush();
    EXPECT_EQ(ran.load(), POSTERS * POSTS);

    struct Tagged : MessageOrRunnable {
        Tagged(std::function<void()> runnable, Handler* handler, std::atomic<int>& released)
                : MessageOrRunnable(std::move(runnable), handler), m_released(released) {}
        ~Tagged() override { ++m_released; }
        std::atomic<int>& m_released;
        char padding[40] = {};
    };
    std::atomic<int> released{0};
    EXPECT_TRUE(first->sendMessageOrRunnable(std::make_unique<Tagged>([&ran] { ++ran; }, &a, released)));
    first->flush();
    EXPECT_EQ(ran.load(), POSTERS * POSTS + 1);
    EXPECT_EQ(released.load(), 1);
}

TEST(Looper, ConcurrentFlushesAreReleasedTogether) {
    Recorder recorder;
    Handler handler(recorder.callback());
    Gate gate;
    handler.post(gate.blocker());
    gate.waitEntered();
    handler.sendEmptyMessage(1);
    std::vector<std::thread> flushers;
    for (int i = 0; i < 4; ++i) {
        flushers.emplace_back([&] { handler.getLooper()->flush(); });
    }
    // Every flusher waits inside flush (all threads of the test asleep)
    // before the gate opens, so the batch releases them together.
    EXPECT_TRUE(port::testing::waitQuiet({getpid()}));
    gate.open();
    for (auto& t : flushers) t.join();
    EXPECT_EQ(recorder.seen(), std::vector<int>{1});
}

TEST(Looper, MessageDefaults) {
    Handler handler([](std::unique_ptr<Message>) {});
    auto message = handler.obtainMessage(4);
    EXPECT_EQ(message->what, 4);
    EXPECT_EQ(message->firstArg, -1);
    EXPECT_EQ(message->secondArg, -1);
    EXPECT_EQ(message->obj, nullptr);
    EXPECT_FALSE(message->payload);
    auto full = handler.obtainMessage(5, 1, 2, static_cast<void*>(&handler));
    EXPECT_EQ(full->firstArg, 1);
    EXPECT_EQ(full->secondArg, 2);
    EXPECT_EQ(full->obj, &handler);
}

}  // namespace
}  // namespace smarthome
