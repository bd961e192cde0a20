// The multi-input observers: what each input passes on under its index,
// and which thread serves which input.
#include "ravix/feproc_framework/multi_threaded_observer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::ScopedLogSink;
using test_support::StartsWith;
using test_support::ThrownText;

// Records every call as "<operation> <input>[ <value>]".
class Recorder : public MultiThreadedObserver<int> {
 public:
  using MultiThreadedObserver<int>::MultiThreadedObserver;

  void receive(int input, int payload) override {
    note("receive " + std::to_string(input) + " " + std::to_string(payload));
  }
  void receiveEvent(int input, boost::any event) override {
    // The value form of any_cast throws boost::bad_any_cast unless the event is exactly a
    // std::string.
    note("event " + std::to_string(input) + " " + boost::any_cast<std::string>(event));
  }
  void receiveSessionEnd(int input) override { note("session end " + std::to_string(input)); }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 protected:
  void setupHook(int input) override { note("setup " + std::to_string(input)); }
  void shutdownHook(int input) override { note("shutdown " + std::to_string(input)); }

 private:
  // The lock is needed because the tests call the recorder's hooks from more than one thread.
  void note(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Calls go to the object for input 2, and each must come back through the recorder's own methods
// with that index added. Set-up and shutdown arrive through the hooks instead of overridden public
// methods.
TEST(MultiThreadedObserverTest, EachInputPassesEverythingOnUnderItsIndex) {
  Recorder recorder(3);
  ASSERT_EQ(recorder.inputs().size(), 3u);
  const auto& input = recorder.input(2);
  EXPECT_EQ(input->index(), 2);
  input->setupComplete();
  input->receive(41);
  input->receiveEvent(std::string("ping"));
  input->receiveSessionEnd();
  input->signalShutdown();
  EXPECT_EQ(recorder.calls(),
            (std::vector<std::string>{"setup 2", "receive 2 41", "event 2 ping", "session end 2", "shutdown 2"}));
  // With three inputs the valid indices are 0 to 2, and 3 throws instead of reading past the end.
  EXPECT_THROW(recorder.input(3), std::out_of_range);
}

// The main thread sets up 2 and then 0, the second thread sets up 1. The expected {2, 0} therefore
// shows the order of set-up, not of index, and neither thread sees the other's input.
TEST(MultiThreadedObserverTest, EveryThreadLearnsTheInputsItSetUpInOrder) {
  Recorder recorder(3);
  recorder.setupComplete(2);
  recorder.setupComplete(0);
  std::vector<int> other;
  pthread_t otherThread{};
  // Joined at once, so other and otherThread are written before they are read and need no lock.
  std::thread([&] {
    recorder.setupComplete(1);
    other = recorder.inputsOfCurrentThread();
    otherThread = pthread_self();
  }).join();
  EXPECT_EQ(recorder.inputsOfCurrentThread(), (std::vector<int>{2, 0}));
  EXPECT_EQ(other, (std::vector<int>{1}));
  EXPECT_EQ(recorder.threadOf(0), pthread_self());
  EXPECT_EQ(recorder.threadOf(1), otherThread);

  // Input 1 still belongs to the finished thread, so a second set-up is refused and the message
  // names both the owner and the caller.
  const std::string again = ThrownText<std::runtime_error>([&] { recorder.setupComplete(1); });
  EXPECT_EQ(again, "setupComplete already invoked on subunit 1 from thread " + threadIdText(otherThread) +
                       " (current thread is " + threadIdText(pthread_self()) + ")");
  // The refused call reached no hook.
  EXPECT_EQ(recorder.calls(), (std::vector<std::string>{"setup 2", "setup 0", "setup 1"}));
}

// Input 1 is set up on a thread that has ended and shut down from the main thread. That mismatch
// gives a warning, not an exception, and the hook still runs.
TEST(MultiThreadedObserverTest, AShutdownFromAnotherThreadWarnsAndStillForgetsTheInput) {
  ScopedLogSink log;
  Recorder recorder(2);
  pthread_t otherThread{};
  std::thread([&] {
    recorder.setupComplete(1);
    otherThread = pthread_self();
  }).join();
  recorder.signalShutdown(1);
  const auto lines = log.sink->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, util::LOG_WARN);
  EXPECT_EQ(lines[0].second, "Subunit 1 is mapped to another thread " + threadIdText(otherThread) +
                                 " for signalShutdown (current thread is " + threadIdText(pthread_self()) + ")");
  // The default pthread_t stands for an input without a thread.
  EXPECT_EQ(recorder.threadOf(1), pthread_t());
  recorder.setupComplete(1);  // forgotten, so it may be set up again
  // The main thread is now the owner, which is why the next shutdown adds no second warning.
  EXPECT_EQ(recorder.inputsOfCurrentThread(), (std::vector<int>{1}));
  recorder.signalShutdown(1);
  EXPECT_EQ(log.sink->lines().size(), 1u);  // the own thread's shutdown does not warn
  EXPECT_EQ(recorder.calls(), (std::vector<std::string>{"setup 1", "shutdown 1", "setup 1", "shutdown 1"}));
}

// An input without a thread matches no caller, so the mismatch warning appears with the
// placeholder id. The call then also throws, because there is no mapping to erase.
TEST(MultiThreadedObserverTest, AnInputNeverSetUpFailsItsShutdownAfterTheHook) {
  ScopedLogSink log;
  Recorder recorder(2);
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { recorder.signalShutdown(0); }),
                         "assertion \"erased == 1\" failed"));
  EXPECT_TRUE(log.sink->has("Subunit 0 is mapped to another thread {Not-any-thread} for signalShutdown"));
}

TEST(MultiThreadedObserverTest, ThreadIdsAreHexadecimal) {
  EXPECT_EQ(threadIdText(pthread_t()), "{Not-any-thread}");
  // The text carries no 0x prefix and no padding.
  EXPECT_EQ(threadIdText(static_cast<pthread_t>(0xbeef)), "beef");
}

}  // namespace
}  // namespace ravix
