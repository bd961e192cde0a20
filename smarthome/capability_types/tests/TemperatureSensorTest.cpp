// The temperature sensor on a real bus: readings taken only when they move
// by half a degree Celsius across scales, published as value and scale
// (jq, a JSON Schema), ReportState through the adapter, its
// CAP_TEMPERATURE_SENSOR row as sqlite3 reads and writes it, restored after
// a restart.
#include <gtest/gtest.h>

#include <mutex>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "traitkit/TemperatureSensorCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
namespace bus = pallox::outreach;
using Sensor = TemperatureSensorCapabilityInstance;

constexpr char LABEL[] = "thermo-3";
constexpr int64_t NOW_MICROS = 1700000000123456;
constexpr auto C = Temperature::CELSIUS;
constexpr auto F = Temperature::FAHRENHEIT;
constexpr auto K = Temperature::KELVIN;
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "maxItems": 1, "items": {
    "type": "object", "additionalProperties": false,
    "required": ["namespace", "name", "value", "timeOfSample"],
    "properties": {"namespace": {"const": "Orlin.TemperatureSensor"}, "name": {"const": "temperature"},
      "value": {"type": "object", "additionalProperties": false, "required": ["value", "scale"],
                "properties": {"value": {"type": "number"}, "scale": {"enum": ["CELSIUS", "FAHRENHEIT", "KELVIN"]}}},
      "timeOfSample": {"type": "string",
                       "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"const": 0}}}}}})";

class SensorAdapter : public ITemperatureSensorCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext> context) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mLastContext = std::move(context);
        }
        calls.add("ReportState");
        return true;
    }
    void registerCapabilityCallback(std::weak_ptr<IStatefulCapabilityCallback<Temperature>> registered) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback = std::move(registered);
    }
    std::shared_ptr<IStatefulCapabilityCallback<Temperature>> callback() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCallback.lock();
    }
    std::shared_ptr<CapActionContext> lastContext() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastContext;
    }
    captest::Journal calls;

private:
    std::mutex mMutex;
    std::weak_ptr<IStatefulCapabilityCallback<Temperature>> mCallback;
    std::shared_ptr<CapActionContext> mLastContext;
};

class TemperatureSensorTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        make();
    }
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        sensor_.reset();
        CapDatabaseTest::TearDown();
    }
    void make(RestoreState restore = RestoreState::DO_NOT_RESTORE) {
        sensor_ = std::make_shared<Sensor>(owner_, adapter_, LABEL, Capability::PROT_MOCK, looper_,
                                           Reporting::PROACTIVELY_REPORTED, Retrievability::RETRIEVABLE, restore);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, sensor_->getObjectInstance()->getAddress());
    }
    void restart() {
        asker_.reset();
        sensor_.reset();
        looper_ = std::make_shared<Looper>();
        CapabilityInstanceDbHelper::resetForTesting();
        make(RestoreState::RESTORE);
    }
    void tell(const Temperature& reading) {
        adapter_->callback()->onStateChange(reading);
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    std::string published() const { return asker_->proxy()->getState().toString(); }
    Temperature held() const { return sensor_->getCachedState()->getValue(); }
    CapTimePoint sampled() const {
        return std::static_pointer_cast<TemplateState<Temperature>>(sensor_->getCachedState())->getTimeOfSample();
    }
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<SensorAdapter> adapter_ = std::make_shared<SensorAdapter>();
    std::shared_ptr<Sensor> sensor_;
    std::unique_ptr<Requester> asker_;
};

TEST(TemperatureStateTest, HalfADegreeCelsiusAcrossScales) {
    captest::PinnedCapClock time(NOW_MICROS);
    struct Case {
        Temperature held;  // INVALID: nothing taken before
        Temperature reading;
        bool taken;
    };
    const Case cases[] = {
        {Temperature::INVALID, {0, C}, true},
        {Temperature::INVALID, {-1, C}, true},
        {Temperature::INVALID, Temperature::INVALID, true},
        {{21, C}, {21.4, C}, false},
        {{21, C}, {21.5, C}, true},
        {{21, C}, {20.5, C}, true},
        {{21, C}, {21, C}, false},
        {{70, F}, {21.4, C}, false},
        {{70, F}, {21.7, C}, true},
        {{70, F}, {70.8, F}, false},
        {{70, F}, {70.9, F}, true},
        {{294.15, K}, {21, C}, false},
        {{21, C}, Temperature::INVALID, true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(TemplateValue<Temperature>::text(item.held) + " then " +
                     TemplateValue<Temperature>::text(item.reading));
        TemperatureState<Temperature> state("temperature");
        if (item.held != Temperature::INVALID) {
            ASSERT_TRUE(state.update(item.held).first);
        }
        const CapTimePoint before = state.getTimeOfSample();
        time.advance(1000);
        const auto result = state.update(item.reading);
        EXPECT_EQ(result.first, item.taken);
        if (item.taken) {
            EXPECT_EQ(state.getValue(), item.reading);  // in its own scale
            EXPECT_EQ(result.second, "");
            EXPECT_EQ(state.getTimeOfSample(), CapTimePoint(std::chrono::microseconds(time.micros())));
        } else {
            EXPECT_EQ(state.getValue(), item.held);
            EXPECT_EQ(result.second, "NoStateUpdatedOrTempChangeSmallerThan0.5C");
            EXPECT_EQ(state.getTimeOfSample(), before);
        }
    }
    // -1 K taken looks like no reading: the next one is taken whatever it is.
    TemperatureState<Temperature> state("temperature");
    ASSERT_TRUE(state.update(Temperature::INVALID).first);
    EXPECT_TRUE(state.update({-1.2, K}).first);
    EXPECT_EQ(state.toString(), "temperature={value=-1.2,scale=KELVIN}");
}

TEST_F(TemperatureSensorTest, SchemaAndWhatIsPublished) {
    EXPECT_EQ(Sensor::kSchema,
              "CAP_TEMPERATURE_SENSOR#p{metadata:metadata={interface:#s,properties:properties={proactivelyReported:#b,"
              "retrievable:#b,nonControllable:#b,supported:[supportedProperty={name:#s}]},type:#s,version:#s,"
              "#o.instance:#s,#o.capabilityResources:#s,#o.semantics:#s,#o.configuration:#s}}"
              "{properties:[{namespace:#s,name:#s,value:{},timeOfSample:#s,#o.uncertaintyInMilliseconds:#n},1,1]}"
              "#r.ReportState{}{}");
    EXPECT_EQ(Sensor::kCapInfo.className, "TemperatureSensorCapabilityInstance");
    EXPECT_EQ(Sensor::kCapInfo.nameSpace, "Orlin.TemperatureSensor");
    EXPECT_EQ(captest::jq("[.metadata.interface, .metadata.version, .metadata.properties.supported, "
                          "(.metadata | has(\"instance\"))]",
                          JSONUtil::getStringForJSON(asker_->proxy()->getProperties())),
              R"(["Orlin.TemperatureSensor","3",[{"name":"temperature"}],false])" "\n");
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample, has(\"instance\")]", published()),
              R"([{"value":-1,"scale":"KELVIN"},"1970-01-01T00:00:00.000Z",false])" "\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));

    tell({21.5, C});
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample, .uncertaintyInMilliseconds]", published()),
              R"([{"value":21.5,"scale":"CELSIUS"},"2023-11-14T22:13:20.123Z",0])" "\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
    // A small change is not published.
    const size_t updates = asker_->updates->size();
    time_.advance(5000000);
    tell({71, F});
    EXPECT_EQ(asker_->updates->size(), updates);
    EXPECT_EQ(held(), (Temperature{21.5, C}));
    tell({72, F});
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample]", published()),
              R"([{"value":72,"scale":"FAHRENHEIT"},"2023-11-14T22:13:25.123Z"])" "\n");

    const auto reported = asker_->send("ReportState");
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    adapter_->callback()->onActionSuccess(adapter_->lastContext(), {300, K});
    ASSERT_TRUE(reported->waitForSize(1));
    EXPECT_EQ(captest::jq(".properties[0].value", reported->entries()[0].substr(8)),
              R"({"value":300,"scale":"KELVIN"})" "\n");
    const auto other = asker_->send("SetTemperature", "{}");
    ASSERT_TRUE(other->waitForSize(1));
    EXPECT_EQ(other->entries()[0].rfind("reject INVALID_DIRECTIVE|", 0), 0u) << other->entries()[0];
}

TEST_F(TemperatureSensorTest, TheRowKeepsValueScaleAndMilliseconds) {
    time_.set(1234567);
    tell({21.5, C});
    EXPECT_EQ(table("SELECT value, scale, timeOfSample FROM CAP_TEMPERATURE_SENSOR WHERE ContainerLabel='thermo-3';"),
              "21.500000|CELSIUS|1234\n");
    restart();
    EXPECT_EQ(sensor_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    EXPECT_EQ(held(), (Temperature{21.5, C}));
    EXPECT_EQ(sampled(), CapTimePoint(std::chrono::microseconds(1234000)));
    EXPECT_EQ(captest::jq(".properties[0].value", published()), R"({"value":21.5,"scale":"CELSIUS"})" "\n");

    table("UPDATE CAP_TEMPERATURE_SENSOR SET value='-40.250000', scale='FAHRENHEIT', timeOfSample=1600000000000;");
    restart();
    EXPECT_EQ(held(), (Temperature{-40.25, F}));
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample]", published()),
              R"([{"value":-40.25,"scale":"FAHRENHEIT"},"2020-09-13T12:26:40.000Z"])" "\n");

    // A row whose value or scale does not read keeps the reading unset.
    for (const char* update : {"UPDATE CAP_TEMPERATURE_SENSOR SET value='warm', scale='CELSIUS';",
                               "UPDATE CAP_TEMPERATURE_SENSOR SET value='20.000000', scale='celsius';",
                               "UPDATE CAP_TEMPERATURE_SENSOR SET value='20.5x', scale='KELVIN';"}) {
        SCOPED_TRACE(update);
        table(update);
        restart();
        EXPECT_EQ(held(), Temperature::INVALID);
    }
    // The invalid mark is stored as it is.
    tell({25, C});
    tell(Temperature::INVALID);
    EXPECT_EQ(table("SELECT value, scale FROM CAP_TEMPERATURE_SENSOR;"), "-1.000000|KELVIN\n");
}

}  // namespace
}  // namespace smarthome
