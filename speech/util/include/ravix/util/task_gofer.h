// Runs the slow work of a recognition on one background thread of its own,
// in submission order. Each task is timed, logged and reported to the
// recognition's metrics sink as a start and an end event.
#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "ravix/metrics/metrics_event.h"
#include "ravix/util/located_error.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API TaskGofer {
 public:
  class RAVIX_API TaskWrapper {
   public:
    TaskWrapper(boost::shared_ptr<MetricsSink> sink, std::string logPrefix)
        : metricsSink(std::move(sink)), logPrefix(std::move(logPrefix)) {}
    virtual void run() = 0;
    virtual ~TaskWrapper();
    boost::shared_ptr<MetricsSink> metricsSink;
    std::string logPrefix;
  };

  template <typename R>
  class ConcreteTaskWrapper : public TaskWrapper {
   public:
    template <typename F>
    ConcreteTaskWrapper(boost::shared_ptr<MetricsSink> sink, std::string prefix, F&& task)
        : TaskWrapper(std::move(sink), std::move(prefix)), task_(std::forward<F>(task)) {}
    void run() override {
      try {
        fulfil();
      } catch (...) {
        promise_.set_exception(std::current_exception());
      }
    }
    std::future<R> future() { return promise_.get_future(); }

   private:
    template <typename T = R>
    typename std::enable_if<std::is_void<T>::value>::type fulfil() {
      task_();
      promise_.set_value();
    }
    template <typename T = R>
    typename std::enable_if<!std::is_void<T>::value>::type fulfil() {
      promise_.set_value(task_());
    }
    std::function<R()> task_;
    std::promise<R> promise_;
  };

  TaskGofer(std::string name, std::chrono::milliseconds shutdownWait, std::chrono::milliseconds joinWait);
  ~TaskGofer();
  TaskGofer(const TaskGofer&) = delete;
  TaskGofer& operator=(const TaskGofer&) = delete;

  template <typename F>
  auto submit(const boost::shared_ptr<MetricsSink>& sink, const std::string& recognitionId, F&& task)
      -> std::future<decltype(task())> {
    using R = decltype(task());
    if (mShutdownAttempted) RAVIX_THROW_AT("assertion \"!mShutdownAttempted\" failed");
    const std::string prefix = recognitionId.empty() ? "" : "recognition_id=" + recognitionId + ": ";
    auto wrapper = std::make_unique<ConcreteTaskWrapper<R>>(sink, prefix, std::forward<F>(task));
    auto future = wrapper->future();
    enqueue(std::move(wrapper));
    return future;
  }

  // A task whose log prefix is the given description, without metrics
  // events, and the id it can be withdrawn by.
  template <typename F>
  auto add(const std::string& description, F&& task) -> std::pair<uint64_t, std::future<decltype(task())>> {
    using R = decltype(task());
    if (mShutdownAttempted) RAVIX_THROW_AT("assertion \"!mShutdownAttempted\" failed");
    auto wrapper = std::make_unique<ConcreteTaskWrapper<R>>(nullptr, description, std::forward<F>(task));
    auto future = wrapper->future();
    const uint64_t id = enqueue(std::move(wrapper));
    return {id, std::move(future)};
  }
  // Removes a task that is still queued without running it (its future
  // then reports a broken promise): true. False when it already ran or is
  // running, and the caller waits on its future instead.
  bool withdraw(uint64_t id);

  // Stops the worker, waiting until the deadline; pending tasks are dropped.
  void shutdown(std::chrono::system_clock::time_point deadline);
  const std::string& name() const { return name_; }

 private:
  uint64_t enqueue(std::unique_ptr<TaskWrapper> wrapper);
  void workerLoop();
  bool stopWorker(std::chrono::system_clock::time_point deadline);

  std::string name_;
  std::map<uint64_t, std::unique_ptr<TaskWrapper>> queue_;
  uint64_t nextTaskId_ = 0;
  std::mutex mutex_;
  boost::condition_variable_any wakeup_;
  std::atomic<bool> mShutdownAttempted{false};
  std::chrono::milliseconds shutdownWait_;
  std::chrono::milliseconds joinWait_;
  boost::thread mThread;
};

}  // namespace ravix
