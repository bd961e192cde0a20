// A recogniser callback that records what reaches the client.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ravix/util/recognition_context.h"

namespace ravix {
namespace testing {

// Each recorded call becomes one string that begins with its sort, kept in order of arrival, so a
// test can compare a whole exchange as a list. The kind argument of structuredResult is left out
// of its string.
class RecordingCallback : public EmptyRecognizerCallback {
 public:
  void log(int level, const std::string& text) override { record("log:" + std::to_string(level) + ":" + text); }
  void decodeEvent(int type, const boost::shared_ptr<Json>& json) override {
    record("event" + std::to_string(type) + ":" + json->toString());
  }
  void structuredResult(const std::string& id, const boost::shared_ptr<Json>& json, int32_t index,
                        int32_t kind) override {
    // Thrown before recording, so a failing result leaves no entry.
    if (throwOnResult) throw std::runtime_error("client failed");
    record("result:" + id + ":" + std::to_string(index) + ":" + json->toString());
  }
  void metrics(const boost::shared_ptr<Json>& json) override { record("metrics:" + json->toString()); }
  // Answers from the name alone and is not recorded.
  std::string splitbenchValue(const std::string& name) override { return "T1:" + name; }

  // Returns a copy made under the lock, so it stays stable while other threads go on recording.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Read without the mutex, so set it before other threads can deliver results.
  bool throwOnResult = false;

 private:
  void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace testing
}  // namespace ravix
