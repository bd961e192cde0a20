// One leaf against a scripted bridge: what it sends, what it accepts, and
// how it treats bad texts.
#include <gtest/gtest.h>

#include <limits>

#include "Recorders.h"
#include "ScriptedPeer.h"
#include "palloxbus/Leaf.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/ObjectProxy.h"
#include "port/testing/log_capture.h"

using namespace pallox::outreach;
using namespace palloxtest;
using port::testing::eventually;
using port::testing::LogCapture;

namespace {

// Builds the text by which the bridge gives a leaf its identity. The assignment goes in unescaped,
// so it must hold no quotes or backslashes.
std::string assignText(const std::string& assignment) {
    return R"({"version":9,"time":100,"action":"assign","assignment":")" + assignment + R"(","hosts":[]})";
}

// The state travels as text inside the message, so its quotes are escaped here: {"v":1} becomes
// {\"v\":1}. Nothing else is escaped, so a state passed in must not contain backslashes of its
// own.
std::string publishText(const std::string& address, const std::string& state = "{}") {
    std::string escaped;
    for (char c : state) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return R"({"version":9,"time":5,"action":"publish","address":")" + address +
           R"(","schema":"lamp{}","properties":"{}","state":")" + escaped + R"(","clientTime":4,"cause":"{}"})";
}

// Unlike publishText(), this takes a state whose quotes the caller has already escaped.
std::string updateText(const std::string& address, const std::string& stateEscaped) {
    return R"({"version":9,"action":"update","time":6,"address":")" + address + R"(","state":")" + stateEscaped +
           R"(","clientTime":6,"cause":"{}"})";
}

// A leaf linked to a scripted peer that plays the bridge. The link is made for each test but no
// identity is assigned, so a test that needs a connected leaf calls assign() first.
class LeafTest : public ::testing::Test {
protected:
    void SetUp() override {
        mLeaf = std::make_shared<Leaf>("TestLeaf");
        // The recorder listens before the link is made, so that none of the leaf's connection
        // events is missed.
        mLeaf->addEventListener("connected", mEvents);
        mLeaf->addEventListener("disconnected", mEvents);
        mConnection = std::make_unique<InProcessConnection>(mLeaf, mBridge);
        mConnection->connect();
    }

    // The received texts are checked after the cleanup, so what the leaf sent while closing is
    // included. The first violation is read only when the check fails, so an empty list does no
    // harm.
    void TearDown() override {
        mConnection.reset();
        mLeaf->cleanup();
        auto violations = wireViolations(mBridge->received());
        EXPECT_TRUE(violations.empty()) << violations.front();
    }

    // Returns when the leaf has raised a "connected" event for this assignment.
    void assign(const std::string& assignment = "B1:7") {
        // Waiting for one more event than before makes repeated assignments work: with one event
        // already recorded, the second call waits for two.
        const size_t before = mEvents->size();
        mBridge->send(assignText(assignment));
        ASSERT_TRUE(mEvents->waitForSize(before + 1));
    }

    // Runs an empty task on the leaf's thread and waits for it: everything
    // queued before has been handled.
    void drain() {
        std::atomic<bool> done{false};
        mLeaf->executeOnLeaf([&]() { done = true; });
        ASSERT_TRUE(eventually([&]() { return done.load(); }));
    }

    // The instance starts with {"on":true}. The result is null when the leaf has no object number
    // left.
    std::shared_ptr<ObjectInstance> makeInstance(std::shared_ptr<IRequestHandler> handler = nullptr) {
        ObjectDictionary state;
        state.getJSONValue().AddMember("on", true, state.getAllocator());
        return mLeaf->createObjectInstance("lamp{on:#b}", JsonValue(rapidjson::kObjectType), state,
                                           mLeaf->getTime(), Cause::NO_CAUSE, handler);
    }

    // Records what the leaf sends and speaks as the bridge through send().
    std::shared_ptr<ScriptedPeer> mBridge = std::make_shared<ScriptedPeer>();
    std::shared_ptr<Leaf> mLeaf;
    std::unique_ptr<InProcessConnection> mConnection;
    std::shared_ptr<EventRecorder> mEvents = std::make_shared<EventRecorder>();
};

// A leaf with no bridge still numbers its objects and lets them be closed; publishing fails with a
// log line and nothing more.
TEST_F(LeafTest, AFreshLeafHasNoIdentityAndPublishesNothing) {
    mConnection.reset();  // no connection at all
    auto leaf = std::make_shared<Leaf>("Alone");
    // The leaf id is the bridge part and the leaf part joined by a colon, and both are empty here.
    EXPECT_EQ(leaf->getLeafId(), ":");
    // The bridge part followed by ":0:0": with no bridge it is ":0:0", and after the assignment
    // B1:7 it is "B1:0:0".
    EXPECT_EQ(leaf->getNameServiceAddress(), ":0:0");
    EXPECT_FALSE(leaf->isConnected());
    LogCapture log;
    leaf->start();
    EXPECT_TRUE(log.contains("emitFromLeaf:event=NoListenerForEventName: started, action=Return"));
    ObjectDictionary state;
    auto first = leaf->createObjectInstance("s", JsonValue(rapidjson::kObjectType), state, leaf->getTime(),
                                            Cause::NO_CAUSE, std::weak_ptr<IRequestHandler>());
    auto second = leaf->createObjectInstance("s", JsonValue(rapidjson::kObjectType), state, leaf->getTime(),
                                             Cause::NO_CAUSE, std::weak_ptr<IRequestHandler>());
    // The leaf id ":", another colon and the object number, which starts at 2, make "::2".
    EXPECT_EQ(first->getAddress(), "::2");
    EXPECT_EQ(second->getAddress(), "::3");
    EXPECT_TRUE(log.waitFor("process:event=InstancePublishFailed, reason=bridgeNotConnected"));
    // An unpublish without a connection closes the leaf's own proxy locally.
    auto closes = std::make_shared<CloseRecorder>();
    first->getObjectProxy()->addCloseListener(closes);
    first->close(leaf->getTime(), Cause::NO_CAUSE);
    EXPECT_TRUE(closes->waitForSize(1));
    EXPECT_TRUE(log.contains("process:event=UnPublishFailed, reason=FailedToSendMessageToBridge, action=QueueMessage"));
    leaf->cleanup();
}

// An object made before the assignment must move to its real address and be published under it. A
// repeated assignment must publish it again.
TEST_F(LeafTest, AnAssignmentGivesTheIdentityAndPublishesEveryInstance) {
    // Created before the leaf has an identity, so its address has to change when the assignment
    // comes; its number 2 stays.
    auto instance = makeInstance();
    assign("B1:7");
    EXPECT_EQ(mEvents->last(), R"(connected {} {"reason":"connected"})");
    EXPECT_EQ(mLeaf->getLeafId(), "B1:7");
    EXPECT_EQ(mLeaf->getBridgeId(), "B1");
    EXPECT_EQ(mLeaf->getNameServiceAddress(), "B1:0:0");
    EXPECT_TRUE(mLeaf->isConnected());
    EXPECT_EQ(instance->getAddress(), "B1:7:2");
    // For one of its own objects the leaf gives out the instance's proxy and does not subscribe.
    EXPECT_EQ(mLeaf->getProxy("B1:7:2"), instance->getObjectProxy());
    EXPECT_EQ(instance->getObjectProxy()->getAddress(), "B1:7:2");
    // Picks the publish that carries the new address out of whatever else the peer has recorded.
    auto ownAddress = [](const rapidjson::Document& m) { return m["address"] == "B1:7:2"; };
    const std::string publish = mBridge->waitForAction("publish", ownAddress);
    // The state is sent as a string, so its quotes are escaped within the message.
    EXPECT_NE(publish.find(R"("address":"B1:7:2","schema":"lamp{on:#b}","properties":"{}","state":"{\"on\":true}")"),
              std::string::npos)
            << publish;
    // rfind() with position 0 can match only at the start, so this tests a prefix. It also fixes
    // the order of the first members.
    EXPECT_EQ(publish.rfind(R"({"version":9,"action":"publish","time":)", 0), 0u);
    // The name service's proxy answers for its address.
    auto nameService = mLeaf->getProxy("B1:0:0");
    EXPECT_FALSE(nameService->isPending());
    // A subscription still waiting in the queue would be missed by the count, so the queue is
    // worked off first.
    drain();
    EXPECT_EQ(mBridge->countAction("subscribe"), 0u);

    // The same assignment again: identity unchanged, but published again.
    LogCapture log;
    // The "connected" event is raised again even though the id stays the same; assign() would fail
    // otherwise.
    assign("B1:7");
    EXPECT_TRUE(log.contains("setBridgeLeafId:event=bridgeLeafIdValidationError,reason=unchangedLeafId"));
    EXPECT_TRUE(eventually([&]() {
        // Counted afresh on each poll over the whole record. One publish from each assignment
        // makes 2, and a third would make the check fail.
        size_t count = 0;
        for (const auto& text : mBridge->received()) {
            if (text.find(R"("action":"publish","time")") != std::string::npos &&
                text.find(R"("address":"B1:7:2")") != std::string::npos) {
                ++count;
            }
        }
        return count == 2;
    }));
}

// An assignment must be two non-empty parts joined by a single colon.
TEST_F(LeafTest, AssignmentsOutsideTheFormAreRefused) {
    // In turn: one part, three parts, no leaf part, no bridge part, a hyphen within a part, and
    // nothing at all.
    for (const char* assignment : {"B", "B:L:X", "B:", ":7", "B-1:7", ""}) {
        // A new capture for each text, so that the line logged for the last one cannot pass for
        // this one.
        LogCapture log;
        mBridge->send(assignText(assignment));
        EXPECT_TRUE(log.waitFor(
                "handleBridgeMessage:event=outreachProtocolActionError,reason=assignmentNotInBridgeLeafIdForm"))
                << assignment;
        EXPECT_FALSE(mLeaf->isConnected());
    }
}

// Each bad text must leave its own log line and change nothing else. The cases go from broken JSON
// through wrong versions, members and actions to messages about objects the leaf does not know.
TEST_F(LeafTest, BadTextsFromTheBridgeAreLoggedAndDropped) {
    assign();
    auto instance = makeInstance();
    // Some cases need an address the leaf knows, so that the message gets past the lookup and
    // fails on its contents. The others use addresses such as B1:7:99, which were never created.
    const std::string own = instance->getAddress();
    struct Case {
        std::string text;
        std::string logged;
    };
    // Each text is paired with a part of the line it must cause, which is enough to tell the
    // reasons apart.
    const std::vector<Case> cases = {
            {"{]", "handleBridgeMessage:event=parserError,reason=failedToParse,action=invalid,parseError="},
            {R"({"version":8,"action":"subscribe","time":1,"address":"B:L:3"})",
             "reason=invalidProtocolVersion,action=failedToHandleBridgeMessage,expected=9,actual=8"},
            {R"({"version":"9","action":"subscribe","time":1,"address":"B:L:3"})",
             "reason=valueNotAUnsignedInt,action=invalid,key=version"},
            {R"({"version":9,"action":"subscribe","address":"B:L:3"})", "reason=valueNotAInt64,action=invalid,key=time"},
            {R"({"version":9,"action":"subscribe","time":1.5,"address":"B:L:3"})", "key=time"},
            {R"({"version":9,"action":"close","time":1})", "reason=UnknownAction,action=failedToHandleBridgeMessage"},
            {R"({"version":9,"action":"hosts","time":1})", "reason=HostsUnsupported,action=failedToHandleBridgeMessage"},
            {R"({"version":9,"action":"gc","time":1})", "reason=GCUnsupported,action=failedToHandleBridgeMessage"},
            {R"({"version":9,"action":"time","time":1})", "reason=TimeUnsupported,action=failedToHandleBridgeMessage"},
            {R"({"version":9,"action":"publish","time":1,"address":"B1:9:2","schema":"s","properties":"{}","state":{},"clientTime":1,"cause":"{}"})",
             "reason=valueNotAString,action=invalid,key=state"},
            {R"({"version":9,"action":"publish","time":1,"address":"B1:9:2","schema":"s","properties":"{}","state":"[1]","clientTime":1,"cause":"{}"})",
             "publish:event=parseError,reason=failedToParseState,action=publishFailed,source=[1]"},
            {R"({"version":9,"action":"publish","time":1,"address":"::5","schema":"s","properties":"{}","state":"{}","clientTime":1,"cause":"{}"})",
             "reason=stalePublishFromPreConnectedState"},
            {R"({"version":9,"action":"reject","time":1,"address":"a","requestId":"r","error":"text"})",
             "handleBridgeMessage:event=parserError, action=invalid,key=error"},
            {R"({"version":9,"action":"resolve","time":1,"address":"a","requestId":"nobody","response":"{}"})",
             "resolve:event=resolveError, reason=requestNotFound,action=ignoringResolve,requestId=nobody"},
            {R"({"version":9,"action":"request","time":1,"requestId":"q","address":"B1:7:99","requestAction":"x","request":"{}","clientTime":1,"cause":"{}"})",
             "request:event=requestError,reason=instanceNotFound,action=ignoringRequest,instance=B1:7:99"},
            {R"({"version":9,"action":"request","time":1,"requestId":"q","address":")" + own +
                     R"(","requestAction":"x","request":"nope","clientTime":1,"cause":"{}"})",
             "request:event-parserError,reason=failedToParseRequestData"},
            {R"({"version":9,"action":"update","time":1,"address":"B1:9:9","state":"{}","clientTime":1,"cause":"{}"})",
             "update:event=updateError,reason=proxyNotFound"},
            {R"({"version":9,"action":"emit","time":1,"address":")" + own +
                     R"(","eventName":"e","event":"{}","clientTime":1,"cause":"not json"})",
             "emit:event=parserError,reason=failedToParse"},
            {R"({"version":9,"action":"subscribe","time":1,"address":"B1:9:9"})", "subscribe:event=subscribeError"},
            {R"({"version":9,"action":"unpublish","time":1,"address":"B1:9:9","clientTime":1,"cause":"{}"})",
             "unpublish:event=unpblishError,reason=proxyNotFound"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        mBridge->send(c.text);
        // Waiting for the line before sending the next text ties each failure to the text that
        // caused it.
        EXPECT_TRUE(log.waitFor(c.logged)) << c.text << "\n" << log.dump();
    }
    // The leaf still works: its identity and instance are untouched.
    EXPECT_EQ(mLeaf->getLeafId(), "B1:7");
    EXPECT_FALSE(instance->isClosed());
}

// Follows a proxy from its subscription to its publish, and another to its refusal by the bridge.
TEST_F(LeafTest, ProxiesByAddressSubscribeOnce) {
    assign();
    // The proxy is returned at once and stays pending. The second call finds it by address and
    // gets the same object.
    auto first = mLeaf->getProxy("B1:9:3");
    auto second = mLeaf->getProxy("B1:9:3");
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first->isPending());
    const std::string subscribe = mBridge->waitForAction("subscribe");
    // A subscribe puts the time before the action, while a publish has them the other way round.
    EXPECT_EQ(subscribe.rfind(R"({"version":9,"time":)", 0), 0u) << subscribe;
    EXPECT_NE(subscribe.find(R"(,"action":"subscribe","address":"B1:9:3"})"), std::string::npos) << subscribe;
    // If the second getProxy() had queued another subscribe, it would be sent by the end of this
    // and be counted.
    drain();
    EXPECT_EQ(mBridge->countAction("subscribe"), 1u);
    // The publish completes the very proxy callers hold.
    mBridge->send(publishText("B1:9:3", R"({"v":1})"));
    EXPECT_TRUE(eventually([&]() { return !first->isPending(); }));
    EXPECT_EQ(first->getState().toString(), R"({"v":1})");
    EXPECT_EQ(first->getSchema(), "lamp{}");
    LogCapture log;
    // The proxy is already complete, so a second publish is refused.
    mBridge->send(publishText("B1:9:3"));
    EXPECT_TRUE(log.waitFor("publish:event=publishError,reason=proxyAlreadyPublished"));
    // An unknown object is closed with the bridge's cause.
    auto missing = mLeaf->getProxy("B1:9:4");
    auto closes = std::make_shared<CloseRecorder>();
    // Added before the unpublish is sent, so the close cannot come first.
    missing->addCloseListener(closes);
    mBridge->send(R"({"version":9,"time":1,"action":"unpublish","address":"B1:9:4","clientTime":1,"cause":"{\"reason\":\"nonexistent\"}"})");
    ASSERT_TRUE(closes->waitForSize(1));
    EXPECT_EQ(closes->last(), R"({"reason":"nonexistent"})");
    // Listeners hear of the close while the proxy still has its address.
    EXPECT_TRUE(eventually([&]() { return missing->isClosed(); }));
}

// An update that refers to an unknown object is held back until that object is published, and
// later updates wait behind it so that the order is kept.
TEST_F(LeafTest, UpdatesWaitForTheObjectsTheyReference) {
    assign();
    mBridge->send(publishText("B1:9:2"));
    auto proxy = mLeaf->getProxy("B1:9:2");
    // getProxy() may run before the publish has been handled and then returns a pending proxy, so
    // either order is covered by this wait.
    ASSERT_TRUE(eventually([&]() { return !proxy->isPending(); }));
    auto updates = std::make_shared<UpdateRecorder>();
    proxy->addUpdateListener(updates);
    // B1:9:5 is unknown at this point, so the update cannot be delivered yet. The next one refers
    // to nothing but has to queue behind it.
    mBridge->send(updateText("B1:9:2", R"({\"other\":{\"$ref_BOR\":\"B1:9:5\"}})"));
    mBridge->send(updateText("B1:9:2", R"({\"n\":2})"));
    // Both updates have been handled after this, so an empty recorder means they are held, not
    // merely late.
    drain();
    EXPECT_EQ(updates->size(), 0u);  // both wait for B1:9:5
    mBridge->send(publishText("B1:9:5", R"({"x":1})"));
    ASSERT_TRUE(updates->waitForSize(2));
    EXPECT_EQ(updates->entries()[0], R"({"other":{"$ref_BOR":"B1:9:5"}} {})");
    EXPECT_EQ(updates->entries()[1], R"({"n":2} {})");
    // "other" from the first update is gone: an update replaces the whole state and does not add
    // to it.
    EXPECT_EQ(proxy->getState().toString(), R"({"n":2})");
}

// A request id is the leaf id, "request." and a counter. The answers are matched by it.
TEST_F(LeafTest, RequestIdsCountFromTwoAndWrapAtTheEnd) {
    assign();
    mBridge->send(publishText("B1:9:2"));
    auto proxy = mLeaf->getProxy("B1:9:2");
    ASSERT_TRUE(eventually([&]() { return !proxy->isPending(); }));
    auto answers = std::make_shared<ResponseRecorder>();
    ObjectDictionary arguments;
    // The first request of the leaf B1:7 gets the counter value 2 and so the id "B1:7request.2";
    // the next one gets 3.
    EXPECT_TRUE(proxy->request("toggle", arguments, mLeaf->getTime(), Cause::NO_CAUSE, answers));
    EXPECT_TRUE(proxy->request("toggle", arguments, mLeaf->getTime(), Cause::NO_CAUSE, answers));
    ASSERT_TRUE(eventually([&]() { return mBridge->countAction("request") == 2; }));
    EXPECT_FALSE(mBridge->waitForAction("request", [](const rapidjson::Document& m) {
                            return m["requestId"] == "B1:7request.2";
                        }).empty());
    EXPECT_FALSE(mBridge->waitForAction("request", [](const rapidjson::Document& m) {
                            return m["requestId"] == "B1:7request.3";
                        }).empty());
    // With the counter at its largest value, 18446744073709551615, the next request carries 0. It
    // is still sent, and the wrap is logged.
    mLeaf->setNextRequestIdForTest(std::numeric_limits<uint64_t>::max());
    LogCapture log;
    proxy->request("toggle", arguments, mLeaf->getTime(), Cause::NO_CAUSE, answers);
    EXPECT_FALSE(mBridge->waitForAction("request", [](const rapidjson::Document& m) {
                            return m["requestId"] == "B1:7request.0";
                        }).empty());
    EXPECT_TRUE(log.contains("getNextRequestId:event=OverflowInmNextRequestId"));
    // Requests the proxy refuses outright.
    JsonValue stringCause("text");
    // Refused in turn for an empty action, a cause that is not an object, and a handler that no
    // longer exists.
    EXPECT_FALSE(proxy->request("", arguments, mLeaf->getTime(), Cause::NO_CAUSE, answers));
    EXPECT_FALSE(proxy->request("x", arguments, mLeaf->getTime(), stringCause, answers));
    // The recorder is owned by nothing but a temporary, so it is gone at the end of this
    // statement.
    std::weak_ptr<ResponseRecorder> expired = std::make_shared<ResponseRecorder>();
    EXPECT_FALSE(proxy->request("x", arguments, mLeaf->getTime(), Cause::NO_CAUSE, expired));
    // A reject missing its members still reaches the handler, with empty texts.
    mBridge->send(R"({"version":9,"time":1,"action":"reject","address":"B1:9:2","requestId":"B1:7request.2","error":{}})");
    // The recorder serves three requests, but only the one with number 2 is answered.
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(answers->last(), "reject ||{}");
}

// Object numbers do not wrap as request numbers do. Starting again from a low number could give
// two objects the same address, so the creation fails instead.
TEST_F(LeafTest, ObjectCounterOverflowCreatesNothing) {
    mLeaf->setNextObjectIdForTest(std::numeric_limits<uint64_t>::max());
    LogCapture log;
    EXPECT_FALSE(makeInstance());
    EXPECT_TRUE(log.contains("getNextObjectId:event=OverflowInmNextObjectId, result=FailgetNextObjectId"));
    EXPECT_TRUE(log.contains("createObjectInstance:event=FailedToComputeAddress, action=FailToCreateObjectInstance"));
}

// Covers the names a leaf accepts for its events, adding and removing listeners, and changes made
// while a notification is running.
TEST_F(LeafTest, LeafListenersFollowTheEventVocabulary) {
    auto listener = std::make_shared<EventRecorder>();
    auto added = std::make_shared<EventRecorder>();
    LogCapture log;
    EXPECT_FALSE(mLeaf->addEventListener("post", listener));
    EXPECT_TRUE(log.contains("addEventListener:event=InvalidInput, reason=InvalidEventNameOrNullListener"));
    EXPECT_TRUE(mLeaf->addEventListener("error", listener));
    // The same listener may be added once for an event name.
    EXPECT_FALSE(mLeaf->addEventListener("error", listener));
    EXPECT_TRUE(log.contains("addEventListener:event=ListenerExistsForEventName: error, action=FailToAdd"));
    // No listener was ever added for "stopped", which is logged differently from a name that has
    // listeners but not this one.
    EXPECT_FALSE(mLeaf->removeEventListener("stopped", listener));
    EXPECT_TRUE(log.contains("removeEventListener:event=EventName: stopped NotFound, action=Fail"));
    // A listener added from inside a notification hears only the next one.
    listener->onEach = [&](const std::string&) { mLeaf->addEventListener("error", added); };
    ObjectDictionary empty;
    // The first round reaches the listener alone, which adds the second one. In the next round
    // both hear the event, and the attempt to add the second again is refused, so it counts one.
    mLeaf->emitFromLeaf("error", empty, mLeaf->getTime(), Cause::NO_CAUSE);
    EXPECT_EQ(listener->size(), 1u);
    EXPECT_EQ(added->size(), 0u);
    mLeaf->emitFromLeaf("error", empty, mLeaf->getTime(), Cause::NO_CAUSE);
    EXPECT_EQ(added->size(), 1u);
    // A known name without listeners and an unknown name both come to nothing, but they leave
    // different lines in the log.
    mLeaf->emitFromLeaf("bridgeFound", empty, mLeaf->getTime(), Cause::NO_CAUSE);
    EXPECT_TRUE(log.contains("emitFromLeaf:event=NoListenerForEventName: bridgeFound, action=Return"));
    mLeaf->emitFromLeaf("nonsense", empty, mLeaf->getTime(), Cause::NO_CAUSE);
    EXPECT_TRUE(log.contains("emitFromLeaf:event=UnknownEvent: nonsense, action=Return"));
    // Gone listeners never match a removal.
    auto gone = std::make_shared<EventRecorder>();
    mLeaf->addEventListener("bridgeLost", gone);
    std::weak_ptr<EventRecorder> weak = gone;
    // The entry for "bridgeLost" now points to nothing, and removing another listener must not
    // take it for a match.
    gone.reset();
    auto stranger = std::make_shared<EventRecorder>();
    EXPECT_FALSE(mLeaf->removeEventListener("bridgeLost", stranger));
    EXPECT_TRUE(log.contains("removeEventListener:event=FailedToFindListenerForEventName: bridgeLost"));
    EXPECT_TRUE(mLeaf->removeEventListener("error", added));
    // SetUp() has already linked this leaf, so it refuses a second connection although it was
    // never assigned an identity.
    EXPECT_FALSE(mLeaf->acceptConnection(nullptr));
    EXPECT_TRUE(log.contains("acceptConnection:reason=leafAlreadyConnected"));
}

// Own objects outlive the connection under an address without identity, while proxies of other
// leaves' objects are closed.
TEST_F(LeafTest, ADisconnectionReaddressesInstancesAndClosesOtherProxies) {
    assign();
    auto instance = makeInstance();
    mBridge->send(publishText("B1:9:2"));
    auto remote = mLeaf->getProxy("B1:9:2");
    ASSERT_TRUE(eventually([&]() { return !remote->isPending(); }));
    auto answers = std::make_shared<ResponseRecorder>();
    LogCapture log;
    mConnection.reset();  // the close text "destructor" is not JSON
    // The two events are "connected" from assign() and "disconnected" from the lost link.
    ASSERT_TRUE(eventually([&]() { return mEvents->size() == 2; }));
    // The close text could not be parsed, so the event carries an empty cause.
    EXPECT_EQ(mEvents->last(), "disconnected {} {}");
    EXPECT_TRUE(log.contains("process:event=parserError,reason=failedToParse,action=invalid,parseError="));
    EXPECT_FALSE(mLeaf->isConnected());
    // The number 2 is kept and the identity before it is dropped, as on a leaf that was never
    // assigned.
    EXPECT_EQ(instance->getAddress(), "::2");
    EXPECT_TRUE(eventually([&]() { return remote->isClosed(); }));
    // The leaf still has the name service's proxy from its time on the bridge, but that proxy is
    // closed, which decides the error given here.
    mLeaf->registerInstance("Lamp", instance, answers);
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(answers->last(), "reject Proxy_Closed|Proxy Closed|");
    // Before any assignment there is no name service at all.
    auto fresh = std::make_shared<Leaf>("Fresh");
    // This leaf never had such a proxy, so it gives a different error.
    fresh->registerInstance("Lamp", instance, answers);
    ASSERT_TRUE(answers->waitForSize(2));
    EXPECT_EQ(answers->last(), "reject Leaf not connected|Leaf not connected|");
    // TearDown() looks after mLeaf only, so the second leaf is cleaned up here.
    fresh->cleanup();
}

// A stopped leaf must tell its listeners first, then lose its identity and take no more texts.
TEST_F(LeafTest, StopRaisesStoppedThenEmptiesTheLeaf) {
    assign();
    auto stopped = std::make_shared<EventRecorder>();
    // Registered before stop(), as the event is raised in the course of it.
    mLeaf->addEventListener("stopped", stopped);
    auto instance = makeInstance();
    mLeaf->stop();
    ASSERT_TRUE(stopped->waitForSize(1));
    // The id falls back to the form it has before an assignment. This happens after the event,
    // hence the wait.
    EXPECT_TRUE(eventually([&]() { return mLeaf->getLeafId() == ":"; }));
    // Nothing queued after the stop runs.
    EXPECT_FALSE(mBridge->send(assignText("B1:8")));
    EXPECT_EQ(mLeaf->getLeafId(), ":");
}

}  // namespace
