// The endpoint-health capability on a real bus: only the parts a device
// supports are published (in the supported list's order) and merged; the
// merge rules of reachability, monitor type and battery decide what is
// published; "NotifyConnectivityChange" takes only a JSON boolean; both
// parts are stored, and a row another program wrote is read back.
#include <gtest/gtest.h>

#include <mutex>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/EndpointHealthCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;
using Value = EndpointHealth::ConnectivityValue;
using Battery = EndpointHealth::BatteryStateValue;

constexpr int64_t BUILT_MICROS = 1700000000000000;
constexpr char BUILT_TEXT[] = "2023-11-14T22:13:20.000Z";
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "items": {
    "type": "object", "required": ["namespace", "name"], "additionalProperties": false,
    "properties": {"namespace": {"const": "Orlin.EndpointHealth"}, "name": {"type": "string"},
      "value": {"type": "object"},
      "timeOfSample": {"type": "string",
                       "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"const": 0}}}}}})";

// The device side: records each request and keeps the callback.
class HealthAdapter : public IEndpointHealthCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override {
        calls.add("reportState");
        return true;
    }
    bool notifyConnectivityChange(std::shared_ptr<CapActionContext>, bool value) override {
        calls.add(std::string("notifyConnectivityChange ") + (value ? "true" : "false"));
        return true;
    }
    void registerCapabilityCallback(std::weak_ptr<IStatefulCapabilityCallback<EndpointHealth>> registered) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback = std::move(registered);
    }
    std::shared_ptr<IStatefulCapabilityCallback<EndpointHealth>> callback() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCallback.lock();
    }
    captest::Journal calls;

private:
    std::mutex mMutex;
    std::weak_ptr<IStatefulCapabilityCallback<EndpointHealth>> mCallback;
};

// A sample of the device side, sampled at `micros`.
EndpointHealth sample(Value value, bool retrievable, Battery battery, int64_t micros) {
    EndpointHealth health(retrievable, false, value, battery);
    health.connectivity.lastChangeTimestamp = CapTimePoint(std::chrono::microseconds(micros));
    health.batteryState.lastChangeTimestamp = CapTimePoint(std::chrono::microseconds(micros));
    return health;
}

class EndpointHealthInstanceTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
    }
    void TearDown() override {
        looper_->flush();  // idle first: the instance goes on this thread
        asker_.reset();
        health_.reset();
        CapDatabaseTest::TearDown();
    }
    void make(std::vector<std::string> supported, RestoreState restore = RestoreState::DO_NOT_RESTORE) {
        asker_.reset();
        health_.reset();
        CapabilityInstanceDbHelper::resetForTesting();
        health_ = std::make_shared<EndpointHealthCapabilityInstance>(
            owner_, adapter_, "plug-4", Capability::PROT_MOCK, looper_, std::move(supported),
            Reporting::PROACTIVELY_REPORTED, Retrievability::RETRIEVABLE, restore);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, health_->getObjectInstance()->getAddress());
    }
    void tell(const EndpointHealth& health) {
        adapter_->callback()->onStateChange(health);
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    std::string state() const { return asker_->proxy()->getState().toString(); }
    std::string lastUpdate() const {
        const std::string update = asker_->updates->last();
        return update.substr(0, update.rfind(' '));
    }
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    captest::PinnedCapClock time_{BUILT_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<HealthAdapter> adapter_ = std::make_shared<HealthAdapter>();
    std::shared_ptr<EndpointHealthCapabilityInstance> health_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(EndpointHealthInstanceTest, OnlySupportedPartsArePublishedInTheirOrder) {
    make({"batteryState", "connectivity", "foo"});
    EXPECT_EQ(health_->getLabel(), "plug-4");
    EXPECT_EQ(EndpointHealthCapabilityInstance::kCapInfo.nameSpace, "Orlin.EndpointHealth");
    EXPECT_EQ(asker_->proxy()->getSchema(),
              "CAP_ENDPOINT_HEALTH#p{metadata:metadata={interface:#s,properties:properties={proactivelyReported:#b,"
              "retrievable:#b,nonControllable:#b,supported:[supportedProperty={name:#s}]},type:#s,version:#s,"
              "#o.instance:#s,#o.capabilityResources:#s,#o.semantics:#s,#o.configuration:#s}}"
              "{properties:[{namespace:#s,name:#s,value:{},timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
              "#r.ReportState{}{}#r.NotifyConnectivityChange{connectivityValue:#b}{}");
    EXPECT_TRUE(captest::matchesSchema(state(), STATE_SCHEMA));
    // A fresh instance: unreachable, not monitored, never contacted, battery OK.
    EXPECT_EQ(state(), std::string(R"({"properties":[)") +
                           R"({"namespace":"Orlin.EndpointHealth","name":"batteryState","value":{"value":"OK"},)"
                           R"("timeOfSample":")" + BUILT_TEXT + R"(","uncertaintyInMilliseconds":0},)"
                           R"({"namespace":"Orlin.EndpointHealth","name":"connectivity","value":{"value":"UNREACHABLE",)"
                           R"("lastContact":"1970-01-01T00:00:00.000Z","monitorType":"NONE"},"timeOfSample":")" +
                           BUILT_TEXT + R"(","uncertaintyInMilliseconds":0},)"
                           R"({"namespace":"Orlin.EndpointHealth","name":"foo"}]})");
    EXPECT_EQ(captest::jq(".metadata.properties.supported | map(.name)",
                          JSONUtil::getStringForJSON(asker_->proxy()->getProperties())),
              R"(["batteryState","connectivity","foo"])" "\n");
}

TEST_F(EndpointHealthInstanceTest, AnUnsupportedPartIsNeverMerged) {
    make({"connectivity"});
    LogCapture capture;
    tell(sample(Value::UNREACHABLE, false, Battery::LOW, BUILT_MICROS + 1000));
    EXPECT_EQ(asker_->updates->size(), 0u);
    EXPECT_TRUE(capture.contains("updateState:reason=NoStateUpdated,action=UpdateTimeOfSampleAndReturnNoStateUpdated"));
    EXPECT_EQ(health_->getCachedState()->getValue().batteryState.value, Battery::OK);
    EXPECT_EQ(captest::jq("[.properties[] | .name]", state()), R"(["connectivity"])" "\n");
}

TEST_F(EndpointHealthInstanceTest, WhatIsPublishedFollowsTheMonitorType) {
    make({"connectivity", "batteryState"});
    const int64_t t1 = BUILT_MICROS + 1000000;
    const int64_t t2 = BUILT_MICROS + 2000000;
    // Reachable by poll, then again later: held times move, nothing published.
    tell(sample(Value::OK, true, Battery::OK, t1));
    ASSERT_EQ(asker_->updates->size(), 1u);
    tell(sample(Value::OK, true, Battery::OK, t2));
    EXPECT_EQ(asker_->updates->size(), 1u);
    const auto& held = health_->getCachedState()->getValue().connectivity;
    EXPECT_EQ(held.lastContact, CapTimePoint(std::chrono::microseconds(t2)));
    EXPECT_EQ(held.lastChangeTimestamp, CapTimePoint(std::chrono::microseconds(t2)));

    // Not monitored: each later contact is published with its time.
    make({"connectivity", "batteryState"});
    tell(sample(Value::OK, false, Battery::OK, t1));
    tell(sample(Value::OK, false, Battery::OK, t2));
    ASSERT_EQ(asker_->updates->size(), 2u);
    EXPECT_TRUE(captest::matchesSchema(lastUpdate(), STATE_SCHEMA));
    EXPECT_EQ(captest::jqRaw(".properties[0] | .value.lastContact + \" \" + .timeOfSample", lastUpdate()),
              "2023-11-14T22:13:22.000Z 2023-11-14T22:13:22.000Z\n");

    // A report equal to the default in its values is merged as the default,
    // with the default's (the construction's) times.
    tell(sample(Value::UNREACHABLE, false, Battery::OK, t2 + 1000000));
    ASSERT_EQ(asker_->updates->size(), 3u);
    EXPECT_EQ(captest::jqRaw(".properties[] | .name + \" \" + .value.value + \" \" + .timeOfSample", lastUpdate()),
              std::string("connectivity UNREACHABLE ") + BUILT_TEXT + "\nbatteryState OK " + BUILT_TEXT + "\n");
    // The same report watched by poll differs from the default: its own time.
    tell(sample(Value::UNREACHABLE, true, Battery::OK, t2 + 2000000));
    ASSERT_EQ(asker_->updates->size(), 4u);
    EXPECT_EQ(captest::jqRaw(".properties[0] | .value.monitorType + \" \" + .timeOfSample", lastUpdate()),
              "POLL 2023-11-14T22:13:24.000Z\n");
}

TEST_F(EndpointHealthInstanceTest, NotifyConnectivityChangeTakesOnlyABoolean) {
    make({"connectivity"});
    for (const char* arguments : {R"({"connectivityValue":"false"})", "{}"}) {
        SCOPED_TRACE(arguments);
        const auto answers = asker_->send("NotifyConnectivityChange", arguments);
        ASSERT_TRUE(answers->waitForSize(1));
        EXPECT_EQ(answers->entries()[0], "reject INVALID_VALUE|reason=ParameterMissing,request=NotifyConnectivityChange");
    }
    EXPECT_EQ(adapter_->calls.size(), 0u);
    asker_->send("NotifyConnectivityChange", R"({"connectivityValue":false})");
    asker_->send("ReportState");
    ASSERT_TRUE(adapter_->calls.waitForSize(2));
    EXPECT_EQ(adapter_->calls.entries(),
              (std::vector<std::string>{"notifyConnectivityChange false", "reportState"}));
}

TEST_F(EndpointHealthInstanceTest, BothPartsAreStoredAndAnEmptyConnectivityColumnReadsNothing) {
    make({"connectivity"});
    tell(sample(Value::OK, true, Battery::LOW, BUILT_MICROS + 1000000));
    // Both parts stored, the unsupported one too; no time column.
    EXPECT_EQ(table("SELECT connectivity, batteryState, supported FROM CAP_ENDPOINT_HEALTH;"),
              "value=OK,monitorType=POLL,lastChangeTimestamp=1700000001000,lastContact=1700000001000|"
              "value=OK,lastChangeTimestamp=1700000000000|connectivity\n");
    EXPECT_EQ(table("SELECT count(*) FROM pragma_table_info('CAP_ENDPOINT_HEALTH') WHERE name='timeOfSample';"), "0\n");
    make({"connectivity"}, RestoreState::RESTORE);
    EXPECT_EQ(health_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    EXPECT_EQ(captest::jqRaw(".properties[0].value.value", state()), "OK\n");

    // A row another program wrote, its connectivity empty: neither part is read.
    table("UPDATE CAP_ENDPOINT_HEALTH SET connectivity='', batteryState='value=LOW,lastChangeTimestamp=5';");
    make({"connectivity", "batteryState"}, RestoreState::RESTORE);
    const auto& restored = health_->getCachedState()->getValue();
    EXPECT_EQ(restored.connectivity.value, Value::UNREACHABLE);
    EXPECT_EQ(restored.batteryState.value, Battery::OK);
}

}  // namespace
}  // namespace smarthome
