// A bridge and leaves in this process, as the capability instances meet
// them: requesters that send through proxies and keep every answer, update
// and close they are told, the capability library's clock held still, and
// a scripted device adapter that acknowledges and answers from a thread of
// its own.
#ifndef TRAITKIT_TESTS_BUS_TEST_TOOLS_H
#define TRAITKIT_TESTS_BUS_TEST_TOOLS_H

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hearthbase/JSONUtil.h"
#include "palloxbus/Bridge.h"
#include "palloxbus/Connector.h"
#include "palloxbus/Leaf.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/ObjectProxy.h"
#include "palloxbus/OutreachProtocol.h"
#include "port/testing/eventually.h"
#include "traitkit/CapClock.h"
#include "traitkit/StatefulCapabilityInstance.h"

namespace smarthome {
namespace captest {

namespace bus = pallox::outreach;

// Entries in the order they were added, from any thread.
class Journal {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back(entry);
    }
    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries;
    }
    size_t size() const { return entries().size(); }
    bool waitForSize(size_t count) const {
        return port::testing::eventually([&] { return size() >= count; });
    }
    std::string last() const {
        const auto all = entries();
        return all.empty() ? std::string() : all.back();
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mEntries;
};

// "resolve <result>" or "reject <name>|<message>" for each answer.
class Answers : public bus::api::IResponseHandler, public Journal {
public:
    void onResolve(const bus::ObjectDictionary& result, bus::TimePoint) override { add("resolve " + result.toString()); }
    void onReject(const bus::OutreachError& error, bus::TimePoint) override {
        add("reject " + error.getName() + "|" + error.getMessage());
    }
};

// "<state> <cause>" for each update.
class Updates : public bus::api::IUpdateListener, public Journal {
public:
    void onUpdate(const bus::ObjectDictionary& state, bus::TimePoint, const JsonValue& cause) override {
        add(state.toString() + " " + JSONUtil::getStringForJSON(cause));
    }
};

// The cause of each close.
class Closes : public bus::api::ICloseListener, public Journal {
public:
    void onClose(bus::TimePoint, const JsonValue& cause) override { add(JSONUtil::getStringForJSON(cause)); }
};

// "<name> <data> <cause>" for each event.
class Events : public bus::api::IEventListener, public Journal {
public:
    void onEvent(const std::string& name, const bus::ObjectDictionary& data, bus::TimePoint,
                 const JsonValue& cause) override {
        add(name + " " + data.toString() + " " + JSONUtil::getStringForJSON(cause));
    }
};

class Connected : public bus::api::IEventListener, public Journal {
public:
    void onEvent(const std::string& name, const bus::ObjectDictionary&, bus::TimePoint, const JsonValue&) override {
        add(name);
    }
};

// One bridge and the leaves joined to it.
class TestBus {
public:
    ~TestBus() {
        for (auto& node : mNodes) {
            node.connection.reset();
            node.leaf->cleanup();
        }
        mNodes.clear();
        mBridge.reset();
    }

    std::shared_ptr<bus::Leaf> join(const std::string& name) {
        Node node;
        node.leaf = std::make_shared<bus::Leaf>(name);
        node.connected = std::make_shared<Connected>();
        node.leaf->addEventListener("connected", node.connected);
        node.connection = std::make_unique<bus::InProcessConnection>(node.leaf, mBridge);
        node.connection->connect();
        EXPECT_TRUE(node.connected->waitForSize(1)) << name;
        mNodes.push_back(std::move(node));
        return mNodes.back().leaf;
    }

    // The complete proxy of `address` on `leaf` (a subscription that
    // overtook the owner's publish is closed and made again).
    static std::shared_ptr<bus::ObjectProxy> follow(const std::shared_ptr<bus::Leaf>& leaf,
                                                    const std::string& address) {
        std::shared_ptr<bus::ObjectProxy> proxy;
        EXPECT_TRUE(port::testing::eventually([&] {
            proxy = leaf->getProxy(address);
            return port::testing::eventually([&] { return !proxy->isPending() || proxy->isClosed(); }) &&
                   !proxy->isClosed();
        })) << address;
        return proxy;
    }

private:
    struct Node {
        std::shared_ptr<bus::Leaf> leaf;
        std::shared_ptr<Connected> connected;
        std::unique_ptr<bus::InProcessConnection> connection;
    };

    std::shared_ptr<bus::Bridge> mBridge = std::make_shared<bus::Bridge>("SmartHomeBridgeID");
    std::vector<Node> mNodes;
};

// Another leaf's view of one published object: its requests, answers,
// updates and close.
class Requester {
public:
    Requester(const std::shared_ptr<bus::Leaf>& leaf, const std::string& address)
            : mLeaf(leaf), mProxy(TestBus::follow(leaf, address)) {
        mProxy->addUpdateListener(updates);
        mProxy->addCloseListener(closes);
    }

    // Sends a request; the answers go to the returned journal.
    std::shared_ptr<Answers> send(const std::string& name, const std::string& arguments = "{}") {
        auto answers = std::make_shared<Answers>();
        sendTo(answers, name, arguments);
        return answers;
    }
    void sendTo(const std::shared_ptr<Answers>& answers, const std::string& name, const std::string& arguments = "{}") {
        const auto payload = bus::ObjectDictionary::fromSource(arguments, nullptr);
        EXPECT_TRUE(payload) << arguments;
        mProxy->request(name, *payload, mLeaf->getTime(), bus::Cause::NO_CAUSE, answers);
    }
    // Every answer, update and close the owner's leaf sent before this call
    // has arrived once the answer to a request rejected on the owner's bus
    // thread (`name`, which has no handler there) is back: they travel the
    // same road in order.
    void settle(const std::string& name = "NoSuchRequest") {
        const auto barrier = send(name);
        ASSERT_TRUE(barrier->waitForSize(1));
    }
    const std::shared_ptr<bus::ObjectProxy>& proxy() const { return mProxy; }

    std::shared_ptr<Updates> updates = std::make_shared<Updates>();
    std::shared_ptr<Closes> closes = std::make_shared<Closes>();

private:
    std::shared_ptr<bus::Leaf> mLeaf;
    std::shared_ptr<bus::ObjectProxy> mProxy;
};

// Holds the capability library's clock at a time the test moves.
class PinnedCapClock {
public:
    explicit PinnedCapClock(int64_t micros) : mMicros(std::make_shared<std::atomic<int64_t>>(micros)) {
        auto time = mMicros;
        CapClock::setNowForTesting([time] { return CapTimePoint(std::chrono::microseconds(time->load())); });
    }
    ~PinnedCapClock() { CapClock::setNowForTesting(nullptr); }
    void set(int64_t micros) { mMicros->store(micros); }
    void advance(int64_t micros) { mMicros->fetch_add(micros); }
    int64_t micros() const { return mMicros->load(); }

private:
    std::shared_ptr<std::atomic<int64_t>> mMicros;
};

// The device side the tests give their instances: one operation with a
// value of T and one with an integer.
template <typename T>
class IScriptedAction : public IStatefulCapabilityAction<T> {
public:
    virtual bool set(std::shared_ptr<CapActionContext> context, T value) = 0;
    virtual bool setLevel(std::shared_ptr<CapActionContext> context, int level) = 0;
};

// What the scripted adapter does with one call, on its own thread.
template <typename T>
struct Reaction {
    bool accept = true;                    // the call's result
    std::optional<bool> ack;               // an acknowledgement, positive or not
    Capability::AckSource ackSource = Capability::ACK_SRC_DEVICE;
    enum class Outcome { NONE, SUCCESS, FAILURE } outcome = Outcome::NONE;
    T value{};                             // reported with a success
    Capability::ErrorResponse::Value error = Capability::ErrorResponse::VALUE_OUT_OF_RANGE;
    bool outcomeFirst = false;             // the answer before the acknowledgement
    bool hold = false;                     // until release()

    static Reaction silent() { return Reaction(); }
    static Reaction succeeds(T reported, std::optional<bool> acknowledgement = true) {
        Reaction reaction;
        reaction.ack = acknowledgement;
        reaction.outcome = Outcome::SUCCESS;
        reaction.value = reported;
        return reaction;
    }
};

// A device adapter that answers every call by its script (the next
// reaction, or the default one), acknowledging and reporting from its own
// thread through the context and the registered callback.
template <typename T>
class ScriptedAdapter : public IScriptedAction<T> {
public:
    ScriptedAdapter() : mWorker([this] { run(); }) {}
    ~ScriptedAdapter() override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mWake.notify_all();
        mWorker.join();
    }

    void setDefault(const Reaction<T>& reaction) {
        std::lock_guard<std::mutex> lock(mMutex);
        mDefault = reaction;
    }
    void script(const Reaction<T>& reaction) {
        std::lock_guard<std::mutex> lock(mMutex);
        mScript.push_back(reaction);
    }
    // Runs the held reactions.
    void release() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (auto& job : mHeld) {
                mJobs.push_back(std::move(job));
            }
            mHeld.clear();
        }
        mWake.notify_all();
    }

    bool set(std::shared_ptr<CapActionContext> context, T value) override {
        return take("set:" + TemplateValue<T>::text(value), std::move(context));
    }
    bool setLevel(std::shared_ptr<CapActionContext> context, int level) override {
        return take("setLevel:" + std::to_string(level), std::move(context));
    }
    bool reportState(std::shared_ptr<CapActionContext> context) override {
        return take("reportState", std::move(context));
    }
    void invalidateAction(std::shared_ptr<CapActionContext> context,
                          const Capability::InvalidateActionReason& reason) override {
        invalidations.add(std::to_string(context->getToken()) + ":" + std::to_string(reason));
    }
    void refresh() override { refreshes.add("refresh"); }
    void registerCapabilityCallback(std::weak_ptr<IStatefulCapabilityCallback<T>> callback) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback = std::move(callback);
        registrations.add("registered");
    }

    std::shared_ptr<IStatefulCapabilityCallback<T>> callback() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCallback.lock();
    }
    std::vector<std::shared_ptr<CapActionContext>> contexts() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mContexts;
    }
    // Waits until the reactions taken so far have all run.
    bool idle() const {
        return port::testing::eventually([&] {
            std::lock_guard<std::mutex> lock(mMutex);
            return mJobs.empty() && !mRunning;
        });
    }

    Journal calls;
    Journal invalidations;
    Journal refreshes;
    Journal registrations;

private:
    struct Job {
        Reaction<T> reaction;
        std::shared_ptr<CapActionContext> context;
    };

    bool take(const std::string& call, std::shared_ptr<CapActionContext> context) {
        Reaction<T> reaction;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mScript.empty()) {
                reaction = mDefault;
            } else {
                reaction = mScript.front();
                mScript.pop_front();
            }
            mContexts.push_back(context);
            if (reaction.hold) {
                mHeld.push_back(Job{reaction, context});
            } else {
                mJobs.push_back(Job{reaction, context});
            }
        }
        calls.add(context->getAction() + ":" + call);
        mWake.notify_all();
        return reaction.accept;
    }

    void perform(const Job& job) {
        const auto& reaction = job.reaction;
        const auto report = [&] {
            const auto target = callback();
            if (!target) {
                return;
            }
            if (reaction.outcome == Reaction<T>::Outcome::SUCCESS) {
                target->onActionSuccess(job.context, reaction.value);
            } else if (reaction.outcome == Reaction<T>::Outcome::FAILURE) {
                target->onActionFailure(job.context, reaction.error);
            }
        };
        if (reaction.outcomeFirst) {
            report();
        }
        if (reaction.ack) {
            job.context->ack(*reaction.ack, reaction.ackSource);
        }
        if (!reaction.outcomeFirst) {
            report();
        }
    }

    void run() {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mWake.wait(lock, [this] { return mStop || !mJobs.empty(); });
            if (mStop) {
                return;
            }
            Job job = std::move(mJobs.front());
            mJobs.pop_front();
            mRunning = true;
            lock.unlock();
            perform(job);
            lock.lock();
            mRunning = false;
        }
    }

    mutable std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<Reaction<T>> mScript;
    Reaction<T> mDefault;
    std::deque<Job> mJobs;
    std::vector<Job> mHeld;
    std::vector<std::shared_ptr<CapActionContext>> mContexts;
    std::weak_ptr<IStatefulCapabilityCallback<T>> mCallback;
    bool mStop = false;
    bool mRunning = false;
    std::thread mWorker;  // last: runs on everything above
};

}  // namespace captest
}  // namespace smarthome

#endif
