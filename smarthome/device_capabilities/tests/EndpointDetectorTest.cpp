// Endpoint detection: the capability's schema, the detected-endpoint record
// and its JSON form (jq, and its time against date -u); the instance on a
// real bus with a fake detection core calling from its own thread: batches
// emitted as events (a JSON Schema), paced on the clock seam, reported back
// with the time after the last batch; empty and absent sets with the
// zero-endpoints metric; the detect directive; the requests.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "hearthbase/JSONUtil.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "traitkit/EndpointDetectorCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;

// The 0.9 s matter: one 100 ms pause brings the clock to exactly 1700000001 s, while a time read
// before that pause still gives 1700000000. From a whole second, a report time read too early
// would look the same as a right one.
constexpr int64_t START_MICROS = 1700000000900000;  // 0.9 s into a second
constexpr char ZERO_METRIC[] = "EndpointDetector_MetricZeroEndpointsDetected";
// Unknown fields fail at both levels, so a field added to the record must be added here too. The
// array needs at least one endpoint, which rules out an empty batch as an event, and "types" must
// hold exactly one text.
constexpr char EVENT_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["endpointDetectionDataList"], "additionalProperties": false,
  "properties": {"endpointDetectionDataList": {"type": "array", "minItems": 1, "items": {
    "type": "object", "additionalProperties": false,
    "required": ["id", "types", "detectionTimestamp", "manufacturer", "model"],
    "properties": {"id": {"type": "string"},
      "types": {"type": "array", "minItems": 1, "maxItems": 1, "items": {"type": "string"}},
      "detectionTimestamp": {"type": "string",
                             "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "manufacturer": {"type": "string"}, "model": {"type": "string"}}}}}})";

// Gives the expected time from a program that shares no code with the record's own formatting. The
// ".000" is literal because the input is whole seconds, and the newline that date prints stays,
// since jq's raw output ends in one as well.
std::string utcOf(int32_t seconds) {
    const auto result = port::testing::runProgram(
        "/usr/bin/date", {"-u", "-d", "@" + std::to_string(seconds), "+%Y-%m-%dT%H:%M:%S.000Z"});
    return result.output;
}

TEST(EndpointDetectorFormsTest, SchemaReasonsAndTheRecordsJson) {
    EXPECT_EQ(EndpointDetectorCapability::getEndpointDetectorSchema().getSOS(),
              "CAP_ENDPOINT_DETECTOR#p{protocol:#s}#e.endpointsDetected{endpointDetectionDataList:[#s]}"
              "#r.startDetection{}{}");
    EXPECT_EQ(EndpointDetectorCapability::toString(EndpointDetectorCapability::DETECTION_FAILURE_REASON_UNKNOWN),
              "DETECTION_FAILURE_REASON_UNKNOWN");
    // A number without a name gives an empty text rather than a failure.
    EXPECT_EQ(EndpointDetectorCapability::toString(static_cast<EndpointDetectorCapability::DetectionFailureReason>(1)),
              "");

    DetectedEndpointMetadata fresh("dev-1", "LIGHT", 1600000000, "Acme", "A19");
    EXPECT_EQ(fresh.getLastDetectionTimestamp(), 1600000000);
    EXPECT_EQ(fresh.getReportTimestamp(), 0);
    // Moves the last detection away from the time given at construction, so that the JSON can show
    // which of the two it writes.
    fresh.setLastDetectionTimestamp(1700000123);
    const std::string json = JSONUtil::getStringForJSON(*fresh.toJSONObject());
    // keys_unsorted keeps the order in which the fields were written, so this checks the order as
    // well as the names; jq's plain keys would sort them.
    EXPECT_EQ(captest::jq("keys_unsorted", json), R"(["id","types","detectionTimestamp","manufacturer","model"])"
                                                  "\n");
    EXPECT_EQ(captest::jq("[.id, .types, .manufacturer, .model]", json), R"(["dev-1",["LIGHT"],"Acme","A19"])"
                                                                         "\n");
    EXPECT_EQ(captest::jqRaw(".detectionTimestamp", json), utcOf(1700000123));  // the last time, not the first

    // The longer constructor takes three times: of 0, 5 and 9 the JSON writes the 5, and the 9
    // comes back as the report time. Empty texts are still written as fields, and an empty type
    // still makes a list of one item.
    const DetectedEndpointMetadata blank("", "", 0, 5, 9, "", "");
    EXPECT_EQ(blank.getReportTimestamp(), 9);
    EXPECT_EQ(captest::jq(".", JSONUtil::getStringForJSON(*blank.toJSONObject())),
              R"({"id":"","types":[""],"detectionTimestamp":"1970-01-01T00:00:05.000Z","manufacturer":"","model":""})"
              "\n");
}

// An adapter's detection core: records what it is told; detections are
// handed to the instance from a thread of its own.
class FakeDetectionCore : public IZIVECoreAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return false; }
    // Joins both arguments into one entry, such as "dev-0@1700000001"; the tests cut it at the '@'
    // to get the time back.
    void onEndpointReported(int32_t reportTime, const std::string& deviceId) override {
        reports.add(deviceId + "@" + std::to_string(reportTime));
    }
    void registerEndpointDetectorCapabilityCallback(IEndpointDetectorCapabilityCallback* registered) override {
        callback = registered;
    }
    // The lambda may take its arguments by reference because join keeps them alive until the call
    // returns. That return does not mean the batches are out, so tests wait on the reports. A
    // callback must be registered first, as the pointer is used without a check.
    void detect(bool directive, std::shared_ptr<DetectedEndpointSet> endpoints, uint16_t batchSize) {
        std::thread([&] { callback.load()->notifyEndpointsDetected(directive, endpoints, batchSize); }).join();
    }

    std::atomic<IEndpointDetectorCapabilityCallback*> callback{nullptr};
    captest::Journal reports;
};

// Ids run from "dev-0" and never repeat within a set, so a test can find a lost or doubled
// endpoint by counting distinct ids.
std::shared_ptr<DetectedEndpointSet> endpoints(int count) {
    auto set = std::make_shared<DetectedEndpointSet>();
    for (int i = 0; i < count; ++i) {
        set->insert(std::make_shared<DetectedEndpointMetadata>("dev-" + std::to_string(i), "PLUG", 1600000000 + i,
                                                               "Acme", "P" + std::to_string(i)));
    }
    return set;
}

class EndpointDetectorTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        // Each pause passes 100 ms on the capability clock at once.
        CapClock::setSleepForTesting([this](std::chrono::milliseconds pause) {
            // The pause is recorded in milliseconds as text, while the clock moves in
            // microseconds: 100 ms is noted as "100" and adds 100000. No real time passes, so a
            // test's clock depends only on the number of pauses.
            pauses_.add(std::to_string(pause.count()));
            time_.advance(std::chrono::duration_cast<std::chrono::microseconds>(pause).count());
        });
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        instance_ = std::make_shared<EndpointDetectorCapabilityInstance>(owner_, Capability::PROT_MOCK, "wifi-core",
                                                                         core_, looper_);
        // Runs what the instance posted when it was made, before a test calls detect and uses the
        // registered callback.
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, instance_->getObjectInstance()->getAddress());
        // Listening starts, and is settled, before the test body runs, so that the first batch
        // cannot go by unseen.
        asker_->proxy()->addEventListener("endpointsDetected", events_);
        asker_->settle();
    }
    // Pending work runs while the instance still exists, and the asker goes before the instance it
    // addresses. The sleep hook holds this fixture's pointer, so it must be cleared before the
    // fixture is destroyed.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        instance_.reset();
        CapClock::setSleepForTesting(nullptr);
        CapDatabaseTest::TearDown();
    }
    // The data and cause of each event so far.
    std::vector<std::pair<std::string, std::string>> eventsSeen() const {
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& entry : events_->entries()) {
            // An entry is read as name, data and cause with spaces between: the first space ends
            // the name and the last one starts the cause. Spaces inside the data do no harm, but
            // one inside the cause would move the cut.
            const size_t name = entry.find(' ');
            const size_t cause = entry.rfind(' ');
            seen.emplace_back(entry.substr(name + 1, cause - name - 1), entry.substr(cause + 1));
        }
        return seen;
    }

    // Declared before the bus, the looper and the instance, so the clock is already pinned when
    // they are built and is released after them.
    captest::PinnedCapClock time_{START_MICROS};
    captest::Journal pauses_;
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(std::make_shared<ManualLooperClock>());
    std::shared_ptr<FakeDetectionCore> core_ = std::make_shared<FakeDetectionCore>();
    std::shared_ptr<EndpointDetectorCapabilityInstance> instance_;
    std::unique_ptr<Requester> asker_;
    std::shared_ptr<captest::Events> events_ = std::make_shared<captest::Events>();
};

TEST_F(EndpointDetectorTest, EndpointsAreEmittedInNumberedBatchesAndReportedAfterTheLast) {
    struct Case {
        int endpoints;
        uint16_t batchSize;
        std::vector<size_t> sizes;
    };
    size_t eventCount = 0;
    size_t reportCount = 0;
    // The cases cover a short last batch (7 by 3 gives 3, 3, 1), an exact fit that must not add an
    // empty one (6 by 3 gives 3, 3), and size 0, which puts the whole set into a single batch.
    for (const Case& test : {Case{7, 3, {3, 3, 1}}, Case{6, 3, {3, 3}}, Case{5, 0, {5}}}) {
        SCOPED_TRACE(std::to_string(test.endpoints) + " by " + std::to_string(test.batchSize));
        const int64_t before = time_.micros();
        const size_t pausesBefore = pauses_.size();
        core_->detect(false, endpoints(test.endpoints), test.batchSize);
        // The journals are not emptied between cases, so the counts run on: 7, then 13, then 18
        // reports.
        reportCount += test.endpoints;
        // Reports follow the last batch, so once they are in, the events have been sent; settling
        // then lets them reach the asker's leaf.
        ASSERT_TRUE(core_->reports.waitForSize(reportCount));
        asker_->settle();
        const auto seen = eventsSeen();
        ASSERT_EQ(seen.size(), eventCount + test.sizes.size());
        // The set's order is not relied on. No id may come twice and the total must match, which
        // together show that each endpoint was sent exactly once.
        std::set<std::string> ids;
        for (size_t i = 0; i < test.sizes.size(); ++i) {
            const auto& [data, cause] = seen[eventCount + i];
            EXPECT_TRUE(captest::matchesSchema(data, EVENT_SCHEMA)) << data;
            EXPECT_EQ(captest::jq(".endpointDetectionDataList | length", data), std::to_string(test.sizes[i]) + "\n");
            EXPECT_EQ(captest::jq(".", cause), R"({"type":"PERIODIC_POLL"})"
                                               "\n");
            std::istringstream lines(captest::jqRaw(".endpointDetectionDataList[].id", data));
            for (std::string id; std::getline(lines, id);) {
                EXPECT_TRUE(ids.insert(id).second) << id;
            }
        }
        EXPECT_EQ(ids.size(), static_cast<size_t>(test.endpoints));
        eventCount = seen.size();
        // One pause after each batch, the last included; the report time
        // is read after them.
        const auto pauses = pauses_.entries();
        EXPECT_EQ(std::vector<std::string>(pauses.begin() + static_cast<long>(pausesBefore), pauses.end()),
                  std::vector<std::string>(test.sizes.size(), "100"));
        // For the first case, 1700000000.9 s plus three pauses is 1700000001.2 s, cut to
        // 1700000001. The second case starts from there and ends at .4, the third at .5, both
        // within the same second.
        const int64_t after = (before + static_cast<int64_t>(test.sizes.size()) * 100000) / 1000000;
        const auto reports = core_->reports.entries();
        // Looks at this case's reports alone, which are the last ones in the journal.
        for (size_t i = reports.size() - test.endpoints; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].substr(reports[i].find('@') + 1), std::to_string(after)) << reports[i];
        }
    }
    EXPECT_EQ(captest::metricCount(ZERO_METRIC), 0);
}

TEST_F(EndpointDetectorTest, EmptyOrAbsentSetsCountZeroEndpointsAndReportNothing) {
    LogCapture capture;
    core_->detect(false, std::make_shared<DetectedEndpointSet>(), 3);
    core_->detect(false, nullptr, 3);
    // The metric is counted on its own time, so the test waits for both calls, the empty set and
    // the null one, to show up.
    ASSERT_TRUE(port::testing::eventually([] { return captest::metricCount(ZERO_METRIC) == 2; }));
    EXPECT_EQ(captest::metricSource(ZERO_METRIC), "EndpointDetectorCapabilityInstance");
    // Both the looper and the bus are drained before checking that nothing came; otherwise a late
    // event or report would be missed.
    looper_->flush();
    asker_->settle();
    EXPECT_EQ(events_->size(), 0u);
    EXPECT_EQ(core_->reports.size(), 0u);
    EXPECT_TRUE(capture.contains("createReportBatches:event=UnableToCreateReports,reason=endpointDataNull"));
    EXPECT_EQ(capture.count("handleEndpointsDetected:event=skipReportingAsThereIsNothingToReport"), 2u);
    EXPECT_EQ(pauses_.size(), 0u);
}

TEST_F(EndpointDetectorTest, TheDetectDirectiveEmitsNothingButReportsBack) {
    LogCapture capture;
    // Four endpoints by three make two batches, hence two log lines and two pauses, though no
    // event goes out. The clock ends at 1700000001.1 s, which is the second reported for all four.
    core_->detect(true, endpoints(4), 3);
    ASSERT_TRUE(core_->reports.waitForSize(4));
    asker_->settle();
    EXPECT_EQ(events_->size(), 0u);
    EXPECT_EQ(capture.count("processBatches:event=detectDirectiveNotSupported"), 2u);
    for (const auto& report : core_->reports.entries()) {
        EXPECT_EQ(report.substr(report.find('@') + 1), "1700000001") << report;  // after two pauses
    }
    EXPECT_EQ(captest::metricCount(ZERO_METRIC), 0);
}

TEST_F(EndpointDetectorTest, StartDetectionIsAnsweredEmptyAndOtherRequestsRejectedWithoutAMetric) {
    const auto started = asker_->send("startDetection");
    ASSERT_TRUE(started->waitForSize(1));
    EXPECT_EQ(started->entries()[0], "resolve {}");
    const auto other = asker_->send("ReportState");
    ASSERT_TRUE(other->waitForSize(1));
    EXPECT_EQ(other->entries()[0], "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=ReportState");
    // The rejection goes to the requester but is not counted as an invalid action.
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_ReportState"), 0);
    EXPECT_EQ(captest::jq("[.label, .protocol, .namespace]", JSONUtil::getStringForJSON(instance_->getProperties())),
              R"(["wifi-core","PROT_MOCK","Orlin.EndpointDetector"])"
              "\n");
    EXPECT_EQ(asker_->proxy()->getState().toString(), "{}");
}

TEST(EndpointDetectorCoreTest, WithoutACoreNothingIsRegistered) {
    LogCapture capture;
    auto looper = std::make_shared<Looper>(std::make_shared<ManualLooperClock>());
    // Neither a leaf nor a core is given, so construction and the posted registration must both
    // cope with null. The flush is needed because the missing core is noticed in the message
    // handler.
    const EndpointDetectorCapabilityInstance instance(nullptr, Capability::PROT_MOCK, "none", nullptr, looper);
    looper->flush();
    EXPECT_TRUE(capture.contains("EndpointDetectorCapabilityInstance:event=NullLeaf"));
    EXPECT_TRUE(capture.contains("handleMessage:NullZIVECore"));
}

}  // namespace
}  // namespace smarthome
