// The Thread network manager: the credential and network parsers (a table
// of members and kinds), the JSON forms read by jq and JSON Schemas, the
// schema text; the instance on a real bus: the three requests validated,
// carried to the adapter and answered from the adapter's own thread with the
// network it reports, rejections with their messages and metrics, a late
// success after the time-out (on the looper's clock), and the two events.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "hearthbase/JSONUtil.h"
#include "port/testing/log_capture.h"
#include "traitkit/ThreadNetworkManagerCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;

// Closed schema: with additionalProperties false and all three names required, a missing, extra or
// misspelled member fails the match. It says nothing about member order, which the jq comparisons
// pin separately.
constexpr char NETWORK_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["threadNetwork"], "additionalProperties": false,
  "properties": {"threadNetwork": {"$ref": "#/definitions/network"}},
  "definitions": {"network": {"type": "object", "additionalProperties": false,
    "required": ["networkName", "panId", "extendedPanId"],
    "properties": {"networkName": {"type": "string"}, "panId": {"type": "string"},
                   "extendedPanId": {"type": "string"}}}}})";
// The same closed network object as an array item. There is no minItems, so an empty list matches
// too; tests that care about the number of networks must check it themselves.
constexpr char NETWORKS_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["threadNetworks"], "additionalProperties": false,
  "properties": {"threadNetworks": {"type": "array", "items": {"type": "object", "additionalProperties": false,
    "required": ["networkName", "panId", "extendedPanId"],
    "properties": {"networkName": {"type": "string"}, "panId": {"type": "string"},
                   "extendedPanId": {"type": "string"}}}}}})";
// Each channel must be a JSON integer from 0 to 255, so a channel written as text or as a
// character would fail. An empty list matches.
constexpr char CHANNELS_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["preferredChannels"], "additionalProperties": false,
  "properties": {"preferredChannels": {"type": "array",
    "items": {"type": "integer", "minimum": 0, "maximum": 255}}}})";
// Members only, without braces and without a trailing comma. Callers add the opening brace, then
// further members that start with their own comma, then the closing brace. It has neither a
// channel nor a channelMask, so on its own it is not an acceptable credential.
constexpr char BASE[] =
    R"("networkName":"home","networkKey":"00112233445566778899aabbccddeeff","extendedPanId":"dead00beef00cafe",)"
    R"("panId":"0x1234")";

// A syntax error in a test's own text is recorded as a failure that shows the text, but the
// function still returns the document, because the non-fatal EXPECT lets it go on to the return.
JsonDocument parsed(const std::string& text) {
    JsonDocument document;
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

// Joins all nine fields in a fixed order, so that one string comparison covers the whole record
// and shows which field differs. The expected tails in the table below depend on this order.
std::string describe(const ThreadNetworkCredential& c) {
    return c.networkName + "|" + c.networkKey + "|" + c.commissioningCredential + "|" + c.pskc + "|" + c.extendedPanId +
           "|" + c.panId + "|" + std::to_string(c.channelMask) + "|" + std::to_string(c.channel) + "|" +
           std::to_string(c.priority);
}

TEST(ThreadCredentialParseTest, MembersAreReadByKindWithTheirDefaults) {
    struct Case {
        const char* members;  // after the required texts
        bool accepted;
        // The part of describe()'s text that follows the name and the key. Both of those come from
        // BASE and are the same in every accepted case.
        const char* tail;  // commissioning|pskc|extended|pan|mask|channel|priority, when accepted
    };
    const std::string prefix = "home|00112233445566778899aabbccddeeff|";
    // The digits of channelMask are read as hexadecimal: 2108800 becomes 0x2108800, which is
    // 34637824. Only the low 32 bits stay, so 4294967295 becomes 0x94967295, which is 2492887701.
    // A channel keeps its low 8 bits: 271 - 256 = 15. Optional members of the wrong kind fall back
    // to their defaults (empty text, mask 0, priority 100). At least one of channel and
    // channelMask must be a usable number, which is why the last three cases are refused.
    const std::vector<Case> cases = {
        {R"(,"channel":15)", true, "||dead00beef00cafe|0x1234|0|15|100"},
        {R"(,"channelMask":2108800,"channel":11,"priority":7,"pskc":"p","commissioningCredential":"c")", true,
         "c|p|dead00beef00cafe|0x1234|34637824|11|7"},
        {R"(,"channelMask":2108800)", true, "||dead00beef00cafe|0x1234|34637824|0|100"},
        {R"(,"channel":271)", true, "||dead00beef00cafe|0x1234|0|15|100"},
        {R"(,"channelMask":"2108800","channel":3)", true, "||dead00beef00cafe|0x1234|0|3|100"},
        {R"(,"channel":3,"priority":-1)", true, "||dead00beef00cafe|0x1234|0|3|100"},
        {R"(,"channel":3,"priority":2.5)", true, "||dead00beef00cafe|0x1234|0|3|100"},
        {R"(,"channel":3,"pskc":1234)", true, "||dead00beef00cafe|0x1234|0|3|100"},
        {R"(,"channelMask":4294967295,"channel":1)", true, "||dead00beef00cafe|0x1234|2492887701|1|100"},
        {"", false, ""},
        {R"(,"channelMask":-5)", false, ""},
        {R"(,"channel":"15")", false, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.members);
        ThreadNetworkCredential record;
        // A marker value: if a rejected parse wrote into the record before failing, the name would
        // no longer read "untouched".
        record.networkName = "untouched";
        const auto json = parsed(std::string("{") + BASE + test.members + "}");
        EXPECT_EQ(ThreadNetworkCredential::fromJson(json, record), test.accepted);
        // A rejected credential must leave the record as it was: the marker name, empty texts, and
        // the defaults 0, 0 and 100.
        EXPECT_EQ(describe(record), test.accepted ? prefix + test.tail : "untouched||||||0|0|100");
    }
    // A required text given another kind rejects the credential, with its key logged.
    for (const char* key : {"networkName", "networkKey", "panId", "extendedPanId"}) {
        SCOPED_TRACE(key);
        auto json = parsed(std::string("{") + BASE + R"(,"channel":1})");
        // 4660 is 0x1234, the same value as BASE's panId but as a number. Even there the parser
        // does not convert it to text. The added channel makes the credential otherwise complete,
        // so the changed member alone causes the refusal.
        json[key].SetInt(4660);
        // A fresh capture for each key, so a line logged for an earlier key cannot satisfy this
        // check.
        LogCapture capture;
        ThreadNetworkCredential record;
        EXPECT_FALSE(ThreadNetworkCredential::fromJson(json, record));
        EXPECT_TRUE(capture.contains(
            std::string("fromJson:event=parserError,reason=valueNotAString,action=invalid,key=") + key));
    }
    // Absent optional members are logged even though the credential is accepted:
    // commissioningCredential, channelMask and priority once each. A pskc of the wrong kind is
    // dropped without a log line that names it.
    LogCapture capture;
    ThreadNetworkCredential record;
    EXPECT_TRUE(
        ThreadNetworkCredential::fromJson(parsed(std::string("{") + BASE + R"(,"channel":15,"pskc":5})"), record));
    EXPECT_EQ(capture.count("key=commissioningCredential"), 1u);
    EXPECT_EQ(capture.count("reason=valueNotAUnsignedInt,action=invalid,key=channelMask"), 1u);
    EXPECT_EQ(capture.count("reason=valueNotAUnsignedInt,action=invalid,key=priority"), 1u);
    EXPECT_EQ(capture.count("key=pskc"), 0u);
    // A JSON value that is not an object is refused rather than read as an object without members.
    EXPECT_FALSE(ThreadNetworkCredential::fromJson(parsed("[1]"), record));
}

TEST(ThreadNetworkFormsTest, NetworksParsedAndWrittenAndTheSchemaText) {
    // Empty text is a valid panId, since presence and kind are what count. The escaped quotes in
    // extendedPanId must survive both the parse here and the writing further down.
    ThreadNetwork network;
    EXPECT_TRUE(
        ThreadNetwork::fromJson(parsed(R"({"networkName":"n","panId":"","extendedPanId":"e \"x\""})"), network));
    EXPECT_EQ(network.networkName + "|" + network.panId + "|" + network.extendedPanId, "n||e \"x\"");
    for (const char* bad :
         {R"({"networkName":"n","panId":4660,"extendedPanId":"e"})", R"({"networkName":"n"})", "[]"}) {
        // Starts as a copy of the good network, so the name check after the refusal shows that a
        // failed parse did not overwrite it.
        ThreadNetwork untouched = network;
        EXPECT_FALSE(ThreadNetwork::fromJson(parsed(bad), untouched)) << bad;
        EXPECT_EQ(untouched.networkName, "n");
    }

    const std::string one = ThreadNetwork::toJson(network)->toString();
    EXPECT_TRUE(captest::matchesSchema(one, NETWORK_SCHEMA)) << one;
    // keys_unsorted keeps the order in which the members were written, whereas jq's plain keys
    // would sort them and hide a change of order.
    EXPECT_EQ(captest::jq(".threadNetwork | keys_unsorted", one), R"(["networkName","panId","extendedPanId"])"
                                                                  "\n");
    EXPECT_EQ(captest::jqRaw(".threadNetwork.extendedPanId", one), "e \"x\"\n");
    const std::string none = ThreadNetwork::toJsonArray({})->toString();
    EXPECT_EQ(captest::jq(".", none), R"({"threadNetworks":[]})"
                                      "\n");
    // The initializer order is name, extended PAN ID, PAN ID, while the JSON is written as name,
    // panId, extendedPanId. The distinct values "eb" and "pb" would reveal a swap of the two.
    const std::string two = ThreadNetwork::toJsonArray({network, ThreadNetwork{"b", "eb", "pb"}})->toString();
    EXPECT_TRUE(captest::matchesSchema(two, NETWORKS_SCHEMA)) << two;
    EXPECT_EQ(captest::jq("[.threadNetworks[] | .networkName]", two), R"(["n","b"])"
                                                                      "\n");
    EXPECT_EQ(captest::jq(".threadNetworks[1]", two), R"({"networkName":"b","panId":"pb","extendedPanId":"eb"})"
                                                      "\n");
    // The channels keep the order given, without sorting, and 255, the largest value the schema
    // allows, comes out as a number.
    const std::string channels = PreferredChannels{{25, 11, 255}}.toJson()->toString();
    EXPECT_TRUE(captest::matchesSchema(channels, CHANNELS_SCHEMA)) << channels;
    EXPECT_EQ(captest::jq(".", channels), R"({"preferredChannels":[25,11,255]})"
                                          "\n");

    // Compared as exact text, so the order of requests, events and members matters. Here a network
    // lists extendedPanId before panId, the reverse of what toJson writes.
    EXPECT_EQ(ThreadNetworkManagerCapability::getSchema().getSOS(),
              "CAP_THREAD_NETWORK_MANAGER" + CommonCapabilityProperties::getSOS() +
                  "#r.SetNetwork{credentials:[{networkName:#s,networkKey:#s,pskc:#s,panId:#s,extendedPanId:#s,"
                  "channelMask:#n,#o.channel:#n,#o.commissioningCredential:#s,#o.priority:#n}]}{}"
                  "#r.SetWaitTime{waitTimeInSeconds:#n}{}"
                  "#r.DeleteNetwork{threadNetwork:{networkName:#s,extendedPanId:#s,panId:#s}}{}"
                  "#e.GetNetworks{preferredChannels:[]}"
                  "#e.NetworksReport{threadNetworks:[{networkName:#s,extendedPanId:#s,panId:#s}]}");
    const auto properties = JSONUtil::getStringForJSON(*ThreadNetworkManagerCapability().getProperty().getJsonObject());
    EXPECT_EQ(captest::jq(".metadata | [.type, .interface, .version, .properties.supported, "
                          ".properties.proactivelyReported, .properties.retrievable]",
                          properties),
              R"(["OrlinInterface","Orlin.Thread.NetworkManager","1",[],false,false])"
              "\n");
}

// A Thread border router's adapter: records each call, answers as told
// from a thread of its own (or not at all).
class ThreadAdapter : public IThreadNetworkManagerCapabilityAction {
public:
    // Joining is required: destroying a std::thread that is still joinable ends the process, and
    // the workers use this object's callback and reported network. The destructor body runs before
    // the members are destroyed, so both are still there while the workers finish.
    ~ThreadAdapter() override {
        for (auto& worker : mWorkers) {
            worker.join();
        }
    }
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return false; }
    // The journal entry is the method name followed by each credential's name, for example
    // "setNetwork a b", or just "setNetwork" for an empty list. The worker's lambda holds its own
    // shared pointer to the context, so the context lives until the answer has been given.
    bool setNetwork(std::shared_ptr<CapActionContext> context,
                    std::vector<ThreadNetworkCredential> credentials) override {
        std::string call = "setNetwork";
        for (const auto& credential : credentials) {
            call += " " + credential.networkName;
        }
        return take(call, [this, context] { callback.load()->onSetNetworkActionSuccess(context, reported); });
    }
    bool setWaitTime(std::shared_ptr<CapActionContext> context, int32_t seconds) override {
        return take("setWaitTime " + std::to_string(seconds),
                    [this, context] { callback.load()->onSetWaitTimeActionSuccess(context); });
    }
    // The entry lists name, extended PAN ID and PAN ID, in that order. The answer carries the
    // adapter's own network and not the one passed in, so a test can tell the two apart.
    bool deleteNetwork(std::shared_ptr<CapActionContext> context, ThreadNetwork network) override {
        return take("deleteNetwork " + network.networkName + "/" + network.extendedPanId + "/" + network.panId,
                    [this, context] { callback.load()->onDeleteNetworkActionSuccess(context, reported); });
    }
    // Keeps a plain pointer without owning it. It is atomic because worker threads and test
    // threads load it while registration may happen on another thread.
    void registerThreadNetworkManagerCapabilityCallback(IThreadNetworkManagerCapabilityCb* registered) override {
        callback = registered;
    }
    // Runs `work` on a thread of its own.
    void later(std::function<void()> work) {
        std::lock_guard<std::mutex> lock(mMutex);
        // The thread starts at once and is joined only in the destructor, so finished workers stay
        // in the list until then.
        mWorkers.emplace_back(std::move(work));
    }
    std::shared_ptr<CapActionContext> lastContext() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mContext;
    }

    // With accept true and answer false a request is taken but stays open, which lets a test time
    // it out or answer it by hand. With accept false the request is refused and answer has no
    // effect.
    std::atomic<bool> answer{true};
    std::atomic<bool> accept{true};
    // Read by worker threads without a lock, so it must not be changed while an answer may be
    // under way.
    ThreadNetwork reported{"adapter-net", "0011223344556677", "0xabcd"};
    std::atomic<IThreadNetworkManagerCapabilityCb*> callback{nullptr};
    captest::Journal calls;

private:
    // The call is recorded before any answer can start, so a test that has seen the answer also
    // finds the call in the journal. Refused calls are recorded too and count towards its size.
    template <typename F>
    bool take(const std::string& call, F success) {
        calls.add(call);
        if (accept && answer) {
            later(success);
        }
        return accept;
    }

    std::mutex mMutex;
    std::shared_ptr<CapActionContext> mContext;
    std::vector<std::thread> mWorkers;
};

// Puts the instance and a requester on separate leaves of one bus, so requests and answers cross
// the bus. The looper runs on a manual clock, so time-outs happen when a test advances it and not
// by waiting.
class ThreadNetworkManagerTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        instance_ = std::make_shared<ThreadNetworkManagerCapabilityInstance>(owner_, Capability::PROT_MOCK, "br-1",
                                                                             adapter_, looper_);
        // Lets the looper finish what construction queued before the object's address is read in
        // the next statement.
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, instance_->getObjectInstance()->getAddress());
    }
    // Drains the looper while the requester and the instance still exist, then releases the
    // requester before the instance it talks to. The adapter is a fixture member and outlives
    // both, and its workers are joined when the fixture is destroyed.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        instance_.reset();
        CapDatabaseTest::TearDown();
    }
    // Waits for the first answer. If none comes, the test is marked as failed and an empty string
    // is returned instead of indexing an empty journal; ASSERT cannot be used here because the
    // function returns a value.
    std::string answerTo(const std::string& name, const std::string& payload) {
        const auto answers = asker_->send(name, payload);
        EXPECT_TRUE(answers->waitForSize(1)) << name << " " << payload;
        return answers->size() == 0 ? "" : answers->entries()[0];
    }
    static std::string credential(const std::string& name) {
        std::string text = std::string("{") + BASE + R"(,"channel":15})";
        // The first "home" in BASE is the networkName value, so credential("a") gives a credential
        // named "a" with the same key and channel 15. The name goes in without JSON escaping, so
        // it must not contain quotes or backslashes.
        text.replace(text.find("home"), 4, name);
        return text;
    }

    // Declaration order matters: looper_ is built from clock_, so the clock must come first.
    // Members are destroyed in reverse, so the instance goes before the adapter and looper, and
    // the leaves go before the bus.
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<ManualLooperClock> clock_ = std::make_shared<ManualLooperClock>();
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(clock_);
    std::shared_ptr<ThreadAdapter> adapter_ = std::make_shared<ThreadAdapter>();
    std::shared_ptr<ThreadNetworkManagerCapabilityInstance> instance_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(ThreadNetworkManagerTest, RequestsReachTheAdapterAndAreAnsweredWithItsNetwork) {
    EXPECT_EQ(asker_->proxy()->getState().toString(), "{}");
    const std::string net = R"({"threadNetwork":{"networkName":"old","extendedPanId":"ee","panId":"pp"}})";
    struct Case {
        const char* name;
        std::string payload;
        const char* call;
        bool network;  // answered with the adapter's network, else {}
    };
    // An empty credential list is a valid request and still reaches the adapter. The wait times
    // are both ends of the accepted range, 0 and 2147483647, the largest int32_t.
    const std::vector<Case> cases = {
        {"SetNetwork", R"({"credentials":[]})", "setNetwork", true},
        {"SetNetwork", "{\"credentials\":[" + credential("a") + "," + credential("b") + "]}", "setNetwork a b", true},
        {"SetWaitTime", R"({"waitTimeInSeconds":0})", "setWaitTime 0", false},
        {"SetWaitTime", R"({"waitTimeInSeconds":2147483647})", "setWaitTime 2147483647", false},
        {"DeleteNetwork", net, "deleteNetwork old/ee/pp", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.call);
        const std::string answer = answerTo(test.name, test.payload);
        EXPECT_EQ(adapter_->calls.last(), test.call);
        // rfind with position 0 tests for a prefix. The check is fatal because substr below would
        // throw on an answer shorter than "resolve ".
        ASSERT_EQ(answer.rfind("resolve ", 0), 0u) << answer;
        const std::string result = answer.substr(std::string("resolve ").size());
        if (test.network) {
            EXPECT_TRUE(captest::matchesSchema(result, NETWORK_SCHEMA)) << result;
            // The adapter's network, not the request's.
            EXPECT_EQ(captest::jq(".threadNetwork | [.networkName, .panId, .extendedPanId]", result),
                      R"(["adapter-net","0xabcd","0011223344556677"])"
                      "\n");
        } else {
            EXPECT_EQ(captest::jq(".", result), "{}\n");
        }
    }
    // One adapter call per request: nothing was repeated or delivered twice.
    EXPECT_EQ(adapter_->calls.size(), cases.size());
}

TEST_F(ThreadNetworkManagerTest, InvalidRequestsAreRejectedWithTheirMessagesAndMetrics) {
    const std::string notSupported = "reject INVALID_DIRECTIVE|InvalidRequest,reason=ActionNotSupported,request=";
    struct Case {
        const char* name;
        std::string payload;
        std::string answer;
    };
    // A missing or wrongly typed credentials or wait time counts as not supported, while a broken
    // item inside a proper list is a parsing error, and the two good credentials before it do not
    // save the request. DeleteNetwork separates a threadNetwork that is not an object
    // (InvalidPayload) from an object with a bad member (ParsingError). 4294967296 is 2^32, which
    // would become 0 if cut to 32 bits, so it has to be refused by range.
    const std::vector<Case> cases = {
        {"SetNetwork", "{}", notSupported + "SetNetwork,reason=RequestNotSupported"},
        {"SetNetwork", R"({"credentials":{}})", notSupported + "SetNetwork,reason=RequestNotSupported"},
        {"SetNetwork", "{\"credentials\":[" + credential("a") + "," + credential("b") + R"(,{"networkName":"c"}]})",
         "reject INVALID_DIRECTIVE|InvalidRequest,reason=ParsingError,request=SetNetwork"},
        {"SetWaitTime", R"({"waitTimeInSeconds":-1})", notSupported + "SetWaitTime,reason=RequestNotSupported"},
        {"SetWaitTime", R"({"waitTimeInSeconds":2.5})", notSupported + "SetWaitTime,reason=RequestNotSupported"},
        {"SetWaitTime", R"({"waitTimeInSeconds":"10"})", notSupported + "SetWaitTime,reason=RequestNotSupported"},
        {"SetWaitTime", R"({"waitTimeInSeconds":4294967296})", notSupported + "SetWaitTime,reason=RequestNotSupported"},
        {"SetWaitTime", "{}", notSupported + "SetWaitTime,reason=RequestNotSupported"},
        {"DeleteNetwork", R"({"threadNetwork":[]})",
         "reject INVALID_DIRECTIVE|InvalidRequest,reason=InvalidPayload,request=DeleteNetwork"},
        {"DeleteNetwork", R"({"threadNetwork":"home"})",
         "reject INVALID_DIRECTIVE|InvalidRequest,reason=InvalidPayload,request=DeleteNetwork"},
        {"DeleteNetwork", R"({"threadNetwork":{"networkName":"n","panId":1,"extendedPanId":"e"}})",
         "reject INVALID_DIRECTIVE|InvalidRequest,reason=ParsingError,request=DeleteNetwork"},
        {"GetNetworks", "{}", notSupported + "GetNetworks,reason=RequestNotSupported"},
    };
    // Counts refusals per request name, since each name has its own metric. The table gives
    // SetNetwork 3, SetWaitTime 5, DeleteNetwork 3 and GetNetworks 1, and new rows are counted
    // automatically.
    std::map<std::string, int> rejected;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.payload);
        EXPECT_EQ(answerTo(test.name, test.payload), test.answer);
        ++rejected[test.name];
    }
    for (const auto& [name, count] : rejected) {
        EXPECT_EQ(captest::metricCount("MetricInvalidAction_" + name), count) << name;
    }
    EXPECT_EQ(adapter_->calls.size(), 0u);  // no part of a rejected request reaches it

    LogCapture capture;
    // Calls the handler directly with no response object; it must log this and return.
    instance_->handleSetWaitTimeRequest(bus::ObjectDictionary(), nullptr);
    EXPECT_TRUE(capture.contains("handleSetWaitTimeRequest:event=NullResponse"));
}

TEST_F(ThreadNetworkManagerTest, RefusalsFailuresAndALateSuccess) {
    adapter_->accept = false;
    EXPECT_EQ(answerTo("SetWaitTime", R"({"waitTimeInSeconds":5})"),
              "reject INTERNAL_ERROR|UnableToServiceRequest,action=SetWaitTime");
    adapter_->accept = true;
    adapter_->answer = false;
    const auto answers = asker_->send("SetNetwork", R"({"credentials":[]})");
    // The refused SetWaitTime was recorded as well, so this SetNetwork is the second call. The
    // flush then lets the looper finish its current work before the pending actions are read.
    ASSERT_TRUE(adapter_->calls.waitForSize(2));
    looper_->flush();
    std::shared_ptr<CapActionContext> context;
    for (const auto& pending : instance_->getPendingActions()) {
        // Keeping a shared pointer lets the test answer with this same context after the time-out
        // has closed the action.
        context = pending.second->context;
    }
    ASSERT_TRUE(context);
    // Advances the manual clock by exactly the default time-out, so the pending action expires
    // without real waiting.
    clock_->advance(std::chrono::milliseconds(CapabilityInstance::DEFAULT_RESPONSE_TIMEOUT_MSECS));
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(answers->entries()[0], "reject ENDPOINT_UNREACHABLE|TimedOutOnRequest,action=SetNetwork");
    // Answers from another thread, as the adapter does. The join, the flush and the settle then
    // give a wrongly sent second answer time to arrive, without which the size check below could
    // pass too early.
    std::thread([&] { adapter_->callback.load()->onSetNetworkActionSuccess(context, adapter_->reported); }).join();
    looper_->flush();
    asker_->settle();
    EXPECT_EQ(answers->size(), 1u);  // nothing more after the time-out

    const auto failing = asker_->send("DeleteNetwork", R"({"threadNetwork":{"networkName":"n","panId":"p",)"
                                                       R"("extendedPanId":"e"}})");
    ASSERT_TRUE(adapter_->calls.waitForSize(3));
    looper_->flush();
    // Replaces the timed-out context with that of the DeleteNetwork request, which stays open
    // because answer is still false.
    for (const auto& pending : instance_->getPendingActions()) {
        context = pending.second->context;
    }
    LogCapture capture;
    // The two calls with a null context must be dropped, each with one log line, and must not
    // disturb the open request, which the third call then rejects.
    std::thread([&] {
        adapter_->callback.load()->onActionFailure(nullptr, Capability::ErrorResponse::INTERNAL_ERROR);
        adapter_->callback.load()->onSetWaitTimeActionSuccess(nullptr);
        adapter_->callback.load()->onActionFailure(context, Capability::ErrorResponse::ENDPOINT_BUSY);
    }).join();
    ASSERT_TRUE(failing->waitForSize(1));
    // Checks the error code alone; the text after the bar is left open.
    EXPECT_EQ(failing->entries()[0].rfind("reject ENDPOINT_BUSY|", 0), 0u) << failing->entries()[0];
    EXPECT_EQ(capture.count("event=NullCapActionContext,action=DropResponse"), 2u);
}

TEST_F(ThreadNetworkManagerTest, TheAdaptersRequestsForNetworksAndReportsBecomeEvents) {
    auto events = std::make_shared<captest::Events>();
    // Both event names feed the same journal, so the order between different events can be checked
    // too.
    asker_->proxy()->addEventListener("GetNetworks", events);
    asker_->proxy()->addEventListener("NetworksReport", events);
    // Lets the listener registrations take effect first, since an event sent before them could be
    // missed.
    asker_->settle();
    // One thread makes the three calls in turn, which gives the events a definite order to compare
    // with.
    std::thread([&] {
        adapter_->callback.load()->onGetNetwork(PreferredChannels{{15, 25}});
        adapter_->callback.load()->onNetworksReport({ThreadNetwork{"a", "ea", "pa"}, ThreadNetwork{"b", "eb", "pb"}});
        adapter_->callback.load()->onNetworksReport({});
    }).join();
    ASSERT_TRUE(events->waitForSize(3));
    const auto seen = events->entries();
    // An entry is name, payload and cause, separated by spaces. Cutting at the first and last
    // space leaves the payload whole even if it contains spaces itself; the name and the cause
    // must contain none.
    const auto split = [](const std::string& entry) {
        const size_t name = entry.find(' ');
        const size_t cause = entry.rfind(' ');
        return std::vector<std::string>{entry.substr(0, name), entry.substr(name + 1, cause - name - 1),
                                        entry.substr(cause + 1)};
    };
    const auto first = split(seen[0]);
    EXPECT_EQ(first[0], "GetNetworks");
    EXPECT_TRUE(captest::matchesSchema(first[1], CHANNELS_SCHEMA));
    EXPECT_EQ(captest::jq(".preferredChannels", first[1]), "[15,25]\n");
    EXPECT_EQ(captest::jq(".", first[2]), R"({"type":"ORLIN_INTERACTION"})"
                                          "\n");
    const auto second = split(seen[1]);
    EXPECT_EQ(second[0], "NetworksReport");
    EXPECT_TRUE(captest::matchesSchema(second[1], NETWORKS_SCHEMA));
    EXPECT_EQ(captest::jq("[.threadNetworks[] | .panId]", second[1]), R"(["pa","pb"])"
                                                                      "\n");
    EXPECT_EQ(captest::jq(".type", second[2]), "\"ORLIN_INTERACTION\"\n");
    // An empty report is still sent, with an empty array, and is not suppressed.
    EXPECT_EQ(captest::jq(".", split(seen[2])[1]), R"({"threadNetworks":[]})"
                                                   "\n");
}

TEST(ThreadNetworkManagerLeafTest, WithoutALeafThereIsNoObject) {
    LogCapture capture;
    auto looper = std::make_shared<Looper>(std::make_shared<ManualLooperClock>());
    const ThreadNetworkManagerCapabilityInstance instance(nullptr, Capability::PROT_MOCK, "br-2", nullptr, looper);
    // Lets queued construction work finish before the log and the object are checked; without a
    // leaf, the instance exists but has no bus object.
    looper->flush();
    EXPECT_TRUE(capture.contains("ThreadNetworkManagerCapabilityInstance:event=NullLeaf"));
    EXPECT_FALSE(instance.getObjectInstance());
}

}  // namespace
}  // namespace smarthome
