// The capability instance on a real bus: a requester's leaf asks an
// instance on another leaf, whose scripted adapter acknowledges and answers
// from its own thread; time-outs run on the instance looper's clock, times
// of sample on the library's. What the requester gets back (answers,
// updates, closes), what the adapter was asked, what the database holds.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "ScriptedInstance.h"
#include "port/testing/log_capture.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {
namespace {

using captest::Answers;
using captest::Reaction;
using captest::Requester;
using captest::ScriptedAdapter;
using captest::ScriptedInstance;
using port::testing::LogCapture;
using namespace std::chrono_literals;
using Outcome = Reaction<std::string>::Outcome;
namespace bus = pallox::outreach;

constexpr char LABEL[] = "lamp-1";
constexpr int64_t SAMPLE_MICROS = 1700000000123456;  // 2023-11-14T22:13:20.123456Z
constexpr char SAMPLE_TEXT[] = "2023-11-14T22:13:20.123Z";
constexpr char ORLIN_CAUSE[] = R"({"type":"ORLIN_INTERACTION"})";

// The published state of the scripted capability holding `value`.
std::string stateText(const std::string& value, const std::string& time = SAMPLE_TEXT) {
    return R"({"properties":[{"namespace":"Orlin.PowerController","name":"mode","value":")" + value +
           R"(","timeOfSample":")" + time + R"(","uncertaintyInMilliseconds":0}]})";
}

// The state block of the capability's schema, as a JSON Schema.
constexpr char STATE_SCHEMA[] = R"({
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "items": {
    "type": "object", "required": ["namespace", "name", "value", "timeOfSample"], "additionalProperties": false,
    "properties": {
      "namespace": {"type": "string"}, "name": {"type": "string"}, "value": {"type": "string"},
      "timeOfSample": {"type": "string", "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"type": "number"}}}}}})";

class CapabilityInstanceTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Owner");
        askerLeaf_ = bus_.join("Asker");
    }
    void TearDown() override {
        looper_->flush();  // idle first: the instances go on this thread
        asker_.reset();
        instance_.reset();
        CapDatabaseTest::TearDown();
    }

    std::shared_ptr<ScriptedInstance> make(ScriptedInstance::Options options = {}) {
        instance_ = std::make_shared<ScriptedInstance>(owner_, adapter_, looper_, LABEL, std::move(options));
        instance_->publish();
        looper_->flush();  // initialised: the first backup written, the adapter given its callback
        asker_ = std::make_unique<Requester>(askerLeaf_, instance_->getObjectInstance()->getAddress());
        return instance_;
    }

    // Moves the looper's clock and lets the instance handle what came due.
    void advance(std::chrono::milliseconds step) {
        clock_->advance(step);
        looper_->flush();
    }

    // The adapter has run its reactions and the instance has handled them.
    void quiet() {
        ASSERT_TRUE(adapter_->idle());
        looper_->flush();
        looper_->flush();  // what the first round posted
    }

    // Every answer of `answers` is in after the instance went quiet.
    void settle() {
        quiet();
        asker_->settle();
    }

    std::string tableFile() const { return databaseFile("PROT_MOCK"); }

    captest::PinnedCapClock time_{SAMPLE_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<ManualLooperClock> clock_ = std::make_shared<ManualLooperClock>();
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(clock_);
    std::shared_ptr<ScriptedAdapter<std::string>> adapter_ = std::make_shared<ScriptedAdapter<std::string>>();
    std::shared_ptr<ScriptedInstance> instance_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(CapabilityInstanceTest, ARequestWaitsForTheDeviceAndIsAnsweredOnceWithTheNewState) {
    make();
    adapter_->setDefault(Reaction<std::string>::succeeds("on"));
    LogCapture capture;
    const auto answers = asker_->send("TurnOn");
    ASSERT_TRUE(answers->waitForSize(1));
    settle();
    EXPECT_EQ(answers->entries(), (std::vector<std::string>{"resolve " + stateText("on")}));
    EXPECT_EQ(adapter_->calls.entries(), (std::vector<std::string>{"TurnOn:set:on"}));
    ASSERT_EQ(asker_->updates->entries(), (std::vector<std::string>{stateText("on") + " " + ORLIN_CAUSE}));
    // The road: intake, pending, the adapter, its acknowledgement, the answer.
    const auto texts = capture.texts();
    const auto at = [&](const std::string& needle) {
        for (size_t i = 0; i < texts.size(); ++i) {
            if (texts[i].find(needle) != std::string::npos) {
                return static_cast<long>(i);
            }
        }
        return -1L;
    };
    const long intake = at("shouldResolveOnAck:success = 0 total = 0");
    const long ack = at("ACK_RCVD:token=");
    const long answered = at("onActionSuccessHelper:action=TurnOn,status=success");
    ASSERT_GE(intake, 0) << capture.dump();
    EXPECT_LT(intake, ack);
    EXPECT_LT(ack, answered);
    EXPECT_FALSE(capture.contains("requestAlreadyCompleted"));  // nobody answered twice
    EXPECT_TRUE(instance_->getPendingActions().empty());
    // The acknowledgement's latency, recorded once.
    EXPECT_EQ(captest::metricCount("MetricLatencyAck_TurnOn"), 1);
    // The time-out went with the request.
    advance(std::chrono::milliseconds(CapabilityInstance::DEFAULT_RESPONSE_TIMEOUT_MSECS));
    settle();
    EXPECT_EQ(adapter_->invalidations.size(), 0u);
    EXPECT_EQ(answers->size(), 1u);

    // The published form, read by independent tools.
    const std::string published = answers->entries()[0].substr(std::string("resolve ").size());
    EXPECT_TRUE(captest::matchesSchema(published, STATE_SCHEMA));
    const auto date = port::testing::runProgram("/bin/date", {"-u", "-d", "@1700000000.123456", "+%Y-%m-%dT%H:%M:%S.%3NZ"});
    EXPECT_EQ(captest::jqRaw(".properties[0].timeOfSample", published), date.output);
    EXPECT_EQ(captest::jqRaw(".properties[0] | .name + \"=\" + .value", published), "mode=on\n");
    // And backed up: the state's row as sqlite3 reads it.
    EXPECT_EQ(captest::sqlite(tableFile(), "SELECT mode, timeOfSample FROM CAP_POWER_CONTROLLER WHERE ContainerLabel='"
                                               + std::string(LABEL) + "';"),
              "on|1700000000123\n");
}

struct ErrorCase {
    const char* what;
    Reaction<std::string> reaction;
    bool extended;
    std::vector<std::chrono::milliseconds> steps;  // the looper's clock moved by each, in turn
    const char* answer;
};

Reaction<std::string> acked(std::optional<bool> ack, Outcome outcome = Outcome::NONE, bool accept = true) {
    Reaction<std::string> reaction;
    reaction.ack = ack;
    reaction.outcome = outcome;
    reaction.accept = accept;
    return reaction;
}

TEST_F(CapabilityInstanceTest, EveryWayARequestFailsGivesOneErrorAnswer) {
    const std::vector<ErrorCase> cases = {
        {"negative acknowledgement", acked(false), false, {},
         "reject ENDPOINT_UNREACHABLE|AckFailedOnAction,action=TurnOn,ackSource=ACK_SRC_DEVICE"},
        {"silence", acked(std::nullopt), false, {6000ms}, "reject ENDPOINT_UNREACHABLE|TimedOutOnRequest,action=TurnOn"},
        {"silence after an acknowledgement", acked(true), false, {6000ms},
         "reject HARDWARE_MALFUNCTION|TimedOutOnRequest,action=TurnOn"},
        {"silence, extended", acked(std::nullopt), true, {6000ms, 13999ms, 1ms},
         "reject ENDPOINT_UNREACHABLE|TimedOutOnRequest,action=TurnOn"},
        {"refused by the adapter", acked(std::nullopt, Outcome::NONE, false), false, {},
         "reject INTERNAL_ERROR|UnableToServiceRequest,action=TurnOn"},
        {"failure reported", acked(true, Outcome::FAILURE), false, {},
         "reject VALUE_OUT_OF_RANGE|responseFailed,action=TurnOn,reason=VALUE_OUT_OF_RANGE"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        adapter_ = std::make_shared<ScriptedAdapter<std::string>>();
        make();
        if (test.extended) {
            instance_->setExtendedTimeout();
        }
        adapter_->setDefault(test.reaction);
        const int timeoutsBefore = captest::metricCount("MetricResponseTimeout_TurnOn");
        LogCapture capture;
        const auto answers = asker_->send("TurnOn");
        ASSERT_TRUE(adapter_->calls.waitForSize(1));
        quiet();
        for (size_t i = 0; i < test.steps.size(); ++i) {
            if (i + 1 == test.steps.size()) {
                // Not a moment before the time-out: still pending and valid.
                ASSERT_TRUE(instance_->isValid(adapter_->contexts()[0]));
            }
            advance(test.steps[i]);
        }
        ASSERT_TRUE(answers->waitForSize(1));
        settle();
        EXPECT_EQ(answers->entries(), (std::vector<std::string>{test.answer}));
        EXPECT_EQ(asker_->updates->size(), 0u);  // nothing changed
        EXPECT_FALSE(capture.contains("requestAlreadyCompleted"));
        if (!test.steps.empty()) {
            EXPECT_EQ(adapter_->invalidations.entries(),
                      (std::vector<std::string>{std::to_string(adapter_->contexts()[0]->getToken()) + ":1"}));
            EXPECT_EQ(captest::metricCount("MetricResponseTimeout_TurnOn"), timeoutsBefore + 1);
        }
        asker_.reset();
        instance_.reset();
    }
}

TEST_F(CapabilityInstanceTest, AnswersAfterTheTimeOutAreOnlyLoggedAndTheCleanUpDropsTheRequest) {
    make();
    adapter_->setDefault(acked(std::nullopt));
    const auto answers = asker_->send("TurnOn");
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    quiet();
    advance(6000ms);
    ASSERT_TRUE(answers->waitForSize(1));
    const auto context = adapter_->contexts()[0];
    ASSERT_EQ(instance_->getPendingActions().count(context->getToken()), 1u);  // kept, marked timed out
    LogCapture capture;
    context->ack(true, Capability::ACK_SRC_DEVICE);
    adapter_->callback()->onActionSuccess(context, "on");
    settle();
    EXPECT_TRUE(capture.contains("ackError:reason=ActionContextNotFoundInPendingActions"));
    EXPECT_TRUE(capture.contains("respondError:reason=ActionContextNotFoundInPendingActions"));
    EXPECT_EQ(captest::metricCount("MetricErrorIllegalArgument_"), 2);
    EXPECT_EQ(answers->entries(),
              (std::vector<std::string>{"reject ENDPOINT_UNREACHABLE|TimedOutOnRequest,action=TurnOn"}));
    EXPECT_FALSE(capture.contains("requestAlreadyCompleted"));
    // The late report is the device's real state: published, not answered.
    ASSERT_TRUE(asker_->updates->waitForSize(1));
    EXPECT_EQ(asker_->updates->last(), stateText("on") + " " + ORLIN_CAUSE);
    // The periodic clean-up (first at start, then every 300000 ms) drops it.
    advance(std::chrono::milliseconds(CapabilityInstance::CLEANUP_TIMEOUT_MSECS - 6000));
    EXPECT_TRUE(instance_->getPendingActions().empty());
}

TEST_F(CapabilityInstanceTest, IdempotentRequestsShareOneActionAndOthersGoApart) {
    for (const bool idempotent : {true, false}) {
        SCOPED_TRACE(idempotent ? "idempotent" : "not idempotent");
        adapter_ = std::make_shared<ScriptedAdapter<std::string>>();
        ScriptedInstance::Options options;
        options.idempotent = idempotent;
        make(std::move(options));
        auto held = Reaction<std::string>::succeeds("on");
        held.hold = true;
        adapter_->setDefault(held);
        LogCapture capture;
        const auto first = asker_->send("TurnOn");
        ASSERT_TRUE(adapter_->calls.waitForSize(1));
        const auto second = asker_->send("TurnOn");
        if (idempotent) {
            ASSERT_TRUE(capture.waitFor("FoldingIncomingIdempotentRequest, name=TurnOn"));
        } else {
            ASSERT_TRUE(adapter_->calls.waitForSize(2));
        }
        adapter_->release();
        ASSERT_TRUE(first->waitForSize(1));
        ASSERT_TRUE(second->waitForSize(1));
        settle();
        EXPECT_EQ(adapter_->calls.size(), idempotent ? 1u : 2u);
        EXPECT_EQ(first->entries(), (std::vector<std::string>{"resolve " + stateText("on")}));
        EXPECT_EQ(second->entries(), first->entries());
        EXPECT_FALSE(capture.contains("requestAlreadyCompleted"));
        EXPECT_TRUE(instance_->getPendingActions().empty());
        asker_.reset();
        instance_.reset();
    }
}

TEST_F(CapabilityInstanceTest, AnswersArePredictedAtTheAcknowledgementOnlyAfterMoreThanNinetyPercentOfSixOrMore) {
    const auto countPredictions = [](const LogCapture& capture) {
        return capture.count("event=Adding to mPredictedResponseMap");
    };
    ScriptedInstance::Options options;
    options.predict = true;
    make(std::move(options));
    LogCapture capture;
    // 5 of 5: the sixth request is not predicted.
    adapter_->setDefault(Reaction<std::string>::succeeds("on"));
    for (int i = 0; i < 6; ++i) {
        const auto answers = asker_->send(i % 2 == 0 ? "TurnOn" : "TurnOff");
        ASSERT_TRUE(answers->waitForSize(1));
        quiet();
    }
    EXPECT_EQ(countPredictions(capture), 0u) << capture.dump();
    // 6 of 6: the seventh is, and its answer comes at the device's
    // acknowledgement, racing the device's own answer; one answer in all.
    auto racing = Reaction<std::string>::succeeds("off");
    adapter_->setDefault(racing);
    const auto predicted = asker_->send("TurnOff");
    ASSERT_TRUE(predicted->waitForSize(1));
    settle();
    EXPECT_EQ(countPredictions(capture), 1u);
    EXPECT_TRUE(capture.contains("handleAck: event=Calling Respond based on Ack"));
    EXPECT_EQ(predicted->entries(), (std::vector<std::string>{"resolve " + stateText("off")}));
    EXPECT_FALSE(capture.contains("requestAlreadyCompleted"));
    // The device's own answer reports a value the prediction did not have:
    // it is published, nobody is answered again.
    auto surprise = Reaction<std::string>::succeeds("dim");
    adapter_->setDefault(surprise);
    const auto differs = asker_->send("TurnOn");
    ASSERT_TRUE(differs->waitForSize(1));
    settle();
    EXPECT_EQ(differs->entries(), (std::vector<std::string>{"resolve " + stateText("on")}));
    EXPECT_EQ(asker_->updates->last(), stateText("dim") + " " + ORLIN_CAUSE);
    EXPECT_TRUE(capture.contains("onActionSuccessHelper:already resolved token="));
    EXPECT_FALSE(capture.contains("requestAlreadyCompleted"));
    // The prediction goes one response time-out after the early answer.
    advance(6000ms);
    EXPECT_TRUE(capture.contains("kMsgAckOnResponseTimeout token"));

    // 9 of 10 is not more than 0.9: one failure, nine successes, none predicted.
    asker_.reset();
    instance_.reset();
    adapter_ = std::make_shared<ScriptedAdapter<std::string>>();
    ScriptedInstance::Options again;
    again.predict = true;
    make(std::move(again));
    capture.clear();
    adapter_->script(acked(true, Outcome::FAILURE));
    adapter_->setDefault(Reaction<std::string>::succeeds("on"));
    for (int i = 0; i < 11; ++i) {
        const auto answers = asker_->send("TurnOn");
        ASSERT_TRUE(answers->waitForSize(1));
        quiet();
    }
    EXPECT_TRUE(capture.contains("shouldResolveOnAck:success = 9 total = 10"));
    EXPECT_EQ(countPredictions(capture), 0u);
}

TEST_F(CapabilityInstanceTest, UnknownMessagesAreCountedAndClosingTwiceClosesOnce) {
    make();
    LogCapture capture;
    instance_->sendMessage(instance_->getHandler().obtainMessage(3));
    looper_->flush();
    EXPECT_TRUE(capture.contains("handleMessage:reason=UnknownMsgType"));
    EXPECT_EQ(captest::metricCount("MetricErrorUnknownMsg_3"), 1);
    EXPECT_EQ(captest::metricSource("MetricErrorUnknownMsg_3"), "PowerControllerCapability");
    EXPECT_EQ(CapabilityInstance::msgToDebugString(16), "kMsgActionInternal");
    EXPECT_EQ(CapabilityInstance::msgToDebugString(1), "1");

    // A close without a reason is the unspecified one; a second finds no object.
    instance_->sendMessage(instance_->getHandler().obtainMessage(CapabilityInstance::kMsgClose));
    instance_->close(Capability::CLOSE_REASON_ADAPTER_CLOSED);
    looper_->flush();
    ASSERT_TRUE(asker_->closes->waitForSize(1));
    EXPECT_EQ(asker_->closes->entries(), (std::vector<std::string>{R"({"reason":"CLOSE_REASON_UNSPECIFIED"})"}));
    EXPECT_EQ(capture.count("event=ClosingInstance"), 1u);
    EXPECT_FALSE(instance_->getObjectInstance());
    // Closing keeps the stored row; destroying deletes it.
    const std::string row = "SELECT count(*) FROM CAP_POWER_CONTROLLER WHERE ContainerLabel='lamp-1';";
    EXPECT_EQ(captest::sqlite(tableFile(), row), "1\n");
    instance_->destroy();
    EXPECT_EQ(captest::sqlite(tableFile(), row), "0\n");
}

// Acknowledges on the instance's looper, inside the call, then runs what
// the test gave it there; never answers.
class AcknowledgingAdapter : public captest::IScriptedAction<std::string> {
public:
    explicit AcknowledgingAdapter(std::function<void()> afterAck) : mAfterAck(std::move(afterAck)) {}
    bool set(std::shared_ptr<CapActionContext> context, std::string /*value*/) override {
        context->ack(true, Capability::ACK_SRC_DEVICE);
        mAfterAck();
        return true;
    }
    bool setLevel(std::shared_ptr<CapActionContext> /*context*/, int /*level*/) override { return false; }
    void invalidateAction(std::shared_ptr<CapActionContext> /*context*/,
                          const Capability::InvalidateActionReason& /*reason*/) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext> /*context*/) override { return true; }
    void registerCapabilityCallback(std::weak_ptr<IStatefulCapabilityCallback<std::string>> /*callback*/) override {}

private:
    std::function<void()> mAfterAck;
};

TEST_F(CapabilityInstanceTest, AnAcknowledgementsLatencyIsRecordedThoughTheInstanceGoesBeforeItsRecordingsTurn) {
    // Posted by the adapter behind the acknowledgement, the drop of the
    // instance runs right after the acknowledgement is handled: before the
    // latency's recording, which that handling queued behind itself.
    Handler side(looper_, [](std::unique_ptr<Message> /*message*/) {});
    const auto adapter = std::make_shared<AcknowledgingAdapter>([&] { side.post([&] { instance_.reset(); }); });
    instance_ = std::make_shared<ScriptedInstance>(owner_, adapter, looper_, LABEL, ScriptedInstance::Options{});
    instance_->publish();
    looper_->flush();
    asker_ = std::make_unique<Requester>(askerLeaf_, instance_->getObjectInstance()->getAddress());
    asker_->send("TurnOn");
    ASSERT_TRUE(asker_->closes->waitForSize(1));  // the instance is going
    looper_->flush();                             // and gone
    EXPECT_FALSE(instance_);
    long long latency = -1;
    EXPECT_EQ(captest::metricCount("MetricLatencyAck_TurnOn", &latency), 1);
    EXPECT_GE(latency, 0);
}

TEST_F(CapabilityInstanceTest, EventsGoOutOnTheObjectAndASwappedObjectTakesTheOldOnesPlace) {
    make();
    const auto events = std::make_shared<captest::Events>();
    ASSERT_TRUE(asker_->proxy()->addEventListener("blink", events));
    auto payload = std::make_shared<bus::ObjectDictionary>();
    payload->getJSONValue().AddMember("times", 3, payload->getAllocator());
    instance_->emit("blink", payload, bus::Cause::NO_CAUSE);
    ASSERT_TRUE(events->waitForSize(1));
    EXPECT_EQ(events->entries()[0], R"(blink {"times":3} {})");

    // The object is replaced: the old one closes with the pending requests.
    adapter_->setDefault(acked(std::nullopt));
    const auto answers = asker_->send("TurnOn");
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    quiet();
    ASSERT_EQ(instance_->getPendingActions().size(), 1u);
    const auto replacement = owner_->createObjectInstance(instance_->getSchema().getSOS(), instance_->getProperties(),
                                                          *instance_->getState(), owner_->getTime(),
                                                          bus::Cause::NO_CAUSE, std::weak_ptr<bus::IRequestHandler>());
    instance_->swapObjectInstance(replacement);
    ASSERT_TRUE(asker_->closes->waitForSize(1));
    EXPECT_EQ(asker_->closes->entries()[0], R"({"reason":"CLOSE_REASON_UNSPECIFIED"})");
    EXPECT_EQ(instance_->getObjectInstance(), replacement);
    EXPECT_TRUE(instance_->getPendingActions().empty());
    // Its states go out on the new object.
    Requester onNew(askerLeaf_, replacement->getAddress());
    instance_->onStateChange("on");
    ASSERT_TRUE(onNew.updates->waitForSize(1));
    EXPECT_EQ(onNew.updates->entries()[0], stateText("on") + " " + ORLIN_CAUSE);

    // An instance that never published anything publishes nothing.
    const auto unpublished = std::make_shared<ScriptedInstance>(owner_, adapter_, looper_, "other", ScriptedInstance::Options{});
    unpublished->onStateChange("on");
    unpublished->emit("blink", payload, bus::Cause::NO_CAUSE);
    looper_->flush();
    EXPECT_FALSE(unpublished->getObjectInstance());
    EXPECT_EQ(unpublished->state()->getValue(), "on");  // kept; nothing went out
}

// Counts the state backups and reports a state change from inside one.
class CountingBackup : public CapBkupRestore {
public:
    CountingBackup() : CapBkupRestore(LABEL) {}
    bool backupState() override {
        ++states;
        if (instance != nullptr) {
            instance->onPostStateUpdate();
        }
        return true;
    }
    std::atomic<int> states{0};
    CapabilityInstance* instance = nullptr;
};

TEST_F(CapabilityInstanceTest, AStateChangeDuringABackupAsksForNoOtherAndNoBackupObjectIsOnlyWarnedAbout) {
    auto backup = std::make_unique<CountingBackup>();
    auto* counting = backup.get();
    ScriptedInstance::Options options;
    options.backup = std::move(backup);
    make(std::move(options));
    counting->instance = instance_.get();
    const int initial = counting->states.load();  // the start-up backup
    instance_->onStateChange("on");
    quiet();
    EXPECT_EQ(counting->states.load(), initial + 1);

    instance_.reset();
    asker_.reset();
    LogCapture capture;
    ScriptedInstance::Options bare;
    bare.withBackup = false;
    make(std::move(bare));
    instance_->onStateChange("on");
    quiet();
    EXPECT_EQ(capture.count("CapabilityInstance:event=NullBackupRestore"), 1u);
    EXPECT_EQ(capture.count("event=NullBackupRestoreObject,action=SkipBackup"), 2u);  // start-up and the change
    EXPECT_EQ(instance_->restore(), CapBkupRestore::kRestoredNothing);
}

TEST_F(CapabilityInstanceTest, PropertiesKeepTheNamespaceAndTypeListAndTakeTheInstanceName) {
    ScriptedInstance::Options options;
    JsonDocument given;
    given.Parse(R"({"namespace":"mine","extra":1})");
    options.properties = std::make_unique<JsonValue>();
    options.properties->Swap(given);
    make(std::move(options));
    const auto text = [&] { return JSONUtil::getStringForJSON(instance_->getProperties()); };
    EXPECT_EQ(text(), R"({"extra":1,"namespace":"Orlin.PowerController","isA":["Orlin.PowerController","SOURCE_INTERNAL"]})");
    LogCapture capture;
    auto replacement = std::make_unique<JsonValue>();
    JsonDocument parsed;
    parsed.Parse(R"({"metadata":{"instance":"1","type":"OrlinInterface"}})");
    replacement->Swap(parsed);
    instance_->setProperty(std::move(replacement));
    EXPECT_EQ(text(), R"({"metadata":{"instance":"1","type":"OrlinInterface"},"namespace":"Orlin.PowerController",)"
                      R"("isA":["Orlin.PowerController","SOURCE_INTERNAL"],"instance":"1"})");
    auto bare = std::make_unique<JsonValue>(rapidjson::kObjectType);
    instance_->setProperty(std::move(bare));
    EXPECT_TRUE(capture.contains("setProperty:event=parserError,reason=valueNotAnObject,action=invalid,key=metadata"));
    EXPECT_EQ(text(), R"({"namespace":"Orlin.PowerController","isA":["Orlin.PowerController","SOURCE_INTERNAL"]})");

    // New supported names or flags: stored sorted and backed up.
    const auto& common = instance_->commonProperties();
    EXPECT_FALSE(instance_->haveCapPropsChanged());
    instance_->updateCapabilityProperties(common, {"speed", "mode"}, true, false);
    EXPECT_TRUE(instance_->haveCapPropsChanged());
    EXPECT_EQ(common->getSupported(), (CommonCapabilityProperties::Names{"mode", "speed"}));
    EXPECT_EQ(captest::sqlite(tableFile(), "SELECT supported, proactivelyReported FROM CAP_POWER_CONTROLLER;"),
              "mode,speed|0\n");
    // The same names in another order and the same flags: nothing.
    capture.clear();
    instance_->updateCapabilityProperties(common, {"speed", "mode"}, true, false);
    EXPECT_FALSE(capture.contains("changed=true"));
}

TEST_F(CapabilityInstanceTest, AReportStateAnswerThatChangesTheStateIsCountedAsACacheInconsistency) {
    auto device = std::make_shared<PairableDevice>(LABEL);
    ScriptedInstance::Options options;
    options.device = device;
    make(std::move(options));
    ASSERT_TRUE(device->setCapabilities({instance_}));
    const std::string base = "MetricStateCacheInconsistentOnReportState_PowerControllerCapability";
    // A command that changes the state counts nothing.
    adapter_->setDefault(Reaction<std::string>::succeeds("on"));
    ASSERT_TRUE(asker_->send("TurnOn")->waitForSize(1));
    quiet();
    EXPECT_EQ(captest::metricCount(base), 0);
    // A state query whose answer differs from the cache counts three times.
    LogCapture capture;
    adapter_->setDefault(Reaction<std::string>::succeeds("off"));
    ASSERT_TRUE(asker_->send("ReportState")->waitForSize(1));
    quiet();
    EXPECT_EQ(captest::metricCount(base), 1);
    EXPECT_EQ(captest::metricSource(base), "PROT_MOCK");
    EXPECT_EQ(captest::metricCount(base + "_Manufacturer_NoManufacturer"), 1);
    EXPECT_EQ(captest::metricCount(base + "_Model_NoModel_Manufacturer_NoManufacturer"), 1);
    EXPECT_TRUE(capture.contains("error=BasicCapabilityPropertyNotFound"));  // no basic capability
    // An answer equal to the cache counts nothing.
    ASSERT_TRUE(asker_->send("ReportState")->waitForSize(1));
    quiet();
    EXPECT_EQ(captest::metricCount(base), 1);
}

// Threads that report until told to stop, stopped and joined however the
// test leaves: a failed assertion is reported as a failure, not an abort.
class Reporters {
public:
    ~Reporters() { stop(); }
    template <typename Body>
    void start(Body body) {
        mThreads.emplace_back([this, body] { body(mStop); });
    }
    void stop() {
        mStop = true;
        for (auto& thread : mThreads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

private:
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

TEST_F(CapabilityInstanceTest, AdaptersReportFromManyThreadsWhileRequestsComeAndGo) {
    make();
    adapter_->setDefault(Reaction<std::string>::succeeds("on"));
    std::vector<std::shared_ptr<Answers>> kept;
    // As adapters hold it: weakly, locked for each report.
    const std::weak_ptr<IStatefulCapabilityCallback<std::string>> weak = adapter_->callback();
    ASSERT_FALSE(weak.expired());
    constexpr int kAfterTheEnd = 20;  // reports once the instance has gone
    Reporters reporters;  // after what they use: stopped before it goes
    for (int t = 0; t < 4; ++t) {
        reporters.start([this, &weak, t](const std::atomic<bool>& stop) {
            int afterwards = kAfterTheEnd;
            for (int i = 0; !stop.load() || afterwards-- > 0; ++i) {
                if (const auto callback = weak.lock()) {
                    callback->onStateChange((i / 10 + t) % 2 == 0 ? "on" : "off");
                }
                const auto contexts = adapter_->contexts();
                if (!contexts.empty()) {
                    contexts[static_cast<size_t>(i) % contexts.size()]->ack(true, Capability::ACK_SRC_LOCAL);
                }
                // Paced by the instance, not by the wall clock: the next
                // report waits until the looper has handled what is queued,
                // so the reports come beside the requests however slow the
                // machine is, never piling up in front of them.
                looper_->flush();
            }
        });
    }
    for (int i = 0; i < 40; ++i) {
        if (i % 2 == 0) {
            kept.push_back(asker_->send(i % 4 == 0 ? "TurnOn" : "TurnOff"));
        } else {
            asker_->send("TurnOn");  // its handler goes before the answer comes
        }
        if (i == 20) {
            asker_->proxy()->removeUpdateListener(asker_->updates);
            asker_->updates.reset();  // a listener gone mid-flight
        }
    }
    for (const auto& answers : kept) {
        ASSERT_TRUE(port::testing::eventually([&] { return answers->size() >= 1; }, 20000ms));
    }
    // The instance goes while the reporters still report and acknowledge.
    instance_.reset();
    ASSERT_TRUE(port::testing::eventually([&] { return weak.expired(); }));
    reporters.stop();
    for (const auto& answers : kept) {
        EXPECT_EQ(answers->size(), 1u);
        EXPECT_EQ(answers->entries()[0].rfind("resolve ", 0), 0u) << answers->entries()[0];
    }
}

}  // namespace
}  // namespace smarthome
