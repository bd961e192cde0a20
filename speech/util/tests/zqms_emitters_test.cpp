#include "ravix/util/zqms_emitters.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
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
  emitter.addMetadata({{"decoderID", "other"}, {"model", "m1"}});
  setRuntimeErrorCode(emitter, 3);
  setRuntimeErrorCode(emitter, 7);
  reportRuntimeError(emitter);
  EXPECT_EQ(recorder->snapshot(),
            (std::vector<std::string>{"RavixRuntimeError/RavixUnexpectedSituation=7 decoderID:dec-9 errorCode:7 model:m1"}));
  try {
    reportRuntimeError(emitter);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid metadata key to get: errorCode");
  }
  emitter.emit("src", "a b c", "1");
  EXPECT_EQ(recorder->snapshot().back(), "src/a_b_c=1");
}

TEST(PeriodicZQMSMetricEmitterTest, SumsEventsOfOnePeriod) {
  auto recorder = boost::make_shared<MetricRecorder>();
  auto context = makeRecognitionContext("dec", recorder);
  {
    PeriodicZQMSMetricEmitter emitter(context, "Heartbeat", "Frames", 30, false);
    emitter.addEvent(2, "");
    emitter.addEvent(5, "");
    ASSERT_TRUE(port::testing::eventually([&] { return recorder->snapshot().size() == 1; }));
    EXPECT_EQ(recorder->snapshot()[0], "Heartbeat/Frames=7 NumberOfEvents:2");
    emitter.addEvent(4, "");
    ASSERT_TRUE(port::testing::eventually([&] { return recorder->snapshot().size() == 2; }));
    EXPECT_EQ(recorder->snapshot()[1], "Heartbeat/Frames=4 NumberOfEvents:1");
  }
  {
    PeriodicZQMSMetricEmitter emitter(context, "Heartbeat", "Frames", 60000, false);
    emitter.addEvent(1, "");
  }
  EXPECT_EQ(recorder->snapshot().size(), 2u);
}

}  // namespace
}  // namespace ravix
