// The simple event source on a real bus: the events it emits for the
// adapter's reports (payload and cause read by jq), the requests it
// refuses, and what it does without a leaf.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/PairableDevice.h"
#include "traitkit/SimpleEventSourceCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;
using Instance = SimpleEventSourceCapabilityInstance;

// The adapter: keeps the callback and the instance id it was given.
class EventAdapter : public ISimpleEventSourceCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return true; }
    void registerSimpleEventSourceCapabilityCallback(std::weak_ptr<ISimpleEventSourceCapabilityCallback> registered,
                                                     const std::string& id) override {
        // Pairs with the lock in report, so a registration on one thread and a report on another
        // cannot touch callback at the same time.
        std::lock_guard<std::mutex> lock(mutex);
        callback = std::move(registered);
        instanceId = id;
        // Added after callback is stored, so a test that has waited for this entry and then
        // reports reaches the new callback.
        registrations.add(id);
    }
    // Reports from a thread of the adapter's own.
    void report(const std::string& gesture, const std::string& time) {
        std::weak_ptr<ISimpleEventSourceCapabilityCallback> target;
        {
            // The weak pointer is copied under the lock and called after it is released, so a
            // callback that registers again from inside the call would not deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            target = callback;
        }
        // Joined before report returns, which keeps the by-reference captures valid. On return the
        // callback has run, but the event may still be waiting on the looper, so callers wait or
        // flush.
        std::thread([&] {
            if (const auto live = target.lock()) {
                live->onSimpleSourceEvent(gesture, time);
            }
        }).join();
    }

    std::mutex mutex;
    // Weak, so the adapter does not keep an instance alive; once the instance is gone, report
    // finds nothing to lock and does nothing.
    std::weak_ptr<ISimpleEventSourceCapabilityCallback> callback;
    std::string instanceId;
    captest::Journal registrations;
};

class SimpleEventSourceTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        device_->setProtocol(Capability::PROT_MOCK);
        source_ = std::make_shared<Instance>(owner_, device_, adapter_, captest::jsonPart(R"({"gestures":["tap"]})"),
                                             "Button.1", nullptr, looper_);
        // The next line dereferences the object instance, so the work queued by the constructor is
        // drained first.
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, source_->getObjectInstance()->getAddress());
        // Listening starts before a test can report, so events_ misses none. A failure here ends
        // SetUp and gtest skips the test body.
        ASSERT_TRUE(asker_->proxy()->addEventListener(SimpleEventSourceCapability::kEventName, events_));
    }
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        source_.reset();
        CapDatabaseTest::TearDown();
    }
    // The event's payload and cause, apart.
    std::pair<std::string, std::string> lastEvent() const {
        const std::string entry = events_->last();
        const size_t first = entry.find(' ');
        const size_t last = entry.rfind(' ');
        return {entry.substr(first + 1, last - first - 1), entry.substr(last + 1)};
    }

    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<EventAdapter> adapter_ = std::make_shared<EventAdapter>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>("button-1");
    std::shared_ptr<Instance> source_;
    std::unique_ptr<Requester> asker_;
    std::shared_ptr<captest::Events> events_ = std::make_shared<captest::Events>();
};

TEST(SimpleEventSourceFormsTest, SchemaAndProperty) {
    const std::string schema = SimpleEventSourceCapability::getSchema().getSOS();
    EXPECT_EQ(schema, "CAP_SIMPLE_EVENT_SOURCE" + CommonCapabilityProperties::getSOS() +
                          "{}#e.SimpleEventSource:{id:#s,timestamp:#s}");
    // Asking a second time must give the same text, so building the schema leaves nothing behind
    // that changes it.
    EXPECT_EQ(schema, SimpleEventSourceCapability::getSchema().getSOS());
    const SimpleEventSourceCapability::Property bare;
    EXPECT_EQ(JSONUtil::getStringForJSON(*bare.getJsonObject()),
              R"({"metadata":{"type":"OrlinInterface","interface":"Orlin.SimpleEventSource","version":"1.0",)"
              R"("properties":{"supported":[],"proactivelyReported":true,"retrievable":false,"nonControllable":false}}})");
    // A configuration and an instance id leave the other defaults alone: nothing supported and not
    // retrievable, as in the bare property.
    const SimpleEventSourceCapability::Property given(captest::jsonPart(R"({"a":1})"), "Button.2", nullptr);
    EXPECT_EQ(given.getCommonProperties()->getInstance(), "Button.2");
    EXPECT_TRUE(given.getCommonProperties()->getSupported().empty());
    EXPECT_FALSE(given.getCommonProperties()->getRetrievable());
}

TEST_F(SimpleEventSourceTest, EachReportIsEmittedWithThePhysicalCause) {
    ASSERT_TRUE(adapter_->registrations.waitForSize(1));
    EXPECT_EQ(adapter_->registrations.last(), "Button.1");
    EXPECT_EQ(source_->getInstanceId(), "Button.1");
    EXPECT_EQ(asker_->proxy()->getState().toString(), "{}");
    EXPECT_EQ(captest::jq("[.metadata.instance, .metadata.configuration]",
                          JSONUtil::getStringForJSON(asker_->proxy()->getProperties())),
              R"(["Button.1",{"gestures":["tap"]}])" "\n");

    struct Case {
        const char* gesture;
        const char* time;
    };
    size_t count = 0;
    // The empty pair shows that empty strings are still emitted as an event, and the quoted
    // gesture that the payload is escaped properly.
    for (const Case& test : {Case{"tap", "2026-12-19T21:00:00.000Z"}, Case{"", ""}, Case{"double \"tap\"", "later"}}) {
        SCOPED_TRACE(test.gesture);
        adapter_->report(test.gesture, test.time);
        // Events pile up over the cases, so the count to wait for grows from 1 to 3; without the
        // wait lastEvent could read the previous case's entry.
        ASSERT_TRUE(events_->waitForSize(++count));
        const auto [payload, cause] = lastEvent();
        EXPECT_EQ(captest::jqRaw(".id", payload), std::string(test.gesture) + "\n");
        EXPECT_EQ(captest::jqRaw(".timestamp", payload), std::string(test.time) + "\n");
        // keys_unsorted keeps the order in which the keys were written, so this checks that order
        // and that there are no further keys.
        EXPECT_EQ(captest::jq("keys_unsorted", payload), R"(["id","timestamp"])" "\n");
        EXPECT_EQ(captest::jqRaw(".type", cause), "PHYSICAL_INTERACTION\n");
    }
    // The 18 characters are the 17 of the event name and the space that lastEvent splits at.
    EXPECT_EQ(events_->entries()[0].substr(0, 18), "SimpleEventSource ");
}

TEST_F(SimpleEventSourceTest, RequestsAreRefusedAndOtherMessagesOnlyLogged) {
    // ReportState is refused just like an unknown name: this source has no state to report.
    for (const std::string name : {"ReportState", "Press"}) {
        const auto answers = asker_->send(name);
        ASSERT_TRUE(answers->waitForSize(1));
        EXPECT_EQ(answers->entries()[0], "reject INVALID_DIRECTIVE|InvalidRequest,reason=ActionNotSupported,request=" +
                                             name + ",reason=RequestNotSupported");
        EXPECT_EQ(captest::metricCount("MetricInvalidAction_" + name), 1);
    }
    LogCapture capture;
    auto& handler = source_->getHandler();
    // These messages carry a code and no payload. The first two kinds are refused as such, the
    // third for lack of its gesture and time.
    handler.sendMessage(handler.obtainMessage(CapabilityInstance::kMsgAction));
    handler.sendMessage(handler.obtainMessage(CapabilityInstance::kMsgStateUpdate));
    handler.sendMessage(handler.obtainMessage(Instance::kMsgSimpleSourceEvent));
    looper_->flush();
    EXPECT_TRUE(capture.contains("handleMessage:error=ActionsNotSupported"));
    EXPECT_TRUE(capture.contains("handleMessage:error=StateUpdatesNotSupported"));
    EXPECT_TRUE(capture.contains("handleMessage:error=simpleEventPairEmpty"));
    // An absence proves something only after late messages have had their chance to arrive.
    asker_->settle();
    EXPECT_EQ(events_->size(), 0u);
    EXPECT_EQ(asker_->updates->size(), 0u);
}

TEST_F(SimpleEventSourceTest, WithoutALeafTheEventGoesNowhere) {
    LogCapture capture;
    // It shares adapter_ with source_, so its registration is the second one and replaces the
    // callback the adapter held; the report below goes to this instance.
    auto bare = std::make_shared<Instance>(nullptr, device_, adapter_, nullptr, "", nullptr, looper_);
    looper_->flush();
    EXPECT_TRUE(capture.contains("SimpleEventSourceCapabilityInstance:event=NullLeaf"));
    EXPECT_EQ(bare->getObjectInstance(), nullptr);
    EXPECT_EQ(bare->getInstanceId(), "");
    ASSERT_TRUE(adapter_->registrations.waitForSize(2));
    EXPECT_EQ(adapter_->registrations.last(), "");
    adapter_->report("tap", "now");
    looper_->flush();
    // The report travels as far as the looper's handler even though there is no object to emit it
    // from.
    EXPECT_TRUE(capture.contains("handleSimpleSourceEvent:EmittingEvent, gesture=tap, timestamp=now"));
    // source_ still exists, but its callback was replaced, so the adapter is left without a live
    // one.
    bare.reset();
    // The adapter's weak reference now leads nowhere.
    adapter_->report("tap", "after");
}

}  // namespace
}  // namespace smarthome
