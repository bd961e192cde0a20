/*
 * Checks the order in which a WorkQueue calls back its owner, what a finish request does to
 * waiting items, and the errors for calls made out of turn. An Owner gives the queue its
 * callbacks, and these append to one event list that the tests compare with an expected sequence.
 * A gate can hold an item so that a test acts while it is running. Where a queue is ended in
 * order, requestFinish comes first and waitFinish after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "oxad/WorkQueue.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace {

using port::testing::eventually;

class Owner {
public:
    Owner() : queue(this, &Owner::handle, nullptr, &Owner::empty, &Owner::notEmpty) {}
    void handle(const std::string &item) {
        ++entered;
        // The wait comes before the lock: with the mutex held here, neither get() nor another
        // callback could use the event list until the gate opened.
        if (gate) gate->wait();
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("item:" + item);
    }
    void empty() { record("empty"); }
    void notEmpty() { record("notEmpty"); }
    void record(const char *event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::shared_future<void> *gate = nullptr;
    std::atomic<int> entered{0};
    std::mutex mutex;
    std::vector<std::string> events;
    // Declared last, so it is built after, and destroyed before, the mutex and the list that its
    // callbacks use.
    WorkQueue<Owner, std::string> queue;
};

TEST(WorkQueueTest, ItemsRunInOrderBetweenNotEmptyAndEmpty) {
    Owner owner;
    owner.queue.enqueue("a");  // waiting before start: start reports it
    owner.queue.start();
    // Three events mean that "a" is done and its empty callback has run. Were "b" queued sooner,
    // it could join the first run and the middle empty and notEmpty pair might be missing.
    ASSERT_TRUE(eventually([&] { return owner.get().size() == 3; }));
    owner.queue.enqueue("b");
    ASSERT_TRUE(eventually([&] { return owner.get().size() == 6; }));
    owner.queue.requestFinish(false);
    owner.queue.waitFinish();
    EXPECT_EQ((std::vector<std::string>{"notEmpty", "item:a", "empty", "notEmpty", "item:b", "empty"}), owner.get());
}

TEST(WorkQueueTest, FinishingKeepsOrDiscardsWhatIsWaiting) {
    for (bool discard : {false, true}) {
        Owner owner;
        std::promise<void> open;
        std::shared_future<void> gate = open.get_future().share();
        owner.gate = &gate;
        owner.queue.start();
        owner.queue.enqueue("first");
        ASSERT_TRUE(eventually([&] { return owner.entered.load() == 1; }));  // "first" is running
        // The running item has left the queue, so "second" is again the one
        // item waiting and reports the queue not empty once more.
        owner.queue.enqueue("second");
        owner.queue.requestFinish(discard);
        owner.queue.enqueue("late");  // dropped
        open.set_value();
        owner.queue.waitFinish();
        // The item that was running still ends with the empty callback, so
        // an owner that holds a wake lock while items wait releases it.
        const std::vector<std::string> kept{"notEmpty", "notEmpty", "item:first", "item:second", "empty"};
        const std::vector<std::string> discarded{"notEmpty", "notEmpty", "item:first", "empty"};
        EXPECT_EQ(discard ? discarded : kept, owner.get()) << discard;
    }
}

TEST(WorkQueueTest, MisuseThrowsItsMessage) {
    Owner owner;
    auto message = [](const std::function<void()> &f) {
        try {
            f();
        } catch (const std::logic_error &e) {
            return std::string(e.what());
        }
        // No exception gives an empty string, which equals none of the expected messages.
        return std::string();
    };
    EXPECT_EQ("WorkQueue::requestFinish(): Not started.", message([&] { owner.queue.requestFinish(false); }));
    EXPECT_EQ("WorkQueue::waitFinish(): Finish not requested.", message([&] { owner.queue.waitFinish(); }));
    owner.queue.start();
    EXPECT_EQ("WorkQueue::start(): Already started.", message([&] { owner.queue.start(); }));
    owner.queue.requestFinish(false);
    EXPECT_EQ("WorkQueue::requestFinish(): Finish already requested.",
              message([&] { owner.queue.requestFinish(false); }));
    owner.queue.waitFinish();
}

TEST(WorkQueueDeathTest, DestroyingARunningQueueWithoutFinishIsFatal) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The block runs in a child process, where owner is destroyed at the closing brace. The
    // pattern is a regular expression matched against the child's error output, hence the escaped
    // parentheses.
    EXPECT_DEATH(
        {
            Owner owner;
            owner.queue.start();
        },
        "WorkQueue::~WorkQueue\\(\\): Finish not requested.");
}

}  // namespace
}  // namespace Oxad
