/*
 * Runs a compile under a time limit and renders its metrics as JSON.
 */
#include "srgs/compile_runner.h"

#include <boost/thread/future.hpp>
#include <boost/thread/thread.hpp>
#include <exception>

#include "ravix/util/json.h"

namespace srgs {

void runWithTimeout(int32_t timeoutMs, const std::function<void()>& body) {
  // A negative limit means none: the body runs on the calling thread and its exceptions pass
  // straight through.
  if (timeoutMs < 0) return body();
  // The worker's error travels as a standard exception pointer, which keeps
  // its type whatever way it was thrown.
  std::exception_ptr failure;
  boost::packaged_task<void> task([&body, &failure] {
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  boost::unique_future<void> done = task.get_future();
  boost::thread worker(boost::move(task));
  // Interruption is cooperative: the worker stops at its next Boost interruption point, and the
  // join waits for that however long it takes. A body that finishes first still counts as a
  // success.
  if (done.wait_for(boost::chrono::milliseconds(timeoutMs)) == boost::future_status::timeout) worker.interrupt();
  worker.join();
  done.get();
  if (failure) std::rethrow_exception(failure);
}

std::string metricsJson(const std::vector<CompileMetric>& metrics) {
  ravix::Json document;
  document.setObject({});
  ravix::Json::writeObjectType(document, "smc_metrics", 1);
  const auto compile = document.addObject("compile_metrics");
  for (const auto& metric : metrics) compile->addInt(metric.name, static_cast<int32_t>(metric.value));
  return document.toString();
}

}  // namespace srgs
