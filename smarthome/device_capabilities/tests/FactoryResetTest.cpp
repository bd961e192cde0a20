// Factory reset: the schema and the zero-touch entry's deep copy; the
// instance on a real bus with an adapter answering from its own thread:
// accepted, refused, failed, a request of another name, a state message
// without effect, and the placeholder state sampled on the clock seam.
#include <gtest/gtest.h>

#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "hearthbase/JSONUtil.h"
#include "port/testing/log_capture.h"
#include "traitkit/FactoryResetCapabilityInstance.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;

// Tests here ask for a factory reset by bus message and read the answer as text. A request goes
// from the asker's leaf to the instance, on to the adapter, and back through the callback the
// adapter was given; the answer is a line starting with "resolve" or "reject". Two atomic switches
// on the adapter choose between taking, failing and refusing. Sample times come from a pinned
// clock, so they can be compared as exact text. Two tests work without the bus: one on the schema
// and the entry copy, one on construction without a leaf.
constexpr int64_t NOW_MICROS = 1700000000250000;
// A reset has no property of its own to report, so namespace, name and value must all be the
// literal "na". With additionalProperties off at each level, an extra member fails the match, and
// the pattern demands exactly three digits of milliseconds.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "maxItems": 1, "items": {
    "type": "object", "additionalProperties": false,
    "required": ["namespace", "name", "value", "timeOfSample", "uncertaintyInMilliseconds"],
    "properties": {"namespace": {"const": "na"}, "name": {"const": "na"}, "value": {"const": "na"},
      "timeOfSample": {"type": "string",
                       "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"const": 0}}}}}})";

TEST(FactoryResetFormsTest, SchemaAndZeroTouchEntry) {
    EXPECT_EQ(FactoryResetCapability::getSchema().getSOS(),
              "CAP_FACTORY_RESET" + CommonCapabilityProperties::getSOS() +
                  "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
                  "#r.FactoryReset{}{}");
    auto source = std::make_unique<JsonDocument>();
    source->Parse(R"({"a":1})");
    // The source is changed, extended and then destroyed before the entry is read. An entry
    // sharing the source's values or allocator would show a as 2 or read freed memory; a deep copy
    // still prints a as 1 and has no b.
    ZQSEntry entry(*source);
    (*source)["a"].SetInt(2);
    source->AddMember("b", 3, source->GetAllocator());
    source.reset();
    entry.getProtocolZQSEntry();
    EXPECT_EQ(JSONUtil::getStringForJSON(entry), R"({"a":1})");
}

// A BLE adapter's reset side: takes or refuses; the answer comes from a
// thread of its own.
class ResetAdapter : public IFactoryResetCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return false; }
    // The call is noted before accept is looked at, so a refused reset still counts in calls.
    // Returning false means no callback will follow for this context.
    bool factoryReset(std::shared_ptr<CapActionContext> context) override {
        calls.add(context->getAction());
        if (!accept) {
            return false;
        }
        // The outcome is fixed in locals before the thread starts, so the callback uses the values
        // held when the request arrived. The join makes the answer reach the instance before this
        // method returns true, so the instance must cope with a result that precedes the
        // acceptance.
        const bool fail = failing;
        const auto error = failWith.load();
        std::thread([this, context, fail, error] {
            if (!fail) {
                callback.load()->onActionSuccess(context);
            } else {
                callback.load()->onActionFailure(context, error);
            }
        }).join();
        return true;
    }
    void registerFactoryResetCapabilityCallback(IFactoryResetCapabilityCb* registered) override {
        callback = registered;
    }

    std::atomic<bool> accept{true};
    std::atomic<bool> failing{false};
    std::atomic<Capability::ErrorResponse::Value> failWith{Capability::ErrorResponse::ENDPOINT_UNREACHABLE};
    // Not owned: the pointer is good as long as the instance that registered it lives. It is
    // atomic because the answering threads load it.
    std::atomic<IFactoryResetCapabilityCb*> callback{nullptr};
    captest::Journal calls;
};

class FactoryResetTest : public captest::CapDatabaseTest {
protected:
    // The protocol is set on the device before the instance is built from it. The flush then comes
    // before the object's address is read, since the requester needs that address to send
    // anything.
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        device_->setProtocol(Capability::PROT_MOCK);
        instance_ = std::make_shared<FactoryResetCapabilityInstance>(owner_, device_, adapter_, looper_);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, instance_->getObjectInstance()->getAddress());
    }
    // The looper is drained first, then the requester goes before the instance whose address it
    // uses, and the database base class is torn down last.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        instance_.reset();
        CapDatabaseTest::TearDown();
    }
    // Waits for one answer and returns its text. A time-out is recorded as a failure and gives an
    // empty string, so the caller's comparison fails too instead of indexing an empty list.
    std::string answerTo(const std::string& name) {
        const auto answers = asker_->send(name);
        EXPECT_TRUE(answers->waitForSize(1)) << name;
        return answers->size() == 0 ? "" : answers->entries()[0];
    }

    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    // The looper runs on a manual clock that no test here advances, so the answers seen don't come
    // from an elapsed time-out.
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(std::make_shared<ManualLooperClock>());
    std::shared_ptr<ResetAdapter> adapter_ = std::make_shared<ResetAdapter>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>("lock-5");
    std::shared_ptr<FactoryResetCapabilityInstance> instance_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(FactoryResetTest, AcceptedRefusedAndFailedResets) {
    const std::string accepted = answerTo("FactoryReset");
    // With position 0, rfind can match at the very start alone, which makes it a prefix test. The
    // rest of the text after the prefix is the JSON state.
    ASSERT_EQ(accepted.rfind("resolve ", 0), 0u) << accepted;
    const std::string state = accepted.substr(std::string("resolve ").size());
    EXPECT_TRUE(captest::matchesSchema(state, STATE_SCHEMA)) << state;
    // 1700000000250000 microseconds is 1700000000.250 seconds, hence 22:13:20.250. The newline is
    // part of jq's output.
    EXPECT_EQ(captest::jqRaw(".properties[0].timeOfSample", state), "2023-11-14T22:13:20.250Z\n");

    adapter_->failing = true;
    EXPECT_EQ(answerTo("FactoryReset").rfind("reject ENDPOINT_UNREACHABLE|", 0), 0u);

    // failing is still set, but the adapter checks accept first, so this request ends in a plain
    // false. The instance turns that into INTERNAL_ERROR, not the adapter's ENDPOINT_UNREACHABLE.
    adapter_->accept = false;
    EXPECT_EQ(answerTo("FactoryReset"), "reject INTERNAL_ERROR|UnableToServiceRequest,action=FactoryReset");
    EXPECT_EQ(adapter_->calls.size(), 3u);
    looper_->flush();
    // Success, failure and refusal must each release their pending action; one left behind would
    // show up here.
    EXPECT_TRUE(instance_->getPendingActions().empty());
}

TEST_F(FactoryResetTest, OtherNamesAreRejectedWithTheirMetric) {
    // Request names are matched with their case: the lower-case spelling is an unknown action, is
    // counted under a metric carrying that very name, and does not reach the adapter.
    EXPECT_EQ(answerTo("factoryreset"), "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=factoryreset");
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_factoryreset"), 1);
    EXPECT_EQ(adapter_->calls.size(), 0u);
    LogCapture capture;
    // A result without a context can't be matched to a request, so it is logged and dropped. It is
    // sent from another thread, as an adapter's answers are.
    std::thread([&] { adapter_->callback.load()->onActionSuccess(nullptr); }).join();
    EXPECT_TRUE(capture.contains("event=NullCapActionContext,action=DropResponse"));
}

TEST_F(FactoryResetTest, StateMessagesHaveNoEffectAndThePlaceholderFollowsTheClock) {
    const std::string first = instance_->getState()->toString();
    // One second in microseconds moves the sample time from 20.250 to 21.250, which shows that the
    // state is sampled at each getState call and not stored.
    time_.advance(1000000);
    const std::string second = instance_->getState()->toString();
    EXPECT_EQ(captest::jqRaw(".properties[0].timeOfSample", first), "2023-11-14T22:13:20.250Z\n");
    EXPECT_EQ(captest::jqRaw(".properties[0].timeOfSample", second), "2023-11-14T22:13:21.250Z\n");
    // With the time removed, both states must be equal, so the clock is the one thing that changes
    // the placeholder.
    EXPECT_EQ(captest::jq("del(.properties[0].timeOfSample)", first),
              captest::jq("del(.properties[0].timeOfSample)", second));

    instance_->sendMessage(instance_->getHandler().obtainMessage(
        CapabilityInstance::kMsgStateUpdate, std::make_shared<CapabilityInstance::BaseState>(true)));
    // The message has to be handled, and the bus given time to settle, before the count is read;
    // otherwise zero updates would prove nothing.
    looper_->flush();
    asker_->settle();
    EXPECT_EQ(asker_->updates->size(), 0u);
}

TEST(FactoryResetLeafTest, WithoutALeafThereIsNoObject) {
    LogCapture capture;
    auto looper = std::make_shared<Looper>(std::make_shared<ManualLooperClock>());
    // Device and looper are real while leaf and adapter are null. Construction must still finish,
    // log the null leaf, and leave the object instance empty.
    const FactoryResetCapabilityInstance instance(nullptr, std::make_shared<PairableDevice>("x"), nullptr, looper);
    looper->flush();
    EXPECT_TRUE(capture.contains("FactoryResetCapabilityInstance:event=NullLeaf"));
    EXPECT_FALSE(instance.getObjectInstance());
}

}  // namespace
}  // namespace smarthome
