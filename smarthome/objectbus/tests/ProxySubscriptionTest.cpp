// A proxy subscription keeps its listeners while its object goes away and
// comes back under a new proxy.
#include <gtest/gtest.h>

#include "Recorders.h"
#include "palloxbus/Bridge.h"
#include "palloxbus/Leaf.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/ObjectProxy.h"
#include "palloxbus/api/ProxySubscription.h"
#include "port/testing/log_capture.h"

using namespace pallox::outreach;
using namespace palloxtest;
using port::testing::eventually;
using port::testing::LogCapture;

namespace {

class SubscriptionListener : public api::IProxySubscriptionListener, public Journal {
public:
    void onAvailable() override { add("available"); }
    void onNotAvailable(const JsonValue& cause) override { add("notAvailable " + textOf(cause)); }
    void onDeleted() override { add("deleted"); }
};

class ProxySubscriptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto* leaf : {&mOwner, &mWatcher}) {
            *leaf = std::make_shared<Leaf>(leaf == &mOwner ? "Owner" : "Watcher");
            auto connected = std::make_shared<EventRecorder>();
            (*leaf)->addEventListener("connected", connected);
            mConnections.push_back(std::make_unique<InProcessConnection>(*leaf, mBridge));
            mConnections.back()->connect();
            ASSERT_TRUE(connected->waitForSize(1));
        }
    }
    void TearDown() override {
        mConnections.clear();
        mOwner->cleanup();
        mWatcher->cleanup();
    }

    std::shared_ptr<ObjectInstance> publish(int level) {
        auto state = ObjectDictionary::fromSource("{\"level\":" + std::to_string(level) + "}", nullptr);
        return mOwner->createObjectInstance("lamp{level:#n}", JsonValue(rapidjson::kObjectType), *state,
                                            mOwner->getTime(), Cause::NO_CAUSE, std::weak_ptr<IRequestHandler>());
    }

    std::shared_ptr<ObjectProxy> follow(const std::string& address) {
        std::shared_ptr<ObjectProxy> proxy;
        EXPECT_TRUE(eventually([&]() {
            proxy = mWatcher->getProxy(address);
            return eventually([&]() { return !proxy->isPending() || proxy->isClosed(); }) && !proxy->isClosed();
        }));
        return proxy;
    }

    void closeWith(const std::shared_ptr<ObjectInstance>& instance, const char* reason) {
        JsonDocument cause;
        cause.SetObject();
        Cause::simpleCause(cause, reason, cause.GetAllocator());
        instance->close(mOwner->getTime(), cause);
    }

    std::shared_ptr<Bridge> mBridge = std::make_shared<Bridge>("B");
    std::shared_ptr<Leaf> mOwner;
    std::shared_ptr<Leaf> mWatcher;
    std::vector<std::unique_ptr<InProcessConnection>> mConnections;
};

TEST_F(ProxySubscriptionTest, WithoutAProxyGettersAnswerTheErrorValues) {
    api::ProxySubscription subscription(mWatcher);
    LogCapture log;
    EXPECT_FALSE(subscription.isAvailable());
    EXPECT_EQ(&subscription.getState(), &api::ProxySubscription::STATE_ERROR);
    EXPECT_TRUE(log.contains("validateProxy:event=InvalidInput, reason=NullObjectProxy"));
    EXPECT_EQ(subscription.getStateCopy()->toString(), "{}");
    ObjectDictionary none;
    EXPECT_FALSE(subscription.request("x", none, mWatcher->getTime(), Cause::NO_CAUSE,
                                      std::make_shared<ResponseRecorder>()));
    EXPECT_TRUE(log.contains("request:event=UnderlyingProxyNull, result=FailToRequest"));
    auto listener = std::make_shared<SubscriptionListener>();
    EXPECT_TRUE(subscription.addSubscriptionListener(listener));
    EXPECT_EQ(listener->last(), R"(notAvailable {"reason":"ObjectProxy not present"})");
    EXPECT_FALSE(subscription.addSubscriptionListener(listener));
    EXPECT_TRUE(log.contains("addSubscriptionListener:event=ListenerExists, result=FailToAddSubscriptionListener"));
}

TEST_F(ProxySubscriptionTest, ListenersSurviveTheObjectGoingAwayAndComingBack) {
    api::ProxySubscription subscription(mWatcher);
    auto status = std::make_shared<SubscriptionListener>();
    auto updates = std::make_shared<UpdateRecorder>();
    auto blinks = std::make_shared<EventRecorder>();
    subscription.addSubscriptionListener(status);
    EXPECT_TRUE(subscription.addUpdateListener(updates));
    EXPECT_TRUE(subscription.addEventListener("blink", blinks));

    auto first = publish(1);
    subscription.setObjectProxy(follow(first->getAddress()));
    EXPECT_EQ(status->last(), "available");
    EXPECT_EQ(updates->last(), R"({"level":1} {})");  // the current state at once
    ObjectDictionary state;
    state.getJSONValue().AddMember("level", 2, state.getAllocator());
    first->update(state, mOwner->getTime(), Cause::NO_CAUSE);
    ASSERT_TRUE(updates->waitForSize(2));
    EXPECT_EQ(updates->last(), R"({"level":2} {})");

    closeWith(first, "unplugged");
    ASSERT_TRUE(eventually([&]() { return status->last() == R"(notAvailable {"reason":"unplugged"})"; }));
    EXPECT_FALSE(subscription.isAvailable());

    // The object comes back (a new instance, so a new proxy).
    auto second = publish(7);
    subscription.setObjectProxy(follow(second->getAddress()));
    EXPECT_EQ(status->last(), "available");
    EXPECT_EQ(updates->last(), R"({"level":7} {})");
    ObjectDictionary data;
    second->emit("blink", data, mOwner->getTime(), Cause::NO_CAUSE);
    ASSERT_TRUE(blinks->waitForSize(1));
    second->update(state, mOwner->getTime(), Cause::NO_CAUSE);
    ASSERT_TRUE(updates->waitForSize(4));

    // Replacing the proxy detaches the listeners from the old one.
    auto third = publish(9);
    auto thirdProxy = follow(third->getAddress());
    subscription.setObjectProxy(thirdProxy);
    const size_t seen = updates->size();
    second->update(state, mOwner->getTime(), Cause::NO_CAUSE);
    third->update(state, mOwner->getTime(), Cause::NO_CAUSE);
    ASSERT_TRUE(updates->waitForSize(seen + 1));
    EXPECT_TRUE(eventually([&]() { return thirdProxy->getState().toString() == R"({"level":2})"; }));
    EXPECT_EQ(updates->size(), seen + 1);

    // A close with the reason "deleted" ends the subscription's object for good.
    closeWith(third, "deleted");
    ASSERT_TRUE(eventually([&]() { return status->last() == "deleted"; }));
    // A closed proxy handed in is reported as such (listeners hear of a
    // close before the proxy is marked closed).
    ASSERT_TRUE(eventually([&]() { return thirdProxy->isClosed(); }));
    subscription.setObjectProxy(thirdProxy);
    EXPECT_EQ(status->last(), R"(notAvailable {"reason":"ObjectProxy closed"})");
}

}  // namespace
