/*
 * Runs queued tasks one at a time on a single worker thread. enqueue() stores a task under a new
 * id and notifies the worker, withdraw() takes back one that has not started, and workerLoop()
 * removes the front entry and runs it outside the lock. mutex_ guards the queue and the id
 * counter. shutdown() and the destructor both go through stopWorker(), which sets a flag,
 * interrupts the thread and waits for it up to a deadline. Neither may be called on the worker
 * thread itself.
 */
#include "ravix/util/task_gofer.h"

#include <boost/make_shared.hpp>
#include <limits>

#include "ravix/util/logging.h"
#include "ravix/util/scoped_time_logger.h"

namespace ravix {
namespace {

using TaskStart = Start<SimpleThreadMetricsEvent<NOT_TABULATED>>;
using TaskEnd = End<SimpleThreadMetricsEvent<NOT_TABULATED>>;

// A count of 1 gives "1 millisecond", while 0 and 1500 take the plural.
std::string durationText(long long count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 || count == -1 ? singular : plural);
}

// Hands the task-end event to the sink when the task is over, also when it threw.
class TaskEndGuard {
 public:
  TaskEndGuard(boost::shared_ptr<MetricsSink> sink, uint64_t id, const std::string& name)
      : sink_(std::move(sink)), id_(id), name_(name) {}
  // This also runs while the stack unwinds after a task threw. An exception from the sink must not
  // get out, because leaving a destructor that way ends the process.
  ~TaskEndGuard() {
    try {
      sink_->add(boost::make_shared<TaskEnd>(id_, name_));
    } catch (...) {
    }
  }

 private:
  boost::shared_ptr<MetricsSink> sink_;
  uint64_t id_;
  std::string name_;
};

}  // namespace

TaskGofer::TaskWrapper::~TaskWrapper() = default;

// The worker starts inside the initializer list, so the name, mutex, queue and flag it uses must
// be declared before mThread in the class.
TaskGofer::TaskGofer(std::string name, std::chrono::milliseconds shutdownWait, std::chrono::milliseconds joinWait)
    : name_(std::move(name)), shutdownWait_(shutdownWait), joinWait_(joinWait), mThread([this] { workerLoop(); }) {}

TaskGofer::~TaskGofer() {
  if (mThread.get_id() == boost::this_thread::get_id()) {
    // A thread cannot join itself; the worker destroying its own gofer is a bug.
    util::logMessage(util::LOG_FATAL, "assertion \"mThread.get_id() != boost::this_thread::get_id()\" failed");
    std::terminate();
  }
  if (stopWorker(std::chrono::system_clock::now() + shutdownWait_)) return;
  util::logMessage(util::LOG_INFO, "TaskGofer " + name_ + " could not be shutdown after waiting for " +
                                       durationText(shutdownWait_.count(), "millisecond", "milliseconds"));
  // The shutdown wait is cut to whole seconds in this message: 1500 ms appears as 1.
  util::logMessage(util::LOG_WARN, "TaskGofer " + name_ + " failed to shutdown in the allowed time of " +
                                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(shutdownWait_).count()) +
                                       " seconds OR to join in the allowed time of " +
                                       std::to_string(joinWait_.count()) + " msec");
  // The worker still runs a task that ignores interruption: leave it, but
  // it must not outlive the object it works on, so wait for it after all.
  mThread.join();
}

// Throws on the worker thread, where the destructor terminates instead. After a timeout it only
// logs; the thread stays joinable, so a later call or the destructor can try again.
void TaskGofer::shutdown(std::chrono::system_clock::time_point deadline) {
  if (mThread.get_id() == boost::this_thread::get_id())
    RAVIX_THROW_AT("assertion \"mThread.get_id() != boost::this_thread::get_id()\" failed");
  if (stopWorker(deadline)) return;
  util::logMessage(util::LOG_INFO, "TaskGofer " + name_ + " could not be shutdown after waiting until " +
                                       std::to_string(deadline.time_since_epoch().count()) + " since Jan 1, 1970");
}

bool TaskGofer::stopWorker(std::chrono::system_clock::time_point deadline) {
  mShutdownAttempted = true;
  // A thread that is not joinable was joined by an earlier call, so a repeated shutdown goes
  // straight to clearing the queue.
  if (mThread.joinable()) {
    mThread.interrupt();
    const auto wait = deadline - std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    // A deadline that passed 3 ms ago gives -3 and is raised to 0, which still notices a worker
    // that has ended. On a timeout the queue is left alone, as the worker may still be using it.
    if (!mThread.try_join_for(boost::chrono::milliseconds(ms > 0 ? ms : 0))) return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
  return true;
}

uint64_t TaskGofer::enqueue(std::unique_ptr<TaskWrapper> wrapper) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The largest value is not handed out, because the counter goes back to 0 on reaching it.
    // Otherwise ids rise by one, which gives first-in, first-out order as long as the queue is
    // sorted by id.
    if (nextTaskId_ == std::numeric_limits<uint64_t>::max()) nextTaskId_ = 0;
    id = nextTaskId_++;
    queue_[id] = std::move(wrapper);
  }
  wakeup_.notify_one();
  return id;
}

bool TaskGofer::withdraw(uint64_t id) {
  // Has to be declared before the lock, because locals are destroyed in reverse order.
  std::unique_ptr<TaskWrapper> withdrawn;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = queue_.find(id);
  if (it == queue_.end()) return false;
  // Destroyed after the lock is released: its promise breaks outside it.
  withdrawn = std::move(it->second);
  queue_.erase(it);
  return true;
}

void TaskGofer::workerLoop() {
  try {
    while (!mShutdownAttempted) {
      uint64_t id = 0;
      // Belongs to one pass of the loop, so a finished task is destroyed before the worker waits
      // for the next.
      std::unique_ptr<TaskWrapper> wrappedTask;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        while (queue_.empty()) wakeup_.wait(lock);
        id = queue_.begin()->first;
        wrappedTask = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
      }
      RAVIX_ASSERT(wrappedTask);
      util::ScopedTimeLogger timer(wrappedTask->logPrefix + "TaskGofer " + name_ + " finished task ID " +
                                   std::to_string(id) + " in %ld msec");
      // Set only after the sink took the start event, so an end event is not sent without its
      // start. Being declared after the timer, it is also destroyed before it.
      std::unique_ptr<TaskEndGuard> guard;
      if (wrappedTask->metricsSink) {
        wrappedTask->metricsSink->add(boost::make_shared<TaskStart>(id, name_));
        guard = std::make_unique<TaskEndGuard>(wrappedTask->metricsSink, id, name_);
      }
      wrappedTask->run();
      // An interrupt requested during a task that has no interruption point of its own takes
      // effect here, before the next task is taken from the queue.
      boost::this_thread::interruption_point();
    }
  } catch (const boost::thread_interrupted&) {
    // Shutdown: the loop ends here.
  }
}

}  // namespace ravix
