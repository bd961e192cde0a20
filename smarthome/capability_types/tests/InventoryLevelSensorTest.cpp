// The inventory-level sensor: its texts and validation rule, its requests
// on a real bus (SetLevel validated then answered INTERNAL_ERROR,
// ReportState through the adapter), the levels it publishes (read by jq,
// checked against a JSON Schema) and its rows, one per sensor instance of
// a device, as sqlite3 reads them, back after a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/InventoryLevelCapBkupRestore.h"
#include "traitkit/InventoryLevelSensorCapabilityInstance.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;
using Sensor = InventoryLevelSensorCapability;
using Level = Sensor::Level;
using State = Sensor::State;

// Both sensors of the device share this label; their rows differ by instance name.
constexpr char LABEL[] = "printer";
constexpr int64_t NOW_MICROS = 1700000000123456;

// "items" is a list of one schema with additionalItems false, so exactly one property passes.
// Unlike the type, the unit is optional, because a level without a unit is published without the
// key; an empty unit text would fail the enum. Instance and uncertainty are both required.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "additionalItems": false, "items": [
    {"type": "object", "additionalProperties": false,
     "required": ["namespace", "name", "instance", "value", "timeOfSample", "uncertaintyInMilliseconds"],
     "properties": {"namespace": {"const": "Orlin.InventoryLevelSensor"}, "name": {"const": "level"},
       "instance": {"type": "string"},
       "value": {"type": "object", "required": ["@type", "value"], "additionalProperties": false,
                 "properties": {"@type": {"enum": ["Percentage", "Weight", "Volume", "Count"]},
                                "value": {"type": "integer"},
                                "unit": {"enum": ["oz.", "lbs", "gms", "kgs", "liters", "fl.oz."]}}},
       "timeOfSample": {"type": "string",
                        "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
       "uncertaintyInMilliseconds": {"const": 0}}}]}}})";

// Builds a reading whose sample time defaults to the pinned clock, so a test passes a time just
// where the time matters.
State level(Sensor::MeasurementType type, int32_t value, Sensor::MeasurementUnit unit, const std::string& instance,
            int64_t micros = NOW_MICROS) {
    return State(Level(type, value, unit), instance, CapTimePoint(std::chrono::microseconds(micros)));
}

// The adapter: counts readings, takes or refuses them, answers from a
// thread of its own.
class LevelAdapter : public IInventoryLevelSensorCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    // The context is stored before the call is journaled. Tests wait on the journal and then call
    // answer(), which would otherwise pick up a missing or earlier context.
    bool reportState(std::shared_ptr<CapActionContext> context) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mContext = context;
        }
        calls.add("reportState");
        return accept;
    }
    // Two sensors can share this adapter: the vector keeps them in order of registration, while
    // the single pointer follows the latest one.
    void registerInventoryLevelSensorCapabilityCallback(IInventoryLevelSensorCapabilityCallback* registered) override {
        callbacks.push_back(registered);
        callback = registered;
    }
    // Runs the verdict on a fresh thread, as a device driver would, and joins it before returning;
    // that join is what makes the captures by reference valid. A sensor must have registered,
    // since the pointer is dereferenced unchecked.
    void answer(const std::function<void(IInventoryLevelSensorCapabilityCallback&, std::shared_ptr<CapActionContext>)>&
                    verdict) {
        std::shared_ptr<CapActionContext> context;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            context = mContext;
        }
        std::thread([&] { verdict(*callback.load(), context); }).join();
    }

    // Switched by the test while requests are handled elsewhere, hence atomic. False makes
    // reportState turn the request down.
    std::atomic<bool> accept{true};
    // A raw pointer that owns nothing, so restart() clears it once the old sensor is gone.
    std::atomic<IInventoryLevelSensorCapabilityCallback*> callback{nullptr};
    std::vector<IInventoryLevelSensorCapabilityCallback*> callbacks;  // looper thread only
    captest::Journal calls;

private:
    std::mutex mMutex;
    std::shared_ptr<CapActionContext> mContext;
};

// Covers the value types alone, with no bus, looper or database.
TEST(InventoryLevelFormsTest, TextsValidationStatesAndProperties) {
    EXPECT_EQ(Sensor::toMeasurementTypeEnum("Percentage"), Sensor::Percentage);
    EXPECT_EQ(Sensor::toMeasurementTypeEnum("Weight"), Sensor::Weight);
    EXPECT_EQ(Sensor::toMeasurementTypeEnum("Volume"), Sensor::Volume);
    // Matching is exact and case-sensitive, and whatever is not recognised reads as Count. That
    // includes "UNKNOWN", the text written for a type out of range, so such a type does not
    // survive a round trip.
    for (const char* other : {"Count", "", "weight", "UNKNOWN"}) {
        EXPECT_EQ(Sensor::toMeasurementTypeEnum(other), Sensor::Count) << other;
    }
    struct Unit {
        const char* text;
        Sensor::MeasurementUnit unit;
    };
    // Unit texts also match exactly: "OZ." and "grams" read as no unit, just like the empty text.
    for (const Unit& test : {Unit{"oz.", Sensor::Ounces}, Unit{"lbs", Sensor::Pounds}, Unit{"gms", Sensor::Grams},
                             Unit{"kgs", Sensor::Kilograms}, Unit{"liters", Sensor::Liters},
                             Unit{"fl.oz.", Sensor::FluidOunces}, Unit{"OZ.", Sensor::NoUnit}, Unit{"", Sensor::NoUnit},
                             Unit{"grams", Sensor::NoUnit}}) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(Sensor::toMeasurementUnitEnum(test.text), test.unit);
        // Having no unit is written as an empty text, which could not equal "OZ." or "grams", so
        // the way back is checked for real units alone.
        if (test.unit != Sensor::NoUnit) {
            EXPECT_EQ(Sensor::toString(test.unit), test.text);
        }
    }
    // Out-of-range values are written differently: a type becomes "UNKNOWN", a unit becomes an
    // empty text.
    EXPECT_EQ(Sensor::toString(static_cast<Sensor::MeasurementType>(7)), "UNKNOWN");
    EXPECT_EQ(Sensor::toString(Sensor::Count), "Count");
    EXPECT_EQ(Sensor::toString(static_cast<Sensor::MeasurementUnit>(7)), "");
    EXPECT_EQ(Sensor::toString(Sensor::NoUnit), "");

    struct Validity {
        Level level;
        bool valid;
    };
    // A type beyond the four named ones. It is refused with no unit and with grams alike, so an
    // unknown type has no valid pairing.
    const auto type4 = static_cast<Sensor::MeasurementType>(4);
    // Validity depends on the pairing of type and unit: weights need a mass unit, volumes liters
    // or fluid ounces, percentages and counts no unit at all. The number itself is not judged,
    // which is why -20 and 250 percent pass.
    for (const Validity& test :
         {Validity{{Sensor::Weight, 500, Sensor::Grams}, true}, Validity{{Sensor::Weight, 1, Sensor::Ounces}, true},
          Validity{{Sensor::Weight, 1, Sensor::Kilograms}, true}, Validity{{Sensor::Volume, 2, Sensor::Liters}, true},
          Validity{{Sensor::Volume, 2, Sensor::FluidOunces}, true}, Validity{{Sensor::Count, 3, Sensor::NoUnit}, true},
          Validity{{Sensor::Percentage, -20, Sensor::NoUnit}, true},
          Validity{{Sensor::Percentage, 250, Sensor::NoUnit}, true},
          Validity{{Sensor::Weight, 500, Sensor::Liters}, false}, Validity{{Sensor::Weight, 500, Sensor::NoUnit}, false},
          Validity{{Sensor::Volume, 2, Sensor::Grams}, false}, Validity{{Sensor::Percentage, 40, Sensor::Ounces}, false},
          Validity{{Sensor::Count, 3, Sensor::Kilograms}, false}, Validity{{type4, 3, Sensor::NoUnit}, false},
          Validity{{type4, 3, Sensor::Grams}, false}}) {
        SCOPED_TRACE(test.level.toString());
        EXPECT_EQ(test.level.validateUnit(), test.valid);
        // The request-side check has to give the same verdict as the level's own.
        EXPECT_EQ(Sensor::Parameter::validateLevel(test.level), test.valid);
    }
    EXPECT_EQ(Level(Sensor::Weight, 250, Sensor::Grams).toString(), "@type=Weight,value=250,unit=gms");
    // The log text keeps "unit=" with nothing after it, whereas the published JSON leaves the key
    // out.
    EXPECT_EQ(Level(Sensor::Percentage, 40, Sensor::NoUnit).toString(), "@type=Percentage,value=40,unit=");
    EXPECT_TRUE(Level::kDefaultLevel == Level(Sensor::Percentage, 100, Sensor::NoUnit));

    // Equality ignores the sample time (1 against 2 here) but includes the instance. This decides
    // what counts as a change later: a repeat with a newer time does not, the same level under
    // another name does.
    EXPECT_TRUE(level(Sensor::Weight, 5, Sensor::Grams, "black", 1) == level(Sensor::Weight, 5, Sensor::Grams, "black", 2));
    EXPECT_FALSE(level(Sensor::Weight, 5, Sensor::Grams, "black") == level(Sensor::Weight, 5, Sensor::Grams, "cyan"));
    EXPECT_EQ(level(Sensor::Percentage, 40, Sensor::NoUnit, "black", 42).toString(),
              "level:@type=Percentage,value=40,unit=,instance=black,timeOfSample=42");
    // A default-constructed state takes its time from the clock, so the clock must be pinned
    // before it is built.
    const captest::PinnedCapClock time(NOW_MICROS);
    const State fresh;
    EXPECT_EQ(fresh.instance, "");
    EXPECT_TRUE(fresh.level == Level::kDefaultLevel);
    EXPECT_EQ(fresh.timeOfSample.time_since_epoch().count(), NOW_MICROS);

    // The given name becomes the friendly name, tagged en-US.
    EXPECT_EQ(JSONUtil::getStringForJSON(*State::getCapabilityResources("Black toner")),
              R"({"friendlyNames":[{"@type":"text","value":{"text":"Black toner","locale":"en-US"}}]})");
    EXPECT_EQ(JSONUtil::getStringForJSON(*State::getConfiguration()), R"({"measurement":{"@type":"Percentage"}})");
    EXPECT_EQ(State::Attribute::getStringArray(State::Attribute::values()), (std::vector<std::string>{"level"}));
    // The attribute array preserves both order and duplicates: b, a, b comes back unsorted and
    // complete.
    EXPECT_EQ(State::Attribute::getStringArray(State::Attribute::getAttributeArray({"b", "a", "b"})),
              (std::vector<std::string>{"b", "a", "b"}));

    // The configuration stays a percentage also for a capability of weights.
    const Sensor weights(State::Attribute::values(), "Black toner", false, true);
    const std::string property = JSONUtil::getStringForJSON(*weights.property.getJsonObject());
    EXPECT_EQ(captest::jq("[.metadata.interface, .metadata.version, .metadata.instance, .metadata.properties.proactivelyReported,"
                          " .metadata.properties.retrievable]",
                          property),
              R"(["Orlin.InventoryLevelSensor","3","Black toner",false,true])" "\n")
        << property;
    // The search descends through the whole document and takes the first match, so the check does
    // not depend on where the configuration is nested.
    EXPECT_EQ(captest::jq("[.. | objects | select(has(\"measurement\")) | .measurement] | first", property),
              R"({"@type":"Percentage"})" "\n")
        << property;
    EXPECT_EQ(captest::jq("[.. | objects | select(has(\"friendlyNames\")) | .friendlyNames[0].value.text] | first",
                          property),
              "\"Black toner\"\n")
        << property;

    // Of the two requests declared here, SetLevel carries a level of type, number and unit, and
    // ReportState carries nothing.
    const std::string schema = Sensor::getSchema().getSOS();
    EXPECT_EQ(schema, "CAP_INVENTORY_LEVEL_SENSOR" + CommonCapabilityProperties::getSOS() +
                          "{properties:[{namespace:#s,name:#s,value:{type:#s,value:#n,unit:#s},timeOfSample:#s,"
                          "#o.uncertaintyInMilliseconds:#n}]}#r.SetLevel{level:{type:#s,value:#n,unit:#s}}{}"
                          "#r.ReportState{}{}");
}

// A reading goes from an adapter thread through the looper into the sensor and across the bus to
// the asker's proxy, where published() reads it. The database file is inspected separately through
// sqlite3. Tests that need a second sensor build it beside black_ on the same device, adapter and
// looper.
class InventoryLevelTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        // Set before the sensor is built, because the protocol decides which database file is
        // used; table() reads the one for PROT_WIFI.
        device_->setProtocol(Capability::PROT_WIFI);
        make();
    }
    // The looper is drained while the sensor still exists, then the asker is released before the
    // sensor, and the database goes last.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        black_.reset();
        CapDatabaseTest::TearDown();
    }
    // No restore flag is passed: this sensor looks for its stored row whenever it is built. The
    // flush lets that work finish before the address is read and the asker attached.
    void make() {
        black_ = std::make_shared<InventoryLevelSensorCapabilityInstance>(owner_, device_, adapter_, "black", looper_,
                                                                          true);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, black_->getObjectInstance()->getAddress());
    }
    // The old sensor is destroyed before its callback pointer is cleared, and looper and database
    // helper are renewed before make(), so state can come back just from the file. Device and
    // adapter live on. Sensors a test built itself must be released by the test beforehand.
    void restart() {
        asker_.reset();
        black_.reset();
        adapter_->callback = nullptr;
        looper_ = std::make_shared<Looper>();
        CapabilityInstanceDbHelper::resetForTesting();
        make();
    }
    // Reports from a thread of its own, as an adapter would, and joins it first so that the report
    // has been handed over before settle() starts draining.
    void tell(const State& state) {
        std::thread([&] { adapter_->callback.load()->onStateChange(state); }).join();
        settle();
    }
    // The first flush may leave follow-up work on the looper, which the second one runs; after
    // that the asker is given time to receive what was sent.
    void settle() {
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    // Reads the asker's copy, so a value seen here has crossed the bus.
    std::string published() const { return asker_->proxy()->getState().toString(); }
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_WIFI"), sql); }

    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<LevelAdapter> adapter_ = std::make_shared<LevelAdapter>();
    // Kept across restart(), which is why the rebuilt sensor finds its row under the same label
    // and protocol.
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>(LABEL);
    std::shared_ptr<InventoryLevelSensorCapabilityInstance> black_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(InventoryLevelTest, SetLevelIsValidatedAndThenAnsweredAsAnInternalError) {
    struct Case {
        const char* data;
        const char* line;  // a line logged for it; nullptr: none asked for
        bool accepted;
    };
    // Requests spell the key "type", while published levels use "@type". A count in "nothing" is
    // accepted because an unknown unit reads as no unit, and 1e300 passes because the size is not
    // checked. A weight in liters fails the pairing rule. Leaving the unit out is refused although
    // an empty one is fine, and a number given as text counts as no value.
    for (const Case& test : {
             Case{R"({"level":{"type":"Weight","value":250,"unit":"gms"}})", nullptr, true},
             Case{R"({"level":{"type":"Percentage","value":42.9,"unit":""}})", nullptr, true},
             Case{R"({"level":{"type":"Count","value":-3,"unit":"nothing"}})", nullptr, true},
             Case{R"({"level":{"type":"Percentage","value":1e300,"unit":""}})", nullptr, true},
             Case{R"({"level":{"type":"Weight","value":250,"unit":"liters"}})", nullptr, false},
             Case{R"({"level":{"type":"Percentage","value":42.9}})", "event=NoInventoryLevelMeasurementUnit", false},
             Case{R"({"level":{"value":42,"unit":""}})", "event=NoInventoryLevelMeasurementType", false},
             Case{R"({"level":{"type":"Percentage","value":"42","unit":""}})", "event=NoInventoryLevelValue", false},
             Case{R"({"level":{"type":1,"value":42,"unit":""}})", "event=NoInventoryLevelMeasurementType", false},
             Case{R"({"level":"Percentage"})", "event=NoInventoryLevelObject", false},
             Case{R"({})", "event=NoInventoryLevelObject", false},
         }) {
        SCOPED_TRACE(test.data);
        // Captured anew per case, so a line logged for an earlier request cannot satisfy or spoil
        // this one.
        LogCapture capture;
        const auto answers = asker_->send("SetLevel", test.data);
        ASSERT_TRUE(answers->waitForSize(1));
        if (test.accepted) {
            // Even a valid level ends in an error, as the adapter offers no operation to set one.
            EXPECT_EQ(answers->entries()[0], "reject INTERNAL_ERROR|UnableToServiceRequest,action=SetLevel");
            // The log line may come after the answer has reached the asker, so the looper is
            // drained before looking for it.
            looper_->flush();
            EXPECT_TRUE(capture.contains("handleMessage:event=InconsistentState,type=kMsgAction,action=SetLevel"));
        } else {
            // Refused requests share one answer whatever was wrong with them; the reason shows up
            // just in the log.
            EXPECT_EQ(answers->entries()[0], "reject INVALID_VALUE|reason=ParameterMissing,request=SetLevel");
            EXPECT_FALSE(capture.contains("InconsistentState"));
        }
        if (test.line != nullptr) {
            EXPECT_TRUE(capture.contains(std::string("onRequest:ACTION=SetLevel,") + test.line));
        }
    }
    EXPECT_EQ(adapter_->calls.size(), 0u);  // no adapter operation sets a level
    // SetLevel is a known request, so failing it does not count as an invalid action. Reset, sent
    // at the end of this test, does.
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_SetLevel"), 0);
    looper_->flush();
    // Answered requests must not linger as pending, neither the refused nor the accepted ones.
    EXPECT_TRUE(black_->getPendingActions().empty());

    // The level an accepted request carries: the value truncated toward zero.
    LogCapture quiet;
    const auto data =
        bus::ObjectDictionary::fromSource(R"({"level":{"type":"Percentage","value":-42.9,"unit":""}})", nullptr);
    ASSERT_TRUE(data);
    // Called directly, because over the bus the parsed level never shows: the request is answered
    // with an error either way.
    const auto parsed =
        InventoryLevelSensorCapabilityInstance::parseSetLevel("SetLevel", *data, nullptr, black_->getLogger());
    ASSERT_NE(parsed, nullptr);
    // The parsed request still carries the number with its fraction.
    EXPECT_EQ(parsed->value, -42.9);
    EXPECT_EQ(parsed->type, Sensor::Percentage);

    const auto other = asker_->send("Reset");
    ASSERT_TRUE(other->waitForSize(1));
    EXPECT_EQ(other->entries()[0], "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=Reset");
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_Reset"), 1);
}

TEST_F(InventoryLevelTest, ReportStateGoesToTheAdapterAndItsLevelIsPublished) {
    const auto reported = asker_->send("ReportState");
    // The request has to have reached the adapter before answer() can use its context.
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    adapter_->answer([](IInventoryLevelSensorCapabilityCallback& callback, std::shared_ptr<CapActionContext> context) {
        callback.onActionSuccess(context, level(Sensor::Weight, 250, Sensor::Grams, "black"));
    });
    ASSERT_TRUE(reported->waitForSize(1));
    const std::string answer = reported->entries()[0];
    ASSERT_EQ(answer.rfind("resolve ", 0), 0u) << answer;
    // The answer carries the level held when the reading came back; the
    // reading itself follows as an update.
    EXPECT_EQ(captest::jq(".properties[0].value", answer.substr(8)), R"({"@type":"Percentage","value":100})" "\n");
    // The new level is published after the answer, so the looper and the asker have to catch up
    // before exactly one update can be expected.
    settle();
    ASSERT_EQ(asker_->updates->size(), 1u);
    EXPECT_EQ(captest::jq(".properties[0].value", published()), R"({"@type":"Weight","value":250,"unit":"gms"})" "\n");
    EXPECT_EQ(captest::jqRaw(".properties[0].instance", published()), "black\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));

    // A failure reported by the adapter reaches the asker under the same error name.
    const auto failed = asker_->send("ReportState");
    ASSERT_TRUE(adapter_->calls.waitForSize(2));
    adapter_->answer([](IInventoryLevelSensorCapabilityCallback& callback, std::shared_ptr<CapActionContext> context) {
        callback.onActionFailure(context, Capability::ErrorResponse::ENDPOINT_UNREACHABLE);
    });
    ASSERT_TRUE(failed->waitForSize(1));
    EXPECT_EQ(failed->entries()[0].rfind("reject ENDPOINT_UNREACHABLE|", 0), 0u) << failed->entries()[0];

    // An adapter that declines the request gets no chance to answer later: the asker is told at
    // once, with the same internal error as for SetLevel.
    adapter_->accept = false;
    const auto refused = asker_->send("ReportState");
    ASSERT_TRUE(refused->waitForSize(1));
    EXPECT_EQ(refused->entries()[0], "reject INTERNAL_ERROR|UnableToServiceRequest,action=ReportState");

    LogCapture capture;
    // Verdicts without a context belong to no request. Both are logged and no response is sent,
    // hence the count of two.
    black_->onActionSuccess(nullptr, level(Sensor::Weight, 1, Sensor::Grams, "black"));
    black_->onActionFailure(nullptr, Capability::ErrorResponse::INTERNAL_ERROR);
    EXPECT_EQ(capture.count("event=NullCapActionContext,action=DropResponse"), 2u);
}

// Walks through a change, a repeat, a new instance name, a new unit and finally a close, with the
// number of updates telling which of them were published.
TEST_F(InventoryLevelTest, OnlyChangedLevelsArePublishedWithTheirUnit) {
    // The held level as constructed: the default, sampled now.
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample]", published()),
              R"([{"@type":"Percentage","value":100},"2023-11-14T22:13:20.123Z"])" "\n");
    // Sampled one second after the clock's time, so the published time should end in 21.123
    // instead of 20.123.
    tell(level(Sensor::Percentage, 40, Sensor::NoUnit, "black", NOW_MICROS + 1000000));
    ASSERT_EQ(asker_->updates->size(), 1u);
    EXPECT_EQ(captest::jq(".properties[0].value", published()), R"({"@type":"Percentage","value":40})" "\n");
    // The journal entry ends with the update's JSON; cutting at the last space works as long as
    // that JSON contains no space itself.
    const std::string update = asker_->updates->last();
    EXPECT_EQ(captest::jqRaw(".type", update.substr(update.rfind(' ') + 1)), "PERIODIC_POLL\n") << update;
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));

    LogCapture capture;
    // Eight seconds newer but the same level, so the whole report is dropped along with its time:
    // the published sample stays at 21.123.
    tell(level(Sensor::Percentage, 40, Sensor::NoUnit, "black", NOW_MICROS + 9000000));
    EXPECT_TRUE(capture.contains("handleStateUpdate:reason=NoStateUpdated,action=DropUpdateEvent,instance=black"));
    EXPECT_EQ(asker_->updates->size(), 1u);
    EXPECT_EQ(captest::jqRaw(".properties[0].timeOfSample", published()), "2023-11-14T22:13:21.123Z\n");

    // The same level under another instance name is a change.
    tell(level(Sensor::Percentage, 40, Sensor::NoUnit, "cyan", NOW_MICROS));
    // This sample is a second older than the one held and is published all the same, so sample
    // times are not compared for order.
    EXPECT_EQ(asker_->updates->size(), 2u);
    EXPECT_EQ(captest::jqRaw(".properties[0].instance", published()), "cyan\n");
    tell(level(Sensor::Volume, 2, Sensor::FluidOunces, "cyan"));
    EXPECT_EQ(captest::jq(".properties[0].value", published()), R"({"@type":"Volume","value":2,"unit":"fl.oz."})" "\n");
    EXPECT_TRUE(capture.contains(
        "handleStateUpdate:event=STATE_UPDATED,instance=cyan,Level=(type=Volume, value=2, unit=fl.oz.)"));
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));

    // Closing puts the level back to 100 percent at the epoch but keeps the instance name last
    // reported, cyan, not the name black that the sensor was built with. The state is read from
    // the sensor itself here, not through the asker.
    black_->close(Capability::CLOSE_REASON_ADAPTER_CLOSED);
    looper_->flush();
    EXPECT_EQ(captest::jq(".properties[0] | [.instance, .value, .timeOfSample]",
                          JSONUtil::getStringForJSON(black_->getState()->getJSONValue())),
              R"(["cyan",{"@type":"Percentage","value":100},"1970-01-01T00:00:00.000Z"])" "\n");
}

// Same label, same table, two rows: the instance name has to be part of what identifies a row,
// otherwise the second sensor would overwrite the first.
TEST_F(InventoryLevelTest, TwoSensorsOfOneDeviceKeepTheirOwnRowsAcrossARestart) {
    auto cyan = std::make_shared<InventoryLevelSensorCapabilityInstance>(owner_, device_, adapter_, "cyan", looper_,
                                                                         true);
    looper_->flush();
    // The flush has let both registrations finish, so reading the vector from the test thread is
    // fine. Index 0 is black, built in SetUp, and index 1 is cyan.
    ASSERT_EQ(adapter_->callbacks.size(), 2u);
    EXPECT_EQ(cyan->getInstanceId(), "cyan");
    EXPECT_EQ(black_->getInstanceId(), "black");
    // Both reports are queued before either is settled, so mixing up the two sensors would show in
    // the rows.
    std::thread([&] {
        adapter_->callbacks[0]->onStateChange(level(Sensor::Weight, 250, Sensor::Grams, "black"));
        adapter_->callbacks[1]->onStateChange(level(Sensor::Volume, 3, Sensor::Liters, "cyan"));
    }).join();
    settle();
    // Ordering by instance puts black ahead of cyan, which the expected text relies on. Times are
    // stored in milliseconds: 1700000000123456 becomes 1700000000123.
    const std::string rows =
        "SELECT ContainerLabel, instance, type, value, unit, timeOfSample, supported FROM CAP_INVENTORY_LEVEL_SENSOR "
        "ORDER BY instance;";
    EXPECT_EQ(table(rows),
              "printer|black|Weight|250|gms|1700000000123|level\n"
              "printer|cyan|Volume|3|liters|1700000000123|level\n");
    // The instance name doubles as the friendly name, and the resources are stored in the row as
    // JSON text.
    EXPECT_EQ(captest::jq(".friendlyNames[0].value.text",
                          table("SELECT capabilityResources FROM CAP_INVENTORY_LEVEL_SENSOR WHERE instance='cyan';")),
              "\"cyan\"\n");

    // restart() rebuilds black alone, so cyan has to let go of the old looper first. Its row stays
    // in the table.
    cyan.reset();
    restart();
    EXPECT_EQ(black_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    EXPECT_EQ(captest::jq(".properties[0] | [.instance, .value]", published()),
              R"(["black",{"@type":"Weight","value":250,"unit":"gms"}])" "\n");

    // A stored value of letters, or none, restores level 0 with its warning.
    struct Case {
        const char* value;
        const char* warning;
    };
    // Letters fail on conversion, while an empty text and NULL are both treated as nothing
    // retrieved and share a warning.
    for (const Case& test : {Case{"'many'", "event=unableToConvertToInt,action=useDefaultLevelValue"},
                             Case{"''", "event=unableToRetrieveLevelFromDb,action=useDefaultLevelValue"},
                             Case{"NULL", "event=unableToRetrieveLevelFromDb,action=useDefaultLevelValue"}}) {
        SCOPED_TRACE(test.value);
        // The WHERE clause matters here, because cyan's row is still in the table.
        table(std::string("UPDATE CAP_INVENTORY_LEVEL_SENSOR SET value=") + test.value + " WHERE instance='black';");
        // Restoring happens while the sensor is being built, so capturing has to begin before the
        // restart.
        LogCapture capture;
        restart();
        EXPECT_TRUE(capture.contains(std::string("getBackedUpState:") + test.warning));
        // Type and unit are still taken from the row. The number becomes 0, not the 100 of a fresh
        // sensor, because a row was found.
        EXPECT_EQ(captest::jq(".properties[0].value", published()), R"({"@type":"Weight","value":0,"unit":"gms"})" "\n");
    }
}

TEST_F(InventoryLevelTest, WithoutACapabilityOrARowNothingIsRestored) {
    LogCapture capture;
    // Built by hand and attached to no capability, so there is nothing to read state from or write
    // it to. The three calls report false and leave a log line instead of dereferencing null.
    InventoryLevelCapBkupRestore unbound(Capability::PROT_WIFI, LABEL, "magenta");
    EXPECT_FALSE(unbound.backupState());
    EXPECT_FALSE(unbound.restoreState());
    EXPECT_FALSE(unbound.restoreProperty());
    EXPECT_TRUE(capture.contains("backupState:event=CannotBackupState,reason=mCapabilityIsNull"));
    EXPECT_TRUE(capture.contains("restoreProperty:event=cannotRestoreProperty,reason=capabilityNull"));

    // A sensor never stored: the property falls back to the default.
    InventoryLevelSensorCapabilityInstance magenta(owner_, device_, adapter_, "magenta", looper_, true);
    looper_->flush();
    // With no row the state cannot be restored, but the property still counts as restored because
    // a default stands in. The published level is therefore the default 100 percent, under the
    // sensor's own name.
    EXPECT_EQ(magenta.getRestoreStatus(), CapBkupRestore::kRestoredPropertyOnly);
    EXPECT_TRUE(capture.contains("getBackedUpState:event=ErrorGettingBackedUpState,reason=errorRetrieving from database"));
    EXPECT_EQ(captest::jq(".properties[0] | [.instance, .value]",
                          JSONUtil::getStringForJSON(magenta.getState()->getJSONValue())),
              R"(["magenta",{"@type":"Percentage","value":100}])" "\n");
}

}  // namespace
}  // namespace smarthome
