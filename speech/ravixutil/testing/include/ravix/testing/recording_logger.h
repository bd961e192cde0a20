// A log sink for tests: records every line the engine logs, with its level,
// from any thread.
#pragma once

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ravix/util/logging.h"

namespace ravix {
namespace test_support {

class RecordingLogger : public util::Logger {
 public:
  using Line = std::pair<int, std::string>;

  void logMessage(int level, const std::string& text) const override { record(level, text); }
  // Redacted lines are kept as "text|redacted" so tests see both halves.
  void logMessage(int level, const std::string& text, const std::string& redacted) override {
    record(level, text + "|" + redacted);
  }
  void clearLoggingContext() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++clears_;
  }

  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const auto& line : lines()) result.push_back(line.second);
    return result;
  }
  // Whether any line contains the fragment.
  bool has(const std::string& fragment) const {
    const auto all = texts();
    return std::any_of(all.begin(), all.end(),
                       [&fragment](const std::string& text) { return text.find(fragment) != std::string::npos; });
  }
  int clears() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clears_;
  }

 private:
  void record(int level, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(level, text);
  }

  mutable std::mutex mutex_;
  mutable std::vector<Line> lines_;
  int clears_ = 0;
};

// Installs a recording sink as the default (or labelled) sink while in scope.
class ScopedLogSink {
 public:
  explicit ScopedLogSink(std::string label = "")
      : sink(boost::make_shared<RecordingLogger>()), label_(std::move(label)) {
    util::registerLogger(sink, label_);
  }
  ~ScopedLogSink() { util::registerLogger(nullptr, label_); }
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

  const boost::shared_ptr<RecordingLogger> sink;

 private:
  std::string label_;
};

}  // namespace test_support
}  // namespace ravix
