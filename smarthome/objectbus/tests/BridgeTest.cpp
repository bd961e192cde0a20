// The bridge and its name service, seen from scripted leaves: every text
// the bridge writes is checked against the wire tables.
#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ScriptedPeer.h"
#include "palloxbus/Bridge.h"
#include "port/testing/deep_input.h"
#include "port/testing/log_capture.h"

using namespace pallox::outreach;
using palloxtest::ScriptedPeer;
using port::testing::eventually;
using port::testing::LogCapture;

namespace {

const std::string kBridgeId = "SmartHomeBridgeID";

// One scripted leaf with its connection and the identity the bridge assigned to it. With a leafId
// of SmartHomeBridgeID:1a, leafNum is "1a" and object(2) gives SmartHomeBridgeID:1a:2.
struct Party {
    std::shared_ptr<ScriptedPeer> peer = std::make_shared<ScriptedPeer>();
    std::unique_ptr<InProcessConnection> connection;
    std::string leafId;
    std::string leafNum;
    std::string object(int number) const { return leafId + ":" + std::to_string(number); }
};

// The state is pasted inside a JSON string, so its quotes must arrive already escaped; the default
// decodes to {"on":true}. The time 5 and clientTime 4 differ so that a test can tell which one was
// passed on.
std::string publishText(const std::string& address, const std::string& state = R"({\"on\":true})") {
    return R"({"version":9,"action":"publish","time":5,"address":")" + address +
           R"(","schema":"lamp{on:#b}","properties":"{}","state":")" + state +
           R"(","clientTime":4,"cause":"{}"})";
}

std::string subscribeText(const std::string& address) {
    return R"({"version":9,"time":5,"action":"subscribe","address":")" + address + R"("})";
}

// Switches the state to off, the opposite of publishText's default, so a test can tell an updated
// object from a freshly published one.
std::string updateText(const std::string& address) {
    return R"({"version":9,"action":"update","time":6,"address":")" + address +
           R"(","state":"{\"on\":false}","clientTime":6,"cause":"{\"reason\":\"user\"}"})";
}

// The arguments go inside the "request" string and need escaped quotes, like the state in
// publishText. Text that is not JSON can be passed too, as long as the surrounding message stays
// valid.
std::string requestText(const std::string& address, const std::string& id, const std::string& action = "toggle",
                        const std::string& arguments = "{}") {
    return R"({"version":9,"action":"request","time":7,"requestId":")" + id + R"(","address":")" + address +
           R"(","requestAction":")" + action + R"(","request":")" + arguments + R"(","clientTime":7,"cause":"{}"})";
}

std::string resolveText(const std::string& address, const std::string& id) {
    return R"({"version":9,"time":8,"action":"resolve","address":")" + address + R"(","requestId":")" + id +
           R"(","response":"{\"done\":true}"})";
}

// String members come back without quotes and other values as compact JSON, so clientTime 4 gives
// "4" and an empty hosts array gives "[]". Text that does not parse, the empty string included,
// yields "<missing>", which makes a comparison fail instead of crashing. Text that does parse must
// have an object at its root, since HasMember requires one.
std::string field(const std::string& text, const char* key) {
    rapidjson::Document message;
    message.Parse(text.c_str());
    if (message.HasParseError() || !message.HasMember(key)) return "<missing>";
    const auto& value = message[key];
    if (value.IsString()) return value.GetString();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

class BridgeTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The texts are gathered before the parties are destroyed, because the peers hold them. A
        // party whose connection was already reset still has its peer and is checked too.
        std::vector<std::string> texts;
        for (auto& party : mParties) {
            for (auto& text : party->peer->received()) texts.push_back(text);
        }
        auto violations = palloxtest::wireViolations(texts);
        // The streamed message is evaluated only when the expectation fails, so front() is not
        // reached on an empty list.
        EXPECT_TRUE(violations.empty()) << violations.front();
        // Parties go first, so their connections close while the fixture still holds the bridge.
        mParties.clear();
        mBridge.reset();
    }

    Party& connect() {
        // Each Party lives on the heap behind a unique_ptr, so the references handed out stay
        // valid when later connects make the vector grow.
        mParties.push_back(std::make_unique<Party>());
        Party& party = *mParties.back();
        party.connection = std::make_unique<InProcessConnection>(party.peer, mBridge);
        party.connection->connect();
        // The leaf has no address until the bridge assigns one, so the test has to wait here
        // before it can build object addresses.
        const std::string assign = party.peer->waitForAction("assign");
        EXPECT_FALSE(assign.empty());
        party.leafId = field(assign, "assignment");
        // Skips the bridge id and the colon: the id is 17 characters long, so
        // "SmartHomeBridgeID:1a" is cut at 18 and leaves "1a".
        party.leafNum = party.leafId.substr(kBridgeId.size() + 1);
        return party;
    }

    // Something the bridge must answer, sent after `text`, has come back:
    // so `text` has been handled.
    void settle(Party& party) {
        // A fresh id for each call, so that the wait below cannot be satisfied by the answer to an
        // earlier settle.
        const std::string id = "settle" + std::to_string(++mSettles);
        party.peer->send(requestText(kBridgeId + ":0:0", id, "getRegisteredObjects"));
        EXPECT_FALSE(party.peer
                             ->waitForAction("resolve",
                                             [&](const rapidjson::Document& m) { return m["requestId"] == id.c_str(); })
                             .empty());
    }

    std::shared_ptr<Bridge> mBridge = std::make_shared<Bridge>(kBridgeId);
    std::vector<std::unique_ptr<Party>> mParties;
    int mSettles = 0;
};

TEST_F(BridgeTest, EachLeafIsAssignedItsOwnNumber) {
    Party& a = connect();
    Party& b = connect();
    EXPECT_NE(a.leafNum, b.leafNum);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(a.leafId.rfind(kBridgeId + ":", 0), 0u);
    EXPECT_EQ(a.leafNum.find_first_not_of("0123456789abcdef"), std::string::npos);
    // connect() has already waited for this assign; asking again finds the same text among those
    // received, so a wait does not use a text up.
    EXPECT_EQ(field(a.peer->waitForAction("assign"), "hosts"), "[]");
    EXPECT_EQ(mBridge->getNameServiceAddress(), "SmartHomeBridgeID:0:0");
}

TEST_F(BridgeTest, SubscriptionsUpdatesAndEventsReachEveryLeafOfTheObject) {
    Party& owner = connect();
    Party& first = connect();
    Party& second = connect();
    const std::string address = owner.object(2);
    owner.peer->send(publishText(address));
    // Without this, the first subscription could be handled before the object exists and be
    // answered with an unpublish.
    settle(owner);
    EXPECT_EQ(owner.peer->countAction("publish"), 0u);  // nothing is sent on publish

    first.peer->send(subscribeText(address));
    const std::string told = owner.peer->waitForAction("subscribe");
    // The owner is told of the bridge as the subscriber, not of the leaf behind it. That fits the
    // counts below: one subscribe for the first leaf, one unsubscribe after the last.
    EXPECT_EQ(field(told, "subscriber"), kBridgeId);
    EXPECT_EQ(field(told, "address"), address);
    const std::string published = first.peer->waitForAction("publish");
    EXPECT_EQ(field(published, "state"), R"({"on":true})");
    // The publisher's clientTime is kept, 4 as in publishText, and is not replaced by a time of
    // the bridge.
    EXPECT_EQ(field(published, "clientTime"), "4");

    second.peer->send(subscribeText(address));
    EXPECT_FALSE(second.peer->waitForAction("publish").empty());
    // An absent message cannot be waited for. Settling first shows that the second subscription
    // has been handled, so the count below has a meaning.
    settle(second);
    EXPECT_EQ(owner.peer->countAction("subscribe"), 1u);  // only the first subscriber is told

    const std::string update = updateText(address);
    // The owner is among the receivers although it sent the update and never subscribed.
    owner.peer->send(update);
    for (Party* party : {&owner, &first, &second}) {
        EXPECT_EQ(party->peer->waitForAction("update"), update);  // the leaf's text, unchanged
    }
    const std::string emit = R"({"version":9,"action":"emit","time":9,"address":")" + address +
                             R"(","eventName":"blink","event":"{}","clientTime":9,"cause":"{}"})";
    owner.peer->send(emit);
    for (Party* party : {&owner, &first, &second}) EXPECT_EQ(party->peer->waitForAction("emit"), emit);

    // A late subscriber gets the stored state of the last update.
    Party& late = connect();
    late.peer->send(subscribeText(address));
    EXPECT_EQ(field(late.peer->waitForAction("publish"), "state"), R"({"on":false})");

    // The owner hears of the last unsubscription only.
    const std::string unsubscribe = R"({"version":9,"time":1,"action":"unsubscribe","address":")" + address + "\"}";
    for (Party* party : {&first, &second}) party->peer->send(unsubscribe);
    settle(first);
    settle(second);
    EXPECT_EQ(owner.peer->countAction("unsubscribe"), 0u);
    // The third and last subscriber leaves, and now the owner gets the leaf's own text, down to
    // its time of 1.
    late.peer->send(unsubscribe);
    EXPECT_EQ(owner.peer->waitForAction("unsubscribe"), unsubscribe);
}

TEST_F(BridgeTest, PublishingTwiceKeepsTheFirstObject) {
    Party& owner = connect();
    Party& other = connect();
    // The address carries the owner's number, yet the other leaf publishes under it too; the clash
    // is on the address as a whole.
    const std::string address = owner.object(2);
    owner.peer->send(publishText(address));
    // Capturing starts before the second publish is sent, so its log line cannot slip past.
    LogCapture log;
    other.peer->send(publishText(address, R"({\"on\":false})"));
    EXPECT_TRUE(log.waitFor("publish:event=ObjectAlreadyPublished, action=IgnorePublish,leafNum=" + other.leafNum));
    other.peer->send(subscribeText(address));
    // The states differ on purpose: on from the first publish, off from the refused one. Reading
    // on shows that the stored object was not overwritten.
    EXPECT_EQ(field(other.peer->waitForAction("publish"), "state"), R"({"on":true})");
    EXPECT_EQ(other.peer->countAction("publish"), 1u);
}

TEST_F(BridgeTest, SubscribingToAnUnknownObjectAnswersUnpublishNonexistent) {
    Party& party = connect();
    // With a wait of zero this only looks at what has arrived so far, and shows that connecting
    // alone brings no unpublish.
    const std::string unpublish = party.peer->waitForAction("unpublish", nullptr, std::chrono::milliseconds(0));
    EXPECT_TRUE(unpublish.empty());
    party.peer->send(subscribeText(kBridgeId + ":77:2"));
    const std::string answer = party.peer->waitForAction("unpublish");
    // The cause is itself JSON inside a string, so field() returns its unescaped content.
    EXPECT_EQ(field(answer, "cause"), R"({"reason":"nonexistent"})");
    EXPECT_EQ(field(answer, "address"), kBridgeId + ":77:2");
    // Another bridge's address is refused without an answer.
    party.peer->send(subscribeText("OtherBridge:77:2"));
    // The refused subscription leaves nothing to wait for; once a later request is answered, a
    // count still at 1 shows that no second unpublish was sent.
    settle(party);
    EXPECT_EQ(party.peer->countAction("unpublish"), 1u);
}

TEST_F(BridgeTest, RequestsAreRoutedAndAnswersReturnToTheAsker) {
    Party& owner = connect();
    Party& asker = connect();
    const std::string address = owner.object(2);
    owner.peer->send(publishText(address));
    // The id is the asker's to choose and the bridge hands it back as it came; "open.1" and "r9"
    // serve equally well elsewhere in these tests.
    const std::string id = asker.leafId + "request.2";
    const std::string request = requestText(address, id, "toggle", R"({\"level\":3})");
    asker.peer->send(request);
    // The request reaches the owner byte for byte, so the escaped arguments and the asker's id are
    // untouched.
    EXPECT_EQ(owner.peer->waitForAction("request"), request);
    owner.peer->send(resolveText(address, id));
    // The resolve names the owner's object as its address, so it is the request id that leads it
    // back to the asker.
    EXPECT_EQ(asker.peer->waitForAction("resolve"), resolveText(address, id));

    // A second answer for the same id bounces back to the one who sent it.
    LogCapture log;
    owner.peer->send(resolveText(address, id));
    // The first answer used the id up. The owner has made no request of its own, so the only
    // resolve it can receive is the one it just sent.
    EXPECT_EQ(owner.peer->waitForAction("resolve"), resolveText(address, id));
    EXPECT_TRUE(log.contains("resolve:event=ResolveForUnknownRequestId,action=BounceBackToLeaf"));

    // Unknown address: rejected; another bridge: no answer at all.
    asker.peer->send(requestText(kBridgeId + ":abc:9", "r9"));
    const std::string reject = asker.peer->waitForAction("reject");
    // The address has this bridge's prefix but no such object, so the asker gets an error, with
    // unset metadata written as null.
    EXPECT_EQ(field(reject, "error"), R"({"name":"ReferenceError","message":"No such address","metadata":null})");
    EXPECT_EQ(field(reject, "requestId"), "r9");
    asker.peer->send(requestText("Elsewhere:abc:9", "r10"));
    // An address under another bridge is only logged. The settle makes sure that request has been
    // handled before the rejects are counted.
    settle(asker);
    EXPECT_EQ(asker.peer->countAction("reject"), 1u);
    EXPECT_TRUE(log.contains("request:missingBridgeMeshImpl"));
}

TEST_F(BridgeTest, AClosingLeafUnpublishesItsObjectsAndRejectsItsOpenRequests) {
    Party& owner = connect();
    Party& asker = connect();
    const std::string address = owner.object(2);
    owner.peer->send(publishText(address));
    owner.peer->send(requestText(kBridgeId + ":0:0", "n1", "registerObject",
                                 R"({\"name\":\"Lamp\",\"object\":{\"$ref_BOR\":\")" + address + R"(\"}})"));
    // The name must be registered before the leaf closes, or the later lookup would fail for the
    // wrong reason.
    EXPECT_FALSE(owner.peer->waitForAction("resolve").empty());
    asker.peer->send(subscribeText(address));
    EXPECT_FALSE(asker.peer->waitForAction("publish").empty());
    asker.peer->send(requestText(address, "open.1"));
    // Once the owner has the request and leaves it unanswered, it is open, which is the state the
    // closing has to clean up.
    EXPECT_FALSE(owner.peer->waitForAction("request").empty());

    owner.connection.reset();  // the destructor closes with "destructor"
    const std::string unpublish = asker.peer->waitForAction("unpublish");
    // The closing reason is passed on as the cause in plain text, so a receiver cannot count on a
    // cause being JSON.
    EXPECT_EQ(field(unpublish, "cause"), "destructor");
    EXPECT_EQ(field(unpublish, "address"), address);
    const std::string reject = asker.peer->waitForAction("reject");
    EXPECT_EQ(field(reject, "error"), R"({"name":"ReferenceError","message":"Leaf Closed","metadata":null})");
    EXPECT_EQ(field(reject, "requestId"), "open.1");
    // The reject comes after the unpublish.
    auto texts = asker.peer->received();
    // Both texts were received above, so neither search runs to the end, and comparing the
    // iterators compares their order of arrival.
    EXPECT_LT(std::find(texts.begin(), texts.end(), unpublish), std::find(texts.begin(), texts.end(), reject));
    // The name went with the leaf.
    asker.peer->send(requestText(kBridgeId + ":0:0", "n2", "getRegisteredObject", R"({\"name\":\"Lamp\"})"));
    // The predicate is needed because the asker already holds the reject for "open.1", which would
    // match by action alone. The name service's error has no metadata member, unlike the bridge's
    // own errors above.
    EXPECT_EQ(field(asker.peer->waitForAction("reject",
                                              [](const rapidjson::Document& m) { return m["requestId"] == "n2"; }),
                    "error"),
              R"({"name":"NameError","message":"Unknown name: Lamp"})");
    // The number is free again; the leaf's own close text reached its end.
    EXPECT_EQ(owner.peer->closes(), std::vector<std::string>{"destructor"});
}

TEST_F(BridgeTest, NameServiceAnswersEveryRequest) {
    Party& owner = connect();
    Party& other = connect();
    const std::string address = owner.object(2);
    owner.peer->send(publishText(address));
    const std::string ns = kBridgeId + ":0:0";
    // A reference to an object is an object with the single member $ref_BOR. This one is escaped
    // because it goes into the "request" string.
    const std::string ref = R"({\"$ref_BOR\":\")" + address + R"(\"})";
    struct Case {
        std::string arguments;
        const char* request;
        const char* action;
        std::string expected;  // "response" or "error"
    };
    // The cases run in order against one name service and build on each other. The first finds no
    // names; Lamp is then registered, refused as a duplicate although it points to the same
    // object, and joined by Alias, a second name for that object. SmartHomeBridgeIDX shows that
    // sharing the bridge id as a mere prefix is not enough. The last case lists exactly the two
    // names that were accepted, Alias ahead of Lamp. A case added in the middle must leave these
    // names as they are.
    const std::vector<Case> cases = {
            {"{}", "getRegisteredObjects", "resolve", "{}"},
            {R"({\"name\":\"Lamp\",\"object\":)" + ref + "}", "registerObject", "resolve",
             R"({"object":{"$ref_BOR":")" + address + R"("}})"},
            {R"({\"name\":\"Lamp\",\"object\":)" + ref + "}", "registerObject", "reject",
             R"({"name":"NameError","message":"Duplicate name: Lamp"})"},
            {R"({\"name\":\"Alias\",\"object\":)" + ref + "}", "registerObject", "resolve",
             R"({"object":{"$ref_BOR":")" + address + R"("}})"},
            {R"({\"name\":\"X\",\"object\":{\"$ref_BOR\":\"OtherBridge:1:2\"}})", "registerObject", "reject",
             R"({"name":"ReferenceError","message":"Invalid bridge or missing reference"})"},
            {R"({\"name\":\"X\",\"object\":{\"$ref_BOR\":\"SmartHomeBridgeIDX:1:2\"}})", "registerObject", "reject",
             R"({"name":"ReferenceError","message":"Invalid bridge or missing reference"})"},
            {R"({\"name\":\"X\",\"object\":{\"other\":1}})", "registerObject", "reject",
             R"({"name":"ReferenceError","message":"Invalid bridge or missing reference"})"},
            {R"({\"object\":\"text\"})", "registerObject", "reject",
             R"({"name":"InvalidParams","message":"Name or Object param is invalid"})"},
            {R"({\"name\":7})", "getRegisteredObject", "reject",
             R"({"name":"InvalidParams","message":"Name param is invalid"})"},
            {R"({\"name\":\"Lamp\"})", "getRegisteredObject", "resolve",
             R"({"object":{"$ref_BOR":")" + address + R"("}})"},
            {R"({\"name\":\"Nobody\"})", "getRegisteredObject", "reject",
             R"({"name":"NameError","message":"Unknown name: Nobody"})"},
            {"{}", "unregisterObject", "reject", R"({"name":"ProtocolError","message":"Unknown action: unregisterObject"})"},
            {"not json", "registerObject", "reject",
             R"({"name":"InvalidParams","message":"Name or Object param is invalid"})"},
            {"{}", "getRegisteredObjects", "resolve",
             R"({"Alias":{"$ref_BOR":")" + address + R"("},"Lamp":{"$ref_BOR":")" + address + R"("}})"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Several cases expect the same action, so each gets its own id, from ns1 upward, and the
        // wait matches on it.
        const std::string id = "ns" + std::to_string(++n);
        other.peer->send(requestText(ns, id, c.request, c.arguments));
        const std::string answer = other.peer->waitForAction(
                c.action, [&](const rapidjson::Document& m) { return m["requestId"] == id.c_str(); });
        // A missing answer ends the test at once, since later cases depend on the names left by
        // earlier ones.
        ASSERT_FALSE(answer.empty()) << c.request << " " << c.arguments;
        // The action is a char pointer, so one side is made a std::string to compare the text and
        // not the addresses. The response is a JSON string, while the error is a nested object
        // that field() writes out again.
        EXPECT_EQ(field(answer, c.action == std::string("resolve") ? "response" : "error"), c.expected)
                << c.request << " " << c.arguments;
        EXPECT_EQ(field(answer, "address"), ns);
    }
    // A request without any "request" member is answered as one without arguments.
    other.peer->send(R"({"version":9,"action":"request","time":7,"requestId":"bare","address":")" + ns +
                     R"(","requestAction":"getRegisteredObject","clientTime":7,"cause":"{}"})");
    // The lookup needs a name and has none, so a reject is the expected answer.
    EXPECT_FALSE(other.peer->waitForAction("reject", [](const rapidjson::Document& m) {
                          return m["requestId"] == "bare";
                      }).empty());
    // Unpublishing the object removes both of its names.
    owner.peer->send(R"({"version":9,"action":"unpublish","time":1,"address":")" + address +
                     R"(","clientTime":1,"cause":"{}"})");
    // The list is back to the empty object of the first case, although no request ever removed a
    // name.
    other.peer->send(requestText(ns, "after", "getRegisteredObjects"));
    EXPECT_EQ(field(other.peer->waitForAction("resolve",
                                              [](const rapidjson::Document& m) { return m["requestId"] == "after"; }),
                    "response"),
              "{}");
}

// Bad texts from a leaf: each is logged and dropped, and the bridge goes on
// serving the other leaves.
TEST_F(BridgeTest, BadTextsAreLoggedAndDropped) {
    Party& bad = connect();
    Party& good = connect();
    const std::string address = good.object(2);
    // The logged text needs to be only a part of the captured output, which lets several cases
    // name just the reason.
    struct Case {
        std::string text;
        std::string logged;
    };
    // Together the cases show the order of the checks. Text that does not parse stops first, then
    // comes the version, which must be the unsigned number 9: 8, 10, -9 and the string "9" all
    // fail. A publish without time and address is reported for its time, so the envelope is
    // checked before the action's own members. A state given as an object is refused, because it
    // has to be a string. Unknown addresses and ids get through the parsing and are stopped in the
    // handler of their action.
    const std::vector<Case> cases = {
            {"not json", "handleLeafMessage:event=parserError,reason=failedToParse,action=invalid,parseError=Invalid "
                         "value.,source=not json"},
            {R"({"version":8,"action":"publish","time":1})",
             "reason=invalidProtocolVersion,action=failedToHandleLeafMessage,expected=9,actual=8"},
            {R"({"version":10,"action":"publish","time":1})", "expected=9,actual=10"},
            {R"({"version":"9","action":"publish","time":1})", "reason=valueNotAUnsignedInt,action=invalid,key=version"},
            {R"({"version":-9,"action":"publish","time":1})", "reason=valueNotAUnsignedInt,action=invalid,key=version"},
            {R"({"version":9,"action":7,"time":1})", "reason=valueNotAString,action=invalid,key=action"},
            {R"({"version":9,"action":"publish","time":1.5})", "reason=valueNotAInt64,action=invalid,key=time"},
            {R"({"version":9,"action":"publish"})", "reason=valueNotAInt64,action=invalid,key=time"},
            {R"({"version":9,"action":"close","time":1})",
             "event=outreachProtocolActionError,reason=UnknownAction,action=failedToHandleLeafMessage"},
            {R"({"version":9,"action":"post","time":1})", "reason=UnknownAction"},
            {R"({"version":9,"action":"gc","time":1})", "reason=GCUnsupported,action=failedToHandleLeafMessage"},
            {R"({"version":9,"action":"time","time":1})", "reason=TimeUnsupported,action=failedToHandleLeafMessage"},
            {R"({"version":9,"action":"assign","time":1,"assignment":"x:y"})",
             "event=UnexpectedAssignMessageFromLeaf,action=DropMessage,leafNum=" + bad.leafNum + ",assignment=x:y"},
            {R"({"version":9,"action":"hosts","time":1})", "reason=valueNotAnArray,action=invalid,key=hosts"},
            {R"({"version":9,"action":"publish","time":1,"address":")" + address +
                     R"(","schema":"s","properties":"{}","state":{},"clientTime":1,"cause":"{}"})",
             "reason=valueNotAString,action=invalid,key=state"},
            {R"({"version":9,"action":"publish","time":1,"address":")" + address +
                     R"(","schema":"s","properties":"{}","state":"{}","clientTime":"1","cause":"{}"})",
             "reason=valueNotAInt64,action=invalid,key=clientTime"},
            {R"({"version":9,"action":"update","time":1,"address":"a:b","state":"{}","clientTime":1,"cause":"{}"})",
             "update:event=UpdateFromUnknownObjectInstance,action=DropMessage"},
            {R"({"version":9,"action":"emit","time":1,"address":"a:b:c:d"})", "emit:event=EmitFromUnknownObjectInstance"},
            {R"({"version":9,"action":"unpublish","time":1,"address":"nope"})", "unpublish:event=UnknownObject"},
            {R"({"version":9,"action":"unsubscribe","time":1,"address":")" + kBridgeId + R"(:1:2"})",
             "unsubscribe:event=UnsubscribeToNonExistentLocalAddress"},
            {R"({"version":9,"action":"reject","time":1,"address":"x","requestId":"zz","error":{"name":"n","message":"m"}})",
             "reject:event=RejectForUnknownRequestId,action=BounceBackToLeaf"},
            {R"({"version":9,"action":"request","time":1,"address":"only:two"})",
             "reason=valueNotAString,action=invalid,key=requestId"},
            {R"({"version":9,"action":"request","time":1,"address":"only:two","requestId":"q"})",
             "request:missingBridgeMeshImpl"},
            // Nested far past the limit: refused unparsed, the bridge thread lives on.
            {R"({"version":9,"action":"update","time":1,"address":")" + address + R"(","state":)" +
                     port::testing::nestedJsonArrays(port::testing::kHostileDepth) + "}",
             "handleLeafMessage:event=parserError,reason=failedToParse,action=invalid,parseError=Nesting too deep."},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so a line logged for an earlier text cannot satisfy this
        // one.
        LogCapture log;
        bad.peer->send(c.text);
        EXPECT_TRUE(log.waitFor(c.logged)) << c.text << "\n" << log.dump();
    }
    // None of it published anything: the good leaf's own object is still
    // free to publish, and the bridge answers it as before.
    good.peer->send(publishText(address));
    // The leaf that sent all the bad texts does the subscribing, which shows that it was not cut
    // off for them.
    bad.peer->send(subscribeText(address));
    EXPECT_EQ(field(bad.peer->waitForAction("publish"), "state"), R"({"on":true})");
    settle(good);
}

TEST_F(BridgeTest, StopDropsWhatIsStillQueued) {
    Party& party = connect();
    mBridge->stop();
    // Sending is repeated until it reports failure, as the effect of the stop on a leaf need not
    // be visible at once. Each attempt that still succeeds adds another text for the bridge to
    // drop.
    EXPECT_TRUE(eventually([&]() { return !party.peer->send(subscribeText(kBridgeId + ":1:2")); }));
    // A running bridge would answer a subscription to this unknown address with an unpublish, so a
    // count of zero means that none of the texts sent above was answered.
    EXPECT_EQ(party.peer->countAction("unpublish"), 0u);
}

}  // namespace
