// The power controller on a real bus: TurnOn, TurnOff and ReportState
// through a scripted adapter answering from its own thread (switches
// folded while one is pending, reports never), refusals, what it
// publishes (jq, a JSON Schema), close, and its CAP_POWER_CONTROLLER row
// as sqlite3 reads it, back after a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/PairableDevice.h"
#include "traitkit/PowerControllerCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;
using Power = PowerControllerCapability;
using State = Power::State;

constexpr char LABEL[] = "lamp";
constexpr int64_t NOW_MICROS = 1700000000123456;

constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "additionalItems": false, "items": [
    {"type": "object", "additionalProperties": false,
     "required": ["namespace", "name", "value", "timeOfSample"],
     "properties": {"namespace": {"const": "Orlin.PowerController"}, "name": {"const": "powerState"},
       "value": {"enum": ["ON", "OFF"]},
       "timeOfSample": {"type": "string",
                        "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
       "uncertaintyInMilliseconds": {"const": 0}}}]}}})";

// The adapter: journals each call, takes it or refuses it, keeps its
// contexts to answer later from a thread of its own.
class PowerAdapter : public IPowerControllerCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext> context) override { return keep(context, "reportState"); }
    bool turnOn(std::shared_ptr<CapActionContext> context) override { return keep(context, "turnOn"); }
    bool turnOff(std::shared_ptr<CapActionContext> context) override { return keep(context, "turnOff"); }
    void registerPowerControllerCapabilityCallback(IPowerControllerCapabilityCb* registered) override {
        callback = registered;
    }
    // Answers every kept call with the state `on`.
    void answerAll(bool on) {
        std::vector<std::shared_ptr<CapActionContext>> contexts;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            contexts.swap(mContexts);
        }
        std::thread([&] {
            for (const auto& context : contexts) {
                callback.load()->onActionSuccess(context, State(on));
            }
        }).join();
    }

    std::atomic<bool> accept{true};
    std::atomic<IPowerControllerCapabilityCb*> callback{nullptr};
    captest::Journal calls;

private:
    bool keep(const std::shared_ptr<CapActionContext>& context, const std::string& call) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mContexts.push_back(context);
        }
        calls.add(call);
        return accept;
    }
    std::mutex mMutex;
    std::vector<std::shared_ptr<CapActionContext>> mContexts;
};

TEST(PowerFormsTest, StatesAttributesPropertyAndSchema) {
    const captest::PinnedCapClock time(NOW_MICROS);
    const State fresh;
    EXPECT_FALSE(fresh.powerState);
    EXPECT_TRUE(fresh.mHasValue);
    EXPECT_EQ(fresh.timeOfSample.time_since_epoch().count(), NOW_MICROS);
    EXPECT_TRUE(State(true, CapTimePoint(std::chrono::microseconds(1))) ==
                State(true, CapTimePoint(std::chrono::microseconds(2))));
    EXPECT_FALSE(State(true) == State(false));
    EXPECT_EQ(State(true, CapTimePoint(std::chrono::microseconds(42))).toString(), "powerState=ON,timeOfSample=42");
    EXPECT_TRUE(State::Attribute::getAttributeArray({}).empty());
    EXPECT_EQ(State::Attribute::getAttributeArray({"brightness"})[0].getAttr(), "brightness");
    EXPECT_EQ(captest::jq(".metadata | [.interface, .version, .properties]",
                          JSONUtil::getStringForJSON(*Power::Property().getJsonObject())),
              R"(["Orlin.PowerController","3",{"supported":[{"name":"powerState"}],"proactivelyReported":true,)"
              R"("retrievable":true,"nonControllable":false}])" "\n");
    EXPECT_EQ(Power::getSchema().getSOS(),
              "CAP_POWER_CONTROLLER#p{metadata:metadata={interface:#s,properties:properties={proactivelyReported:#b,"
              "retrievable:#b,nonControllable:#b,supported:[supportedProperty={name:#s}]},type:#s,version:#s,"
              "#o.instance:#s,#o.capabilityResources:#s,#o.semantics:#s,#o.configuration:#s}}{properties:[{namespace:"
              "#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}#r.TurnOn{}{}#r.TurnOff{}{}"
              "#r.ReportState{}{}");
}

class PowerControllerTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        device_->setProtocol(Capability::PROT_ZIGBEE);
        make(false);
    }
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        power_.reset();
        CapDatabaseTest::TearDown();
    }
    void make(bool restore) {
        const auto attributes = State::Attribute::values();
        power_ = restore ? std::make_shared<PowerControllerCapabilityInstance>(owner_, device_, adapter_, looper_, true,
                                                                                attributes, true, true)
                         : std::make_shared<PowerControllerCapabilityInstance>(owner_, device_, adapter_, attributes,
                                                                                true, true, looper_);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, power_->getObjectInstance()->getAddress());
    }
    void restart() {
        asker_.reset();
        power_.reset();
        adapter_->callback = nullptr;
        looper_ = std::make_shared<Looper>();
        CapabilityInstanceDbHelper::resetForTesting();
        make(true);
    }
    void tell(bool on, int64_t micros) {
        std::thread([&] {
            adapter_->callback.load()->onStateChange(State(on, CapTimePoint(std::chrono::microseconds(micros))), nullptr);
        }).join();
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    std::string published() const { return asker_->proxy()->getState().toString(); }
    std::string value() const { return captest::jqRaw(".properties[0].value", published()); }
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_ZIGBEE"), sql); }

    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<PowerAdapter> adapter_ = std::make_shared<PowerAdapter>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>(LABEL);
    std::shared_ptr<PowerControllerCapabilityInstance> power_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(PowerControllerTest, SwitchesAreFoldedWhileOnePendsReportsNever) {
    EXPECT_EQ(value(), "OFF\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
    const auto first = asker_->send("TurnOn");
    const auto second = asker_->send("TurnOn");
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    asker_->settle();
    looper_->flush();
    EXPECT_EQ(adapter_->calls.entries(), (std::vector<std::string>{"turnOn"}));
    adapter_->answerAll(true);
    ASSERT_TRUE(first->waitForSize(1));
    ASSERT_TRUE(second->waitForSize(1));
    EXPECT_EQ(captest::jqRaw(".properties[0].value", first->entries()[0].substr(8)), "ON\n") << first->entries()[0];
    EXPECT_EQ(second->entries()[0], first->entries()[0]);
    looper_->flush();
    asker_->settle();
    EXPECT_EQ(value(), "ON\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));

    const auto reportA = asker_->send("ReportState");
    const auto reportB = asker_->send("ReportState");
    ASSERT_TRUE(adapter_->calls.waitForSize(3));
    EXPECT_EQ(adapter_->calls.last(), "reportState");
    adapter_->answerAll(true);
    ASSERT_TRUE(reportA->waitForSize(1));
    ASSERT_TRUE(reportB->waitForSize(1));

    const auto off = asker_->send("TurnOff");
    ASSERT_TRUE(adapter_->calls.waitForSize(4));
    EXPECT_EQ(adapter_->calls.last(), "turnOff");
    adapter_->answerAll(false);
    ASSERT_TRUE(off->waitForSize(1));
    looper_->flush();
    asker_->settle();
    EXPECT_EQ(value(), "OFF\n");
}

TEST_F(PowerControllerTest, RefusalsAndTheAdaptersNo) {
    const auto unknown = asker_->send("SetBrightness", R"({"brightness":5})");
    ASSERT_TRUE(unknown->waitForSize(1));
    EXPECT_EQ(unknown->entries()[0], "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=SetBrightness");
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_SetBrightness"), 1);

    adapter_->accept = false;
    const auto refused = asker_->send("TurnOn");
    ASSERT_TRUE(refused->waitForSize(1));
    EXPECT_EQ(refused->entries()[0].rfind("reject INTERNAL_ERROR|UnableToServiceRequest,action=TurnOn", 0), 0u)
        << refused->entries()[0];
    looper_->flush();
    EXPECT_TRUE(power_->getPendingActions().empty());

    LogCapture capture;
    power_->onActionSuccess(nullptr, State(true));
    power_->onActionFailure(nullptr, Capability::ErrorResponse::INTERNAL_ERROR);
    EXPECT_EQ(capture.count("event=NullCapActionContext,action=DropResponse"), 2u);
    EXPECT_EQ(power_->resolveOnAck(std::make_shared<CapabilityInstance::ActionInternalMessageCtx>("ReportState", nullptr)),
              nullptr);
    const auto predicted =
        power_->resolveOnAck(std::make_shared<CapabilityInstance::ActionInternalMessageCtx>("TurnOff", nullptr));
    ASSERT_NE(predicted, nullptr);
    EXPECT_EQ(std::get<bool>(predicted->getResponse()), false);
}

TEST_F(PowerControllerTest, ReportsRowsRestartAndClose) {
    const std::string row = "SELECT powerState, timeOfSample, supported FROM CAP_POWER_CONTROLLER WHERE ContainerLabel='lamp';";
    EXPECT_EQ(table(row), "0|1700000000123|powerState\n");
    tell(true, NOW_MICROS + 5000000);
    EXPECT_EQ(value(), "ON\n");
    EXPECT_EQ(table(row), "1|1700000005123|powerState\n");
    LogCapture capture;
    const size_t updates = asker_->updates->size();
    tell(true, NOW_MICROS + 9000000);
    EXPECT_EQ(asker_->updates->size(), updates);
    EXPECT_TRUE(capture.contains("updateState:reason=NoStateUpdated,action=UpdateTimeOfSampleAndReturnNoStateUpdated"));
    EXPECT_EQ(power_->getCapability()->state.timeOfSample.time_since_epoch().count(), NOW_MICROS + 9000000);

    restart();
    EXPECT_EQ(power_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample]", published()),
              R"(["ON","2023-11-14T22:13:25.123Z"])" "\n");

    power_->close(Capability::CLOSE_REASON_ADAPTER_CLOSED);
    looper_->flush();
    ASSERT_TRUE(asker_->closes->waitForSize(1));
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample]",
                          JSONUtil::getStringForJSON(power_->getState()->getJSONValue())),
              R"(["OFF","1970-01-01T00:00:00.000Z"])" "\n");
}

}  // namespace
}  // namespace smarthome
