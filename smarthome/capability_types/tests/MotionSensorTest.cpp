// The motion sensor on a real bus: what it publishes (read by jq and
// checked against a JSON Schema of its state), the detected hold on the
// looper's manual clock, the requests it refuses and its row in the
// capability database as sqlite3 reads it, back after a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "hearthbase/JsonParse.h"
#include "port/testing/log_capture.h"
#include "traitkit/MotionCapBkupRestore.h"
#include "traitkit/MotionSensorCapabilityInstance.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {
namespace {

using namespace std::chrono_literals;
using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;
using Motion = MotionSensorCapabilityInstance;

constexpr char LABEL[] = "pir-7";
constexpr int64_t NOW_MICROS = 1700000000123456;
constexpr char ORLIN_CAUSE[] = R"({"type":"ORLIN_INTERACTION"})";
constexpr char PHYSICAL_CAUSE[] = R"({"type":"PHYSICAL_INTERACTION"})";

// The published state, as its schema text describes it.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "additionalItems": false, "items": [
    {"type": "object", "additionalProperties": false,
     "required": ["namespace", "name", "value", "timeOfSample", "uncertaintyInMilliseconds"],
     "properties": {"namespace": {"const": "Orlin.MotionSensor"}, "name": {"const": "detectionState"},
       "value": {"enum": ["DETECTED", "NOT_DETECTED"]},
       "timeOfSample": {"type": "string",
                        "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
       "uncertaintyInMilliseconds": {"const": 0}}}]}}})";

// An adapter's motion side: keeps the callback it is given.
class MotionAdapter : public IMotionSensorCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return true; }
    void registerMotionSensorCapabilityCallback(IMotionSensorCapabilityCb* registered) override {
        callback = registered;
    }
    std::atomic<IMotionSensorCapabilityCb*> callback{nullptr};
};

// The device's basic capability, as far as the hold reads it: its
// "additionalAttributes" property.
class BasicStandIn : public CapabilityInstance {
public:
    explicit BasicStandIn(const std::string& additionalAttributes)
            : CapabilityInstance("BasicStandIn", LABEL, nullptr, Capability::Name::BasicCapability, Schema(""),
                                 Capability::PROT_MOCK, Capability::SOURCE_INTERNAL, nullptr, nullptr, nullptr,
                                 nullptr) {
        auto properties = std::make_unique<JsonDocument>();
        properties->SetObject();
        properties->AddMember("metadata", JsonValue(rapidjson::kObjectType), properties->GetAllocator());
        JsonDocument attributes;
        if (parseJson(attributes, additionalAttributes)) {
            properties->AddMember("additionalAttributes", JsonValue(attributes, properties->GetAllocator()),
                                  properties->GetAllocator());
        } else {
            properties->AddMember("additionalAttributes", jsonString(additionalAttributes, properties->GetAllocator()),
                                  properties->GetAllocator());
        }
        auto value = std::make_unique<JsonValue>();
        value->Swap(*properties);
        holder_ = std::move(properties);
        setProperty(std::move(value));
    }
    ~BasicStandIn() override { shutdown(); }
    std::unique_ptr<bus::ObjectDictionary> getState() const override { return std::make_unique<bus::ObjectDictionary>(); }

private:
    std::unique_ptr<JsonDocument> holder_;  // owns the allocator of the moved value
};

std::string tamber(const std::string& serial) {
    return R"({"legacyIdentifier":{"deviceType":"K2VRPX80QMZTLE","deviceSerialNumber":")" + serial + R"("}})";
}

MotionSensorCapability::State report(bool detected, int64_t micros = NOW_MICROS) {
    return MotionSensorCapability::State(detected, CapTimePoint(std::chrono::microseconds(micros)));
}

class MotionSensorTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        device_->setProtocol(Capability::PROT_MOCK);
    }
    void TearDown() override {
        looper_->flush();  // idle first: the instance goes on this thread
        asker_.reset();
        motion_.reset();
        CapDatabaseTest::TearDown();
    }

    // `attributes`: the device's additional attributes, or none.
    void make(const std::string* attributes = nullptr) {
        if (attributes != nullptr) {
            basic_ = std::make_shared<BasicStandIn>(*attributes);
            ASSERT_TRUE(device_->setCapabilities({basic_}));
        }
        motion_ = std::make_shared<Motion>(owner_, device_, adapter_, looper_);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, motion_->getObjectInstance()->getAddress());
    }
    void restart() {
        asker_.reset();
        motion_.reset();
        looper_ = std::make_shared<Looper>(clock_);
        CapabilityInstanceDbHelper::resetForTesting();
        make();
    }
    // The adapter reports from a thread of its own; the looper takes it and
    // the owner's updates have reached the requester.
    void tell(bool detected, int64_t micros = NOW_MICROS) {
        ASSERT_NE(adapter_->callback.load(), nullptr);
        std::thread([&] { adapter_->callback.load()->onStateChange(report(detected, micros), nullptr); }).join();
        settle();
    }
    void advance(std::chrono::milliseconds step) {
        clock_->advance(step);
        settle();
    }
    void settle() {
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    bool holding() const { return motion_->getHandler().hasMessages(Motion::kMsgDetectedTimeout); }
    std::string published() const { return asker_->proxy()->getState().toString(); }
    std::string lastValue() const {
        const std::string update = asker_->updates->last();
        return captest::jqRaw(".properties[0].value", update.substr(0, update.rfind(' ')));
    }
    std::string lastCause() const {
        const std::string update = asker_->updates->last();
        return update.substr(update.rfind(' ') + 1);
    }
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<ManualLooperClock> clock_ = std::make_shared<ManualLooperClock>();
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(clock_);
    std::shared_ptr<MotionAdapter> adapter_ = std::make_shared<MotionAdapter>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>(LABEL);
    std::shared_ptr<BasicStandIn> basic_;
    std::shared_ptr<Motion> motion_;
    std::unique_ptr<Requester> asker_;
};

TEST(MotionSensorFormsTest, VocabularySchemaPropertyAndTexts) {
    using Attribute = MotionSensorCapability::State::Attribute;
    ASSERT_EQ(Attribute::values().size(), 1u);
    EXPECT_EQ(Attribute::values()[0].getAttr(), "detectionState");
    EXPECT_EQ(&Attribute::values(), &Attribute::values());
    EXPECT_EQ(Attribute::getStringArray(Attribute::getAttributeArray({"detectionState", "other"})),
              (std::vector<std::string>{"detectionState", "other"}));
    const std::string schema = MotionSensorCapability::getSchema().getSOS();
    EXPECT_EQ(schema.rfind("CAP_MOTION_SENSOR" + CommonCapabilityProperties::getSOS(), 0), 0u);
    const std::string tail =
        "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}";
    ASSERT_GT(schema.size(), tail.size());
    EXPECT_EQ(schema.substr(schema.size() - tail.size()), tail);
    const MotionSensorCapability::Property property;
    EXPECT_EQ(JSONUtil::getStringForJSON(*property.getJsonObject()),
              R"({"metadata":{"type":"OrlinInterface","interface":"Orlin.MotionSensor","version":"3",)"
              R"("properties":{"supported":[{"name":"detectionState"}],"proactivelyReported":true,)"
              R"("retrievable":false,"nonControllable":false}}})");
    EXPECT_EQ(report(true, 5000000).toString(), "detectionState=DETECTED,timeOfSample=5000000");
    EXPECT_EQ(report(false, 0).toString(), "detectionState=NOT_DETECTED,timeOfSample=0");
    EXPECT_TRUE(report(true, 1) == report(true, 99));
    EXPECT_FALSE(report(true, 1) == report(false, 1));
    const captest::PinnedCapClock time(NOW_MICROS);
    const MotionSensorCapability::State fresh;
    EXPECT_FALSE(fresh.detectionState);
    EXPECT_TRUE(fresh.mHasValue);
    EXPECT_EQ(fresh.timeOfSample.time_since_epoch().count(), NOW_MICROS);
}

TEST_F(MotionSensorTest, ItPublishesItsStateAndRegistersWithTheAdapter) {
    LogCapture capture;
    make();
    EXPECT_EQ(adapter_->callback.load(), static_cast<IMotionSensorCapabilityCb*>(motion_.get()));
    EXPECT_TRUE(capture.contains("handleMessage:registeringMotionSensor"));
    EXPECT_EQ(asker_->proxy()->getSchema(), MotionSensorCapability::getSchema().getSOS());
    EXPECT_EQ(captest::jq("[.namespace, .metadata.interface, .metadata.properties.supported]",
                          JSONUtil::getStringForJSON(asker_->proxy()->getProperties())),
              R"(["Orlin.MotionSensor","Orlin.MotionSensor",[{"name":"detectionState"}]])" "\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
    EXPECT_EQ(captest::jqRaw(".properties[0].value", published()), "NOT_DETECTED\n");
    const auto date = port::testing::runProgram("/bin/date", {"-u", "-d", "@1700000000.123456", "+%Y-%m-%dT%H:%M:%S.%3NZ"});
    EXPECT_EQ(captest::jqRaw(".properties[0].timeOfSample", published()), date.output);
}

// The hold rule, step by step: each step a report (or none) after some
// time, and what the bus then shows.
struct Step {
    std::chrono::milliseconds after;  // looper time before the step
    int report;                       // 1 DETECTED, 0 NOT_DETECTED, -1 none
    size_t updates;                   // updates published so far
    const char* last;                 // the last published value
    bool holding;                     // a hold is running after the step
};

struct HoldCase {
    const char* name;
    const char* attributes;  // the device's additional attributes; nullptr: no basic capability
    std::vector<Step> steps;
};

class MotionHoldTest : public MotionSensorTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(MotionHoldTest, DetectionsAreHeldOnTheBus) {
    const HoldCase& test = GetParam();
    std::string attributes = test.attributes ? test.attributes : "";
    make(test.attributes ? &attributes : nullptr);
    for (size_t i = 0; i < test.steps.size(); ++i) {
        const Step& step = test.steps[i];
        SCOPED_TRACE(i);
        if (step.after.count() > 0) {
            advance(step.after);
        }
        if (step.report >= 0) {
            tell(step.report == 1);
        }
        EXPECT_EQ(asker_->updates->size(), step.updates);
        if (step.updates > 0) {
            EXPECT_EQ(lastValue(), std::string(step.last) + "\n");
        }
        EXPECT_EQ(holding(), step.holding);
    }
}

const char TAMBER_WITH_SERIAL[] = R"({"legacyIdentifier":{"deviceType":"K2VRPX80QMZTLE","deviceSerialNumber":"S1"}})";
const char TAMBER_WITHOUT_SERIAL[] = R"({"legacyIdentifier":{"deviceType":"K2VRPX80QMZTLE","deviceSerialNumber":""}})";
const char OTHER_TYPE[] = R"({"legacyIdentifier":{"deviceType":"ZZ","deviceSerialNumber":"S1"}})";

INSTANTIATE_TEST_SUITE_P(
    Holds, MotionHoldTest,
    ::testing::Values(
        // Published at once, held 30 s; the end alone publishes nothing.
        HoldCase{"DetectedThenSilence", nullptr,
                 {{0ms, 1, 1, "DETECTED", true},
                  {29999ms, -1, 1, "DETECTED", true},
                  {1ms, -1, 1, "DETECTED", false},
                  {0ms, 0, 2, "NOT_DETECTED", false}}},
        // A second detection 10 s later restarts the hold: it ends 30 s after it.
        HoldCase{"DetectedTwice", nullptr,
                 {{0ms, 1, 1, "DETECTED", true},
                  {10000ms, 1, 1, "DETECTED", true},
                  {29999ms, -1, 1, "DETECTED", true},
                  {1ms, -1, 1, "DETECTED", false}}},
        // NOT_DETECTED during the hold waits for its end.
        HoldCase{"ClearedDuringTheHold", nullptr,
                 {{0ms, 1, 1, "DETECTED", true},
                  {5000ms, 0, 1, "DETECTED", true},
                  {24999ms, -1, 1, "DETECTED", true},
                  {1ms, -1, 2, "NOT_DETECTED", false}}},
        // Repeated NOT_DETECTED outside a hold publishes nothing new.
        HoldCase{"NotDetectedTwice", nullptr, {{0ms, 0, 0, "", false}, {0ms, 0, 0, "", false}}},
        // The model's hold is 20 s, and its end clears the detection itself.
        HoldCase{"TamberModel", TAMBER_WITH_SERIAL,
                 {{0ms, 1, 1, "DETECTED", true},
                  {19999ms, -1, 1, "DETECTED", true},
                  {1ms, -1, 2, "NOT_DETECTED", false}}},
        HoldCase{"TamberModelWithoutSerial", TAMBER_WITHOUT_SERIAL,
                 {{0ms, 1, 1, "DETECTED", true},
                  {20000ms, -1, 1, "DETECTED", true},
                  {10000ms, -1, 1, "DETECTED", false}}},
        HoldCase{"OtherModel", OTHER_TYPE,
                 {{0ms, 1, 1, "DETECTED", true}, {20000ms, -1, 1, "DETECTED", true}, {10000ms, -1, 1, "DETECTED", false}}},
        HoldCase{"AttributesThatAreNoJson", "model=K2VRPX80QMZTLE",
                 {{0ms, 1, 1, "DETECTED", true}, {20000ms, -1, 1, "DETECTED", true}, {10000ms, -1, 1, "DETECTED", false}}}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

TEST_F(MotionSensorTest, TheHoldsEndIsPublishedWithThePhysicalCauseAndReportsWithTheirOwn) {
    make();
    auto cause = bus::ObjectDictionary::fromSource(R"({"type":"RULE_TRIGGER"})", nullptr);
    ASSERT_TRUE(cause);
    std::thread([&] { adapter_->callback.load()->onStateChange(report(true), std::move(cause)); }).join();
    settle();
    ASSERT_EQ(asker_->updates->size(), 1u);
    EXPECT_EQ(lastCause(), R"({"type":"RULE_TRIGGER"})");
    tell(false);
    advance(std::chrono::milliseconds(Motion::DETECTED_TIMEOUT_MSECS));
    ASSERT_EQ(asker_->updates->size(), 2u);
    EXPECT_EQ(lastCause(), PHYSICAL_CAUSE);
    tell(true);
    EXPECT_EQ(lastCause(), ORLIN_CAUSE);
}

TEST_F(MotionSensorTest, TheHoldTimeIsDecidedOnceAndAParseErrorLogged) {
    std::string attributes = "not json";
    LogCapture capture;
    make(&attributes);
    EXPECT_EQ(motion_->getDetectedTimeout(), Motion::INVALID_TIMEOUT_TIME);
    tell(true);
    EXPECT_EQ(motion_->getDetectedTimeout(), Motion::DETECTED_TIMEOUT_MSECS);
    EXPECT_EQ(capture.count("restartTimer:event=parserError,reason=failedToParse,action=invalid,parseError="), 1u);
    EXPECT_TRUE(capture.contains("source=not_json"));  // spaces come back as underscores
    tell(true);
    advance(std::chrono::milliseconds(Motion::DETECTED_TIMEOUT_MSECS));
    tell(true);
    EXPECT_EQ(capture.count("restartTimer:event=parserError"), 1u);

    std::string model = tamber("S9");
    LogCapture tamberCapture;
    asker_.reset();
    motion_.reset();
    adapter_->callback = nullptr;
    device_ = std::make_shared<PairableDevice>(LABEL);
    device_->setProtocol(Capability::PROT_MOCK);
    make(&model);
    tell(true);
    EXPECT_EQ(motion_->getDetectedTimeout(), Motion::TAMBER_DETECTED_TIMEOUT_MSECS);
    EXPECT_TRUE(tamberCapture.contains("restartTimer:SettingTimeoutTimeTo20sForTamberDevice"));
    EXPECT_TRUE(tamberCapture.contains(
        "updateState:oldState=NOT_DETECTED,newState=DETECTED,timerStatus=notRunning,action=SendingDetectedToCloudAndStartTimer"));
    tell(true);
    EXPECT_TRUE(tamberCapture.contains("updateState:oldState=DETECTED,newState=DETECTED,timerStatus=Running,action=restartTimer"));
}

TEST_F(MotionSensorTest, EveryRequestIsRefusedAndCounted) {
    make();
    for (const std::string name : {"ReportState", "TurnOn", "SetDetection"}) {
        SCOPED_TRACE(name);
        LogCapture capture;
        const auto answers = asker_->send(name, R"({"a":1})");
        ASSERT_TRUE(answers->waitForSize(1));
        EXPECT_EQ(answers->entries()[0], "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=" + name);
        EXPECT_EQ(captest::metricCount("MetricInvalidAction_" + name), 1);
        EXPECT_TRUE(capture.contains("onRequest:RequestName=" + name));
        EXPECT_TRUE(capture.contains(R"(onRequest:RequestData={"a":1})"));
    }
    EXPECT_EQ(captest::metricSource("MetricInvalidAction_TurnOn"), "MotionSensorCapability");
}

TEST_F(MotionSensorTest, ClosingResetsTheStateToTheEpoch) {
    make();
    tell(true);
    motion_->close(Capability::CLOSE_REASON_ADAPTER_CLOSED);
    looper_->flush();
    ASSERT_TRUE(asker_->closes->waitForSize(1));
    EXPECT_FALSE(motion_->getCapability()->state.detectionState);
    EXPECT_EQ(motion_->getCapability()->state.timeOfSample.time_since_epoch().count(), 0);
    EXPECT_EQ(motion_->getObjectInstance(), nullptr);
}

TEST_F(MotionSensorTest, TheRowHoldsTheDetectionAndComesBackAfterARestart) {
    make();
    const std::string columns =
        "SELECT detectionState, timeOfSample, supported, proactivelyReported, retrievable FROM CAP_MOTION_SENSOR "
        "WHERE ContainerLabel='pir-7';";
    EXPECT_EQ(table(columns), "0|1700000000123|detectionState|1|0\n");
    tell(true, NOW_MICROS + 2000);
    EXPECT_EQ(table(columns), "1|1700000000125|detectionState|1|0\n");

    // The restored detection is published; the instance holds NOT_DETECTED
    // until the device reports, so a DETECTED report starts a hold.
    restart();
    EXPECT_EQ(motion_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    EXPECT_EQ(captest::jqRaw(".properties[0].value", published()), "DETECTED\n");
    EXPECT_EQ(captest::jqRaw(".properties[0].timeOfSample", published()), "2023-11-14T22:13:20.125Z\n");
    EXPECT_FALSE(motion_->getCapability()->state.detectionState);
    tell(true);
    EXPECT_EQ(asker_->updates->size(), 1u);
    EXPECT_TRUE(holding());

    // The end of a hold that cleared the detection reaches the row too.
    tell(false);
    advance(std::chrono::milliseconds(Motion::DETECTED_TIMEOUT_MSECS));
    EXPECT_EQ(lastValue(), "NOT_DETECTED\n");
    looper_->flush();
    EXPECT_EQ(table("SELECT detectionState FROM CAP_MOTION_SENSOR;"), "0\n");

    // A stored property comes back; no row at all gives the property only.
    table("UPDATE CAP_MOTION_SENSOR SET retrievable=1, detectionState=1;");
    restart();
    EXPECT_TRUE(motion_->getCapability()->property.getRetrievable());
    EXPECT_EQ(captest::jqRaw(".properties[0].value", published()), "DETECTED\n");
    table("DELETE FROM CAP_MOTION_SENSOR;");
    LogCapture capture;
    restart();
    EXPECT_EQ(motion_->getRestoreStatus(), CapBkupRestore::kRestoredPropertyOnly);
    EXPECT_TRUE(capture.contains("getBackedUpProperty:event=noPropertyInformationFound,action=useDefaultProperty"));
    EXPECT_EQ(captest::jqRaw(".properties[0].value", published()), "NOT_DETECTED\n");
}

TEST_F(MotionSensorTest, WithoutACapabilityTheBackupFails) {
    LogCapture capture;
    MotionCapBkupRestore unbound(Capability::PROT_MOCK, LABEL);
    EXPECT_FALSE(unbound.backupState());
    EXPECT_FALSE(unbound.restoreState());
    EXPECT_FALSE(unbound.backupProperty());
    EXPECT_FALSE(unbound.restoreProperty());
    EXPECT_TRUE(capture.contains("backupState:event=CannotBackupState,reason=mCapabilityIsNull"));
    EXPECT_TRUE(capture.contains("restoreState:event=CannotRestoreState,reason=mCapabilityIsNull"));
    EXPECT_EQ(capture.count("event=cannotBackupProperty,reason=capabilityNull"), 2u);
}

}  // namespace
}  // namespace smarthome
