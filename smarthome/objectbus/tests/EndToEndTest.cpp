// Several leaves on one bridge, from publishing to requests and closes.
#include <gtest/gtest.h>

#include <thread>

#include "Recorders.h"
#include "palloxbus/Bridge.h"
#include "palloxbus/Leaf.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/ObjectProxy.h"
#include "port/testing/log_capture.h"

using namespace pallox::outreach;
using namespace palloxtest;
using port::testing::eventually;
using port::testing::LogCapture;

namespace {

// One leaf with its link to the bridge. The recorder exists from the start, so join() can register
// it before connecting, and it lives as long as the node does.
struct Node {
    std::shared_ptr<Leaf> leaf;
    std::unique_ptr<InProcessConnection> connection;
    std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
};

// Keeps the outcome of a lookup by name in two forms: the proxy itself, and a journal line a test
// can wait for. The lock covers the proxy, which the callback sets while the test may be reading
// it.
class ProxyReady : public api::ILeaf::IProxyReady, public Journal {
public:
    void onProxyReady(std::shared_ptr<ObjectProxy> found) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // The proxy is stored before the journal line is added. A test that has seen
        // waitForSize(1) succeed therefore finds the result in get().
        proxy = found;
        // A null proxy is the answer for a name nobody registered, and it is noted as "none" so
        // that waiting works for failures too.
        add(found ? found->getAddress() : "none");
    }
    // Returns its own shared reference, taken under the lock, so the caller can go on using the
    // proxy without holding the lock.
    std::shared_ptr<ObjectProxy> get() {
        std::lock_guard<std::mutex> lock(mMutex);
        return proxy;
    }

private:
    std::mutex mMutex;
    std::shared_ptr<ObjectProxy> proxy;
};

class EndToEndTest : public ::testing::Test {
protected:
    // Takes things down from the links inwards: a leaf's connection goes before the leaf is
    // cleaned up, and the bridge is let go once no node is left. A new member that uses a leaf or
    // the bridge has to fit into this order.
    void TearDown() override {
        for (auto& node : mNodes) {
            node->connection.reset();
            node->leaf->cleanup();
        }
        mNodes.clear();
        mBridge.reset();
    }

    // Adds a leaf to the bridge and returns once it has raised its first "connected" event, so
    // callers can use its leaf id at once. The returned reference stays good while further leaves
    // join, because the vector moves pointers and not nodes.
    Node& join(const std::string& name) {
        mNodes.push_back(std::make_unique<Node>());
        Node& node = *mNodes.back();
        node.leaf = std::make_shared<Leaf>(name);
        // Registered before connect(), since the event could otherwise be raised before anyone
        // listens and the wait below would run out.
        node.leaf->addEventListener("connected", node.events);
        node.connection = std::make_unique<InProcessConnection>(node.leaf, mBridge);
        node.connection->connect();
        EXPECT_TRUE(node.events->waitForSize(1));
        return node;
    }

    // Creates the object on the node's leaf and returns without waiting for the bridge to hear of
    // it, so other leaves should reach it through follow(). The instance does not keep the handler
    // alive; a test must hold it in a variable for as long as requests are to be answered.
    std::shared_ptr<ObjectInstance> publish(Node& node, std::shared_ptr<IRequestHandler> handler = nullptr,
                                            const std::string& state = R"({"level":1})") {
        auto initial = ObjectDictionary::fromSource(state, nullptr);
        return node.leaf->createObjectInstance("lamp{level:#n}", JsonValue(rapidjson::kObjectType), *initial,
                                               node.leaf->getTime(), Cause::NO_CAUSE, handler);
    }

    // A complete proxy of `address` on `node`'s leaf.
    // (A subscription that overtakes the owner's publish is answered with an
    // unpublish; then it is made again.)
    std::shared_ptr<ObjectProxy> follow(Node& node, const std::string& address) {
        // Declared outside the lambda so that it keeps the proxy of the latest attempt, which is
        // the one returned.
        std::shared_ptr<ObjectProxy> proxy;
        // Two nested waits. The inner one ends when the proxy is complete or closed; the outer one
        // accepts only a proxy that is not closed and otherwise asks getProxy() again. If the
        // first subscription is too early, its proxy is closed, the condition is false, and the
        // next round gets a new proxy.
        EXPECT_TRUE(eventually([&]() {
            proxy = node.leaf->getProxy(address);
            return eventually([&]() { return !proxy->isPending() || proxy->isClosed(); }) && !proxy->isClosed();
        }));
        return proxy;
    }

    // Sends a whole new state with a cause. For example update(instance, 5) is seen by listeners
    // as {"level":5} with the cause {"reason":"user"}.
    void update(const std::shared_ptr<ObjectInstance>& instance, int level, const char* reason = "user") {
        ObjectDictionary state;
        state.getJSONValue().AddMember("level", level, state.getAllocator());
        JsonDocument cause;
        // The document has to be an object before simpleCause() can put the reason into it.
        cause.SetObject();
        Cause::simpleCause(cause, reason, cause.GetAllocator());
        instance->update(state, std::chrono::steady_clock::now(), cause);
    }

    // Shared by the connections of all nodes, so it is released last in TearDown().
    std::shared_ptr<Bridge> mBridge = std::make_shared<Bridge>("SmartHomeBridgeID");
    // Held by pointer because join() hands out references to the nodes while this vector still
    // grows.
    std::vector<std::unique_ptr<Node>> mNodes;
};

// Checks one object from three sides: the owner's own proxy and the proxies of two other leaves
// must see the same state, updates, events and posts.
TEST_F(EndToEndTest, UpdatesAndEventsReachEverySubscriberAndTheOwner) {
    Node& owner = join("Owner");
    Node& first = join("First");
    Node& second = join("Second");
    auto instance = publish(owner);
    // The order gives meaning to the index printed on failure: 0 is the owner's proxy, 1 is First,
    // 2 is Second.
    auto proxies = {instance->getObjectProxy(), follow(first, instance->getAddress()),
                    follow(second, instance->getAddress())};
    std::vector<std::shared_ptr<UpdateRecorder>> updates;
    std::vector<std::shared_ptr<EventRecorder>> blinks;
    std::vector<std::shared_ptr<EventRecorder>> posts;
    for (const auto& proxy : proxies) {
        // The proxies are complete by now, so the initial state does not count as an update and
        // the first recorded entry is the one for level 5.
        EXPECT_EQ(proxy->getState().toString(), R"({"level":1})");
        updates.push_back(std::make_shared<UpdateRecorder>());
        blinks.push_back(std::make_shared<EventRecorder>());
        posts.push_back(std::make_shared<EventRecorder>());
        EXPECT_TRUE(proxy->addUpdateListener(updates.back()));
        EXPECT_TRUE(proxy->addEventListener("blink", blinks.back()));
        EXPECT_TRUE(proxy->addPostListener(posts.back()));
    }
    update(instance, 5);
    ObjectDictionary data;
    data.getJSONValue().AddMember("times", 3, data.getAllocator());
    // Sent after the update on the same instance. The post recorders rely on that order, because
    // they expect the update as entry 0.
    instance->emit("blink", data, std::chrono::steady_clock::now(), Cause::NO_CAUSE);
    for (size_t i = 0; i < updates.size(); ++i) {
        ASSERT_TRUE(updates[i]->waitForSize(1)) << i;
        EXPECT_EQ(updates[i]->last(), R"({"level":5} {"reason":"user"})");
        ASSERT_TRUE(blinks[i]->waitForSize(1)) << i;
        EXPECT_EQ(blinks[i]->last(), R"(blink {"times":3} {})");
        // A post listener hears updates as well as events, so it gets two entries where the other
        // two recorders get one each.
        ASSERT_TRUE(posts[i]->waitForSize(2)) << i;
        EXPECT_EQ(posts[i]->entries()[0], R"(update {"level":5} {"reason":"user"})");
    }
    // Reserved names never leave the instance.
    LogCapture log;
    // "close" is a name the instance keeps for itself. The refusal must be in the log when emit()
    // returns, so the check does not wait.
    instance->emit("close", data, std::chrono::steady_clock::now(), Cause::NO_CAUSE);
    EXPECT_TRUE(log.contains("event=UsingReservedEventName: close, action=Return"));
}

// A subscription to an address nobody has published yet ends in a closed proxy, and that must not
// stand in the way of a later subscription to the same address.
TEST_F(EndToEndTest, SubscribingBeforeTheObjectExistsClosesTheProxyAndAfterwardsWorks) {
    Node& owner = join("Owner");
    Node& watcher = join("Watcher");
    // The address can be foretold because a leaf numbers its objects from 2: a leaf with the id
    // B1:7 gives its first object the address B1:7:2.
    const std::string address = owner.leaf->getLeafId() + ":2";
    auto closes = std::make_shared<CloseRecorder>();
    std::shared_ptr<ObjectProxy> early;
    std::atomic<bool> made{false};
    // On the leaf's thread, so the answer cannot close the proxy before the
    // listener is on it.
    watcher.leaf->executeOnLeaf([&]() {
        early = watcher.leaf->getProxy(address);
        early->addCloseListener(closes);
        // Set last, so that once the test thread sees it, both the proxy and its close listener
        // are in place.
        made = true;
    });
    // The test must not touch the early proxy before this, as it is assigned on the leaf's thread.
    ASSERT_TRUE(eventually([&]() { return made.load(); }));
    ASSERT_TRUE(closes->waitForSize(1));
    EXPECT_EQ(closes->last(), R"({"reason":"nonexistent"})");
    EXPECT_TRUE(eventually([&]() { return early->isClosed(); }));  // listeners hear first
    auto subscribers = std::make_shared<EventRecorder>();
    // Added before the object is published, so the first subscription cannot slip past unheard.
    owner.leaf->addEventListener("subscribe", subscribers);
    auto instance = publish(owner);
    // The early proxy and the late one only speak of the same object if the foretold address was
    // right, so the test stops here if it was not.
    ASSERT_EQ(instance->getAddress(), address);
    auto late = follow(watcher, address);
    // A closed proxy is finished for good: getProxy() must make a new one for the address and not
    // hand out the old one.
    EXPECT_NE(late, early);
    EXPECT_FALSE(late->isClosed());
    EXPECT_EQ(late->getSchema(), "lamp{level:#n}");
    // The owner hears of its first subscriber only, with the object's proxy.
    ASSERT_TRUE(subscribers->waitForSize(1));
    EXPECT_EQ(subscribers->last(), "subscribe {\"proxy\":{\"$ref_BOR\":\"" + address + "\"}} {}");
    Node& third = join("Third");
    follow(third, address);
    // follow() returns when the third leaf's proxy is complete, so that subscription has been
    // served by the bridge and the owner still has a single event.
    EXPECT_EQ(subscribers->size(), 1u);
}

// Runs one handler through the ways a request can end. The action name chooses the way, and the
// asker's recorder shows what comes back over the bridge.
TEST_F(EndToEndTest, RequestsAreResolvedRejectedOrDeferred) {
    Node& owner = join("Owner");
    Node& asker = join("Asker");
    // Keeps the router beyond the handler's return, so the test can answer the "later" request
    // from outside.
    std::shared_ptr<IResponseRouter> parked;
    auto handler = std::make_shared<FunctionHandler>(
            [&](const std::string& action, const ObjectDictionary& arguments, std::shared_ptr<IResponseRouter> router) {
                if (action == "resolve") {
                    ObjectDictionary result;
                    // The arguments belong to another document, so the value is copied with the
                    // result's own allocator and does not depend on the request's memory.
                    result.getJSONValue().AddMember("echo", JsonValue(arguments.getJSONValue(), result.getAllocator()),
                                                    result.getAllocator());
                    router->resolve(result);
                    router->resolve();  // refused: already completed
                } else if (action == "empty") {
                    router->resolve();
                } else if (action == "reject") {
                    JsonValue metadata(rapidjson::kObjectType);
                    // Only lends its allocator to the metadata, and so must stay alive until
                    // reject() has used the value.
                    JsonDocument holder;
                    metadata.AddMember("code", 4, holder.GetAllocator());
                    router->reject(OutreachError("Busy", "try later", metadata));
                } else if (action == "timeout") {
                    // Nobody answers after this, so the request ends with a time-out once the 50
                    // ms are over.
                    router->defer(std::chrono::milliseconds(50));
                } else if (action == "later") {
                    // Much longer than the test needs to answer, so that the resolve wins over the
                    // time-out.
                    router->defer(std::chrono::milliseconds(5000));
                    parked = router;
                } else if (action == "twice") {
                    router->defer();
                    router->defer();
                }
                // "ignore": returns without answering
            });
    auto instance = publish(owner, handler);
    auto proxy = follow(asker, instance->getAddress());
    struct Case {
        const char* action;
        const char* answer;
    };
    // Pairs of action and expected answer. With the arguments {"x":1}, "resolve" returns them
    // under "echo"; "ignore" shows that a handler which returns without resolving, rejecting or
    // deferring has its request rejected for it.
    const Case cases[] = {
            {"resolve", R"(resolve {"echo":{"x":1}})"},
            {"empty", "resolve {}"},
            {"reject", R"(reject Busy|try later|{"code":4})"},
            {"timeout", "reject TimeoutError|Request timed out.|{}"},
            {"ignore", "reject Exception|Request was not resolved, rejected, or deferred|{}"},
    };
    // Starts before the loop because both lines checked after it are written while the loop runs.
    LogCapture log;
    for (const auto& c : cases) {
        auto answers = std::make_shared<ResponseRecorder>();
        auto arguments = ObjectDictionary::fromSource(R"({"x":1})", nullptr);
        // True says only that the request was taken on. The answer arrives later through the
        // recorder, which the loop waits for before it sends the next action.
        ASSERT_TRUE(proxy->request(c.action, *arguments, owner.leaf->getTime(), Cause::NO_CAUSE, answers));
        ASSERT_TRUE(answers->waitForSize(1)) << c.action;
        EXPECT_EQ(answers->last(), c.answer) << c.action;
    }
    EXPECT_TRUE(log.contains("resolve:event=resolveError,reason=requestAlreadyCompleted,action=cannotResolve"));
    EXPECT_TRUE(log.contains("handleRequest:event=requestError,reason=requestNotResolveRejectedOrDeferred"));

    // Deferred, then answered from another thread before its time-out.
    auto answers = std::make_shared<ResponseRecorder>();
    ObjectDictionary none;
    proxy->request("later", none, owner.leaf->getTime(), Cause::NO_CAUSE, answers);
    // The request passes through the bridge to the owner first, so the router is not there when
    // request() returns.
    ASSERT_TRUE(eventually([&]() { return parked != nullptr; }));
    // Joined at once, so resolve() has returned before the test looks for the answer.
    std::thread([&]() { parked->resolve(); }).join();
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(answers->last(), "resolve {}");
    // By now the request is both deferred and completed. The line expected next shows that defer()
    // reports the earlier deferral as its reason.
    parked->defer();
    EXPECT_TRUE(log.contains("defer:event=deferError,reason=requestAlreadyDeferred,action=cannotDefer"));

    auto twice = std::make_shared<ResponseRecorder>();
    proxy->request("twice", none, owner.leaf->getTime(), Cause::NO_CAUSE, twice);
    EXPECT_TRUE(log.waitFor("defer:event=deferError,reason=requestAlreadyDeferred"));
    EXPECT_EQ(twice->size(), 0u);
}

// After a time-out the asker has its answer, so the router must refuse another one and must not be
// kept alive by the leaf.
TEST_F(EndToEndTest, ATimedOutRequestRefusesTheLateAnswer) {
    Node& owner = join("Owner");
    Node& asker = join("Asker");
    // One router is held and the other only watched: the first is for the late answer, the second
    // shows whether anything else still owns it.
    std::shared_ptr<IResponseRouter> kept;
    std::weak_ptr<IResponseRouter> dropped;
    auto handler = std::make_shared<FunctionHandler>(
            [&](const std::string& action, const ObjectDictionary&, std::shared_ptr<IResponseRouter> router) {
                // Both requests get the same short time-out and no answer from the handler.
                router->defer(std::chrono::milliseconds(30));
                if (action == "keep") kept = router;
                if (action == "drop") dropped = router;  // the handler lets go at once
            });
    auto instance = publish(owner, handler);
    auto proxy = follow(asker, instance->getAddress());
    ObjectDictionary none;
    auto answers = std::make_shared<ResponseRecorder>();
    proxy->request("keep", none, owner.leaf->getTime(), Cause::NO_CAUSE, answers);
    // Both requests share one recorder. Their rejections read the same, so it does not matter
    // which arrives first.
    proxy->request("drop", none, owner.leaf->getTime(), Cause::NO_CAUSE, answers);
    ASSERT_TRUE(answers->waitForSize(2));
    for (const auto& entry : answers->entries()) EXPECT_EQ(entry, "reject TimeoutError|Request timed out.|{}");
    // Started after the time-outs, so the line found below comes from the late resolve().
    LogCapture log;
    kept->resolve();
    EXPECT_TRUE(log.contains("resolve:event=resolveError,reason=requestAlreadyCompleted"));
    // The handler kept no reference, so the router must go once its time-out is dealt with. That
    // may be a moment after the answer has arrived, hence the wait.
    EXPECT_TRUE(eventually([&]() { return dropped.expired(); }));
}

// Registers an object under a name on one leaf and finds it from another, then tries a taken name,
// an unknown name and a missing handler.
TEST_F(EndToEndTest, ProxiesByNameGoThroughTheNameService) {
    Node& owner = join("Owner");
    Node& finder = join("Finder");
    auto instance = publish(owner);
    auto registered = std::make_shared<ResponseRecorder>();
    owner.leaf->registerInstance("Lamp", instance, registered);
    ASSERT_TRUE(registered->waitForSize(1));
    // The answer carries the object as a reference, that is, its address under "$ref_BOR".
    EXPECT_EQ(registered->last(), R"(resolve {"object":{"$ref_BOR":")" + instance->getAddress() + R"("}})");
    auto again = std::make_shared<ResponseRecorder>();
    // Even the same instance is refused: the name itself may be registered once.
    owner.leaf->registerInstance("Lamp", instance, again);
    ASSERT_TRUE(again->waitForSize(1));
    EXPECT_EQ(again->last(), "reject NameError|Duplicate name: Lamp|{}");

    auto ready = std::make_shared<ProxyReady>();
    EXPECT_TRUE(finder.leaf->getProxyByName("Lamp", ready));
    ASSERT_TRUE(ready->waitForSize(1));
    ASSERT_TRUE(ready->get());
    EXPECT_EQ(ready->get()->getAddress(), instance->getAddress());
    // The lookup may deliver a proxy that is still waiting for its publish, so the state is read
    // only after this.
    EXPECT_TRUE(eventually([&]() { return !ready->get()->isPending(); }));
    EXPECT_EQ(ready->get()->getState().toString(), R"({"level":1})");

    auto missing = std::make_shared<ProxyReady>();
    LogCapture log;
    finder.leaf->getProxyByName("Nobody", missing);
    ASSERT_TRUE(missing->waitForSize(1));
    // The handler is called for an unknown name too, with a null proxy, so a caller waiting for
    // the result is not left hanging.
    EXPECT_EQ(missing->last(), "none");
    EXPECT_TRUE(log.contains("onReject:event=NameProxyRequestRejected, errName=NameError, errMsg=Unknown name: Nobody"));
    // Without a handler there is nobody to give the proxy to, and the call fails at once with
    // false.
    EXPECT_FALSE(finder.leaf->getProxyByName("Lamp", nullptr));
    EXPECT_TRUE(log.contains("getProxyByName:event=FailedInputValidation, reason=NullProxyReadyHandler"));
}

// Losing the owner's connection must close the proxies others hold and also end the requests the
// owner had not answered.
TEST_F(EndToEndTest, ALeafThatClosesUnpublishesAndItsOpenRequestsAreRejected) {
    Node& owner = join("Owner");
    Node& watcher = join("Watcher");
    std::atomic<bool> arrived{false};
    auto handler = std::make_shared<FunctionHandler>(
            [&](const std::string&, const ObjectDictionary&, std::shared_ptr<IResponseRouter> router) {
                // The router is not stored, so no answer can come from the handler. What ends the
                // request in this test is the owner's leaving.
                router->defer();
                // Set after defer(), so the test goes on only when the request is already open at
                // the owner.
                arrived = true;
            });
    auto instance = publish(owner, handler);
    auto proxy = follow(watcher, instance->getAddress());
    auto closes = std::make_shared<CloseRecorder>();
    proxy->addCloseListener(closes);
    auto answers = std::make_shared<ResponseRecorder>();
    ObjectDictionary none;
    proxy->request("hold", none, watcher.leaf->getTime(), Cause::NO_CAUSE, answers);
    // Without this wait the connection could go before the request has reached the owner, and the
    // test would follow another path.
    ASSERT_TRUE(eventually([&]() { return arrived.load(); }));
    LogCapture log;
    // Only the owner's link goes. The watcher stays connected and learns of the loss from the
    // bridge.
    owner.connection.reset();
    ASSERT_TRUE(closes->waitForSize(1));
    EXPECT_TRUE(eventually([&]() { return proxy->isClosed(); }));  // listeners hear first
    ASSERT_TRUE(answers->waitForSize(1));
    // The proxy is closed by then, which the leaf notes before answering.
    EXPECT_EQ(answers->last(), "reject ReferenceError|Leaf Closed|{}");
    EXPECT_TRUE(log.contains("reject:event=illegalState,reason=proxyClosedOrRejectMismatch"));
}

TEST_F(EndToEndTest, AClosedInstanceUnpublishesAndIgnoresLaterCalls) {
    Node& owner = join("Owner");
    Node& watcher = join("Watcher");
    auto instance = publish(owner);
    // Copied now because the instance gives an empty address once it is closed.
    const std::string address = instance->getAddress();
    auto proxy = follow(watcher, address);
    auto posts = std::make_shared<EventRecorder>();
    proxy->addPostListener(posts);
    JsonDocument cause;
    cause.SetObject();
    Cause::simpleCause(cause, "deleted", cause.GetAllocator());
    // The close takes effect on the instance within this call: address, proxy and leaf are gone
    // right after it, while the schema can still be read.
    instance->close(std::chrono::steady_clock::now(), cause);
    EXPECT_TRUE(instance->isClosed());
    EXPECT_EQ(instance->getAddress(), "");
    EXPECT_FALSE(instance->getObjectProxy());
    EXPECT_FALSE(instance->getLeaf());
    EXPECT_EQ(instance->getSchema(), "lamp{level:#n}");
    ASSERT_TRUE(posts->waitForSize(1));
    // The cause appears twice. In the event data the whole cause is turned into text and placed
    // under "reason", which gives the escaped quotes; the second part is the cause as an object.
    EXPECT_EQ(posts->last(), R"(close {"reason":"{\"reason\":\"deleted\"}"} {"reason":"deleted"})");
    EXPECT_TRUE(eventually([&]() { return proxy->isClosed(); }));  // listeners hear first
    // A closed proxy has no address to refer to, so its reference is an empty object.
    EXPECT_EQ(palloxtest::textOf(proxy->getReference()), "{}");
    // Later calls on the closed instance and proxy are harmless.
    update(instance, 9);
    instance->emit("blink", ObjectDictionary(), std::chrono::steady_clock::now(), Cause::NO_CAUSE);
    instance->close(std::chrono::steady_clock::now(), Cause::NO_CAUSE);
    ObjectDictionary none;
    // A closed proxy refuses the request directly, so the recorder passed here needs no owner.
    EXPECT_FALSE(proxy->request("x", none, std::chrono::steady_clock::now(), Cause::NO_CAUSE,
                                std::make_shared<ResponseRecorder>()));
    // The last state can still be copied after the close.
    EXPECT_TRUE(proxy->getStateCopy());
}

// Listeners and handlers may be destroyed at any moment by the code that owns them. The test lets
// go of an update listener, a response handler and a request handler in turn, each at the point
// where a message for it is on its way.
TEST_F(EndToEndTest, ListenersDestroyedWhileMessagesAreInFlight) {
    Node& owner = join("Owner");
    Node& watcher = join("Watcher");
    auto instance = publish(owner);
    auto proxy = follow(watcher, instance->getAddress());
    auto stays = std::make_shared<UpdateRecorder>();
    auto goes = std::make_shared<UpdateRecorder>();
    proxy->addUpdateListener(stays);
    proxy->addUpdateListener(goes);
    // Enough updates that the listener is likely to be let go while some are still to come.
    constexpr int kUpdates = 200;
    std::thread producer([&]() {
        for (int i = 0; i < kUpdates; ++i) update(instance, i);
    });
    // Shows that the listener was really in use before it is destroyed.
    EXPECT_TRUE(eventually([&]() { return goes->size() > 0; }));
    goes.reset();  // while updates are still arriving
    producer.join();
    // The listener that stays must get all 200 updates, with none lost when its neighbour goes.
    ASSERT_TRUE(eventually([&]() { return stays->size() == kUpdates; }));
    // A response handler gone before its answer: the answer is dropped. The
    // owner answers only once the caller has let its handler go.
    std::atomic<bool> dropped{false};
    auto handler = std::make_shared<FunctionHandler>(
            [&dropped](const std::string&, const ObjectDictionary&, std::shared_ptr<IResponseRouter> router) {
                // Holds the answer back until the test thread has dropped the response handler.
                EXPECT_TRUE(eventually([&]() { return dropped.load(); }));
                router->resolve();
            });
    // A second object is needed, because the first one was published without a request handler.
    auto served = publish(owner, handler);
    auto servedProxy = follow(watcher, served->getAddress());
    auto answers = std::make_shared<ResponseRecorder>();
    LogCapture log;
    ObjectDictionary none;
    servedProxy->request("x", none, watcher.leaf->getTime(), Cause::NO_CAUSE, answers);
    answers.reset();
    // Set only after the reset: the other way round, the answer could find the handler still
    // there.
    dropped = true;
    EXPECT_TRUE(log.waitFor("resolve:event=resolveError,reason=requestHandlerNotAvailable,action=ignoreResolve"));
    // A request handler gone before the request: no answer, only a warning.
    handler.reset();
    auto later = std::make_shared<ResponseRecorder>();
    servedProxy->request("x", none, watcher.leaf->getTime(), Cause::NO_CAUSE, later);
    EXPECT_TRUE(log.waitFor("handleRequest:event=requestError,reason=requestHandlerUnavailable"));
    EXPECT_EQ(later->size(), 0u);
}

}  // namespace
