// The acoustic event sensor on a real bus: what it publishes (jq, a JSON
// Schema), detector reports with causes and counts, SetMode and
// ReportState through the adapter, the store's supported-event changes,
// the daily counters on the looper's clock, its row in
// CAP_ACOUSTIC_EVENT_SENSOR (sqlite3) and the restore after a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "hearthbase/JSONUtil.h"
#include "port/testing/log_capture.h"
#include "traitkit/AESCapabilityInstance.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;
using Attribute = AESCapability::State::Attribute;

// The device's label, which is also the ContainerLabel that the restart test looks up in the
// table.
constexpr char LABEL[] = "speaker";
// Microseconds since the epoch. The same instant shows up as 1700000000123 in the table's
// millisecond column and as 2023-11-14T22:13:20.123Z in texts.
constexpr int64_t NOW_MICROS = 1700000000123000;

// Closed with additionalProperties false at most levels, so a stray member in an entry fails the
// match. A value takes one of three shapes: a bare mode, a map from event to its two modes, or a
// detection with optional media. A detection cannot pass as a map of modes, because its "value"
// member is a string and the map wants objects.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "items":
    {"type": "object", "additionalProperties": false,
     "required": ["namespace", "name", "value", "timeOfSample", "uncertaintyInMilliseconds"],
     "properties": {"namespace": {"const": "Orlin.AcousticEventSensor"},
       "name": {"type": "string", "pattern": "^(overallMode|detectionModes|[a-z][A-Za-z0-9]*DetectionState)$"},
       "value": {"anyOf": [
         {"enum": ["ENABLED", "DISABLED"]},
         {"type": "object", "additionalProperties": {"type": "object", "additionalProperties": false,
          "required": ["overallMode", "cloudVerificationMode"],
          "properties": {"overallMode": {"enum": ["ENABLED", "DISABLED"]},
                         "cloudVerificationMode": {"enum": ["ENABLED", "DISABLED"]}}}},
         {"type": "object", "required": ["value"], "additionalProperties": false,
          "properties": {"value": {"enum": ["DETECTED", "NOT_DETECTED"]},
                         "media": {"type": "object", "required": ["type", "id"],
                                   "properties": {"type": {"const": "PELLORAX"}, "id": {"type": "string"}}}}}]},
       "timeOfSample": {"type": "string",
                        "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
       "uncertaintyInMilliseconds": {"type": "integer", "minimum": 0}}}}}})";

// The self-device adapter: journals each request ("setMode:<payload>",
// "reportState"), takes it, answers from a thread of its own.
class AESAdapter : public IAESCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    // Returning true only accepts the request; its outcome comes later through answer().
    bool reportState(std::shared_ptr<CapActionContext> context) override {
        keep(context, "reportState");
        return true;
    }
    bool setMode(std::shared_ptr<CapActionContext> context, std::shared_ptr<JsonDocument> payload) override {
        keep(context, "setMode:" + JSONUtil::getStringForJSON(*payload));
        return true;
    }
    // Keeps just the address, without ownership. The registered object must outlive its use here,
    // which is why restart() sets the pointer back to null once the sensor is released.
    void registerAcousticEventSensorCapabilityCallback(const IAESCapabilityCb& registered) override {
        callback = const_cast<IAESCapabilityCb*>(&registered);
    }
    // Answers the most recent request only, since keep() overwrites the context. The context is
    // copied under the lock and the callback runs outside it, so a callback that leads to a new
    // request cannot block on mMutex.
    void answer(bool success) {
        std::shared_ptr<CapActionContext> context;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            context = mContext;
        }
        // Capturing by reference is fine because the thread is joined within the same statement.
        // The callback has returned by the time answer() does.
        std::thread([&] {
            if (success) {
                callback.load()->onActionSuccess(context);
            } else {
                callback.load()->onActionFailure(context, Capability::ErrorResponse::ENDPOINT_UNREACHABLE);
            }
        }).join();
    }

    std::atomic<IAESCapabilityCb*> callback{nullptr};
    captest::Journal calls;

private:
    // The context is stored before the call is journaled. A test that waits for the journal to
    // grow and then calls answer() therefore finds the context of that request, not of the one
    // before.
    void keep(const std::shared_ptr<CapActionContext>& context, const std::string& call) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mContext = context;
        }
        calls.add(call);
    }
    std::mutex mMutex;
    std::shared_ptr<CapActionContext> mContext;
};

// Runs one sensor against a bus, an adapter, a database file and a clock moved by hand. A test
// injects reports with tell(), sends requests through asker_, and reads the outcome from asker_'s
// proxy and journals or from the table.
class AESCapabilityInstanceTest : public captest::CapDatabaseTest {
protected:
    // The supported events are set before make(), because both Attribute::values() and
    // getConfiguration() read the store. The protocol is set before it too, and it names the
    // database file that table() opens.
    void SetUp() override {
        CapDatabaseTest::SetUp();
        AESEventStore::getInstance().setSupportedEventKeys({"glassBreak", "dogBark"});
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        device_->setProtocol(Capability::PROT_TESSEL);
        make();
    }
    // Queued work is finished while the sensor still exists; then the requester goes before the
    // sensor whose object it watches, and the database fixture is taken down last.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        sensor_.reset();
        CapDatabaseTest::TearDown();
    }
    // Reads attributes and configuration from the store at the moment of the call, so a sensor
    // made after a change of the supported keys starts with the new set.
    void make() {
        sensor_ = std::make_shared<AESCapabilityInstance>(owner_, device_, adapter_, Attribute::values(),
                                                          AESEventStore::getInstance().getConfiguration(), looper_);
        follow();
    }
    // Connects a new requester to the object published now. It has to be called again after a
    // republish, since the old requester stays tied to the closed object. The second flush covers
    // work that was queued while the first one ran.
    void follow() {
        looper_->flush();
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, sensor_->getObjectInstance()->getAddress());
    }
    // Simulates a new process: sensor, requester and looper are replaced and the database helper
    // is reset, while the device, the adapter, the clock and the database file stay. The old
    // sensor is released before the helper is reset and before make() builds its successor.
    void restart() {
        asker_.reset();
        sensor_.reset();
        adapter_->callback = nullptr;
        looper_ = std::make_shared<Looper>(clock_);
        CapabilityInstanceDbHelper::resetForTesting();
        make();
    }
    // Delivers a detector report from a foreign thread, as the adapter would. The parsed document
    // outlives the call because of the join, and settle() then lets the update travel to the
    // requester, so a test can look at the journals right away. The sensor must have registered
    // its callback first.
    void tell(const std::string& report) {
        const auto parsed = captest::jsonPart(report);
        std::thread([&] { adapter_->callback.load()->onStateChange(*parsed); }).join();
        settle();
    }
    // Drains the looper first and the bus second, in the direction an update travels. It needs an
    // open object: after a republish, follow() must come first.
    void settle() {
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    std::string published() const { return asker_->proxy()->getState().toString(); }
    // A journal entry is the update's JSON, a space, and the cause. Splitting at the last space
    // leaves spaces inside the state alone, but relies on the cause having none.
    std::string lastUpdate() const {
        const std::string update = asker_->updates->last();
        return update.substr(0, update.rfind(' '));
    }
    std::string lastCause() const {
        const std::string update = asker_->updates->last();
        return update.substr(update.rfind(' ') + 1);
    }
    // Runs any statement, not just queries; the restart test uses it to alter the stored row
    // between two sensors.
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_TESSEL"), sql); }

    // Two clocks are at work. time_ pins the wall time that stamps the samples, while clock_
    // drives the looper's delayed work and moves only through advance().
    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<ManualLooperClock> clock_ = std::make_shared<ManualLooperClock>();
    // Declared after clock_, because members are initialized in declaration order and this
    // initializer uses it.
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(clock_);
    std::shared_ptr<AESAdapter> adapter_ = std::make_shared<AESAdapter>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>(LABEL);
    std::shared_ptr<AESCapabilityInstance> sensor_;
    std::unique_ptr<Requester> asker_;
};

// Follows one sensor through a series of reports. The steps build on each other: the repeated
// glassBreak report is dropped only because the first one was taken, and the adapter's questions
// depend on the modes set just before.
TEST_F(AESCapabilityInstanceTest, ItPublishesEveryEntryAndReportsAsTheyChange) {
    EXPECT_EQ(captest::jq("[.properties[].name] | sort", published()),
              R"(["detectionModes","dogBarkDetectionState","glassBreakDetectionState","overallMode"])" "\n");
    // The overall mode comes first in the list and starts as DISABLED with an uncertainty of 0.
    EXPECT_EQ(captest::jq(".properties[0] | [.name, .value, .uncertaintyInMilliseconds]", published()),
              R"(["overallMode","DISABLED",0])" "\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
    // Counted after the initial publication, so the checks below see only what the reports add.
    const size_t before = asker_->updates->size();

    LogCapture capture;
    // The store does not support snore, so its part of the report vanishes, while glassBreak still
    // goes out. The media arrives as a plain string and is published as an object with type and
    // id.
    tell(R"({"glassBreakDetectionState":{"value":"DETECTED","media":"clip-1"},"snoreDetectionState":{"value":"DETECTED"}})");
    ASSERT_EQ(asker_->updates->size(), before + 1);
    EXPECT_EQ(captest::jq("[.properties[] | [.name, .value]]", lastUpdate()),
              R"([["glassBreakDetectionState",{"value":"DETECTED","media":{"type":"PELLORAX","id":"clip-1"}}]])" "\n");
    EXPECT_EQ(captest::jqRaw(".type", lastCause()), "PHYSICAL_INTERACTION\n");
    EXPECT_TRUE(captest::matchesSchema(lastUpdate(), STATE_SCHEMA));
    // The detection is DETECTED already, so nothing is sent, even though this report has no media
    // where the first one had some.
    tell(R"({"glassBreakDetectionState":{"value":"DETECTED"}})");
    EXPECT_EQ(asker_->updates->size(), before + 1);
    EXPECT_TRUE(capture.contains("updateAndGetState:NoStateUpdate"));
    EXPECT_TRUE(capture.contains("handleStateUpdate:DropUpdateEvent"));

    // Verified without media: published without it, and counted.
    tell(R"({"verified":true,"dogBarkDetectionState":{"value":"DETECTED"}})");
    EXPECT_EQ(captest::jq(".properties[0].value", lastUpdate()), R"({"value":"DETECTED"})" "\n");
    // At least one rather than exactly one, because the metric is counted each time such a state
    // is turned into JSON, not once per report.
    EXPECT_GE(captest::metricCount("Metric_AED_Num_MissingMediaMetadata"), 1);

    // The modes: two entries, the modes' carrying the state's uncertainty.
    tell(R"({"overallMode":"ENABLED","uncertaintyInMilliseconds":25,)"
         R"("detectionModes":{"glassBreak":{"overallMode":"ENABLED","cloudVerificationMode":"ENABLED"}}})");
    // Only the changed entries are in the update, and the single uncertainty of the report appears
    // on both.
    EXPECT_EQ(captest::jq("[.properties[] | [.name, .uncertaintyInMilliseconds]]", lastUpdate()),
              R"([["overallMode",25],["detectionModes",25]])" "\n");
    EXPECT_EQ(captest::jq(".properties[1].value.glassBreak", lastUpdate()),
              R"({"overallMode":"ENABLED","cloudVerificationMode":"ENABLED"})" "\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));

    // The adapter's questions, from its own thread.
    bool overall = false;
    // Each variable starts with the opposite of the expected answer, so a question that was not
    // answered would fail its check.
    bool glassCloud = false;
    bool dogCloud = true;
    bool unknown = true;
    std::thread([&] {
        overall = adapter_->callback.load()->isOverallModeEnabled();
        glassCloud = adapter_->callback.load()->getDetectionMode(AESEventStore::createEventByKey("glassBreak", ""),
                                                                 AESUtility::CLOUD_VERIFICATION_MODE);
        // The report above named only glassBreak, so dogBark still has its initial mode and the
        // answer is false.
        dogCloud = adapter_->callback.load()->getDetectionMode(AESEventStore::createEventByKey("dogBark", ""),
                                                               AESUtility::OVERALL_MODE);
        // An event without an entry gives false rather than an error.
        unknown = adapter_->callback.load()->getDetectionMode(AESEventStore::createEventByKey("snore", ""),
                                                              AESUtility::OVERALL_MODE);
    }).join();
    EXPECT_TRUE(overall);
    EXPECT_TRUE(glassCloud);
    EXPECT_FALSE(dogCloud);
    EXPECT_FALSE(unknown);
}

// Checks what reaches the adapter for each request and what the requester gets back. An accepted
// request stays open until the adapter answers; a refused one is rejected without its help.
TEST_F(AESCapabilityInstanceTest, SetModeAndReportStateGoToTheAdapter) {
    struct Case {
        const char* data;
        // The journal line expected from the adapter, which shows the payload after filtering.
        const char* call;  // nullptr: refused
    };
    // The first case drops the unknown member "other". The second drops overallMode because 7 is
    // not a string, yet forwards the valid detectionModes. An empty object is passed on as it is,
    // whereas an object whose only member is null is refused for a missing parameter.
    for (const Case& test : {Case{R"({"overallMode":"ENABLED","other":1})", R"(setMode:{"overallMode":"ENABLED"})"},
                             Case{R"({"detectionModes":{"glassBreak":{"overallMode":"ENABLED"}},"overallMode":7})",
                                  R"(setMode:{"detectionModes":{"glassBreak":{"overallMode":"ENABLED"}}})"},
                             Case{R"({})", "setMode:{}"}, Case{R"({"detectionModes":null})", nullptr}}) {
        SCOPED_TRACE(test.data);
        // The adapter's journal grows across the cases, so each one waits for a single entry more
        // than it started with.
        const size_t before = adapter_->calls.size();
        const auto answers = asker_->send("SetMode", test.data);
        if (test.call == nullptr) {
            ASSERT_TRUE(answers->waitForSize(1));
            EXPECT_EQ(answers->entries()[0], "reject INVALID_VALUE|reason=ParameterMissing,request=SetMode");
            continue;
        }
        // Must come before answer(), which uses the context that the adapter kept for this very
        // request.
        ASSERT_TRUE(adapter_->calls.waitForSize(before + 1));
        EXPECT_EQ(adapter_->calls.last(), test.call);
        adapter_->answer(true);
        ASSERT_TRUE(answers->waitForSize(1));
        // rfind with position 0 tests for a prefix, so the state that follows "resolve " is left
        // open.
        EXPECT_EQ(answers->entries()[0].rfind("resolve ", 0), 0u) << answers->entries()[0];
    }
    // One of the four cases was refused, and it alone is counted.
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_SetMode"), 1);

    const auto reported = asker_->send("ReportState");
    // Three of the four SetMode cases reached the adapter, which makes this the fourth call.
    ASSERT_TRUE(adapter_->calls.waitForSize(4));
    EXPECT_EQ(adapter_->calls.last(), "reportState");
    adapter_->answer(false);
    ASSERT_TRUE(reported->waitForSize(1));
    // The error passed to onActionFailure is the one the requester sees.
    EXPECT_EQ(reported->entries()[0].rfind("reject ENDPOINT_UNREACHABLE|", 0), 0u) << reported->entries()[0];

    // A name the sensor has no action for is rejected as an invalid directive, and unlike the
    // refused SetMode it adds nothing to the invalid-action metric.
    const auto other = asker_->send("TurnOn");
    ASSERT_TRUE(other->waitForSize(1));
    EXPECT_EQ(other->entries()[0], "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=TurnOn");
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_TurnOn"), 0);

    LogCapture capture;
    // Without a context there is no request to answer. Both callbacks log that and return, which
    // gives the two lines counted below.
    sensor_->onActionSuccess(nullptr);
    sensor_->onActionFailure(nullptr, Capability::ErrorResponse::INTERNAL_ERROR);
    EXPECT_EQ(capture.count("event=NullCapActionContext,action=DropResponse"), 2u);
}

// Telling the sensor of the same events must keep its object open, while one more event closes the
// object and publishes another with the wider property list and configuration.
TEST_F(AESCapabilityInstanceTest, SupportedEventChangesRepublishOnlyWhenSomethingDiffers) {
    // A sensor restored without a stored property advertised no
    // configuration: the registration found the store's and republished.
    EXPECT_EQ(captest::jq(".metadata.configuration | keys", JSONUtil::getStringForJSON(asker_->proxy()->getProperties())),
              R"(["dogBark","glassBreak"])" "\n");
    LogCapture capture;
    // Told again of the same events (the registration already advertised
    // the store's configuration): nothing to do.
    sensor_->onAESEventsUpdate(AESEventStore::getInstance().getSupportedEvents());
    settle();
    EXPECT_TRUE(capture.contains("handleSupportedEventsChanged:changed=false,reason=NoChange"));
    // No close means the requester is still connected to the same object.
    EXPECT_EQ(asker_->closes->size(), 0u);

    // Changing the store is enough here: the sensor hears of it by itself, without the direct
    // onAESEventsUpdate call made above.
    AESEventStore::getInstance().setSupportedEventKeys({"glassBreak", "dogBark", "snore"});
    looper_->flush();  // the old object is closed: no barrier through it
    EXPECT_TRUE(capture.contains("handleSupportedEventsChanged:changed=true,reason=CommonPropsChanged"));
    // The close of the old object is what a client sees of a republish.
    ASSERT_TRUE(asker_->closes->waitForSize(1));
    EXPECT_TRUE(sensor_->haveCapPropsChanged());
    // The checks that follow read from a requester on the new object; the old one would not show
    // snore.
    follow();
    EXPECT_EQ(captest::jq("[.properties[].name] | sort", published()),
              R"(["detectionModes","dogBarkDetectionState","glassBreakDetectionState","overallMode","snoreDetectionState"])"
              "\n");
    EXPECT_EQ(captest::jq(".metadata.configuration | keys",
                          JSONUtil::getStringForJSON(asker_->proxy()->getProperties())),
              R"(["dogBark","glassBreak","snore"])" "\n");
    // The row holds the attribute names sorted and joined with commas, and the new event's name is
    // among them as soon as the object is republished.
    EXPECT_EQ(table("SELECT supported FROM CAP_ACOUSTIC_EVENT_SENSOR;"),
              "detectionModes,dogBarkDetectionState,glassBreakDetectionState,overallMode,snoreDetectionState\n");
}

// Three reports give two detections and one end of a detection. The counters add up over all
// events, so glassBreak and dogBark together make the 2.
TEST_F(AESCapabilityInstanceTest, TheDailyCountersAreRecordedAndReset) {
    // The registration found a configuration to advertise: the daily chain runs.
    tell(R"({"glassBreakDetectionState":{"value":"DETECTED"}})");
    tell(R"({"glassBreakDetectionState":{"value":"NOT_DETECTED"}})");
    tell(R"({"dogBarkDetectionState":{"value":"DETECTED"}})");
    // Moves the looper's clock by exactly one interval, which makes the delayed work due; settle()
    // then runs it.
    clock_->advance(std::chrono::milliseconds(AESCapabilityInstance::kLogMetricsIntervalMsecs));
    settle();
    // metricCount returns how often the metric was recorded and writes the latest recorded value
    // here, so the two checks per metric look at different things.
    long long last = 0;
    EXPECT_EQ(captest::metricCount("Metric_AED_Num_DETECTED", &last), 1);
    EXPECT_EQ(last, 2);
    EXPECT_EQ(captest::metricCount("Metric_AED_Num_NOT_DETECTED", &last), 1);
    EXPECT_EQ(last, 1);
    // A second interval shows that the work schedules itself again. With no reports in between,
    // the metric is still recorded, now with 0, so the counters were reset after the first
    // recording.
    clock_->advance(std::chrono::milliseconds(AESCapabilityInstance::kLogMetricsIntervalMsecs));
    settle();
    EXPECT_EQ(captest::metricCount("Metric_AED_Num_DETECTED", &last), 2);
    EXPECT_EQ(last, 0);
}

// Goes through three restarts: with an intact row, with a stored list that is too short, and with
// a mode that cannot be read. The order matters, since each one starts from the row the previous
// part left behind.
TEST_F(AESCapabilityInstanceTest, TheStateComesBackAfterARestart) {
    tell(R"({"overallMode":"ENABLED","glassBreakDetectionState":{"value":"DETECTED","media":"clip"},)"
         R"("detectionModes":{"dogBark":{"overallMode":"ENABLED"}}})");
    looper_->flush();
    // The column counts milliseconds, so the pinned 1700000000123000 microseconds are stored as
    // 1700000000123.
    EXPECT_EQ(table("SELECT overallMode, overallModeTimeOfSample FROM CAP_ACOUSTIC_EVENT_SENSOR WHERE "
                    "ContainerLabel='speaker';"),
              "ENABLED|1700000000123\n");
    // The media part uses '>' and '--' where the detection around it uses ':' and ';', so the
    // nested text can be told from its surroundings. Only this event's part is searched for, which
    // leaves the position of the other events open.
    EXPECT_NE(table("SELECT DetectionState FROM CAP_ACOUSTIC_EVENT_SENSOR;")
                  .find("glassBreak={value:DETECTED; media:{type>PELLORAX--id>clip}; timeOfSample:2023-11-14T22:13:20.123Z}"),
              std::string::npos);

    restart();
    // Both the property and the state came from the row; the checks below compare the values as a
    // client reads them.
    EXPECT_EQ(sensor_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    EXPECT_EQ(captest::jq("[.properties[] | select(.name == \"overallMode\" or .name == \"glassBreakDetectionState\") | .value]",
                          published()),
              R"(["ENABLED",{"value":"DETECTED","media":{"type":"PELLORAX","id":"clip"}}])" "\n");
    EXPECT_EQ(captest::jq("[.properties[] | select(.name == \"detectionModes\") | .value.dogBark.overallMode]", published()),
              R"(["ENABLED"])" "\n");

    // A stored list that lacks an event of the live configuration.
    table("UPDATE CAP_ACOUSTIC_EVENT_SENSOR SET supported='detectionModes,glassBreakDetectionState,overallMode';");
    LogCapture capture;
    restart();
    // The live configuration still has dogBark, so the attribute missing from the stored list is
    // added instead of being lost.
    EXPECT_TRUE(capture.contains("getBackedUpProperty:DatabaseOutOfSync, updatingMissingAttribute=dogBarkDetectionState"));

    // An overall mode that is no mode: the state is not restored.
    table("UPDATE CAP_ACOUSTIC_EVENT_SENSOR SET overallMode='On';");
    restart();
    EXPECT_TRUE(capture.contains("getBackedUpState:event=ErrorGettingBackedUpState,reason=AESDetectionModeTypeInvalid"));
    // A bad state does not spoil the property: the attributes are restored and only the values
    // fall back.
    EXPECT_EQ(sensor_->getRestoreStatus(), CapBkupRestore::kRestoredPropertyOnly);
    // The default takes the place of the unreadable "On", although the mode was ENABLED before.
    EXPECT_EQ(captest::jq(".properties[0].value", published()), "\"DISABLED\"\n");
}

}  // namespace
}  // namespace smarthome
