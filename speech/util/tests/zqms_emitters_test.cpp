/*
 * Checks the text, name and metadata with which metrics reach the recognizer callback. A recorder
 * goes in through a recognition context and turns each callback into one line for the tests to
 * compare. The periodic tests end periods by hand or let a very short one run out. That metric
 * comes from the emitter's own thread, so they poll the recorder until the expected number of
 * lines is there.
 */
#include "ravix/util/zqms_emitters.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <mutex>

#include "port/testing/eventually.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

class MetricRecorder : public EmptyRecognizerCallback {
 public:
  void zqmsMetric(const char* source, const char* name, const char* value, const ZqmsMetadataPair* metadata,
                  int count) override {
    std::string line = std::string(source) + "/" + name + "=" + value;
    for (int i = 0; i < count; ++i) line += std::string(" ") + metadata[i].key + ":" + metadata[i].value;
    // The periodic emitter calls in from its own thread while the test polls snapshot(), so both
    // sides take the lock.
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(ContextZqmsMetricEmitterTest, ReportsUnexpectedSituations) {
  auto recorder = boost::make_shared<MetricRecorder>();
  ContextZqmsMetricEmitter emitter(makeRecognitionContext("dec-9", recorder));
  // The emitter keeps its own decoderID, so "other" must not show up in the line expected below.
  emitter.addMetadata({{"decoderID", "other"}, {"model", "m1"}});
  setRuntimeErrorCode(emitter, 3);
  setRuntimeErrorCode(emitter, 7);
  reportRuntimeError(emitter);
  // Code 7 has replaced code 3, and it is both the value and a metadata entry. The pairs come out
  // in key order because the metadata is a sorted map.
  EXPECT_EQ(recorder->snapshot(),
            (std::vector<std::string>{"RavixRuntimeError/RavixUnexpectedSituation=7 decoderID:dec-9 errorCode:7 model:m1"}));
  try {
    reportRuntimeError(emitter);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid metadata key to get: errorCode");
  }
  // The report cleared the metadata, decoderID included, so this line has no pairs. The spaces in
  // the name become underscores.
  emitter.emit("src", "a b c", "1");
  EXPECT_EQ(recorder->snapshot().back(), "src/a_b_c=1");
}

// Periods the test ends by hand: each release lets one waiting period end.
class ManualPeriods {
 public:
  PeriodicZQMSMetricEmitter::PeriodWait waiter() {
    return [this](uint32_t) {
      boost::unique_lock<boost::mutex> lock(mutex_);
      while (released_ == 0) changed_.wait(lock);  // an interruption point
      // Releases are counted, so one given before the emitter's thread starts to wait is not lost.
      --released_;
    };
  }
  void endOne() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    ++released_;
    changed_.notify_all();
  }

 private:
  boost::mutex mutex_;
  boost::condition_variable changed_;
  int released_ = 0;
};

// The events of one period are summed into one metric when it ends; the
// next event starts the next period; an emitter going away mid-period
// emits nothing.
TEST(PeriodicZQMSMetricEmitterTest, SumsEventsOfOnePeriod) {
  auto recorder = boost::make_shared<MetricRecorder>();
  auto context = makeRecognitionContext("dec", recorder);
  // Declared outside the emitters' scopes because the waiter points back to this object and must
  // not outlive it.
  ManualPeriods periods;
  {
    PeriodicZQMSMetricEmitter emitter(context, "Heartbeat", "Frames", 30, false, periods.waiter());
    emitter.addEvent(2, "");
    emitter.addEvent(5, "");
    periods.endOne();
    ASSERT_TRUE(port::testing::eventually([&] { return recorder->snapshot().size() == 1; }));
    EXPECT_EQ(recorder->snapshot()[0], "Heartbeat/Frames=7 NumberOfEvents:2");
    // The line is recorded while the emitter still holds its mutex, so this call waits until the
    // old totals are zeroed and 4 opens a new period.
    emitter.addEvent(4, "");
    periods.endOne();
    ASSERT_TRUE(port::testing::eventually([&] { return recorder->snapshot().size() == 2; }));
    EXPECT_EQ(recorder->snapshot()[1], "Heartbeat/Frames=4 NumberOfEvents:1");
  }
  {
    PeriodicZQMSMetricEmitter emitter(context, "Heartbeat", "Frames", 30, false, periods.waiter());
    emitter.addEvent(1, "");
  }
  EXPECT_EQ(recorder->snapshot().size(), 2u);
}

// Without a waiter of its own the emitter sleeps for its period.
TEST(PeriodicZQMSMetricEmitterTest, SleepsForThePeriodByDefault) {
  auto recorder = boost::make_shared<MetricRecorder>();
  PeriodicZQMSMetricEmitter emitter(makeRecognitionContext("dec", recorder), "Heartbeat", "Frames", 1, false);
  emitter.addEvent(3, "");
  ASSERT_TRUE(port::testing::eventually([&] { return recorder->snapshot().size() == 1; }));
  EXPECT_EQ(recorder->snapshot()[0], "Heartbeat/Frames=3 NumberOfEvents:1");
}

}  // namespace
}  // namespace ravix
