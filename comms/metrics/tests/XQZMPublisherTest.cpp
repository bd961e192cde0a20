#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include "port/testing/temp_root.h"
#include "statpush/Publishers.h"

namespace {

using qzmp::MetricInterface;

class StatPlatformPublisher : public port::testing::PortRootTest {
protected:
    // The data points of each recorded event, by type, and its flags.
    struct Event {
        int strings = 0;
        int counters = 0;
        int timers = 0;
        int flags = 0;
        std::vector<int64_t> timerValues;
    };
    std::vector<Event> publish(int metadata, int counters, int timers, MetricInterface::Priority priority,
                               double timerValue = 7) {
        auto metric = MetricInterface::createMetric("comms", "call", {MetricInterface::PLATFORM}, priority, "");
        for (int i = 0; i < metadata; ++i) {
            metric->addMetadata("m" + std::to_string(i), "v");
        }
        for (int i = 0; i < counters; ++i) {
            metric->addCounter("c" + std::to_string(i), i);
        }
        for (int i = 0; i < timers; ++i) {
            metric->addTimer("t" + std::to_string(i), timerValue);
        }
        qzmp::XQZMPublisherUJOImpl publisher;
        publisher.init();
        publisher.recordMetric(metric);
        std::vector<Event> events;
        for (const auto &record : port::metrics::readRecords(port::metrics::qmetFile())) {
            Event event;
            EXPECT_STREQ((*record)["program"].GetString(), "comms");
            EXPECT_STREQ((*record)["source"].GetString(), "call");
            event.flags = (*record)["flags"].GetInt();
            for (const auto &point : (*record)["datapoints"].GetArray()) {
                std::string type = point["type"].GetString();
                event.strings += type == "string";
                event.counters += type == "counter";
                if (type == "timer") {
                    ++event.timers;
                    event.timerValues.push_back(point["value"].GetInt64());
                }
            }
            events.push_back(event);
        }
        return events;
    }
};

TEST_F(StatPlatformPublisher, SplitsEventsAtSixteenDataPoints) {
    struct Case {
        int metadata, counters, timers;
        std::vector<std::pair<int, int>> events;  // (strings, counters + timers)
    };
    Case cases[] = {
        {3, 20, 0, {{3, 13}, {3, 7}}},
        {14, 5, 0, {{14, 2}, {14, 2}, {14, 1}}},
        {4, 6, 6, {{4, 12}, {4, 0}}},
        {16, 3, 0, {{16, 3}}},
        {20, 2, 1, {{20, 3}}},
        {0, 0, 0, {{0, 0}}},
    };
    for (const Case &c : cases) {
        std::remove(port::metrics::qmetFile().c_str());
        auto events = publish(c.metadata, c.counters, c.timers, MetricInterface::NORMAL);
        ASSERT_EQ(events.size(), c.events.size()) << c.metadata << "/" << c.counters << "/" << c.timers;
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].strings, c.events[i].first) << c.metadata << "/" << c.counters << " event " << i;
            EXPECT_EQ(events[i].counters + events[i].timers, c.events[i].second)
                << c.metadata << "/" << c.counters << " event " << i;
            EXPECT_EQ(events[i].flags, 0);
        }
    }
}

TEST_F(StatPlatformPublisher, PriorityFlagsAndTruncatedTimers) {
    auto events = publish(1, 0, 1, MetricInterface::HIGH, 12.9);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].flags, 64);
    EXPECT_EQ(events[0].timerValues, std::vector<int64_t>{12});
}

}  // namespace
