// A pass-through stage that cuts a pipeline in two threads: what it
// receives is queued and carried out, in order, on a worker thread of its
// own, which publishes downstream. It can drop the oldest audio when the
// downstream falls behind, lets others post work onto the same thread and
// shuts its worker down in a logged, time-bounded way.
#pragma once

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/any.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "ravix/feproc_framework/forwarding_processor.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/system/system_utils.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/scoped_time_logger.h"
#include "ravix/util/zqms_emitters.h"
#include "ravix_export.h"

namespace ravix {

class RecognitionContext;

// A stage whose thread others may hand work to; urgent work overtakes
// ordinary work already queued.
class RAVIX_API ThreadingProcessor {
 public:
  virtual ~ThreadingProcessor();
  virtual void postTask(boost::function<void()> work, bool urgent) = 0;
};

struct ThreadingStageOptions {
  // How long signalShutdown waits for the worker before interrupting it.
  int64_t maxJoinWaitMsec = 5000;
  // Dropping of the oldest queued audio above the high threshold, down to
  // the low one.
  bool skippingEnabled = false;
  int32_t highThresholdMsec = 7000;
  int32_t lowThresholdMsec = 2000;
  int32_t reporterIntervalSec = 300;
  // A nice value; 0 leaves the priority alone.
  int32_t threadPriority = 0;
  // The worker thread's name; empty leaves it unnamed.
  std::string threadName;
};

namespace threading_detail {
// Metric names of the backlog reporter.
constexpr const char kBacklogSource[] = "RavixMaxAudioBacklog";
constexpr const char kSkippedDataPoint[] = "SkippedAudioPayloadMsecInLastFiveMinutes";
constexpr int kShutdownAssertLine = 417;
constexpr int kWorkerThreadAssertLine = 531;
constexpr const char kSource[] = "feproc_framework/SimpleThreadingProcessor";
constexpr int64_t kLongWaitMinutes = 5;

RAVIX_API boost::shared_ptr<RecognitionContext> boostContext(const std::shared_ptr<RecognitionContext>& context);
RAVIX_API void logWorkerException(const std::string& name, const std::exception_ptr& error);
}  // namespace threading_detail

// The backlog of a frame: its shift in milliseconds, the same for all.
class RAVIX_API FramePayloadBacklogFunction {
 public:
  explicit FramePayloadBacklogFunction(int32_t frameShiftMsec);
  int32_t operator()(const boost::shared_ptr<FramePayload>&) const { return mFrameShiftMsec; }

 private:
  int32_t mFrameShiftMsec;
};

// The metrics of a frame-payload stage: frame-history stage events when a
// frame is queued and when the worker takes it up, and thread events
// around its delivery downstream.
class RAVIX_API ThreadAndFrameHistoryEventEmitter {
 public:
  using Payload = boost::shared_ptr<FramePayload>;

  ThreadAndFrameHistoryEventEmitter(std::shared_ptr<RecognitionContext> context, std::string stageName,
                                    int32_t counterIndex);
  void queued(const Payload& payload) const;
  void started(const Payload& payload) const;
  void finished(const Payload& payload) const;

  const std::string& stageName() const { return mStageName; }
  int32_t counterIndex() const { return mCounterIndex; }

 private:
  void threadEvent(const Payload& payload, int endFlag) const;

  std::shared_ptr<RecognitionContext> mContext;
  std::string mStageName;
  int32_t mCounterIndex;
};

// The stage name, "speculative_" first for a speculative frame.
RAVIX_API std::string stageEventName(const ThreadAndFrameHistoryEventEmitter& emitter, bool speculative);
// The stage name, with "_<n>_" after it for the n-th repeat (n > 0) of the
// thread event (end flag 0: start, 1: end) for this frame.
RAVIX_API std::string threadEventName(const ThreadAndFrameHistoryEventEmitter& emitter, FramePayload& payload,
                                      int endFlag);

template <typename T, typename Emitter>
class SimpleThreadingProcessor : public ThreadingProcessor, public ForwardingProcessor<T, T, T> {
 public:
  using BacklogFunction = boost::function<int32_t(const T&)>;

  SimpleThreadingProcessor(const std::string& name, std::shared_ptr<RecognitionContext> context,
                           const Emitter& emitter, std::string logLabel, ThreadingStageOptions options)
      : ForwardingProcessor<T, T, T>(name, context),
        mEmitter(boost::make_shared<Emitter>(emitter)),
        mReporter(std::make_shared<PeriodicZQMSMetricEmitter>(
            context, threading_detail::kBacklogSource, threading_detail::kSkippedDataPoint,
            static_cast<uint32_t>(options.reporterIntervalSec) * 1000u, true)),
        mOptions(std::move(options)),
        mLogLabel(std::move(logLabel)) {}

  ~SimpleThreadingProcessor() override {
    if (!mWorkerThread || !mWorkerThread->joinable()) return;
    mWorkerThread->interrupt();
    util::logMessage(util::LOG_ERROR, "SimpleThreadingProcessor destruction without signalShutdown(): " + this->getName());
    boost::this_thread::disable_interruption noInterruption;
    if (mWorkerFuture.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
      mWorkerThread->join();
    } else {
      util::logMessage(util::LOG_FATAL,
                       "SimpleThreadingProcessor destruction with joinable worker thread: " + this->getName());
      mWorkerThread->detach();
    }
  }

  void postTask(boost::function<void()> work, bool urgent) override {
    Task task;
    task.work = std::move(work);
    task.urgent = urgent;
    enqueueAndWake(std::move(task));
  }

  // Starts the worker; the downstream set-up runs on it.
  void setupComplete() override {
    boost::unique_lock<boost::mutex> lock(mMutex);
    checkWorker();
    auto job = std::make_shared<std::packaged_task<void()>>([this] { workerLoop(); });
    mWorkerFuture = job->get_future().share();
    mWorkerThread.reset(new boost::thread([job] { (*job)(); }));
    Task task;
    task.work = [this] { this->setUpObservers(); };
    enqueue(std::move(task));
    mWorkAvailable.notify_all();
  }

  // An in-band payload stays in-band downstream; it counts toward no backlog.
  void receiveForwarded(T payload) override {
    mEmitter->queued(payload);
    Task task;
    task.work = [this, payload] { this->publishEvent(boost::any(payload)); };
    task.payload = payload;
    enqueueAndWake(std::move(task));
  }

  // Only the downstream hears of the session end, on the worker thread.
  void receiveSessionEnd() override {
    Task task;
    task.work = [this] { this->publishSessionEnd(); };
    enqueueAndWake(std::move(task));
  }

  void signalShutdown() override {
    boost::unique_lock<boost::mutex> lock(mMutex);
    if (!mWorkerFuture.valid()) {
      throwRuntimeErrorAt("assertion \"mWorkerFuture.valid()\" failed", threading_detail::kSource,
                          threading_detail::kShutdownAssertLine);
    }
    if (mShutdownRequested) {
      lock.unlock();
      if (mWorkerThread && mWorkerThread->joinable()) mWorkerThread->join();
      this->shutDownObservers();
      lock.lock();
    } else {
      Task task;
      task.work = [this] { this->shutDownObservers(); };
      task.runDuringShutdown = true;
      mQueue.push_back(std::move(task));
      mShutdownRequested = true;
      lock.unlock();
      mWorkAvailable.notify_all();
      joinWorker();
      lock.lock();
    }
    if (!mWorkerFailed) {
      try {
        mWorkerFuture.get();
      } catch (...) {
        threading_detail::logWorkerException(this->getName(), std::current_exception());
      }
    }
    mWorkerThread.reset();
  }

  // Payloads queued or being delivered.
  int backlogCount() override {
    boost::unique_lock<boost::mutex> lock(mMutex);
    checkWorker();
    return mPendingPayloads;
  }
  int getBacklogMsec() override {
    boost::unique_lock<boost::mutex> lock(mMutex);
    checkWorker();
    return queuedBacklogMsec() + mInFlightBacklogMsec;
  }
  // Until the queue is empty and the worker idle (or shut down); a failure
  // of the worker is rethrown here.
  void waitUntilIdle() override {
    boost::unique_lock<boost::mutex> lock(mMutex);
    mIdle.wait(lock, [this] { return mShutdownRequested || (mQueue.empty() && mInFlightBacklogMsec == 0); });
    if (mShutdownRequested && mWorkerFuture.valid()) {
      // A worker that ended is waited for, so that its failure is seen.
      const auto future = mWorkerFuture;
      lock.unlock();
      future.wait();
      lock.lock();
    }
    checkWorker();
  }

  // The worker's kernel thread id, once it runs.
  int workerThreadId() {
    boost::unique_lock<boost::mutex> lock(mMutex);
    if (!mWorkerThread) {
      throwRuntimeErrorAt("assertion \"mWorkerThread\" failed", threading_detail::kSource,
                          threading_detail::kWorkerThreadAssertLine);
    }
    mStarted.wait(lock, [this] { return mWorkerThreadId != 0; });
    return mWorkerThreadId;
  }

  void setBacklogFunction(BacklogFunction function) {
    boost::unique_lock<boost::mutex> lock(mMutex);
    mBacklogFunction = std::move(function);
  }

 protected:
  void process(T payload) override {
    mEmitter->queued(payload);
    Task task;
    task.work = [this, payload] { this->publish(payload); };
    task.payload = payload;
    boost::unique_lock<boost::mutex> lock(mMutex);
    checkWorker();
    if (!enqueue(std::move(task))) return;
    applyBackPressure(payload);
    lock.unlock();
    mWorkAvailable.notify_all();
  }
  void processEvent(boost::any event) override {
    Task task;
    task.work = [this, event] { this->publishEvent(event); };
    enqueueAndWake(std::move(task));
  }

 private:
  struct Task {
    boost::function<void()> work;
    boost::optional<T> payload;
    bool runDuringShutdown = false;
    bool urgent = false;
  };
  using Queue = std::list<Task>;

  void enqueueAndWake(Task task) {
    boost::unique_lock<boost::mutex> lock(mMutex);
    checkWorker();
    enqueue(std::move(task));
    lock.unlock();
    mWorkAvailable.notify_all();
  }

  // Mutex held. False when the task was dropped (shutdown requested).
  bool enqueue(Task task) {
    if (mShutdownRequested) return false;
    if (task.payload) ++mPendingPayloads;
    if (!task.urgent) {
      mQueue.push_back(std::move(task));
      return true;
    }
    auto position = mQueue.begin();
    while (position != mQueue.end() && position->urgent) ++position;
    mQueue.insert(position, std::move(task));
    mUrgentQueued = true;
    return true;
  }

  // Mutex held: a failure of the worker surfaces on the caller's thread.
  void checkWorker() {
    if (!mWorkerFuture.valid()) return;
    if (mWorkerFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    try {
      mWorkerFuture.get();
    } catch (...) {
      mWorkerFailed = true;
      throw;
    }
  }

  // Mutex held.
  int32_t queuedBacklogMsec() const {
    if (mQueue.empty()) return 0;
    if (!mBacklogFunction) return 1;
    if (mQueuedBacklogMsec < 0) {
      util::logMessage(util::LOG_ERROR, "SimpleThreadingProcessor::backlogMsec() calculated a negative backlog " +
                                            std::to_string(mQueuedBacklogMsec) + "; returning 1");
      return 1;
    }
    return mQueuedBacklogMsec == 0 ? 1 : mQueuedBacklogMsec;
  }

  // Mutex held, after the payload's task was queued: the oldest payloads
  // go first, the last one never; work that carries no payload stays, in
  // its order, at the front.
  void applyBackPressure(const T& payload) {
    if (!mBacklogFunction) return;
    mQueuedBacklogMsec += mBacklogFunction(payload);
    const int32_t old = mQueuedBacklogMsec;
    if (!mOptions.skippingEnabled || mQueuedBacklogMsec <= mOptions.highThresholdMsec) return;
    Queue setAside;
    while (mQueuedBacklogMsec > mOptions.lowThresholdMsec) {
      while (!mQueue.empty() && !mQueue.front().payload) setAside.splice(setAside.end(), mQueue, mQueue.begin());
      if (mQueue.empty()) break;
      const int32_t cost = mBacklogFunction(*mQueue.front().payload);
      if (cost == mQueuedBacklogMsec) break;
      mQueue.pop_front();
      --mPendingPayloads;
      mQueuedBacklogMsec -= cost;
      this->getContext()->incrementSkippedAudioBacklogMsec(static_cast<uint64_t>(cost < 0 ? 0 : cost));
    }
    mQueue.splice(mQueue.begin(), setAside);
    mAudioSkipped = true;
    mReporter->addEvent(old - mQueuedBacklogMsec, "Audio backlog size reset from " + std::to_string(old) +
                                                      " msec to " + std::to_string(mQueuedBacklogMsec) + " msec");
  }

  // Mutex held.
  void noteShutdown(bool& seen) const {
    if (seen || !mShutdownRequested) return;
    util::logMessage(util::LOG_INFO, "Received shutdown notification on " + this->getName());
    seen = true;
  }

  void runTask(Task& task) {
    if (task.payload) mEmitter->started(*task.payload);
    task.work();
    if (task.payload) mEmitter->finished(*task.payload);
  }

  void payloadDone(const Task& task) {
    if (!task.payload) return;
    boost::unique_lock<boost::mutex> lock(mMutex);
    if (mPendingPayloads > 0) --mPendingPayloads;
  }

  void startThread() {
    util::AssignThreadLoggerByLabel(mLogLabel);
    {
      boost::unique_lock<boost::mutex> lock(mMutex);
      mWorkerThreadId = static_cast<int>(::syscall(SYS_gettid));
    }
    mStarted.notify_all();
    if (!mOptions.threadName.empty()) util::setCurrentThreadName(mOptions.threadName);
    if (mOptions.threadPriority == 0) return;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(mWorkerThreadId), mOptions.threadPriority) == 0) {
      util::logMessage(util::LOG_INFO, "Setting thread priority of " + this->getName() + " with pid " +
                                           std::to_string(mWorkerThreadId) + " to " +
                                           std::to_string(mOptions.threadPriority));
    } else {
      util::logMessage(util::LOG_INFO, "Failed to set thread priority to the " + this->getName());
    }
  }

  // One batch: false when the loop is to end (shutdown seen, queue empty).
  bool runBatch(bool& shutdownSeen) {
    Queue batch;
    {
      boost::unique_lock<boost::mutex> lock(mMutex);
      noteShutdown(shutdownSeen);
      mInFlightBacklogMsec = 0;
      while (mQueue.empty()) {
        mIdle.notify_all();
        if (shutdownSeen) return false;
        mWorkAvailable.wait(lock);
        noteShutdown(shutdownSeen);
      }
      mInFlightBacklogMsec = queuedBacklogMsec();
      batch.swap(mQueue);
      mQueuedBacklogMsec = 0;
      if (mOptions.skippingEnabled && mAudioSkipped) {
        Task sessionEnd;
        sessionEnd.work = [this] { this->publishSessionEnd(); };
        batch.push_front(std::move(sessionEnd));
        mAudioSkipped = false;
      }
    }
    const bool seenBefore = shutdownSeen;
    size_t performed = 0;
    size_t skipped = 0;
    while (!batch.empty()) {
      {
        boost::unique_lock<boost::mutex> lock(mMutex);
        if (mUrgentQueued) {
          mUrgentQueued = false;
          auto end = mQueue.begin();
          while (end != mQueue.end() && end->urgent) ++end;
          batch.splice(batch.begin(), mQueue, mQueue.begin(), end);
        }
        noteShutdown(shutdownSeen);
      }
      Task task = std::move(batch.front());
      batch.pop_front();
      if (shutdownSeen && !task.runDuringShutdown) {
        ++skipped;
        payloadDone(task);
        continue;
      }
      if (shutdownSeen) ++performed;
      struct PayloadDone {
        SimpleThreadingProcessor* self;
        const Task& task;
        ~PayloadDone() { self->payloadDone(task); }
      } done{this, task};
      runTask(task);
    }
    if (shutdownSeen && !seenBefore) {
      util::logMessageWithThreadId(util::LOG_INFO, "Performed " + std::to_string(performed) + " tasks and skipped " +
                                                       std::to_string(skipped) + " during shutdown of " +
                                                       this->getName());
    }
    // Back to the queue even after shutdown: the tear-down task may have
    // been queued after this batch was taken.
    return true;
  }

  void finishWorker() {
    bool tellObservers = false;
    {
      boost::unique_lock<boost::mutex> lock(mMutex);
      tellObservers = mShutdownRequested && !mQueue.empty();
      mShutdownRequested = true;
      mQueue.clear();
      mInFlightBacklogMsec = 0;
      mPendingPayloads = 0;
    }
    if (tellObservers) this->shutDownObservers();
    mIdle.notify_all();
  }

  void workerLoop() {
    util::SetLoggingContextForCurrentThread loggingContext(threading_detail::boostContext(this->getContext()));
    bool shutdownSeen = false;
    try {
      startThread();
      while (runBatch(shutdownSeen)) {
      }
      mIdle.notify_all();
    } catch (const boost::thread_interrupted&) {
      util::logMessage(util::LOG_INFO, "Interrupted " + this->getName() + " worker thread");
      finishWorker();
    } catch (...) {
      finishWorker();
      throw;
    }
  }

  void joinWorker() {
    util::ScopedTimeLogger whole("Waited %ld msec to join the " + this->getName() + " worker thread");
    const auto miniWait = std::chrono::milliseconds(mOptions.maxJoinWaitMsec / 10 > 0 ? mOptions.maxJoinWaitMsec / 10 : 1);
    const auto start = std::chrono::steady_clock::now();
    bool joined = false;
    while (!joined) {
      {
        util::ScopedTimeLogger mini("mini-wait of %ld msec to join the " + this->getName() + " worker thread");
        joined = mWorkerFuture.wait_for(miniWait) == std::future_status::ready;
      }
      if (joined) break;
      util::logMessage(util::LOG_INFO, "Backlog is " + std::to_string(getBacklogMsecUnchecked()));
      if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(mOptions.maxJoinWaitMsec)) break;
    }
    if (!joined) {
      util::logMessage(util::LOG_WARN, "SimpleThreadingProcessor::shutdownWorker() did not join the " +
                                           this->getName() + " worker thread; interrupting");
      mWorkerThread->interrupt();
      boost::this_thread::disable_interruption noInterruption;
      for (int64_t minutes = threading_detail::kLongWaitMinutes;
           mWorkerFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
           minutes += threading_detail::kLongWaitMinutes) {
        util::logMessage(util::LOG_WARN, "SimpleThreadingProcessor " + this->getName() + " has waited " +
                                             std::to_string(minutes) + " minutes for its worker thread to join.");
        mWorkerFuture.wait_for(std::chrono::minutes(threading_detail::kLongWaitMinutes));
      }
    }
    mWorkerThread->join();
  }

  int getBacklogMsecUnchecked() {
    boost::unique_lock<boost::mutex> lock(mMutex);
    return queuedBacklogMsec() + mInFlightBacklogMsec;
  }

  boost::shared_ptr<Emitter> mEmitter;
  std::shared_ptr<PeriodicZQMSMetricEmitter> mReporter;
  ThreadingStageOptions mOptions;
  std::string mLogLabel;
  std::unique_ptr<boost::thread> mWorkerThread;
  std::shared_future<void> mWorkerFuture;
  boost::mutex mMutex;
  boost::condition_variable mWorkAvailable;
  boost::condition_variable mIdle;
  boost::condition_variable mStarted;
  Queue mQueue;
  int32_t mInFlightBacklogMsec = 0;
  int32_t mQueuedBacklogMsec = 0;
  int mPendingPayloads = 0;
  bool mWorkerFailed = false;
  bool mShutdownRequested = false;
  bool mUrgentQueued = false;
  bool mAudioSkipped = false;
  int mWorkerThreadId = 0;
  BacklogFunction mBacklogFunction;
};

// The frame stage of the large-vocabulary pipelines and the multi-decoder.
using FrameThreadingProcessor = SimpleThreadingProcessor<boost::shared_ptr<FramePayload>, ThreadAndFrameHistoryEventEmitter>;

}  // namespace ravix
