/*
 * Checks the tracer from marks to metrics, using a manager that stores what it receives. The
 * fixture builds a new factory for each test and deletes it afterwards, because the factory is a
 * singleton that would otherwise keep a pointer to the previous test's manager. Most cases feed
 * fixed times through markHistoric, so durations, log lines and timer values can be compared
 * exactly. The last two tests need no tracer: one checks the rounding of clock times, the other
 * that the catalog's names, numbers and intervals agree.
 */
#include "spantrace/SpanTrace.h"

#include <gtest/gtest.h>

#include <mutex>

#include "port/testing/log_capture.h"

namespace {

using spanTrace::SpanTrace;
using spanTrace::SpanTraceFactory;

// A manager that keeps what it is given.
class RecordingManager : public qzmp::MetricsManagerInterface {
public:
    // Records how many configurations came with each call, so a test can see both that the tracer
    // initialised the manager and how often.
    void init(const std::vector<const qzmp::PublisherConfiguration *> &configs,
              qzmp::CustomStatPushAdapterInterface *) override {
        inits.push_back(configs.size());
        initialized = true;
    }
    void shutdown() override {}
    void recordMetric(qzmp::MetricPtr metric) override { metrics.push_back(metric); }
    bool isInitialized() override { return initialized; }
    // Starts false, so the first metric has to trigger init in the tracer.
    bool initialized = false;
    std::vector<size_t> inits;
    std::vector<qzmp::MetricPtr> metrics;
};

// Declares the configuration and the manager as members, so they live until after TearDown has
// deleted the factory that points to them.
class Tracer : public ::testing::Test {
protected:
    void SetUp() override {
        commsPackage::Logger::setLogger(commsPackage::LoggerProvider::getLogger());
        // Passing a manager makes the tracers send their metrics to it; the factory itself does
        // not initialise it.
        factory_ = SpanTraceFactory::getSpanTraceFactory({&veinal_}, &manager_);
    }
    void TearDown() override {
        // Tracers are locals of the test body and are gone by now, as the factory requires. The
        // logger is removed afterwards because the factory's destructor still logs.
        delete factory_;
        commsPackage::Logger::setLogger(nullptr);
    }
    // Gives every tracer one pivot, so a metric has one metadata entry without a role and two with
    // one.
    commsPackage::SharedPtr<SpanTrace> trace(spanTrace::Role role = spanTrace::CALLER) {
        return factory_->createSpanTrace("call-1", "COMMS-QCV", "CallingSpanTrace", "", role,
                                         {{"CallProvider", "ORLIN_CALLING"}});
    }
    qzmp::VeinalConfiguration veinal_{1, 1000000, 20000};
    RecordingManager manager_;
    SpanTraceFactory *factory_ = nullptr;
};

// The clocks are given different deltas, 912 - 100 = 812 and 860 - 50 = 810, so a mix-up of the
// two would show.
TEST_F(Tracer, PairsStartAndEndIntoALoggedIntervalAndATimerMetric) {
    port::testing::LogCapture capture;
    auto tracer = trace();
    tracer->markHistoric(spanTrace::CALLER_INVITE_SENT, 100, 50);
    tracer->markHistoric(spanTrace::CALLER_200OK_DROPIN_RECEIVED, 912, 860);
    // The kept duration is the wall-clock one, while the timer checked below carries the monotonic
    // 810.
    EXPECT_EQ(tracer->getIntervalDuration("CallerInviteSentTo200OKDropIn"), 812);
    // An unknown name gives 0 rather than an error.
    EXPECT_EQ(tracer->getIntervalDuration("Never"), 0);
    EXPECT_TRUE(capture.contains("SpanTrace: EVENT[CALLER_200OK_DROPIN_RECEIVED Real:912 Mono:860]"));
    EXPECT_TRUE(capture.contains("SpanTrace: INTERVAL[CallerInviteSentTo200OKDropIn Real:812 Mono:810] "
                                 "BEGIN[CALLER_INVITE_SENT Real:100 Mono:50] "
                                 "END[CALLER_200OK_DROPIN_RECEIVED Real:912 Mono:860] call-1"))
        << capture.dump();

    ASSERT_EQ(manager_.metrics.size(), 1u);
    // One init call with one configuration: the tracer initialised the manager itself when it sent
    // its first metric.
    EXPECT_EQ(manager_.inits, std::vector<size_t>{1});
    auto metric = manager_.metrics[0];
    EXPECT_EQ(metric->getProgramName(), "COMMS-QCV");
    EXPECT_EQ(metric->getDestinations(), std::vector<qzmp::MetricInterface::Destination>{qzmp::MetricInterface::VEINAL});
    ASSERT_EQ(metric->getTimers().size(), 1u);
    EXPECT_EQ(metric->getTimers()[0].name, "CallerInviteSentTo200OKDropIn");
    EXPECT_EQ(metric->getTimers()[0].value, 810.0);
    auto metadata = metric->getMetadata();
    ASSERT_EQ(metadata.size(), 2u);
    // The role is added before the pivots, so the order of the entries is fixed.
    EXPECT_EQ(metadata[0].name + "=" + metadata[0].value, "Role=CALLER");
    EXPECT_EQ(metadata[1].name + "=" + metadata[1].value, "CallProvider=ORLIN_CALLING");
}

// Uses role NONE, so the same run also shows that the role entry is left out.
TEST_F(Tracer, LatestStartWinsEndsWithoutStartAreIgnoredFirstDurationStays) {
    auto tracer = trace(spanTrace::NONE);
    tracer->markHistoric(spanTrace::CALLER_200OK_DROPIN_RECEIVED, 10, 10);  // no start yet
    tracer->markHistoric(spanTrace::CALLER_INVITE_SENT, 100, 100);
    // Replaces the start at 100, so the end at 350 gives 50 instead of 250.
    tracer->markHistoric(spanTrace::CALLER_INVITE_SENT, 300, 300);
    tracer->markHistoric(spanTrace::CALLER_200OK_DROPIN_RECEIVED, 350, 350);
    EXPECT_EQ(tracer->getIntervalDuration("CallerInviteSentTo200OKDropIn"), 50);
    tracer->markHistoric(spanTrace::CALLER_INVITE_SENT, 400, 400);
    tracer->markHistoric(spanTrace::CALLER_200OK_DROPIN_RECEIVED, 900, 900);
    // The second round takes 900 - 400 = 500 ms, yet the stored duration is still that of the
    // first.
    EXPECT_EQ(tracer->getIntervalDuration("CallerInviteSentTo200OKDropIn"), 50);
    ASSERT_EQ(manager_.metrics.size(), 2u);  // both completions recorded
    // Metrics are sent for every completion, unlike the stored duration, so the second one carries
    // 500.
    EXPECT_EQ(manager_.metrics[1]->getTimers()[0].value, 500.0);
    ASSERT_EQ(manager_.metrics[0]->getMetadata().size(), 1u);  // no Role with role none
    EXPECT_EQ(manager_.metrics[0]->getMetadata()[0].name, "CallProvider");
}

// CALLER_INVITE_SENT closes the two intervals that began with the directive and opens
// CallLatency_D_J, which the ringing event closes 300 ms later. That same event also closes an
// interval open since the directive, 400 ms long.
TEST_F(Tracer, OneEventEndsOneIntervalAndStartsOthers) {
    auto tracer = trace(spanTrace::CALLEE);
    tracer->markHistoric(spanTrace::CALLER_INVITE_DIRECTIVE, 1000, 1000);
    tracer->markHistoric(spanTrace::CALLER_INVITE_SENT, 1100, 1100);
    tracer->markHistoric(spanTrace::CALLER_180RINGING_RECEIVED, 1400, 1400);
    EXPECT_EQ(tracer->getIntervalDuration("CallerSendCallLeg"), 100);
    EXPECT_EQ(tracer->getIntervalDuration("Caller_beginCall_to_inviteSent_msecs"), 100);
    EXPECT_EQ(tracer->getIntervalDuration("CallLatency_D_J"), 300);
    EXPECT_EQ(tracer->getIntervalDuration("Caller_beginCall_to_outboundRinging_msecs"), 400);
    // Metrics in interval-name order within one mark.
    ASSERT_EQ(manager_.metrics.size(), 4u);
    // Both came from one mark. "CallerSendCallLeg" sorts first because 'S' has a lower character
    // code than '_'.
    EXPECT_EQ(manager_.metrics[0]->getTimers()[0].name, "CallerSendCallLeg");
    EXPECT_EQ(manager_.metrics[1]->getTimers()[0].name, "Caller_beginCall_to_inviteSent_msecs");
    EXPECT_EQ(manager_.metrics[0]->getMetadata()[0].value, "CALLEE");
}

// The wall clock advances by 200 while the monotonic clock goes from 5000 back to 4000, so the two
// deltas disagree in sign.
TEST_F(Tracer, BadDeltaKeepsTheWallDurationAndSendsNothing) {
    port::testing::LogCapture capture;
    auto tracer = trace();
    tracer->markHistoric(spanTrace::CALL_STOP_DIRECTIVE, 1000, 5000);
    tracer->markHistoric(34, 1200, 4000);  // CALL_MEDIASTOP
    EXPECT_TRUE(capture.contains("SpanTrace: Bad delta"));
    // Kept because the duration is stored before the monotonic delta is checked.
    EXPECT_EQ(tracer->getIntervalDuration("Call_endCall_to_audioStop_msecs"), 200);
    EXPECT_TRUE(manager_.metrics.empty());
    // A zero start clock is skipped silently.
    tracer->markHistoric(spanTrace::CALL_STOP_DIRECTIVE, 0, 10);
    // Event 31 opened the interval to 32 in the first mark as well, and the zero mark has replaced
    // that start. The span is therefore closed but skipped, and no duration is stored.
    tracer->markHistoric(32, 100, 100);
    EXPECT_EQ(tracer->getIntervalDuration("Call_endCall_to_disconnect_msecs"), 0);
}

// Real time passes here, so the timer is checked against a range instead of a fixed value.
TEST_F(Tracer, LiveMarksUseBothClocks) {
    auto tracer = trace();
    tracer->mark(spanTrace::CALL_INFOS_DIRECTIVE_RECEIVED);
    tracer->mark(54);  // CALL_INFO_SENT
    // CALL_INFO_SENT also ends an interval that starts with the DTMF directive, but that one was
    // not opened, so a single metric is sent.
    ASSERT_EQ(manager_.metrics.size(), 1u);
    EXPECT_GE(manager_.metrics[0]->getTimers()[0].value, 0.0);
    EXPECT_LT(manager_.metrics[0]->getTimers()[0].value, 1000.0);
    // A number outside the catalog is still formatted, with a placeholder name.
    EXPECT_EQ(tracer->formatEvent("EVENT", 999, {1, 2}), "EVENT[UNKNOWN_EVENT Real:1 Mono:2]");
}

TEST(TracerClock, MillisecondsRoundAndCarry) {
    struct Case {
        time_t seconds;
        long nanos;
        int64_t millis;
    };
    // Covers a carry into the next second, rounding down, an exact half rounding up, an ordinary
    // value and zero.
    Case cases[] = {{5, 999700000, 6000}, {5, 400000, 5000}, {5, 500000, 5001}, {5, 123456789, 5123}, {0, 0, 0}};
    for (const Case &c : cases) {
        timespec time{c.seconds, c.nanos};
        EXPECT_EQ(SpanTrace::getTimeInMillis(time), c.millis) << c.seconds << "." << c.nanos;
    }
}

// Pins sizes, ends and chosen positions of the tables, so an inserted or moved row fails here
// before it mislabels events.
TEST(TracerCatalog, EventsAndIntervals) {
    auto *events = spanTrace::CCSEventsCatalog::getEventsCatalog();
    ASSERT_EQ(events->getEvents().size(), 65u);
    EXPECT_EQ(events->getEvents().front(), 0);
    EXPECT_EQ(events->getEvents().back(), 64);
    // The name vector is indexed by event number, and many intervals end at 33, so a shift here
    // would affect them all.
    EXPECT_EQ(events->names[33], "CALL_MEDIASTART");
    // The names marked by the SIP call shim match their numbers.
    EXPECT_EQ(events->names[spanTrace::CALL_CONFIRMED], "CALL_CONFIRMED");
    EXPECT_EQ(events->names[spanTrace::CALL_MEDIASTOP], "CALL_MEDIASTOP");
    // And those the calling service marks.
    const std::pair<spanTrace::Event, const char *> marked[] = {
        {spanTrace::CALLEE_USER_ANSWERS, "CALLEE_USER_ANSWERS"},
        {spanTrace::CALLEE_DROPIN_ACCEPTED, "CALLEE_DROPIN_ACCEPTED"},
        {spanTrace::CALL_ACCEPTED_NOTIFYLISTENERS, "CALL_ACCEPTED_NOTIFYLISTENERS"},
        {spanTrace::CALL_EARLYMEDIA_NOTIFYLISTENERS, "CALL_EARLYMEDIA_NOTIFYLISTENERS"},
        {spanTrace::RECONNECT_INITIATOR_NETWORK_DOWN, "RECONNECT_INITIATOR_NETWORK_DOWN"},
        {spanTrace::RECONNECT_INITIATOR_SIGNALING_REGISTERED, "RECONNECT_INITIATOR_SIGNALING_REGISTERED"},
        {spanTrace::RECONNECT_INITIATOR_FAIL, "RECONNECT_INITIATOR_FAIL"},
        {spanTrace::RECONNECT_RECEIVER_SIGNALING_OFFER, "RECONNECT_RECEIVER_SIGNALING_OFFER"},
        {spanTrace::RECONNECT_RECEIVER_FAIL, "RECONNECT_RECEIVER_FAIL"},
        {spanTrace::CALL_INFO_SENT, "CALL_INFO_SENT"},
        {spanTrace::CALL_INFO_FAILED, "CALL_INFO_FAILED"},
        {spanTrace::CALL_DTMF_SENT, "CALL_DTMF_SENT"},
        {spanTrace::CALL_DTMF_FAILED, "CALL_DTMF_FAILED"},
    };
    for (const auto &event : marked) {
        EXPECT_EQ(events->names[event.first], event.second);
    }
    // A copy of the list, independent of the catalog's lifetime.
    auto intervals = spanTrace::CCSSpanTraceCatalog::getSpanTraceCatalog()->getSpanTraceIntervals();
    ASSERT_EQ(intervals.size(), 62u);
    EXPECT_EQ(intervals.front().name, "Upl_TTRB");
    EXPECT_EQ(intervals.back().name, "Caller_beginCall_to_onCallAdded_msecs");
    EXPECT_EQ(intervals.back().start, 5);
    EXPECT_EQ(intervals.back().end, 29);
    EXPECT_EQ(intervals[19].name, "DropInAutoAcceptToMediaStreaming");
    EXPECT_EQ(intervals[19].start, 23);
    EXPECT_EQ(intervals[56].start, 7);
    EXPECT_EQ(intervals[56].end, 5);
    // `events` is invalid from here on, so the check after it uses the pointer from a new getter
    // call.
    spanTrace::EventsCatalog::destroyInstance();
    auto *rebuilt = spanTrace::CCSEventsCatalog::getEventsCatalog();
    EXPECT_EQ(rebuilt->names[33], "CALL_MEDIASTART");
    spanTrace::EventsCatalog::destroyInstance();
    // Both singletons are removed at the end, since no factory exists in this test to do it.
    spanTrace::SpanTraceCatalog::destroyInstance();
}

}  // namespace
