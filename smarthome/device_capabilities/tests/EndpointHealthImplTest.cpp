// The device side of the endpoint-health capability on a real bus: the
// core brings up the registry and the hub's own container, where a real
// health-monitor capability with a scripted monitor answers connectivity
// checks; each device's battery is a plain bus object in the device's
// published container that the test updates and answers. Requesters on
// another leaf ask the device's endpoint-health instance.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "ScriptedHealthMonitor.h"
#include "palloxbus/Core.h"
#include "palloxbus/Starter.h"
#include "port/testing/log_capture.h"
#include "traitkit/EndpointHealthCapabilityImpl.h"
#include "traitkit/HealthMonitorCapabilityInstance.h"

namespace smarthome {

// Hands the action's handler what only the action itself would send.
struct EndpointHealthCapabilityImplTestAccess {
    // The payload travels without its type, so the handler can tell what it holds only from the
    // message number. With a number the handler knows, pass null or the type it expects; the int
    // used below goes with an unknown number.
    static void send(EndpointHealthCapabilityImpl& impl, int what, std::shared_ptr<void> payload) {
        auto message = std::make_unique<Message>(what);
        message->payload = std::move(payload);
        impl.mHandler.sendMessage(std::move(message));
    }
};

namespace {

using captest::Journal;
using captest::Requester;
using port::testing::eventually;
using port::testing::LogCapture;
namespace bus = pallox::outreach;
using Impl = EndpointHealthCapabilityImpl;

constexpr char BRIDGE_ID[] = "HomeBridge";
constexpr int64_t NOW_MICROS = 1700000000000000;
constexpr char BATTERY_SCHEMA[] = "CAP_BATTERY_STATE{properties:[{namespace:#s,name:#s,value:{value:#s}}]}";
// Both attributes share one list of allowed values, so the schema alone would accept a battery
// that is UNREACHABLE. Tests therefore check the values themselves with part(). Of the value's
// fields only "value" is required, as the battery has no monitor type.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "items": {
    "type": "object", "required": ["namespace", "name", "value", "timeOfSample", "uncertaintyInMilliseconds"],
    "additionalProperties": false,
    "properties": {"namespace": {"const": "Orlin.EndpointHealth"},
      "name": {"enum": ["connectivity", "batteryState"]},
      "value": {"type": "object", "required": ["value"], "properties": {
        "value": {"enum": ["OK", "UNREACHABLE", "LOW"]},
        "monitorType": {"enum": ["POLL", "HEARTBEAT", "NONE"]},
        "lastContact": {"type": "string"}}},
      "timeOfSample": {"type": "string",
                       "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"const": 0}}}}}})";

// The text is nested twice, as value.value, and is put in without escaping, so it must not contain
// quotes or backslashes.
std::string batteryState(const std::string& value) {
    return R"({"properties":[{"namespace":"Smarthome.BatteryState","name":"batteryState","value":{"value":")" +
           value + R"("}}]})";
}

// Writes the flags as bare JSON booleans; the reader refuses the quoted "true".
std::string batteryMetadata(bool retrievable, bool reported) {
    return std::string(R"({"metadata":{"properties":{"retrievable":)") + (retrievable ? "true" : "false") +
           R"(,"proactivelyReported":)" + (reported ? "true" : "false") + "}}}";
}

// A capability of a device's list: only its kind and properties matter here.
class ListedCapability : public CapabilityInstance {
public:
    // Has no leaf, so it never appears on the bus. An empty properties text becomes null
    // properties rather than an empty object.
    ListedCapability(Capability::Name name, const std::string& properties)
            : CapabilityInstance("ListedCapability", "listed", nullptr, name, Schema(""), Capability::PROT_MOCK,
                                 nullptr, properties.empty() ? nullptr : std::make_unique<JsonValue>(
                                                                             std::move(*captest::jsonPart(properties))),
                                 nullptr, nullptr, nullptr) {}
    std::unique_ptr<bus::ObjectDictionary> getState() const override {
        return std::make_unique<bus::ObjectDictionary>();
    }
};

PairableDevice::Capabilities listOf(std::initializer_list<Capability::Name> names,
                                     const std::string& batteryProperties = batteryMetadata(true, true)) {
    // The given properties go to the battery capability alone; other kinds in the list get none.
    // By default the battery is both retrievable and proactively reported.
    PairableDevice::Capabilities list;
    for (const auto name : names) {
        list.push_back(std::make_shared<ListedCapability>(
            name, name == Capability::Name::BatteryStateCapability ? batteryProperties : ""));
    }
    return list;
}

// A device's battery object: answers "ReportState" with the text it is
// given ("" keeps the request open until answerHeld).
class Battery : public bus::IRequestHandler {
public:
    void onRequest(const std::string& name, const bus::ObjectDictionary&, bus::TimePoint, const JsonValue&,
                   std::shared_ptr<bus::IResponseRouter> router) override {
        // The request is noted even when its answer is held back, so a test can wait for its
        // arrival. The lock is needed because requests come in from the bus while the test sets or
        // releases answers.
        requests.add(name);
        std::lock_guard<std::mutex> lock(mMutex);
        if (mAnswer.empty()) {
            // Deferring keeps the request open after this method returns; the router is kept so
            // that answerHeld can resolve it later.
            router->defer();
            mHeld.push_back(router);
            return;
        }
        router->resolve(*bus::ObjectDictionary::fromSource(mAnswer, nullptr));
    }
    // Applies to requests that arrive afterwards; those already held stay open until answerHeld.
    void answerWith(const std::string& text) {
        std::lock_guard<std::mutex> lock(mMutex);
        mAnswer = text;
    }
    // Resolves the requests held so far and forgets them, so that none is answered twice. The
    // standing answer does not change: while it is empty, later requests are held again.
    void answerHeld(const std::string& text) {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& router : mHeld) {
            router->resolve(*bus::ObjectDictionary::fromSource(text, nullptr));
        }
        mHeld.clear();
    }

    Journal requests;

private:
    std::mutex mMutex;
    std::string mAnswer;
    std::vector<std::shared_ptr<bus::IResponseRouter>> mHeld;
};

// Turns the starter's callback into a journal entry, so that SetUp can wait for it.
class Fired : public bus::IStarterReady, public Journal {
public:
    void onStarterReady() override { add("fired"); }
};

// One paired device: its list, its battery object in its published
// container, and the endpoint-health action made for it.
struct Device {
    std::unique_ptr<PairableDevice> device;
    std::shared_ptr<Battery> battery = std::make_shared<Battery>();
    // The container is handed weak pointers, so this member and the list of others below keep the
    // published objects alive for the test.
    std::shared_ptr<bus::ObjectInstance> batteryObject;
    std::shared_ptr<bus::api::ContainerSubscription> container;
    std::shared_ptr<Impl> impl;
    std::unique_ptr<Requester> asker;
    std::vector<std::shared_ptr<bus::ObjectInstance>> others;  // published beside the battery
};

class EndpointHealthImplTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        // The starter is a singleton that outlives a test, so it is cleared before use and again
        // at the end. The listener is added before the core is created, so that the ready call
        // cannot be missed.
        bus::Starter::getInstance().reset();
        bus::Starter::getInstance().addReadyListener(fired_);
        core_ = bus::Core::create(coreLeaf_, bridge_);
        ASSERT_TRUE(core_);
        ASSERT_TRUE(fired_->waitForSize(1));
        // publishMonitor uses this container without a check of its own.
        ASSERT_TRUE(core_->getCoreContainer());
        adapter_ = join("Adapter");
        askerLeaf_ = join("Asker");
    }
    // Takes things down in the reverse order of use: devices first, then the monitor, the leaves
    // and the core. The looper is flushed after deinit and again after the devices are dropped, so
    // that messages posted by either step run while the loopers and leaves still exist.
    void TearDown() override {
        deviceLooper_->flush();
        hubLooper_->flush();
        for (auto& device : devices_) {
            device->asker.reset();
            device->impl->deinit();
        }
        deviceLooper_->flush();
        devices_.clear();
        deviceLooper_->flush();
        monitorInstance_.reset();
        hubLooper_->flush();
        for (auto& entry : leaves_) {
            // The connection is closed before its leaf is cleaned up.
            entry.second.reset();
            entry.first->cleanup();
        }
        leaves_.clear();
        core_.reset();
        bus::Starter::getInstance().reset();
        CapDatabaseTest::TearDown();
    }

    std::shared_ptr<bus::Leaf> join(const std::string& name) {
        auto leaf = std::make_shared<bus::Leaf>(name);
        auto connected = std::make_shared<captest::Connected>();
        // Listening begins before connect, or the event could fire unseen. The connection is then
        // stored beside its leaf, because it would close if it were destroyed on return.
        leaf->addEventListener("connected", connected);
        auto connection = std::make_unique<bus::InProcessConnection>(leaf, bridge_);
        connection->connect();
        // EXPECT is used because the fatal ASSERT macros work only in functions that return void;
        // a failed wait is reported and the helper goes on.
        EXPECT_TRUE(connected->waitForSize(1));
        leaf->removeEventListener("connected", connected);
        leaves_.emplace_back(leaf, std::move(connection));
        return leaf;
    }

    // The real health monitor in the hub's own container.
    void publishMonitor() {
        monitorInstance_ = std::make_shared<HealthMonitorCapabilityInstance>(coreLeaf_, monitor_, "hub",
                                                                             Capability::PROT_MOCK, hubLooper_);
        // The instance finishes its posted set-up before its object is offered to others. Tests
        // that need a hub without a monitor simply don't call this helper.
        hubLooper_->flush();
        core_->getCoreContainer()->publish({monitorInstance_->getObjectInstance()});
    }

    // A device with the list, its battery published into its container,
    // and its action made and given the container.
    Device& addDevice(const std::string& label, const PairableDevice::Capabilities& list, bool withBattery = true) {
        auto made = std::make_unique<Device>();
        made->device = std::make_unique<PairableDevice>(label);
        made->device->setProtocol(Capability::PROT_MOCK);
        EXPECT_TRUE(made->device->setCapabilities(list));
        const auto properties = captest::jsonPart(R"({"namespace":"Smarthome.BatteryState"})");
        // The battery object is made even when withBattery is false; it is then just left out of
        // the published list.
        made->batteryObject = adapter_->createObjectInstance(BATTERY_SCHEMA, *properties,
                                                             *bus::ObjectDictionary::fromSource(batteryState("OK"), nullptr),
                                                             adapter_->getTime(), bus::Cause::NO_CAUSE, made->battery);
        made->container = bus::api::ContainerSubscription::create(adapter_, label, "Device " + label);
        // A second object with another namespace shares the container, so the action has to find
        // the battery by what it is and not by being the sole entry. It has no request handler.
        auto other = adapter_->createObjectInstance("CAP_OTHER{}", *captest::jsonPart(R"({"namespace":"Orlin.Other"})"),
                                                    bus::ObjectDictionary(), adapter_->getTime(), bus::Cause::NO_CAUSE,
                                                    std::weak_ptr<bus::IRequestHandler>());
        made->others.push_back(other);
        std::vector<std::weak_ptr<bus::ObjectInstance>> published{other};
        if (withBattery) {
            published.push_back(made->batteryObject);
        }
        made->container->publish(published);
        // Publishing takes effect on the bus's own time. The action is made only after the
        // container shows the full list, so that what it finds there does not depend on timing.
        EXPECT_TRUE(eventually([&] { return made->container->getCapabilities().size() == published.size(); }))
            << label;
        made->impl = std::make_shared<Impl>(*made->device, deviceLooper_, adapter_);
        // The order counts: init creates the endpoint-health instance, the container is given to
        // it next, and the flush runs the work both have posted. The requester comes last because
        // it needs the instance's address.
        made->impl->init(*made->device, false);
        made->impl->initContainerSubscription(made->container);
        deviceLooper_->flush();
        made->asker =
            std::make_unique<Requester>(askerLeaf_, made->impl->getEndpointHealthCI()->getObjectInstance()->getAddress());
        devices_.push_back(std::move(made));
        // The vector holds pointers, so this reference stays good when later devices make the
        // vector grow.
        return *devices_.back();
    }

    // Asks for a report until the device's action sees the hub's monitor
    // (its view of the registry comes up on the bus's own time); the
    // answers of the request that reached the monitor.
    std::shared_ptr<captest::Answers> reportReachingMonitor(Device& device) {
        std::shared_ptr<captest::Answers> answers;
        // Taken once before the first try, so a check left over from an earlier request does not
        // count as this one's.
        const size_t before = monitor_->checks.size();
        EXPECT_TRUE(eventually(
            [&] {
                // Each try sends a new request and waits until it either reaches the monitor or is
                // answered. An answer without a check means the monitor was not visible yet, so
                // the next try follows after 20 ms, for up to 10 s. What is returned belongs to
                // the last try.
                answers = device.asker->send("ReportState");
                return eventually([&] { return monitor_->checks.size() > before || answers->size() > 0; }) &&
                       monitor_->checks.size() > before;
            },
            std::chrono::milliseconds(10000), std::chrono::milliseconds(20)));
        return answers;
    }

    // The endpoint-health state of one answer ("resolve <state>").
    static std::string answered(const std::shared_ptr<captest::Answers>& answers) {
        EXPECT_TRUE(answers->waitForSize(1));
        // EXPECT does not stop the helper, so if no answer came in time, at(0) throws instead of
        // reading past the end.
        const std::string entry = answers->entries().at(0);
        EXPECT_EQ(entry.rfind("resolve ", 0), 0u) << entry;
        return entry.substr(std::string("resolve ").size());
    }
    // jq ends each result with a newline, hence expected texts such as "OK\n", and two calls can
    // be joined into "UNREACHABLE\nPOLL\n". An attribute that is not in the state gives an empty
    // text; one without the field gives "null\n".
    static std::string part(const std::string& state, const std::string& name, const std::string& field = "value") {
        return captest::jqRaw(".properties[] | select(.name == \"" + name + "\") | .value." + field, state);
    }

    captest::PinnedCapClock time_{NOW_MICROS};
    std::shared_ptr<bus::Bridge> bridge_ = std::make_shared<bus::Bridge>(BRIDGE_ID);
    std::shared_ptr<bus::Leaf> coreLeaf_ = std::make_shared<bus::Leaf>("CoreLeaf");
    std::shared_ptr<Fired> fired_ = std::make_shared<Fired>();
    std::unique_ptr<bus::Core> core_;
    std::vector<std::pair<std::shared_ptr<bus::Leaf>, std::unique_ptr<bus::InProcessConnection>>> leaves_;
    std::shared_ptr<bus::Leaf> adapter_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    // The hub and the device have separate loopers and clocks, so a test can let one side's
    // time-out expire while the other side's stands still.
    std::shared_ptr<ManualLooperClock> hubClock_ = std::make_shared<ManualLooperClock>();
    std::shared_ptr<Looper> hubLooper_ = std::make_shared<Looper>(hubClock_);
    std::shared_ptr<ManualLooperClock> deviceClock_ = std::make_shared<ManualLooperClock>();
    std::shared_ptr<Looper> deviceLooper_ = std::make_shared<Looper>(deviceClock_);
    std::shared_ptr<captest::ScriptedHealthMonitor> monitor_ = std::make_shared<captest::ScriptedHealthMonitor>();
    std::shared_ptr<HealthMonitorCapabilityInstance> monitorInstance_;
    std::vector<std::unique_ptr<Device>> devices_;
};

using N = Capability::Name;

TEST(EndpointHealthAttributesTest, ConnectivityNeedsAConnectionWithAReachableOrHeartbeatOne) {
    struct Case {
        std::vector<N> names;
        std::vector<std::string> attributes;
    };
    // A connection alone gives nothing, and neither do the reachable and heartbeat kinds without
    // it. The list's order does not matter: with the battery listed first, "connectivity" still
    // comes out first. Kinds unrelated to health are passed over.
    const Case cases[] = {
        {{N::ConnCapability}, {}},
        {{N::ReachableConnCapability, N::HeartbeatConnCapability}, {}},
        {{N::ConnCapability, N::ReachableConnCapability}, {"connectivity"}},
        {{N::HeartbeatConnCapability, N::ConnCapability}, {"connectivity"}},
        {{N::BatteryStateCapability}, {"batteryState"}},
        {{N::BatteryStateCapability, N::PowerControllerCapability, N::HeartbeatConnCapability, N::ConnCapability},
         {"connectivity", "batteryState"}},
        {{}, {}},
    };
    for (const auto& test : cases) {
        PairableDevice::Capabilities list;
        for (const auto name : test.names) {
            list.push_back(std::make_shared<ListedCapability>(name, ""));
        }
        SCOPED_TRACE(testing::PrintToString(test.attributes));
        EXPECT_EQ(Impl::getHealthAttributes(list), test.attributes);
        // Support means having at least one attribute, so both functions are held to the same
        // table.
        EXPECT_EQ(Impl::isHealthSupported(list), !test.attributes.empty());
    }
}

TEST(EndpointHealthAttributesTest, BatteryMetadataNeedsObjectsAndBooleans) {
    struct Case {
        const char* properties;
        std::optional<std::pair<bool, bool>> flags;
    };
    // The pair is retrievable, then proactively reported. Either both flags are read or nothing
    // is: one missing flag, or one given as a text, voids the other as well. Extra keys are
    // ignored.
    const Case cases[] = {
        {R"({"metadata":{"properties":{"retrievable":true,"proactivelyReported":false}}})", std::make_pair(true, false)},
        {R"({"metadata":{"properties":{"retrievable":false,"proactivelyReported":true,"extra":1}}})",
         std::make_pair(false, true)},
        {R"({})", std::nullopt},
        {R"({"metadata":[]})", std::nullopt},
        {R"({"metadata":{"properties":"x"}})", std::nullopt},
        {R"({"metadata":{"properties":{"retrievable":"true","proactivelyReported":true}}})", std::nullopt},
        {R"({"metadata":{"properties":{"retrievable":true}}})", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.properties);
        EXPECT_EQ(Impl::readBatteryMetadata(*captest::jsonPart(test.properties)), test.flags);
    }
}

TEST(EndpointHealthAttributesTest, BatteryUpdateTextsGiveOkLowOrNothing) {
    using B = EndpointHealth::BatteryStateValue;
    struct Case {
        std::string text;
        std::optional<B> value;
    };
    // Only the exact text "OK" counts as OK; any other text, even "ok" or an empty one, is LOW.
    // The value may be nested or a plain text. A number, another property name, a non-array or
    // broken JSON gives nothing, which is different from LOW.
    const Case cases[] = {
        {batteryState("OK"), B::OK},
        {batteryState("ok"), B::LOW},
        {batteryState("LOW"), B::LOW},
        {batteryState(""), B::LOW},
        {R"({"properties":[{"name":"batteryState","value":"OK"}]})", B::OK},
        {R"({"properties":[{"name":"batteryState","value":{"value":5}}]})", std::nullopt},
        {R"({"properties":[{"name":"level","value":{"value":"OK"}}]})", std::nullopt},
        {R"({"properties":{}})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(Impl::readBatteryState(test.text), test.value);
    }
}

TEST_F(EndpointHealthImplTest, APolledDeviceIsRetrievableAndAnswersConnectivityNotifications) {
    // A connection with the reachable kind makes the device one that is polled: it is both
    // retrievable and reported, and its monitor type is POLL.
    auto& lamp = addDevice("lamp-1", listOf({N::ConnCapability, N::ReachableConnCapability}));
    const auto properties = JSONUtil::getStringForJSON(lamp.asker->proxy()->getProperties());
    EXPECT_EQ(captest::jq("[.metadata.properties | .retrievable, .proactivelyReported, (.supported | map(.name))]",
                          properties),
              R"([true,true,["connectivity"]])" "\n");

    // The pinned start is 22:13:20 UTC, so a sample taken after this step must show 22:13:21; a
    // time kept from the set-up would fail.
    time_.advance(1000000);
    const auto down = lamp.asker->send("NotifyConnectivityChange", R"({"connectivityValue":false})");
    const std::string state = answered(down);
    EXPECT_TRUE(captest::matchesSchema(state, STATE_SCHEMA));
    EXPECT_EQ(part(state, "connectivity") + part(state, "connectivity", "monitorType"), "UNREACHABLE\nPOLL\n");
    lamp.asker->settle();
    ASSERT_GE(lamp.asker->updates->size(), 1u);
    // Read from the asker's own copy of the state, so it shows that the change was also published
    // across the bus and not merely put into the answer.
    EXPECT_EQ(captest::jqRaw(".properties[0].timeOfSample", lamp.asker->proxy()->getState().toString()),
              "2023-11-14T22:13:21.000Z\n");

    const auto up = lamp.asker->send("NotifyConnectivityChange", R"({"connectivityValue":true})");
    const std::string upState = answered(up);
    EXPECT_EQ(part(upState, "connectivity") + part(upState, "connectivity", "monitorType"), "OK\nPOLL\n");
}

TEST_F(EndpointHealthImplTest, AHeartbeatDeviceIsReportedNotRetrievableAndCannotBeAsked) {
    auto& plug = addDevice("plug-2", listOf({N::ConnCapability, N::HeartbeatConnCapability}));
    EXPECT_EQ(captest::jq("[.metadata.properties | .retrievable, .proactivelyReported]",
                          JSONUtil::getStringForJSON(plug.asker->proxy()->getProperties())),
              "[false,true]\n");
    // A device that cannot be asked still takes connectivity news pushed to it.
    const auto up = plug.asker->send("NotifyConnectivityChange", R"({"connectivityValue":true})");
    const std::string state = answered(up);
    EXPECT_EQ(part(state, "connectivity") + part(state, "connectivity", "monitorType"), "OK\nHEARTBEAT\n");

    // Nothing retrievable: a report fails at once, without asking anyone.
    LogCapture capture;
    // The hub has no monitor in this test either, so the rejection alone would not tell why the
    // report failed. The log line does: nothing was retrievable, and the monitor was never looked
    // for.
    const auto report = plug.asker->send("ReportState");
    ASSERT_TRUE(report->waitForSize(1));
    EXPECT_EQ(report->entries()[0].rfind("reject ENDPOINT_UNREACHABLE|", 0), 0u) << report->entries()[0];
    EXPECT_TRUE(capture.contains("execute:event=RequestFailed, reason=NoRetrievableAttributes"));
    EXPECT_TRUE(capture.contains("handleReportStateRequest:event=FailedToExecuteRequest"));
    EXPECT_EQ(plug.battery->requests.size(), 0u);
}

TEST_F(EndpointHealthImplTest, BatteryPropertiesWithoutMetadataMakeTheInstanceNeitherRetrievableNorReported) {
    // Capturing starts before the device is made, because the expected lines are written during
    // its init.
    LogCapture capture;
    auto& sensor = addDevice("sensor-3", listOf({N::ConnCapability, N::ReachableConnCapability,
                                                 N::BatteryStateCapability}, R"({"namespace":"Smarthome.BatteryState"})"));
    // Without readable metadata the battery falls back to false for both flags. Connectivity alone
    // would give true and true, as for the polled lamp, so one attribute that lacks a flag takes
    // it from the whole instance. The battery is still listed as supported.
    EXPECT_EQ(captest::jq("[.metadata.properties | .retrievable, .proactivelyReported, (.supported | map(.name))]",
                          JSONUtil::getStringForJSON(sensor.asker->proxy()->getProperties())),
              R"([false,false,["connectivity","batteryState"]])" "\n");
    for (const char* line : {"BatteryStateAttribute:event=parserError,reason=valueNotAnObject,action=invalid,key=metadata",
                             "BatteryStateAttribute:event=JSONExceptionInRetrievingCapProps,action=UseDefault",
                             "init:event=creatingEndpointHealthCI, isRetrievable=false"}) {
        EXPECT_TRUE(capture.contains(line)) << line;
    }
}

TEST_F(EndpointHealthImplTest, BatteryUpdatesChangeOnlyTheHeldBatteryState) {
    auto& sensor = addDevice("sensor-4", listOf({N::ConnCapability, N::ReachableConnCapability,
                                                 N::BatteryStateCapability}, batteryMetadata(false, true)));
    // Used as a probe: the answer carries the whole held state, so the battery value can be read
    // without sending the battery a request.
    const auto notifyOk = [&] {
        return answered(sensor.asker->send("NotifyConnectivityChange", R"({"connectivityValue":true})"));
    };
    EXPECT_EQ(part(notifyOk(), "batteryState"), "OK\n");

    // Lower case is not "OK"; an update without a text changes nothing.
    LogCapture capture;
    sensor.batteryObject->update(*bus::ObjectDictionary::fromSource(batteryState("ok"), nullptr), adapter_->getTime(),
                                 bus::Cause::NO_CAUSE);
    // The update crosses the bus first and is handled on the looper afterwards, so the test waits
    // for the log line and then flushes before it reads the state.
    ASSERT_TRUE(capture.waitFor("handleBatteryStateUpdate:gotBatteryUpdateState="));
    deviceLooper_->flush();
    const std::string low = notifyOk();
    EXPECT_EQ(part(low, "batteryState"), "LOW\n");
    EXPECT_TRUE(captest::matchesSchema(low, STATE_SCHEMA));

    // The held value is LOW by now, unlike the OK it started with, so this step can tell "left
    // alone" from "set back to the start" when a number arrives instead of a text.
    sensor.batteryObject->update(*bus::ObjectDictionary::fromSource(R"({"properties":[{"name":"batteryState",)"
                                                                    R"("value":{"value":7}}]})",
                                                                    nullptr),
                                 adapter_->getTime(), bus::Cause::NO_CAUSE);
    ASSERT_TRUE(capture.waitFor("handleBatteryStateUpdate:event=parserError,reason=valueNotAString,action=invalid,"
                                "key=batteryState"));
    deviceLooper_->flush();
    EXPECT_EQ(part(notifyOk(), "batteryState"), "LOW\n");
}

TEST_F(EndpointHealthImplTest, UnknownAndEmptyMessagesAreDropped) {
    auto& lamp = addDevice("lamp-5", listOf({N::ConnCapability, N::ReachableConnCapability}));
    LogCapture capture;
    EndpointHealthCapabilityImplTestAccess::send(*lamp.impl, 9, std::make_shared<int>(1));
    // Goes through the known message numbers with no payload. There are five of them, which is the
    // count expected below, so a new message added inside this range changes that number. The 9
    // lies outside and is dropped for its number, although it has a payload.
    for (int what = Impl::kMsgInvalidate; what <= Impl::kMsgReportStateResponse; ++what) {
        EndpointHealthCapabilityImplTestAccess::send(*lamp.impl, what, nullptr);
    }
    deviceLooper_->flush();
    EXPECT_EQ(capture.count("handlerCb:event=UnknownMessage,action=Drop"), 1u);
    EXPECT_EQ(capture.count("handlerCb:reason=ctxIsNull"), 5u);
    // Settling gives a wrongly published state time to arrive before the test checks that there
    // was none.
    lamp.asker->settle();
    EXPECT_EQ(lamp.asker->updates->size(), 0u);
}

TEST_F(EndpointHealthImplTest, ARetrievableConnectivityAloneIsAskedOfTheMonitor) {
    publishMonitor();
    // The battery reports its changes but cannot be asked, so the report goes to the monitor alone
    // and the battery part of the answer is the value already held.
    auto& lamp = addDevice("lamp-6", listOf({N::ConnCapability, N::ReachableConnCapability,
                                             N::BatteryStateCapability}, batteryMetadata(false, true)));
    const auto answers = reportReachingMonitor(lamp);
    EXPECT_EQ(monitor_->checks.last(), "lamp-6");
    // The clock moves while the check is open. The sample must then read 22:13:22, the time of the
    // answer, not the 22:13:20 of the request.
    time_.advance(2000000);
    monitor_->answerAll(true);
    const std::string state = answered(answers);
    EXPECT_TRUE(captest::matchesSchema(state, STATE_SCHEMA));
    EXPECT_EQ(part(state, "connectivity") + part(state, "connectivity", "monitorType") + part(state, "batteryState"),
              "OK\nPOLL\nOK\n");
    EXPECT_EQ(captest::jqRaw(".properties[] | select(.name == \"connectivity\") | .timeOfSample", state),
              "2023-11-14T22:13:22.000Z\n");
    lamp.asker->settle();
    EXPECT_EQ(lamp.battery->requests.size(), 0u);
}

TEST_F(EndpointHealthImplTest, BothAnsweredMergeBatteryLowAndConnectivityOkWithFreshTimes) {
    publishMonitor();
    auto& sensor = addDevice("sensor-7", listOf({N::ConnCapability, N::ReachableConnCapability,
                                                 N::BatteryStateCapability}));
    // Set before the report is sent, so the battery answers at once and the report is left waiting
    // for the monitor.
    sensor.battery->answerWith(batteryState("LOW"));
    const auto answers = reportReachingMonitor(sensor);
    ASSERT_TRUE(sensor.battery->requests.waitForSize(1));
    EXPECT_EQ(sensor.battery->requests.last(), "ReportState");
    // Both samples are expected at 22:13:23, the time of the last answer, even though the battery
    // was asked before the clock moved.
    time_.advance(3000000);
    monitor_->answerAll(true);
    const std::string state = answered(answers);
    EXPECT_TRUE(captest::matchesSchema(state, STATE_SCHEMA));
    EXPECT_EQ(captest::jqRaw(".properties[] | .name + \" \" + .value.value + \" \" + .timeOfSample", state),
              "connectivity OK 2023-11-14T22:13:23.000Z\nbatteryState LOW 2023-11-14T22:13:23.000Z\n");
}

TEST_F(EndpointHealthImplTest, ARejectedCheckFailsAfterTheBatteryAnswersAndChangesNothing) {
    publishMonitor();
    auto& sensor = addDevice("sensor-8", listOf({N::ConnCapability, N::ReachableConnCapability,
                                                 N::BatteryStateCapability}));
    LogCapture capture;
    // The battery has no answer set, so its request stays open and the check can fail first.
    const auto answers = reportReachingMonitor(sensor);
    ASSERT_TRUE(sensor.battery->requests.waitForSize(1));
    // The silent monitor's own time-out rejects the check.
    hubLooper_->flush();
    // Only the hub's clock moves. The device instance's own time-out runs on the device clock, so
    // it cannot be what ends the request.
    hubClock_->advance(std::chrono::milliseconds(CapabilityInstance::EXTENDED_RESPONSE_TIMEOUT_MSECS));
    ASSERT_TRUE(capture.waitFor("onReject:event=ResponseRejected, errName=ENDPOINT_UNREACHABLE"));
    // The check has failed by now, yet the requester hears nothing: the report waits for both
    // parts before it answers, even when the outcome is already settled.
    sensor.asker->settle();
    EXPECT_EQ(answers->size(), 0u);
    sensor.battery->answerHeld(batteryState("LOW"));
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(answers->entries()[0].rfind("reject ENDPOINT_UNREACHABLE|", 0), 0u) << answers->entries()[0];
    EXPECT_TRUE(capture.contains(
        "handleReportStateResponse:reason=ENDPOINT_UNREACHABLE_TimedOutOnRequest,action=ConnectivityCheck"));
    sensor.asker->settle();
    EXPECT_EQ(sensor.asker->updates->size(), 0u);
    // This notification is the first thing to change the state, and its answer still shows the
    // battery as OK. The LOW that came with the failed report was thrown away.
    const std::string state = answered(sensor.asker->send("NotifyConnectivityChange", R"({"connectivityValue":false})"));
    EXPECT_EQ(part(state, "batteryState"), "OK\n");
}

TEST_F(EndpointHealthImplTest, AnInvalidatedRequestIsNeverAnsweredByTheSession) {
    publishMonitor();
    auto& lamp = addDevice("lamp-9", listOf({N::ConnCapability, N::ReachableConnCapability}));
    LogCapture capture;
    const auto answers = reportReachingMonitor(lamp);
    // The instance gives up at its response time-out and invalidates.
    deviceLooper_->flush();
    // Here only the device's clock moves, so the monitor's check is still open when the instance
    // answers the requester with its own time-out.
    deviceClock_->advance(std::chrono::milliseconds(CapabilityInstance::DEFAULT_RESPONSE_TIMEOUT_MSECS));
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(answers->entries()[0], "reject HARDWARE_MALFUNCTION|TimedOutOnRequest,action=ReportState");
    ASSERT_TRUE(capture.waitFor("invalidateAction:invalidateAction: reason="));
    deviceLooper_->flush();
    // The check's answer finds no handler left: the bus drops it.
    monitor_->answerAll(true);
    hubLooper_->flush();
    // Works from the adapter's leaf, the one the device's action uses, and addresses the same
    // monitor object. Once this has settled, the late answer would have arrived too, so the
    // absence checked below means something.
    Requester(adapter_, monitorInstance_->getObjectInstance()->getAddress()).settle();
    deviceLooper_->flush();
    EXPECT_FALSE(capture.contains("sendingReportStateResponseMsg"));
    lamp.asker->settle();
    // The time-out stays the only answer; a second one would make the count 2.
    EXPECT_EQ(answers->size(), 1u);
    EXPECT_EQ(lamp.asker->updates->size(), 0u);
}

TEST_F(EndpointHealthImplTest, WithoutTheHubsMonitorAReportFailsAtOnceAndTheBatteryIsNotAsked) {
    // The battery is retrievable and could answer, but the missing monitor is noticed first and
    // the whole report fails before any request goes out.
    auto& sensor = addDevice("sensor-10", listOf({N::ConnCapability, N::ReachableConnCapability,
                                                  N::BatteryStateCapability}));
    LogCapture capture;
    const auto answers = sensor.asker->send("ReportState");
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(answers->entries()[0].rfind("reject ENDPOINT_UNREACHABLE|", 0), 0u) << answers->entries()[0];
    EXPECT_TRUE(capture.contains("execute:healthMonitorCapNotReady"));
    sensor.asker->settle();
    EXPECT_EQ(sensor.battery->requests.size(), 0u);
}

TEST_F(EndpointHealthImplTest, SeveralDevicesAnsweredAtOnceEachGetTheirOwnHealth) {
    publishMonitor();
    // The devices share one looper and one leaf, so their requests really do mix. Batteries
    // alternate, LOW for even and OK for odd numbers, so an answer given to a neighbouring device
    // would show.
    constexpr int DEVICES = 4;
    std::vector<Device*> devices;
    for (int index = 0; index < DEVICES; ++index) {
        devices.push_back(&addDevice("dev-" + std::to_string(index),
                                     listOf({N::ConnCapability, N::ReachableConnCapability, N::BatteryStateCapability})));
        devices.back()->battery->answerWith(batteryState(index % 2 == 0 ? "LOW" : "OK"));
    }
    // Each device's action sees the monitor; the checks then stay open.
    for (auto* device : devices) {
        // This first round is a warm-up: it makes sure that every device can see the monitor, so
        // that the second round needs no retries and its checks can be counted.
        reportReachingMonitor(*device);
    }
    monitor_->answerAll(true);
    for (auto* device : devices) {
        device->asker->settle();
    }
    std::vector<std::shared_ptr<captest::Answers>> answers;
    for (auto* device : devices) {
        answers.push_back(device->asker->send("ReportState"));
    }
    // The journal keeps the four checks of the first round, so eight means that the second round's
    // four are open together. Answering sooner would let the requests finish one by one, and the
    // mixing would go untested.
    ASSERT_TRUE(monitor_->checks.waitForSize(static_cast<size_t>(2 * DEVICES)));
    monitor_->answerAll(true);
    for (int index = 0; index < DEVICES; ++index) {
        SCOPED_TRACE(index);
        const std::string state = answered(answers[static_cast<size_t>(index)]);
        EXPECT_EQ(part(state, "connectivity") + part(state, "batteryState"),
                  std::string("OK\n") + (index % 2 == 0 ? "LOW\n" : "OK\n"));
    }
}

TEST_F(EndpointHealthImplTest, ABatteryAnswerWithoutATextFailsAsAnInternalError) {
    publishMonitor();
    auto& sensor = addDevice("sensor-11", listOf({N::ConnCapability, N::ReachableConnCapability,
                                                  N::BatteryStateCapability}));
    // The battery does resolve its request, but with a number where a text belongs.
    sensor.battery->answerWith(R"({"properties":[{"name":"batteryState","value":{"value":3}}]})");
    LogCapture capture;
    const auto answers = reportReachingMonitor(sensor);
    monitor_->answerAll(true);
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(answers->entries()[0].rfind("reject INTERNAL_ERROR|", 0), 0u) << answers->entries()[0];
    // Both parts came back without a rejection, so the overall status is OK; the failure arises
    // later, when the battery's answer is read. That is why the error is INTERNAL_ERROR and not
    // ENDPOINT_UNREACHABLE, and no new state is published.
    EXPECT_TRUE(capture.contains("handleReportStateResponse:overallStatus=OK"));
    sensor.asker->settle();
    EXPECT_EQ(sensor.asker->updates->size(), 0u);
}

TEST_F(EndpointHealthImplTest, ADeviceContainerWithoutItsBatteryFailsAReportAtOnce) {
    publishMonitor();
    LogCapture capture;
    // The battery is the only attribute, so the monitor plays no part although it is published.
    // The container holds just the unrelated object, which the search looks at and passes over.
    auto& sensor = addDevice("sensor-12", listOf({N::BatteryStateCapability}), false);
    ASSERT_TRUE(capture.waitFor("init:event=BatteryStateCapNotReady"));
    EXPECT_TRUE(capture.contains("getCapability:cap=Orlin.Other"));
    // Sent directly, not through reportReachingMonitor, which would keep retrying: this device
    // never causes a check.
    const auto answers = sensor.asker->send("ReportState");
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(answers->entries()[0].rfind("reject ENDPOINT_UNREACHABLE|", 0), 0u) << answers->entries()[0];
    EXPECT_TRUE(capture.contains("execute:event=BatteryStateCapNotReady"));
    EXPECT_EQ(monitor_->checks.size(), 0u);
}

}  // namespace
}  // namespace smarthome
