// Two toggles of one device on a real bus: TurnOn, TurnOff and ReportState
// each reaching the adapter, refusals, the "ON"/"OFF" records told apart by
// their instance (jq, a JSON Schema), and their rows in
// CAP_TOGGLE_CONTROLLER (sqlite3) after a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/ToggleControllerCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
namespace bus = pallox::outreach;
using Toggle = ToggleControllerCapabilityInstance;

constexpr char LABEL[] = "fan-1";
// Microseconds: 1700000000 seconds and 123456 microseconds. The fraction goes past milliseconds,
// while the schema below accepts exactly three fractional digits in timeOfSample.
constexpr int64_t NOW_MICROS = 1700000000123456;
// Accepts exactly one record with no unknown fields. uncertaintyInMilliseconds may be absent, but
// must be 0 when present. Any non-empty instance passes, so the tests check with jq which toggle a
// record belongs to.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "maxItems": 1, "items": {
    "type": "object", "additionalProperties": false,
    "required": ["namespace", "instance", "name", "value", "timeOfSample"],
    "properties": {"namespace": {"const": "Orlin.ToggleController"}, "instance": {"type": "string", "minLength": 1},
      "name": {"const": "toggleState"}, "value": {"enum": ["ON", "OFF"]},
      "timeOfSample": {"type": "string",
                       "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"const": 0}}}}}})";

// Records each request and its context but never answers by itself: a test takes the contexts and
// reports the outcome through callback(), so it decides when a request completes.
class ToggleAdapter : public IToggleControllerCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext> context) override { return keep(context, "reportState"); }
    bool turnOn(std::shared_ptr<CapActionContext> context) override { return keep(context, "turnOn"); }
    bool turnOff(std::shared_ptr<CapActionContext> context) override { return keep(context, "turnOff"); }
    void registerCapabilityCallback(std::weak_ptr<IStatefulCapabilityCallback<bool>> registered) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // Entries are kept in registration order and never removed: fan.oscillate is at 0 and
        // fan.light at 1, as make() builds them. A second make() on the same adapter leaves those
        // indices with the first pair.
        mCallbacks.push_back(std::move(registered));
    }
    std::shared_ptr<IStatefulCapabilityCallback<bool>> callback(size_t index) {
        std::lock_guard<std::mutex> lock(mMutex);
        // Null for an index not yet registered or a toggle already destroyed. The tests
        // dereference the result directly, so the index must belong to a living toggle.
        return index < mCallbacks.size() ? mCallbacks[index].lock() : nullptr;
    }
    std::vector<std::shared_ptr<CapActionContext>> takeContexts() {
        std::lock_guard<std::mutex> lock(mMutex);
        // Moves the list out under the lock, so each context is handed over once. With a copy, the
        // TurnOff round of EveryRequestReachesTheAdapter would answer the two TurnOn contexts
        // again.
        return std::move(mContexts);
    }
    // Atomic because a test changes it while requests may be handled on another thread.
    std::atomic<bool> accept{true};
    captest::Journal calls;

private:
    bool keep(const std::shared_ptr<CapActionContext>& context, const std::string& call) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Stored before the call is journalled: a test that has waited for the journal to
            // reach a size can then rely on the matching contexts being there. A refused call is
            // recorded too.
            mContexts.push_back(context);
        }
        calls.add(call);
        return accept;
    }
    std::mutex mMutex;
    std::vector<std::weak_ptr<IStatefulCapabilityCallback<bool>>> mCallbacks;
    std::vector<std::shared_ptr<CapActionContext>> mContexts;
};

class ToggleControllerTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        make(RestoreState::DO_NOT_RESTORE);
    }
    void TearDown() override {
        // Lets queued work finish while the toggles still exist; then the askers go before the
        // toggles they address, and the base class is torn down last.
        looper_->flush();
        oscillateAsker_.reset();
        lightAsker_.reset();
        oscillate_.reset();
        light_.reset();
        CapDatabaseTest::TearDown();
    }
    std::shared_ptr<Toggle> toggle(const std::string& instance, RestoreState restore) {
        PrimitiveInfo primitive;
        // The instance doubles as the friendly name, which is why the metadata check expects
        // "fan.light" twice. It is pasted in unescaped, so it must not contain quotes or
        // backslashes.
        primitive.capabilityResources = captest::jsonPart(
            R"({"friendlyNames":[{"@type":"text","value":{"text":")" + instance + R"(","locale":"en-US"}}]})");
        return std::make_shared<Toggle>(owner_, adapter_, LABEL, Capability::PROT_MOCK, looper_, instance, primitive,
                                        Reporting::PROACTIVELY_REPORTED, Retrievability::RETRIEVABLE, restore);
    }
    void make(RestoreState restore) {
        // The order of these two lines fixes the callback indices used by the tests.
        oscillate_ = toggle("fan.oscillate", restore);
        light_ = toggle("fan.light", restore);
        looper_->flush();
        oscillateAsker_ = std::make_unique<Requester>(askerLeaf_, oscillate_->getObjectInstance()->getAddress());
        lightAsker_ = std::make_unique<Requester>(askerLeaf_, light_->getObjectInstance()->getAddress());
    }
    void settle() {
        looper_->flush();
        // A second pass for messages posted while the first batch was being handled.
        looper_->flush();
        oscillateAsker_->settle();
        lightAsker_->settle();
    }
    // The file name has to match the protocol that toggle() passes, Capability::PROT_MOCK.
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    // Members are destroyed in reverse order, so the leaves are released before the bus and the
    // pinned clock outlasts both.
    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<ToggleAdapter> adapter_ = std::make_shared<ToggleAdapter>();
    std::shared_ptr<Toggle> oscillate_;
    std::shared_ptr<Toggle> light_;
    std::unique_ptr<Requester> oscillateAsker_;
    std::unique_ptr<Requester> lightAsker_;
};

TEST_F(ToggleControllerTest, TwoTogglesOfOneDevicePublishTheirOwnRecords) {
    EXPECT_EQ(Toggle::kSchema,
              "CAP_TOGGLE_CONTROLLER" + CommonCapabilityProperties::getSOS() +
                  "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
                  "#r.TurnOn{}{}#r.TurnOff{}{}#r.ReportState{}{}");
    const std::string first = oscillateAsker_->proxy()->getState().toString();
    // The newline ending jq's output stands in an ordinary literal, since a raw string would keep
    // the backslash as text.
    EXPECT_EQ(captest::jq(".properties[0] | [.instance, .value]", first), R"(["fan.oscillate","OFF"])" "\n");
    EXPECT_TRUE(captest::matchesSchema(first, STATE_SCHEMA));
    EXPECT_EQ(oscillate_->getInstanceId(), "fan.oscillate");
    EXPECT_EQ(captest::jq("[.metadata.instance, .metadata.capabilityResources.friendlyNames[0].value.text]",
                          JSONUtil::getStringForJSON(lightAsker_->proxy()->getProperties())),
              R"(["fan.light","fan.light"])" "\n");

    // Index 1 is fan.light; fan.oscillate gets no report and must stay OFF.
    adapter_->callback(1)->onStateChange(true);
    settle();
    const std::string light = lightAsker_->proxy()->getState().toString();
    EXPECT_EQ(captest::jq(".properties[0] | [.instance, .value]", light), R"(["fan.light","ON"])" "\n");
    EXPECT_TRUE(captest::matchesSchema(light, STATE_SCHEMA));
    EXPECT_EQ(captest::jqRaw(".properties[0].value", oscillateAsker_->proxy()->getState().toString()), "OFF\n");
    // States are stored as 1 and 0, and the toggle that never changed has a row as well. ORDER BY
    // makes the row order predictable.
    EXPECT_EQ(table("SELECT instance, toggleState FROM CAP_TOGGLE_CONTROLLER ORDER BY instance;"),
              "fan.light|1\nfan.oscillate|0\n");

    // Simulates a restart: askers, toggles, looper and database helper are all replaced before
    // make() runs with RESTORE. The adapter stays but holds no toggle state, so the ON read below
    // has to come from the stored row.
    oscillateAsker_.reset();
    lightAsker_.reset();
    oscillate_.reset();
    light_.reset();
    looper_ = std::make_shared<Looper>();
    CapabilityInstanceDbHelper::resetForTesting();
    make(RestoreState::RESTORE);
    EXPECT_EQ(captest::jqRaw(".properties[0].value", lightAsker_->proxy()->getState().toString()), "ON\n");
    EXPECT_EQ(captest::jqRaw(".properties[0].value", oscillateAsker_->proxy()->getState().toString()), "OFF\n");
}

TEST_F(ToggleControllerTest, EveryRequestReachesTheAdapter) {
    // Two identical requests in a row must both arrive, not be merged into one.
    const auto a = oscillateAsker_->send("TurnOn");
    const auto b = oscillateAsker_->send("TurnOn");
    ASSERT_TRUE(adapter_->calls.waitForSize(2));
    EXPECT_EQ(adapter_->calls.entries(), (std::vector<std::string>{"turnOn", "turnOn"}));
    for (const auto& context : adapter_->takeContexts()) {
        adapter_->callback(0)->onActionSuccess(context, true);
    }
    ASSERT_TRUE(a->waitForSize(1));
    ASSERT_TRUE(b->waitForSize(1));
    // Skips the eight characters that precede the JSON in the journal entry.
    EXPECT_EQ(captest::jqRaw(".properties[0].value", a->entries()[0].substr(8)), "ON\n");

    const auto off = oscillateAsker_->send("TurnOff");
    // The journal is not cleared between steps: two turnOn calls plus this one make three.
    ASSERT_TRUE(adapter_->calls.waitForSize(3));
    EXPECT_EQ(adapter_->calls.last(), "turnOff");
    for (const auto& context : adapter_->takeContexts()) {
        adapter_->callback(0)->onActionSuccess(context, false);
    }
    ASSERT_TRUE(off->waitForSize(1));

    // The adapter now returns false, and the rejection must arrive without any callback from the
    // test.
    adapter_->accept = false;
    const auto refused = oscillateAsker_->send("TurnOn");
    ASSERT_TRUE(refused->waitForSize(1));
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // message is left open.
    EXPECT_EQ(refused->entries()[0].rfind("reject INTERNAL_ERROR|UnableToServiceRequest,action=TurnOn", 0), 0u)
        << refused->entries()[0];
    // Not one of the three requests in the schema. The adapter is still refusing, so the different
    // error code shows that the name itself was rejected.
    const auto other = oscillateAsker_->send("Toggle");
    ASSERT_TRUE(other->waitForSize(1));
    EXPECT_EQ(other->entries()[0].rfind("reject INVALID_DIRECTIVE|", 0), 0u) << other->entries()[0];
}

}  // namespace
}  // namespace smarthome
