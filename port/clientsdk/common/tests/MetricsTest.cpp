/*
 * Covers the metric builders, the recorder that passes finished events to its sinks on a thread of
 * its own, and the store of named time points and strings. The recorder owns its sinks, so a
 * RecordingSink writes what it gets into a Seen that the test keeps. Events arrive asynchronously:
 * a test either destroys the recorder first or polls until they are there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "clientsdk/Metrics.h"
#include "port/testing/eventually.h"

using namespace orlinClientSDK::qvxCommon::utils::metrics;
using orlinClientSDK::metrics::implementations::MetricRecorder;
using port::testing::eventually;

namespace {

// Shared by the sinks of one recorder and read by the test. It is held by reference, so it must be
// declared before the recorder and outlive it.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<std::thread::id> threads;
    std::atomic<int> busy{0};
    std::atomic<bool> overlapped{false};
};

class RecordingSink : public MetricSinkInterface {
public:
    RecordingSink(Seen& seen, std::string tag) : m_seen(seen), m_tag(std::move(tag)) {}
    void consumeMetric(std::shared_ptr<MetricEvent> event) override {
        // `busy` stays raised for the whole call. Since two sinks may share one Seen, this also
        // catches two different sinks running at the same time.
        if (m_seen.busy.fetch_add(1) != 0) m_seen.overlapped = true;
        {
            std::lock_guard<std::mutex> lock(m_seen.mutex);
            m_seen.names.push_back(m_tag + event->getActivityName());
            m_seen.threads.push_back(std::this_thread::get_id());
        }
        m_seen.busy.fetch_sub(1);
    }

private:
    Seen& m_seen;
    std::string m_tag;
};

TEST(SdkMetricEventTest, BuildersMakeTypedDataPointsInOrder) {
    DataPointDurationBuilder duration;
    duration.setName("Latency").startDurationTimer();
    // sleep_for waits at least this long, which makes 5 a firm lower bound for the measured
    // latency below.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    duration.stopDurationTimer();
    const auto event = MetricEventBuilder()
                           .setActivityName("SpeechSynthesizer-play")
                           .setPriority(MetricEvent::Priority::HIGH)
                           .addDataPoint(DataPointCounterBuilder().setName("Count").increment().increment(4).build())
                           .addDataPoints({DataPointStringBuilder().setName("Id").setValue("abc").build(),
                                           DataPoint(), duration.build(),
                                           DataPointDurationBuilder(std::chrono::milliseconds(42)).setName("Given").build()})
                           .build();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->getActivityName(), "SpeechSynthesizer-play");
    EXPECT_EQ(event->getPriority(), MetricEvent::Priority::HIGH);
    // Five points were handed in, but the default-constructed DataPoint() is left out, so four
    // remain in the order given.
    ASSERT_EQ(event->getDataPoints().size(), 4u);
    // increment() adds 1 and increment(4) adds 4; the total is kept as the text "5".
    EXPECT_EQ(event->getDataPoints()[0], DataPoint("Count", "5", DataType::COUNTER));
    EXPECT_EQ(event->getDataPoint("Id", DataType::STRING).value().getValue(), "abc");
    // A lookup must match both name and type: "Id" exists, but as a string.
    EXPECT_FALSE(event->getDataPoint("Id", DataType::COUNTER).hasValue());
    EXPECT_GE(std::stoi(event->getDataPoint("Latency", DataType::DURATION).value().getValue()), 5);
    EXPECT_EQ(event->getDataPoint("Given", DataType::DURATION).value().getValue(), "42");
    EXPECT_LE(event->getSteadyTimestamp(), std::chrono::steady_clock::now());
    // Without an activity name there is no event, and build() returns null.
    EXPECT_FALSE(MetricEventBuilder().build());
}

TEST(SdkMetricRecorderTest, EverySinkGetsEachEventOnceInOrderOnOneThread) {
    Seen seen;
    {
        auto recorder = std::make_shared<MetricRecorder>();
        EXPECT_TRUE(recorder->addSink(std::make_unique<RecordingSink>(seen, "a:")));
        EXPECT_TRUE(recorder->addSink(std::make_unique<RecordingSink>(seen, "b:")));
        EXPECT_FALSE(recorder->addSink(nullptr));
        // A null event is ignored, so it adds nothing to the count of 40 below.
        recorder->recordMetric(nullptr);
        for (int i = 0; i < 20; ++i) {
            recorder->recordMetric(MetricEventBuilder().setActivityName(std::to_string(i)).build());
        }
    }  // events recorded before destruction still arrive
    // Read without the mutex, which is fine because the recorder and its thread have ended. Twenty
    // events to two sinks make 40 entries.
    ASSERT_EQ(seen.names.size(), 40u);
    for (int i = 0; i < 20; ++i) {
        // An event reaches both sinks, in the order they were added, before the next one starts:
        // event 3 fills entries 6 and 7.
        EXPECT_EQ(seen.names[2 * i], "a:" + std::to_string(i));
        EXPECT_EQ(seen.names[2 * i + 1], "b:" + std::to_string(i));
    }
    for (const auto& id : seen.threads) EXPECT_EQ(id, seen.threads.front());
    // Sinks do not run on the thread that calls recordMetric().
    EXPECT_NE(seen.threads.front(), std::this_thread::get_id());
    EXPECT_FALSE(seen.overlapped);

    Seen single;
    auto recorder = MetricRecorder::createMetricRecorderInterface(std::make_unique<RecordingSink>(single, ""));
    ASSERT_TRUE(recorder);
    recorder->recordMetric(MetricEventBuilder().setActivityName("one").build());
    // This recorder is still alive and its thread may be writing, so the names are polled under
    // the mutex.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(single.mutex);
        return single.names == std::vector<std::string>{"one"};
    }));
    EXPECT_FALSE(MetricRecorder::createMetricRecorderInterface(nullptr));
}

TEST(SdkUplDataTest, UnsetNamesReadAsZeroAndEmpty) {
    UplData data;
    EXPECT_EQ(data.getTimepoint("start"), UplData::TimePoint());
    EXPECT_EQ(data.getString("dialog"), "");
    const auto now = std::chrono::steady_clock::now();
    data.addTimepoint("start", now);
    data.addString("dialog", "id-1");
    // Directive time points are kept by message id; an id that was not added reads as the default
    // time point.
    data.addDirectiveTimepoint("message-1", now);
    EXPECT_EQ(data.getTimepoint("start"), now);
    EXPECT_EQ(data.getString("dialog"), "id-1");
    EXPECT_EQ(data.getDirectiveTimepoint("message-1"), now);
    EXPECT_EQ(data.getDirectiveTimepoint("message-2"), UplData::TimePoint());
}

}  // namespace
