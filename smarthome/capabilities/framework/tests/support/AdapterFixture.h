// The adapter capability instance as the smart-home daemon meets it: a real
// bus with the registry, the instance on a looper whose clock the test
// moves, a scripted adapter that reports and pairs devices from its own
// thread and gives them real capability instances (basic, a power
// controller on the template, connectivity and reachability, which give
// the device endpoint health), and the cloud as a second leaf that sends
// adapter requests and follows every container.
#ifndef TRAITKIT_TESTS_ADAPTER_FIXTURE_H
#define TRAITKIT_TESTS_ADAPTER_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "ScriptedInstance.h"
#include "palloxbus/Core.h"
#include "palloxbus/Starter.h"
#include "palloxbus/api/ContainerSubscription.h"
#include "port/testing/log_capture.h"
#include "traitkit/AdapterCapabilityInstance.h"
#include "traitkit/BasicCapabilityInstance.h"
#include "traitkit/ConnCapabilityInstance.h"
#include "traitkit/EndpointHealthCapabilityImpl.h"
#include "traitkit/PairableDevice.h"
#include "traitkit/ReachableConnCapabilityInstance.h"

namespace smarthome {
namespace captest {

// What the device's own capabilities call on the adapter: nothing answers.
class DeviceSide : public IBasicCapabilityAction, public IConnCapabilityAction, public IReachableConnCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return false; }
    void registerBasicCapabilityCallback(IBasicCapabilityCallback*) override {}
    void registerConnCapabilityCallback(IConnCapabilityCb*) override {}
    bool performConnectivityCheck(std::shared_ptr<CapActionContext>) override { return false; }
    void registerReachableConnCapabilityCallback(IReachableConnCapabilityCb*) override {}
};

// A capability without an object on the bus.
class Unpublished : public CapabilityInstance {
public:
    // All bus and action collaborators are passed as null, so an instance of this class carries
    // little more than its name, an empty schema and a Wi-Fi protocol.
    explicit Unpublished(Capability::Name name)
            : CapabilityInstance("Unpublished", "unpublished", nullptr, name, Schema(""), Capability::PROT_WIFI,
                                 Capability::SOURCE_INTERNAL, nullptr, nullptr, nullptr, nullptr) {}
    // shutdown() is called here rather than left to a base destructor, because by then the
    // getState() override would already be gone.
    ~Unpublished() override { shutdown(); }
    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override {
        return std::make_unique<pallox::outreach::ObjectDictionary>();
    }
};

// What a device of the script is made of.
struct DeviceKind {
    std::string manufacturer = "Acme";
    std::string model = "A1";
    BasicCapability::Categories categories{Capability::DisplayCategory::LIGHT};
    bool power = true;         // a power controller on the template
    bool health = true;        // connectivity and reachability
    bool basic = true;
    Capability::Protocol powerProtocol = Capability::PROT_UNKNOWN;  // the adapter's when unknown
};

// The adapter: each call is journaled as "<action>:<detail>"; what it does
// afterwards runs on its own thread.
class FakeAdapter : public IAdapterCapabilityAction {
public:
    // How the later job of pair() ends: notifyPaired(), notifyPairingFailure() with the
    // authentication reason, or no report at all. It is independent of `accept`, which only sets
    // what pair() returns.
    enum class PairOutcome { PAIRED, FAILED, SILENT };

    FakeAdapter(std::shared_ptr<bus::api::ILeaf> leaf, std::shared_ptr<Looper> looper)
            : mLeaf(std::move(leaf)), mLooper(std::move(looper)), mWorker([this] { run(); }) {}
    // mStop is set under the mutex so that the worker cannot miss it between testing its condition
    // and going to sleep. run() looks at mStop before the queue, so jobs still waiting are
    // dropped, while join() lets a running job finish. Call idle() first when queued jobs matter.
    ~FakeAdapter() override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mWake.notify_all();
        mWorker.join();
    }

    // IAdapterCapabilityAction
    void invalidateAction(std::shared_ptr<CapActionContext> context, const Capability::InvalidateActionReason&) override {
        calls.add("invalidate:" + context->getAction());
    }
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return false; }
    bool startDiscovery(Context context, int duration) override {
        return answer(context, "startDiscovery:" + std::to_string(duration), true);
    }
    bool startDiscovery(Context context) override { return answer(context, "startDiscovery", true); }
    bool stopDiscovery(Context context) override { return answer(context, "stopDiscovery", false); }
    bool reportEndpoints(Context context, std::shared_ptr<bus::ObjectDictionary> endpoints) override {
        // A null dictionary is journaled as "reportEndpoints:null" instead of being dereferenced.
        return answer(context, "reportEndpoints:" + (endpoints ? endpoints->toString() : std::string("null")), false);
    }
    bool createNetwork(Context context) override { return answer(context, "createNetwork", false); }
    bool destroyNetwork(Context context) override { return answer(context, "destroyNetwork", false); }
    bool getTopology(std::shared_ptr<CapActionContext> context) override {
        // The interface passes the base context type here. The cast is unchecked, so the caller
        // must really have passed an AdapterCapActionContext.
        return answer(std::static_pointer_cast<AdapterCapActionContext>(context), "getTopology", false);
    }
    bool resetPhilipsHue(Context context, const std::vector<std::string>& serials) override {
        std::string text;
        // Serials are joined with commas and no spaces: {"a", "b"} is journaled as
        // "resetPhilipsHue:a,b", and an empty list as "resetPhilipsHue:".
        for (const auto& serial : serials) {
            text += (text.empty() ? "" : ",") + serial;
        }
        return answer(context, "resetPhilipsHue:" + text, false);
    }
    bool setZqsCredentials(Context context, std::shared_ptr<JsonDocument> credentials) override {
        return answer(context, "setZqsCredentials:" + JSONUtil::getStringForJSON(*credentials), false);
    }
    // Does not go through answer(): the context is not kept for contextOf(), and `answers` has no
    // influence. If accepted, the job first reports each paired device as unpaired, with a null
    // context since no unpair request stands behind it, and only then reports success with
    // discovery off.
    bool factoryReset(Context context, bool isBootUp) override {
        calls.add(std::string("factoryReset:") + (isBootUp ? "true" : "false"));
        const bool accepted = accept.load();
        if (accepted) {
            later([this, context] {
                // A reset unpairs every device of the adapter.
                for (const auto& device : pairedDevices()) {
                    callback()->notifyUnpaired(nullptr, device);
                }
                callback()->onActionSuccess(context, AdapterCapability::State(false));
            });
        }
        return accepted;
    }
    bool pair(Context context, Device device) override {
        calls.add("pair:" + device->getLabel());
        // The outcome is read at the call and captured, so changing pairOutcome afterwards affects
        // later calls only. The job is queued even when `accept` is false, so a refused call can
        // still be followed by a notification.
        const PairOutcome outcome = pairOutcome.load();
        later([this, context, device, outcome] {
            if (outcome == PairOutcome::PAIRED) {
                // Remembered before the notification, so whoever reacts to the pairing already
                // finds the device through deviceOf().
                rememberPaired(device);
                context->notifyPaired(device);
            } else if (outcome == PairOutcome::FAILED) {
                context->notifyPairingFailure(device, AdapterCapability::PAIR_FAILURE_REASON_AUTH);
            }
        });
        return accept.load();
    }
    // Journals the stored entries as "<class>/<second>" joined by commas, after the device label.
    // It returns true whatever `accept` says. The instances are built on the adapter's thread and
    // handed over through the callback, so the caller gets them later and not from this call.
    bool createCapabilities(Device device, const std::vector<StoredCapability>& stored) override {
        std::string text;
        for (const auto& entry : stored) {
            text += (text.empty() ? "" : ",") + Capability::toClassName(entry.first) + "/" + entry.second;
        }
        calls.add("createCapabilities:" + device->getLabel() + ":" + text);
        later([this, device] { callback()->notifyCapabilitiesCreated(device, makeCapabilities(device)); });
        return true;
    }
    bool unpair(Context context, Device device) override {
        calls.add("unpair:" + device->getLabel());
        // Mirrors pair(): the device is forgotten before the notification goes out, and the job is
        // queued whatever `accept` says.
        later([this, context, device] {
            forget(device);
            context->notifyUnpaired(device);
        });
        return accept.load();
    }
    void registerAdapterCapabilityCallback(IAdapterCapabilityCallback* registered) override {
        // Stored before the journal entry is added, so a test that has seen "registered" can rely
        // on callback() returning this pointer. The pointer is raw and the adapter does not own
        // it.
        mCallback.store(registered);
        calls.add("registered");
    }
    void restore(const std::vector<std::string>& labels) override {
        calls.add("restore:" + std::to_string(labels.size()));
        // A separate journal with the count and the first label only: {"a", "b"} gives "2:a" here
        // and "restore:2" in `calls`, and an empty list gives "0".
        restores.add(std::to_string(labels.size()) + (labels.empty() ? "" : ":" + labels.front()));
        later([this, labels] {
            for (const auto& label : labels) {
                // Looked up when the job runs, not when restore() is called, so a label silenced
                // in between is skipped too. A silenced label gets neither a notification nor an
                // entry in mPaired.
                if (silentLabels().count(label) != 0) {
                    continue;
                }
                auto device = std::make_shared<PairableDevice>(label);
                rememberPaired(device);
                callback()->notifyRestored(device);
            }
        });
    }
    void onDevicePairedReady(Device device) override { calls.add("onDevicePairedReady:" + device->getLabel()); }

    // The script.
    void discover(const std::string& label, bool autoPair, const DeviceKind& kind = DeviceKind()) {
        setKind(label, kind);
        later([this, label, autoPair] { callback()->notifyDiscovered(std::make_shared<PairableDevice>(label), autoPair); });
    }
    void setKind(const std::string& label, const DeviceKind& kind) {
        std::lock_guard<std::mutex> lock(mMutex);
        mKinds[label] = kind;
    }
    // The kind of every device without one of its own.
    void setDefaultKind(const DeviceKind& kind) {
        std::lock_guard<std::mutex> lock(mMutex);
        mDefaultKind = kind;
    }
    void silence(const std::string& label) {
        std::lock_guard<std::mutex> lock(mMutex);
        mSilent.insert(label);
    }
    // Runs on the adapter's thread.
    void later(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mJobs.push_back(std::move(job));
        }
        mWake.notify_all();
    }
    // An empty queue is not enough, since run() takes a job off before executing it; mRunning
    // covers that gap. Do not call this from a job, where mRunning is true throughout. It says
    // nothing about work the looper has yet to hand to the adapter; settleAll() alternates between
    // the two.
    bool idle() const {
        return port::testing::eventually([&] {
            std::lock_guard<std::mutex> lock(mMutex);
            return mJobs.empty() && !mRunning;
        });
    }
    IAdapterCapabilityCallback* callback() const { return mCallback.load(); }
    // The last context of an action.
    Context contextOf(const std::string& action) const {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto found = mContexts.find(action);
        return found == mContexts.end() ? nullptr : found->second;
    }
    // A device it paired or restored.
    Device deviceOf(const std::string& label) const {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto found = mPaired.find(label);
        return found == mPaired.end() ? nullptr : found->second;
    }
    // Drops the devices (and the capability instances) it made.
    void dropDevices() {
        std::lock_guard<std::mutex> lock(mMutex);
        mPaired.clear();
    }

    // The result the request methods return. For those that use answer(), and for factoryReset(),
    // false also suppresses the later success; pair() and unpair() run their job either way.
    std::atomic<bool> accept{true};
    std::atomic<PairOutcome> pairOutcome{PairOutcome::PAIRED};
    Journal calls;
    Journal restores;
    std::shared_ptr<DeviceSide> deviceSide = std::make_shared<DeviceSide>();
    // Shared by the power controllers of all devices, so its journals mix their calls. It has a
    // worker thread of its own, which idle() of this class does not wait for.
    std::shared_ptr<ScriptedAdapter<std::string>> powerSide = std::make_shared<ScriptedAdapter<std::string>>();

private:
    // The common path of the plain requests: journal the call, keep its context, and return
    // `accept`. Success is reported later from the adapter's thread, with `discovering` as the
    // reported state, and only if the call was accepted and `answers` is set.
    bool answer(const Context& context, const std::string& call, bool discovering) {
        calls.add(call);
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mContexts[context->getAction()] = context;
        }
        const bool accepted = accept.load();
        if (accepted && answers.load()) {
            later([this, context, discovering] {
                callback()->onActionSuccess(context, AdapterCapability::State(discovering));
            });
        }
        return accepted;
    }

public:
    // Set to false to leave accepted requests open; a test can then finish one itself with
    // contextOf() and callback(). Only answer() reads it.
    std::atomic<bool> answers{true};

private:
    // Builds the instances the device's kind asks for. The default kind gives four: basic, power,
    // connectivity and reachability. With `health` false, two remain.
    CapabilityList makeCapabilities(const Device& device) {
        DeviceKind kind;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            const auto found = mKinds.find(device->getLabel());
            // The kind is copied and the mutex released before anything is constructed, so
            // building and publishing instances never happens under the adapter's lock.
            kind = found != mKinds.end() ? found->second : mDefaultKind;
        }
        CapabilityList list;
        if (kind.basic) {
            BasicCapability::Property::OptionalProperties optional(kind.model, "1.0", "rev A",
                                                                   Capability::PowerSource::MAINS, {}, {}, {});
            BasicCapability::Property property("LIGHT", kind.manufacturer, "a lamp", optional);
            list.push_back(std::make_shared<BasicCapabilityInstance>(mLeaf, device, deviceSide, "Lamp", kind.categories,
                                                                     BasicCapability::SoftwareVersion{"1"}, property,
                                                                     mLooper));
        }
        if (kind.power) {
            ScriptedInstance::Options options;
            options.device = device;
            options.protocol =
                kind.powerProtocol == Capability::PROT_UNKNOWN ? device->getProtocol() : kind.powerProtocol;
            auto power = std::make_shared<ScriptedInstance>(mLeaf, powerSide, mLooper, device->getLabel(),
                                                            std::move(options));
            power->publish();
            list.push_back(power);
        }
        if (kind.health) {
            list.push_back(std::make_shared<ConnCapabilityInstance>(mLeaf, device, deviceSide, mLooper));
            list.push_back(std::make_shared<ReachableConnCapabilityInstance>(mLeaf, device, deviceSide, mLooper));
        }
        return list;
    }
    // Returns a copy, so the caller can look labels up and then notify without holding the mutex.
    std::set<std::string> silentLabels() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSilent;
    }
    void rememberPaired(const Device& device) {
        std::lock_guard<std::mutex> lock(mMutex);
        mPaired[device->getLabel()] = device;
    }
    void forget(const Device& device) {
        std::lock_guard<std::mutex> lock(mMutex);
        mPaired.erase(device->getLabel());
    }
    // This also empties mPaired, so a second call returns nothing and deviceOf() no longer finds
    // these devices. The returned vector keeps them alive while the reset reports them, outside
    // the lock.
    std::vector<Device> pairedDevices() {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<Device> devices;
        for (const auto& entry : mPaired) {
            devices.push_back(entry.second);
        }
        mPaired.clear();
        return devices;
    }
    void run() {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mWake.wait(lock, [this] { return mStop || !mJobs.empty(); });
            if (mStop) {
                return;
            }
            auto job = std::move(mJobs.front());
            mJobs.pop_front();
            mRunning = true;
            // Jobs call methods that lock mMutex, such as rememberPaired() and later(). The mutex
            // is not recursive, so keeping it locked here would deadlock. mRunning was set before
            // the release so that idle() does not take the adapter for finished.
            lock.unlock();
            job();
            lock.lock();
            mRunning = false;
        }
    }

    std::shared_ptr<bus::api::ILeaf> mLeaf;
    std::shared_ptr<Looper> mLooper;
    std::atomic<IAdapterCapabilityCallback*> mCallback{nullptr};
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mJobs;
    std::map<std::string, DeviceKind> mKinds;
    DeviceKind mDefaultKind;
    std::map<std::string, Context> mContexts;
    std::map<std::string, Device> mPaired;
    std::set<std::string> mSilent;
    bool mRunning = false;
    bool mStop = false;
    std::thread mWorker;  // last: runs on everything above
};

// The cloud's view of every container: "available <label>", "deleted <label>".
class Containers : public bus::api::IContainerSubscriptionsListener, public Journal {
public:
    // Compares whole entries, so the prefix is needed: "available <label>", not the label alone.
    bool contains(const std::string& entry) const {
        const auto all = entries();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }
    void onAvailable(std::shared_ptr<bus::api::ContainerSubscription> subscription) override {
        add("available " + subscription->getLabel());
    }
    void onNotAvailable(const JsonValue&, std::shared_ptr<bus::api::ContainerSubscription> subscription) override {
        add("notAvailable " + subscription->getLabel());
    }
    void onDeleted(std::shared_ptr<bus::api::ContainerSubscription> subscription) override {
        add("deleted " + subscription->getLabel());
    }
    void onUpdated(std::shared_ptr<bus::api::ContainerSubscription> subscription) override {
        add("updated " + subscription->getLabel());
    }
};

// Journals the starter's ready signal, which SetUp() waits for before it joins any leaf.
class Fired : public bus::IStarterReady, public Journal {
public:
    void onStarterReady() override { add("fired"); }
};

// The events start() subscribes the cloud to. An event not listed here never reaches events_, so
// waitForEvent() could not see it.
constexpr const char* ADAPTER_EVENTS[] = {"adapterInitialized", "deviceDiscovered",     "devicePaired",
                                          "deviceRestored",     "deviceDeleted",        "deviceUpdated",
                                          "fetchZqsCredentials", "accountChangeCleanup", "adapterRestoreComplete"};

// SetUp() provides the bus, two leaves and the adapter, but no instance. A test calls start() when
// it is ready, for example after writeRows(), and helpers that use instance_ or cloud_ need that
// call first. From there adapter jobs, looper messages and bus deliveries run on different
// threads, so tests wait for results instead of reading them at once.
class AdapterTest : public CapDatabaseTest {
protected:
    using Instance = AdapterCapabilityInstance;

    void SetUp() override {
        CapDatabaseTest::SetUp();
        // The starter is one object shared by the whole process, so state from an earlier test is
        // cleared first. The listener is added before the core is created, so the ready signal
        // cannot be missed.
        bus::Starter::getInstance().reset();
        bus::Starter::getInstance().addReadyListener(fired_);
        core_ = bus::Core::create(coreLeaf_, bridge_);
        ASSERT_TRUE(core_);
        ASSERT_TRUE(fired_->waitForSize(1));
        adapterLeaf_ = join("Adapter");
        cloudLeaf_ = join("Cloud");
        adapter_ = std::make_shared<FakeAdapter>(adapterLeaf_, looper_);
    }
    void TearDown() override {
        // The adapter may be null: googletest runs TearDown() even when an assertion ended SetUp()
        // early.
        if (adapter_) {
            adapter_->idle();
        }
        cloud_.reset();
        // The instance goes before the adapter, and the adapter before the leaves, since each uses
        // the next one. Each connection is then dropped before its leaf is cleaned up.
        stop();
        adapter_.reset();
        looper_->flush();
        for (auto& entry : leaves_) {
            entry.second.reset();
            entry.first->cleanup();
        }
        // Only once no leaf delivers any more: a container subscription
        // destroyed while its set-up answer is being delivered is called
        // after it has gone (the bus's own fault).
        containerSubscriptions_.reset();
        leaves_.clear();
        core_.reset();
        bus::Starter::getInstance().reset();
        CapDatabaseTest::TearDown();
    }

    std::shared_ptr<bus::Leaf> join(const std::string& name) {
        auto leaf = std::make_shared<bus::Leaf>(name);
        auto connected = std::make_shared<Connected>();
        // The listener is added before connect(), so the event cannot slip by. The leaf and its
        // connection are then kept in leaves_ until TearDown().
        leaf->addEventListener("connected", connected);
        auto connection = std::make_unique<bus::InProcessConnection>(leaf, bridge_);
        connection->connect();
        EXPECT_TRUE(connected->waitForSize(1));
        leaf->removeEventListener("connected", connected);
        leaves_.emplace_back(leaf, std::move(connection));
        return leaf;
    }

    // The instance, published and initialised; the cloud follows it.
    void start(Capability::Protocol protocol = Capability::PROT_WIFI) {
        instance_ = std::make_shared<Instance>(adapterLeaf_, protocol, "WifiAdapter", adapter_, looper_);
        instance_->setClockForTesting(clock_);
        ASSERT_TRUE(adapter_->calls.waitForSize(1));
        looper_->flush();
        cloud_ = std::make_unique<Requester>(cloudLeaf_, instance_->getObjectInstance()->getAddress());
        for (const char* name : ADAPTER_EVENTS) {
            cloud_->proxy()->addEventListener(name, events_);
        }
        containerSubscriptions_ = std::make_shared<bus::api::ContainerSubscriptions>(cloudLeaf_, containers_);
        ASSERT_TRUE(port::testing::eventually([&] { return containers_->contains("available core.SmartHomeBridgeID"); }))
            << containers_->last();
    }
    // The instance goes (as at a restart); the devices the adapter made too.
    void stop() {
        // Makes a second call harmless, so TearDown() can call this after a test already has. The
        // adapter itself survives, which lets a test call start() again to play a restart.
        if (!instance_) {
            return;
        }
        looper_->flush();
        instance_.reset();
        adapter_->idle();
        // Only after idle(), as a pairing or restore job still running could put a device back
        // into the map.
        adapter_->dropDevices();
        looper_->flush();
    }

    // Moves the looper's clock and lets it deliver what came due.
    void advance(int64_t ms) {
        clock_->advance(std::chrono::milliseconds(ms));
        looper_->flush();
    }
    // Waits for the adapter and the looper to have nothing left to do now.
    void settleAll() {
        for (int round = 0; round < 3; ++round) {
            adapter_->idle();
            looper_->flush();
        }
    }
    bool hasQueued(int what) { return instance_->getHandler().hasMessages(what); }

    // The event names the cloud received, in order, with their payloads.
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& entry : events_->entries()) {
            // An entry reads "<name> <data> <cause>", so the text before the first space is the
            // name.
            names.push_back(entry.substr(0, entry.find(' ')));
        }
        return names;
    }
    // The space after the name keeps "devicePaired" from matching a longer event name. The payload
    // is searched in the whole entry, cause included, and an empty one matches everything. It is a
    // plain substring: "lamp1" also counts events of "lamp10", so labels in one test should not
    // contain one another.
    size_t eventCount(const std::string& name, const std::string& payload = "") const {
        size_t count = 0;
        for (const auto& entry : events_->entries()) {
            if (entry.rfind(name + " ", 0) == 0 && entry.find(payload) != std::string::npos) {
                ++count;
            }
        }
        return count;
    }
    // Waits for at least `count` matches since the fixture was made, not since the call. To wait
    // for a repeat, take eventCount() first and add to it, as pairDevice() does.
    bool waitForEvent(const std::string& name, const std::string& payload = "", size_t count = 1) const {
        return port::testing::eventually([&] { return eventCount(name, payload) >= count; });
    }
    // The adapter object's state as the cloud sees it.
    std::string publishedState() const { return cloud_->proxy()->getState().toString(); }
    bool waitForState(const std::string& filter, const std::string& expected) const {
        // The jq output ends in a newline, which is added here so that callers leave it out of
        // `expected`.
        return port::testing::eventually([&] { return jq(filter, publishedState()) == expected + "\n"; });
    }

    // Discovers, pairs and readies one device through the cloud's road.
    void pairDevice(const std::string& label, const DeviceKind& kind = DeviceKind()) {
        // The baseline makes pairing the same label again work: if it was paired once before, this
        // is 1 and the wait below asks for 2 events.
        const size_t paired = eventCount("devicePaired", label);
        adapter_->discover(label, true, kind);
        // Pairing passes back and forth between the adapter's thread and the looper, so both are
        // drained on each try until the ready message is queued. That message is delayed on the
        // manual clock, so it stays there to be seen until advance() makes it due. The adapter
        // must be set to accept and to pair successfully.
        ASSERT_TRUE(port::testing::eventually([&] {
            adapter_->idle();
            looper_->flush();
            return hasQueued(Instance::kMsgDevicePairedReady);
        })) << label;
        advance(Instance::PAIRED_READY_DELAY_MS);
        ASSERT_TRUE(waitForEvent("devicePaired", label, paired + 1)) << label;
    }

    // Makes the adapter table (through a row of the library's, then
    // removed) and runs `sql` on the file with sqlite3.
    void writeRows(const std::string& sql) {
        CapDbRecord columns(CapDbRecord::Columns{{"CapabilityInstances", {CapDbRecord::TYPE_STRING, nullptr}},
                                                 {"CapabilityInstanceIds", {CapDbRecord::TYPE_STRING, nullptr}}});
        CapBkupRestore table(Capability::PROT_WIFI, "seed", "CAP_ADAPTER", columns);
        columns.setFieldStr("CapabilityInstances", "");
        columns.setFieldStr("CapabilityInstanceIds", "");
        ASSERT_TRUE(table.updateOrInsertToDb(columns));
        ASSERT_TRUE(table.removeRecordFromDb());
        // Rows go to the Wi-Fi protocol's file, the same one adapterRows() reads and in line with
        // the default protocol of start().
        sqlite(databaseFile("PROT_WIFI"), sql);
    }

    std::string adapterRows() const {
        // The explicit order keeps the text comparable whatever order the rows were written in.
        return sqlite(databaseFile("PROT_WIFI"),
                      "SELECT ContainerLabel, CapabilityInstances, CapabilityInstanceIds FROM CAP_ADAPTER "
                      "ORDER BY ContainerLabel;");
    }

    port::testing::LogCapture log_;
    // The capability library's time, in microseconds. It is separate from clock_, which drives the
    // looper: advance() moves only the latter, so a test that needs both must move both.
    PinnedCapClock time_{1700000000000000};
    std::shared_ptr<bus::Bridge> bridge_ = std::make_shared<bus::Bridge>("SmartHomeBridgeID");
    std::shared_ptr<bus::Leaf> coreLeaf_ = std::make_shared<bus::Leaf>("CoreLeaf");
    std::shared_ptr<Fired> fired_ = std::make_shared<Fired>();
    std::unique_ptr<bus::Core> core_;
    std::vector<std::pair<std::shared_ptr<bus::Leaf>, std::unique_ptr<bus::InProcessConnection>>> leaves_;
    std::shared_ptr<bus::Leaf> adapterLeaf_;
    std::shared_ptr<bus::Leaf> cloudLeaf_;
    // Must stay declared before looper_, whose initialiser takes it; members are initialised in
    // declaration order.
    std::shared_ptr<ManualLooperClock> clock_ = std::make_shared<ManualLooperClock>();
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(clock_);
    std::shared_ptr<FakeAdapter> adapter_;
    std::shared_ptr<Instance> instance_;
    std::unique_ptr<Requester> cloud_;
    // Kept across stop() and start(), like containers_, so entries from before a restart still
    // count afterwards.
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    std::shared_ptr<Containers> containers_ = std::make_shared<Containers>();
    std::shared_ptr<bus::api::ContainerSubscriptions> containerSubscriptions_;
};

}  // namespace captest
}  // namespace smarthome

#endif
