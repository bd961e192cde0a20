// The single-value capability template on a real bus: requests parsed and
// refused on the bus thread or carried to the adapter, the state published
// and stored (text and bool values), reports, close and the restart that
// restores state and properties from the database file.
#include <gtest/gtest.h>

#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/CapabilitySchemas.h"
#include "traitkit/PalloxActionContext.h"
#include "traitkit/StatefulCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Reaction;
using captest::Requester;
using captest::ScriptedAdapter;
using port::testing::LogCapture;
using namespace std::chrono_literals;
namespace bus = pallox::outreach;

using TextAction = captest::IScriptedAction<std::string>;
using BoolAction = captest::IScriptedAction<bool>;

constexpr char LABEL[] = "fan-7";
// Microseconds since the epoch: 1700000000 s is 22:13:20 and the rest is .123456 s. SAMPLE_TEXT
// shows the same moment cut to milliseconds, .123.
constexpr int64_t SAMPLE_MICROS = 1700000000123456;
constexpr char SAMPLE_TEXT[] = "2023-11-14T22:13:20.123Z";
constexpr char ORLIN_CAUSE[] = R"({"type":"ORLIN_INTERACTION"})";

// Builds a new object on each call, so a restarted instance starts from fresh properties and not
// from ones an earlier instance has changed. The two flags are proactivelyReported and
// retrievable, in that order.
std::shared_ptr<CommonCapabilityProperties> modeProperties() {
    return std::make_shared<OrlinCapabilityCommonProperties>(
        OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE, OrlinCapabilityCommonProperties::ORLIN_MODE_CONTROLLER,
        OrlinCapabilityCommonProperties::ORLIN_VERSION_3, CommonCapabilityProperties::Names{"mode"}, true, true);
}

// A mode controller of the tests: "SetMode" (one of three modes), "SetLevel"
// (an integer) and "ReportState".
class ModeInstance : public StatefulCapabilityInstance<TextAction, std::string> {
public:
    // The state's name "mode" is also its column in the database, and "Off" is the value that a
    // close or an empty report falls back to.
    ModeInstance(std::shared_ptr<bus::api::ILeaf> leaf, std::shared_ptr<TextAction> action,
                 std::shared_ptr<Looper> looper, RestoreState restore,
                 std::shared_ptr<CommonCapabilityProperties> properties)
            : StatefulCapabilityInstance(std::move(leaf), std::move(action),
                                         CapabilitySchemas::capInfo(CapabilitySchemas::Instance::ModeController),
                                         LABEL, Capability::PROT_MOCK, std::move(looper), std::move(properties),
                                         std::make_shared<TemplateState<std::string>>("mode", "Off"), restore, "") {
        auto* mode = addTemplateAction<std::string>("SetMode", &TextAction::set);
        mode->setParamName("mode");
        // Runs on a value that has already been parsed as a string. A refusal here is answered
        // with VALUE_OUT_OF_RANGE, while a value of the wrong type gets INVALID_VALUE.
        mode->setCheckFunction([](std::string value) { return value == "Off" || value == "Low" || value == "High"; });
        // No check function is set, so the type is the one limit: what fits an int goes through to
        // the adapter.
        auto* level = addTemplateAction<int>("SetLevel", &TextAction::setLevel);
        level->setParamName("level");
        // Registered without a parameter type, as the request carries no argument to parse.
        addTemplateAction("ReportState", &ICapabilityAction::reportState);
        // A second handler under a name already taken is ignored.
        addTemplateAction<std::string>("SetMode", &TextAction::set)->setParamName("other");
    }
};

// An identify capability of the tests: a bool state, no requests.
class IdentifyInstance : public StatefulCapabilityInstance<BoolAction, bool> {
public:
    // Registers no handlers, so its state changes through the adapter's reports alone. The flags
    // are the reverse of a plain true, true: not proactively reported, but retrievable.
    IdentifyInstance(std::shared_ptr<bus::api::ILeaf> leaf, std::shared_ptr<BoolAction> action,
                     std::shared_ptr<Looper> looper, RestoreState restore)
            : StatefulCapabilityInstance(
                  std::move(leaf), std::move(action), CapabilitySchemas::capInfo(CapabilitySchemas::Instance::Identify),
                  LABEL, Capability::PROT_MOCK, std::move(looper),
                  std::make_shared<SmartCloudCapCommonProperties>(
                      SmartCloudCapCommonProperties::TYPE_SMARTCLOUD_INTERFACE,
                      SmartCloudCapCommonProperties::SMARTCLOUD_DEVICE_IDENTIFY,
                      SmartCloudCapCommonProperties::SMARTCLOUD_VERSION_1, CommonCapabilityProperties::Names{"identifying"},
                      false, true),
                  std::make_shared<TemplateState<bool>>("identifying", false), restore, "") {}
};

// The expected state as exact text, so key order and spacing count. The value is pasted in
// unescaped and must need no JSON escaping.
std::string modeState(const std::string& value, const std::string& time = SAMPLE_TEXT) {
    return R"({"properties":[{"namespace":"Orlin.ModeController","name":"mode","value":")" + value +
           R"(","timeOfSample":")" + time + R"(","uncertaintyInMilliseconds":0}]})";
}

// Keeps the bus, the adapter and the clocks for a whole test, while instance, looper and requester
// can be replaced by restart. SetUp creates no instance, since the tests differ in what they
// restore and in the properties they pass.
class StatefulInstanceTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Owner");
        askerLeaf_ = bus_.join("Asker");
    }
    void TearDown() override {
        // Idle first: an instance released while its looper handles one of
        // its messages is destroyed on the looper afterwards, which the
        // end of the test would not wait for.
        looper_->flush();
        // The requester goes before the instance whose address it uses.
        asker_.reset();
        mode_.reset();
        identify_.reset();
        CapDatabaseTest::TearDown();
    }

    // Creates the instance and a requester for it. The requester is bound to the address of this
    // one instance, so it has to be made anew with it. adapter_ is shared by all instances of a
    // test, so its journals keep growing over a restart.
    void makeMode(RestoreState restore = RestoreState::DO_NOT_RESTORE,
                  std::shared_ptr<CommonCapabilityProperties> properties = modeProperties()) {
        mode_ = std::make_shared<ModeInstance>(owner_, adapter_, looper_, restore, std::move(properties));
        // The object instance is dereferenced on the next line, so the start-up work has to be
        // through.
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, mode_->getObjectInstance()->getAddress());
    }

    // The process ends and starts again: instance, looper and database
    // object go; a new instance restores from the same file.
    void restart(RestoreState restore = RestoreState::RESTORE,
                 std::shared_ptr<CommonCapabilityProperties> properties = modeProperties()) {
        // Both holders are released before the looper and the database object they work with are
        // replaced.
        asker_.reset();
        mode_.reset();
        // The new looper runs on the old clock_, so manual time goes on from where it was.
        looper_ = std::make_shared<Looper>(clock_);
        // Drops the database object but leaves the file, so what the next instance restores has to
        // come from disk.
        CapabilityInstanceDbHelper::resetForTesting();
        makeMode(restore, std::move(properties));
    }

    // Waits until a report or request has gone all the way through. The adapter must be idle
    // first, since its answers put new messages on the looper. A failed assertion in here leaves
    // this helper but not the calling test.
    void quiet() {
        ASSERT_TRUE(adapter_->idle());
        looper_->flush();
        // The second flush covers messages that were posted while the first one was draining.
        looper_->flush();
    }

    // Runs the SQL against the database file itself, past the instance's own objects. Tests also
    // use it to change or delete rows. Columns come back separated by "|" and each row ends in a
    // newline.
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    // Two clocks are at work: time_ gives the time of sample and clock_ drives the looper's
    // time-outs. Moving one leaves the other where it is.
    captest::PinnedCapClock time_{SAMPLE_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<ManualLooperClock> clock_ = std::make_shared<ManualLooperClock>();
    // Members are initialised in the order of declaration, so clock_ has to stand before looper_.
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(clock_);
    std::shared_ptr<ScriptedAdapter<std::string>> adapter_ = std::make_shared<ScriptedAdapter<std::string>>();
    std::shared_ptr<ModeInstance> mode_;
    std::shared_ptr<IdentifyInstance> identify_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(StatefulInstanceTest, BadRequestsAreRefusedOnTheBusThreadAndGoodOnesReachTheAdapter) {
    makeMode();
    // The adapter answers "High" whatever it is asked, so SetLevel also succeeds with a mode as
    // its result.
    adapter_->setDefault(Reaction<std::string>::succeeds("High"));
    struct Case {
        const char* name;
        const char* arguments;
        const char* answer;
        const char* logged;
    };
    // A missing parameter and a null one count as absent, while a value of the wrong type counts
    // as unparsable. 4294967296 is 2 to the power of 32: cut to 32 bits it would become 0 and pass
    // as a valid level, so it must be refused. The reason text is the same for all parameter
    // errors; the error name and the logged line tell them apart.
    const std::vector<Case> cases = {
        {"SetMode", "{}", "reject INVALID_VALUE|reason=ParameterMissing,request=SetMode",
         "parseAllParams:ACTION=SetMode,event=No mode"},
        {"SetMode", R"({"mode":null})", "reject INVALID_VALUE|reason=ParameterMissing,request=SetMode",
         "parseAllParams:ACTION=SetMode,event=No mode"},
        {"SetMode", R"({"mode":3})", "reject INVALID_VALUE|reason=ParameterMissing,request=SetMode",
         "parseAllParams:ACTION=SetMode,event=Could not parse mode"},
        {"SetMode", R"({"mode":"Turbo"})", "reject VALUE_OUT_OF_RANGE|reason=ParameterMissing,request=SetMode",
         "parseAllParams:ACTION=SetMode,event=Invalid value mode"},
        {"SetLevel", R"({"level":3.5})", "reject INVALID_VALUE|reason=ParameterMissing,request=SetLevel",
         "parseAllParams:ACTION=SetLevel,event=Could not parse level"},
        {"SetLevel", R"({"level":4294967296})", "reject INVALID_VALUE|reason=ParameterMissing,request=SetLevel",
         "parseAllParams:ACTION=SetLevel,event=Could not parse level"},
        {"Dance", "{}", "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=Dance", "onRequest:requestName=Dance"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.name) + " " + test.arguments);
        // A new capture for each case, started before the request, so a line logged by an earlier
        // case cannot satisfy this one.
        LogCapture capture;
        const auto answers = asker_->send(test.name, test.arguments);
        ASSERT_TRUE(answers->waitForSize(1));
        // Comparing the whole list also shows that the request had a single answer at this point.
        EXPECT_EQ(answers->entries(), (std::vector<std::string>{test.answer}));
        EXPECT_TRUE(capture.contains(test.logged)) << capture.dump();
    }
    // Only the unknown name is counted.
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_Dance"), 1);
    EXPECT_EQ(captest::metricSource("MetricInvalidAction_Dance"), "ModeControllerCapability");
    // Four SetMode requests were refused above, but for their arguments and not for their name.
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_SetMode"), 0);
    // Without this wait a call still on its way to the adapter would go unnoticed by the next
    // check.
    quiet();
    EXPECT_EQ(adapter_->calls.size(), 0u);

    // Good ones: the first registration of a name is the one that serves it.
    const auto level = asker_->send("SetLevel", R"({"level":3})");
    // Had the second registration of SetMode won, it would have read "other" and, having no check
    // function, passed "Turbo" on to the adapter.
    const auto mode = asker_->send("SetMode", R"({"mode":"High","other":"Turbo"})");
    ASSERT_TRUE(level->waitForSize(1));
    ASSERT_TRUE(mode->waitForSize(1));
    // Entries read request name, adapter method, argument. They stand in the order sent.
    EXPECT_EQ(adapter_->calls.entries(), (std::vector<std::string>{"SetLevel:setLevel:3", "SetMode:set:High"}));
    EXPECT_EQ(mode->entries(), (std::vector<std::string>{"resolve " + modeState("High")}));
    ASSERT_TRUE(asker_->updates->waitForSize(1));
    // The cached mode was "Off", so the first "High" is a change and is published with its cause.
    EXPECT_EQ(asker_->updates->entries()[0], modeState("High") + " " + ORLIN_CAUSE);
    // Position 8 skips "resolve " and leaves the bare JSON for the schema check.
    EXPECT_TRUE(captest::matchesSchema(mode->entries()[0].substr(8), R"({"type":"object","required":["properties"],
        "properties":{"properties":{"type":"array","items":{"type":"object",
        "required":["namespace","name","value","timeOfSample"],"properties":{"value":{"type":"string"}}}}}})"));
}

TEST_F(StatefulInstanceTest, AnAdapterThatRefusesTheActionGetsTheRequestRejectedAtOnce) {
    makeMode();
    auto refused = Reaction<std::string>::silent();
    // The adapter turns the action down when called and, being silent, sends no answer later. The
    // rejection can therefore come from the instance alone, and it does so without the clock being
    // moved.
    refused.accept = false;
    adapter_->setDefault(refused);
    LogCapture capture;
    const auto answers = asker_->send("SetMode", R"({"mode":"Low"})");
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(answers->entries(), (std::vector<std::string>{"reject INTERNAL_ERROR|UnableToServiceRequest,action=SetMode"}));
    EXPECT_TRUE(capture.contains("handleMessage:UnableToServiceRequest,action=SetMode"));
    quiet();
    // A refused action must not stay pending, or its time-out could answer the request a second
    // time.
    EXPECT_TRUE(mode_->getPendingActions().empty());
}

// A handler of the tests: records what it is asked.
class RecordingHandler : public IActionHandler {
public:
    std::shared_ptr<void> parse(const bus::ObjectDictionary& arguments, Capability::ErrorResponse::Value&) override {
        parsed.add(arguments.toString());
        // The parsed arguments travel as an untyped pointer. A non-null dummy is enough here,
        // since execute ignores it.
        return std::make_shared<int>(1);
    }
    bool execute(const std::shared_ptr<CapActionContext>& context, const std::shared_ptr<void>&) override {
        executed.add(context->getAction());
        // Reports the action as accepted but sends no answer, so the action stays pending in the
        // instance.
        return true;
    }
    captest::Journal parsed;
    captest::Journal executed;
};

// A router of the tests: records its calls.
class RecordingRouter : public bus::IResponseRouter, public captest::Journal {
public:
    void resolve() override { add("resolve"); }
    void resolve(const bus::ObjectDictionary& result) override { add("resolve " + result.toString()); }
    // Keeps the error's name and drops its message, unlike the "reject" entries of a Requester.
    void reject(const bus::OutreachError& error) override { add("reject " + error.getName()); }
    void defer() override { add("defer"); }
    // Recorded like the form without a time, so a check on "defer" holds whichever of the two is
    // called.
    void defer(std::chrono::milliseconds) override { add("defer"); }
};

TEST_F(StatefulInstanceTest, TheDefaultHandlerTakesEveryNameWithoutOneAndNoRouterIsOnlyWarnedAbout) {
    makeMode();
    const auto& handler = mode_->getRequestHandler();
    LogCapture capture;
    bus::ObjectDictionary none;
    // The handler is called directly and without a router. Dance fails for its name and SetMode
    // for its missing parameter; with nobody to answer, both end in a warning, hence the count of
    // 2 below.
    handler->onRequest("Dance", none, bus::TimePoint(), bus::Cause::NO_CAUSE, nullptr);
    handler->onRequest("SetMode", none, bus::TimePoint(), bus::Cause::NO_CAUSE, nullptr);
    EXPECT_EQ(capture.count("onRequest:event=NullResponse"), 2u);
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_Dance"), 1);
    const auto context = std::make_shared<CapActionContext>(1, "test", "Dance", *mode_);
    // Goes straight to execution, past the lookup in onRequest. A name without a handler is then
    // an inconsistent state: it is logged and false is returned.
    EXPECT_FALSE(handler->executeAction(context, nullptr));
    EXPECT_TRUE(capture.contains("executeAction:event=InconsistentState,type=kMsgAction,action=Dance"));

    const auto fallback = std::make_shared<RecordingHandler>();
    // From here on a name without a handler of its own is no longer refused but goes to fallback.
    handler->setDefaultActionHandler(fallback);
    const auto router = std::make_shared<RecordingRouter>();
    handler->onRequest("Dance", none, bus::TimePoint(), bus::Cause::NO_CAUSE, router);
    ASSERT_TRUE(fallback->executed.waitForSize(1));
    EXPECT_EQ(fallback->executed.entries(), (std::vector<std::string>{"Dance"}));
    EXPECT_EQ(router->entries(), (std::vector<std::string>{"defer"}));  // answered later, by the instance
    quiet();
    // fallback accepted the action without answering, and clock_ stands still, so no time-out
    // removes it.
    EXPECT_EQ(mode_->getPendingActions().size(), 1u);
}

TEST_F(StatefulInstanceTest, AReportEqualToTheCachePublishesNothingButMovesTheTime) {
    makeMode();
    const auto callback = adapter_->callback();
    ASSERT_TRUE(callback);
    LogCapture capture;
    // Five seconds in microseconds, which moves the sample time from 22:13:20.123 to 22:13:25.123.
    time_.advance(5000000);
    callback->onStateChange("Off");  // the default, already cached
    quiet();
    EXPECT_TRUE(capture.contains("updateState:reason=NoStateUpdated,action=UpdateTimeOfSampleAndReturnNoStateUpdated"));
    EXPECT_TRUE(capture.contains("handleStateChangeDefault:reason=NoStateUpdated,action=DropUpdateEvent"));
    // The value did not change, yet the cached time did: the cache records when the value was last
    // confirmed, even if nobody is told.
    EXPECT_EQ(std::static_pointer_cast<TemplateState<std::string>>(mode_->getCachedState())->getTimeOfSample(),
              CapTimePoint(std::chrono::microseconds(SAMPLE_MICROS + 5000000)));
    callback->onStateChange("Low");
    quiet();
    EXPECT_TRUE(capture.contains("updateState:UpdatedState=mode=Low"));
    // An empty report is one of the default value.
    mode_->sendMessage(mode_->getHandler().obtainMessage(CapabilityInstance::kMsgStateUpdate));
    quiet();
    asker_->settle();
    // Two updates for three reports: the first "Off" is missing. Both carry the same time because
    // time_ was not moved between them.
    EXPECT_EQ(asker_->updates->entries(),
              (std::vector<std::string>{modeState("Low", "2023-11-14T22:13:25.123Z") + " " + ORLIN_CAUSE,
                                        modeState("Off", "2023-11-14T22:13:25.123Z") + " " + ORLIN_CAUSE}));
    // The database holds milliseconds: 1700000005123456 microseconds become 1700000005123.
    EXPECT_EQ(table("SELECT mode, timeOfSample FROM CAP_MODE_CONTROLLER;"), "Off|1700000005123\n");
}

TEST_F(StatefulInstanceTest, ClosingResetsTheStateToTheDefaultAtTheEpoch) {
    makeMode();
    // Moves the state off its default first, otherwise the reset to "Off" could not be seen.
    adapter_->callback()->onStateChange("High");
    quiet();
    LogCapture capture;
    // A close message without a reason is logged and otherwise ignored, so the proper close below
    // still finds an open instance.
    mode_->sendMessage(mode_->getHandler().obtainMessage(CapabilityInstance::kMsgClose));
    looper_->flush();
    EXPECT_TRUE(capture.contains("handleMessage:error=NoCloseReasonSpecified"));
    EXPECT_TRUE(mode_->getObjectInstance());  // still open
    mode_->close(Capability::CLOSE_REASON_ADAPTER_CLOSED);
    looper_->flush();
    const auto state = std::static_pointer_cast<TemplateState<std::string>>(mode_->getCachedState());
    EXPECT_EQ(state->getValue(), "Off");
    // A default-constructed time point is the epoch, so the reset value does not pass for a recent
    // sample.
    EXPECT_EQ(state->getTimeOfSample(), CapTimePoint());
    ASSERT_TRUE(asker_->closes->waitForSize(1));
    EXPECT_EQ(asker_->closes->entries()[0], R"({"reason":"CLOSE_REASON_ADAPTER_CLOSED"})");
    EXPECT_FALSE(mode_->getObjectInstance());
}

TEST_F(StatefulInstanceTest, OnlyAnActionOfTheCapabilitysOwnTypeGetsTheCallback) {
    makeMode();
    EXPECT_EQ(adapter_->registrations.size(), 1u);
    // An adapter for bool values: a valid ICapabilityAction, but not the TextAction that this
    // instance works with.
    const auto stranger = std::make_shared<ScriptedAdapter<bool>>();
    // The inner conversion matters: a void pointer has to be cast back to the type it was made
    // from, and the address of the ICapabilityAction base may differ from that of the whole
    // adapter.
    mode_->sendMessage(mode_->getHandler().obtainMessage(CapabilityInstance::kMsgInitialize,
                                                         std::shared_ptr<void>(std::shared_ptr<ICapabilityAction>(stranger))));
    // The same message without an action must be harmless too.
    mode_->sendMessage(mode_->getHandler().obtainMessage(CapabilityInstance::kMsgInitialize));
    looper_->flush();
    EXPECT_EQ(stranger->registrations.size(), 0u);
    // Still the one registration from the start: neither message made the instance register again
    // with its own adapter.
    EXPECT_EQ(adapter_->registrations.size(), 1u);
}

TEST_F(StatefulInstanceTest, ASuccessWithoutAContextIsDroppedAndTheRequestEndsByItsTimeOut) {
    makeMode();
    // The adapter accepts the action and does not answer by itself, which leaves the answering to
    // the two calls below.
    adapter_->setDefault(Reaction<std::string>::silent());
    const auto answers = asker_->send("SetMode", R"({"mode":"Low"})");
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    LogCapture capture;
    // Without a context there is no telling which request is meant, so success and failure are
    // both dropped and the request stays open.
    adapter_->callback()->onActionSuccess(nullptr, "Low");
    adapter_->callback()->onActionFailure(nullptr, Capability::ErrorResponse::INTERNAL_ERROR);
    EXPECT_EQ(capture.count("event=NullCapActionContext,action=DropResponse"), 2u);
    quiet();
    // Moves the looper's manual clock past the request's time-out, so the test does not have to
    // wait in real time.
    clock_->advance(6000ms);
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(answers->entries(), (std::vector<std::string>{"reject ENDPOINT_UNREACHABLE|TimedOutOnRequest,action=SetMode"}));
}

TEST_F(StatefulInstanceTest, TheStateAndThePropertiesComeBackAfterARestart) {
    makeMode();
    // At .123856 s rounding would give 124 ms and truncation 123, so the stored value shows which
    // of the two is done.
    time_.set(SAMPLE_MICROS + 400);  // .123856 s: microseconds the database does not keep
    adapter_->callback()->onStateChange("High");
    quiet();
    // The flags come in the opposite order to the constructor's: retrievable true, then
    // proactivelyReported false, as the 0 and 1 of the row below show. The names are given as
    // speed, mode and stored sorted.
    mode_->updateCapabilityProperties(mode_->getCapProperties(), {"speed", "mode"}, true, false);
    EXPECT_EQ(table("SELECT ContainerLabel, mode, timeOfSample, supported, proactivelyReported, retrievable FROM "
                    "CAP_MODE_CONTROLLER;"),
              "fan-7|High|1700000000123|mode,speed|0|1\n");

    // The new instance is given fresh properties with the one name "mode" and both flags true. The
    // second name and the false flag checked below can therefore come from nowhere but the file.
    restart();
    EXPECT_EQ(mode_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    const auto state = std::static_pointer_cast<TemplateState<std::string>>(mode_->getCachedState());
    EXPECT_EQ(state->getValue(), "High");
    EXPECT_EQ(state->getTimeOfSample(), CapTimePoint(std::chrono::milliseconds(1700000000123)));  // truncated
    EXPECT_EQ(mode_->getCapProperties()->getSupported(), (CommonCapabilityProperties::Names{"mode", "speed"}));
    EXPECT_FALSE(mode_->getCapProperties()->getProactivelyReported());
    EXPECT_EQ(mode_->getCapProperties()->getInterface(), "Orlin.ModeController");  // the live one
    // What the bus shows after the restart.
    EXPECT_EQ(asker_->proxy()->getState().toString(), modeState("High"));
    EXPECT_EQ(captest::jq(".metadata.properties.supported", JSONUtil::getStringForJSON(asker_->proxy()->getProperties())),
              R"([{"name":"mode"},{"name":"speed"}])" "\n");

    // A stored empty text keeps the value but gives its time.
    table("UPDATE CAP_MODE_CONTROLLER SET mode='', timeOfSample=1600000000000;");
    restart();
    const auto kept = std::static_pointer_cast<TemplateState<std::string>>(mode_->getCachedState());
    EXPECT_EQ(kept->getValue(), "Off");
    EXPECT_EQ(kept->getTimeOfSample(), CapTimePoint(std::chrono::milliseconds(1600000000000)));
    // Without asking for it nothing is restored.
    restart(RestoreState::DO_NOT_RESTORE);
    // This status differs from kRestoredNothing, which stands for a restore that ran and found
    // nothing to use.
    EXPECT_EQ(mode_->getRestoreStatus(), CapabilityInstance::kRestoreNotRun);
}

TEST_F(StatefulInstanceTest, RestoreResultsTellWhatWasRestored) {
    // Properties of the base class with a type that has no backup of its own. The name and the
    // interface match modeProperties(), so the type is what makes the difference.
    const auto mystery = [] {
        return std::make_shared<CommonCapabilityProperties>("Mystery", "Orlin.ModeController", "3",
                                                            CommonCapabilityProperties::Names{"mode"}, true, true);
    };
    struct Case {
        const char* what;
        bool rowStored;
        bool knownType;
        int result;
    };
    // All four combinations of a stored row and a known type. Without a row the live properties
    // still count as restored, so kRestoredNothing needs both to be missing.
    const std::vector<Case> cases = {
        {"state and properties", true, true, CapBkupRestore::kRestoredAll},
        {"no row: the live properties stay", false, true, CapBkupRestore::kRestoredPropertyOnly},
        {"properties of an unknown kind", true, false, CapBkupRestore::kRestoredStateOnly},
        {"neither", false, false, CapBkupRestore::kRestoredNothing},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // Starts with known properties in each case and so writes a complete row at start-up; the
        // unknown type comes in with the restart.
        makeMode();
        if (!test.rowStored) {
            table("DELETE FROM CAP_MODE_CONTROLLER;");
        }
        // Started after the first instance is up, so the line looked for comes from the restart.
        LogCapture capture;
        restart(RestoreState::RESTORE, test.knownType ? modeProperties() : mystery());
        EXPECT_EQ(mode_->getRestoreStatus(), test.result);
        // Compares two bools: the line must be there for the unknown type and must be absent for
        // the known one.
        EXPECT_EQ(capture.contains("TemplateBackupRestore:event=CannotSetProperties,reason=InvalidType,type=Mystery"),
                  !test.knownType);
        EXPECT_EQ(mode_->getCapProperties()->getSupported(), (CommonCapabilityProperties::Names{"mode"}));
        EXPECT_EQ(mode_->getCapProperties()->getType(), test.knownType ? "OrlinInterface" : "Mystery");
        // The instance is released before its row is deleted, so the next case begins without an
        // instance and without a row.
        asker_.reset();
        mode_.reset();
        table("DELETE FROM CAP_MODE_CONTROLLER;");
    }
}

// What a backup object reads as the stored common properties: the row's, or
// without a row a default of the Orlin kind for the two interfaces that have
// one, nothing for the others and for a kind without a common-properties
// backup.
TEST_F(StatefulInstanceTest, TheBackedUpPropertiesAreTheStoredOnesOrADefaultOfTheirKind) {
    using Names = CommonCapabilityProperties::Names;
    const auto smartHome = std::make_shared<SmartHomeCapCommonProperties>(
        SmartHomeCapCommonProperties::TYPE_SMARTHOME_INTERFACE, SmartHomeCapCommonProperties::SMARTHOME_CONN,
        SmartHomeCapCommonProperties::SMARTHOME_VERSION_1, Names{"connectivity"}, true, false);
    const auto smartCloud = std::make_shared<SmartCloudCapCommonProperties>(
        SmartCloudCapCommonProperties::TYPE_SMARTCLOUD_INTERFACE,
        SmartCloudCapCommonProperties::SMARTCLOUD_DEVICE_IDENTIFY, SmartCloudCapCommonProperties::SMARTCLOUD_VERSION_1,
        Names{"identifying"}, false, true);
    const auto mystery = std::make_shared<CommonCapabilityProperties>("Mystery", "Orlin.ModeController", "3",
                                                                      Names{"mode"}, true, true);
    // stored says whether a backup is attempted before reading; it does not promise that one
    // exists, as the "Mystery" case shows.
    struct Case {
        const char* what;
        std::shared_ptr<CommonCapabilityProperties> properties;
        bool stored;
        const char* type;      // of what is read ("" for a default); nullptr: nothing is
        Names supported;
        const char* line;      // logged while reading
    };
    const std::vector<Case> cases = {
        {"stored", modeProperties(), true, "OrlinInterface", {"mode"}, nullptr},
        {"nothing stored, Orlin", modeProperties(), false, "", {},
         "getBackedUpProperty:event=noPropertyInformationFound,action=useDefaultProperty"},
        {"nothing stored, smart home", smartHome, false, "", {},
         "getBackedUpProperty:event=noPropertyInformationFound,action=useDefaultProperty"},
        {"nothing stored, smart cloud", smartCloud, false, nullptr, {},
         "getBackedUpProperty:event=CannotCreateDefaultProperty,reason=InvalidType,type=SmartCloudInterface"},
        {"a kind without a backup", mystery, true, nullptr, {}, nullptr},
    };
    // Raised before use, so the labels run from lamp-1 to lamp-5 and no case finds the row of
    // another.
    int device = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // A row of its own for each case.
        TemplateBackupRestore<std::string> backup(Capability::PROT_MOCK, "lamp-" + std::to_string(++device),
                                                  Capability::Name::ModeControllerCapability,
                                                  test.properties,
                                                  std::make_shared<TemplateState<std::string>>("mode", "Off"));
        if (test.stored) {
            backup.backupProperty();
        }
        // Started after the backup, so what it holds was logged by the read alone.
        LogCapture capture;
        const auto read = backup.getBackedUpProperty();
        // Either both are null or neither is. Stopping here keeps a wrong null from being passed
        // over by the if below.
        ASSERT_EQ(read != nullptr, test.type != nullptr);
        if (read) {
            // This holds for the smart home case as well: its default is of the Orlin class
            // although smart home properties were passed in.
            EXPECT_NE(dynamic_cast<OrlinCapabilityCommonProperties*>(read.get()), nullptr);
            EXPECT_EQ(read->getType(), test.type);
            EXPECT_EQ(read->getSupported(), test.supported);
        }
        if (test.line != nullptr) {
            EXPECT_TRUE(capture.contains(test.line));
        }
    }
}

TEST_F(StatefulInstanceTest, PropertiesThatCannotBeWrittenKeepTheStartUpBackupFromWritingTheState) {
    makeMode(RestoreState::DO_NOT_RESTORE, std::make_shared<CommonCapabilityProperties>(
                                               "Mystery", "Orlin.ModeController", "3",
                                               CommonCapabilityProperties::Names{"mode"}, true, true));
    // Not even the table exists: the start-up backup ends at the properties and writes no state
    // either.
    EXPECT_EQ(table("SELECT count(*) FROM sqlite_master WHERE name='CAP_MODE_CONTROLLER';"), "0\n");
    LogCapture capture;
    adapter_->callback()->onStateChange("Low");  // the state backup alone still writes
    quiet();
    // quote() turns a missing value into the visible word NULL; printed plainly it would look like
    // an empty text. The row now has a state but no properties.
    EXPECT_EQ(table("SELECT mode, quote(supported) FROM CAP_MODE_CONTROLLER;"), "Low|NULL\n");
}

TEST_F(StatefulInstanceTest, ABoolStateIsPublishedAsABoolAndStoredAsOneOrZero) {
    const auto adapter = std::make_shared<ScriptedAdapter<bool>>();
    identify_ = std::make_shared<IdentifyInstance>(owner_, adapter, looper_, RestoreState::DO_NOT_RESTORE);
    looper_->flush();
    // A requester of its own, since asker_ is made by makeMode for a mode instance.
    Requester asker(askerLeaf_, identify_->getObjectInstance()->getAddress());
    LogCapture capture;
    adapter->callback()->onStateChange(true);
    // quiet() would wait for adapter_, the text adapter, so its steps are repeated here for the
    // bool one.
    ASSERT_TRUE(adapter->idle());
    looper_->flush();
    looper_->flush();
    EXPECT_TRUE(capture.contains("updateState:UpdatedState=identifying=1"));
    ASSERT_TRUE(asker.updates->waitForSize(1));
    const std::string published = asker.updates->entries()[0];
    // An entry is the state, a space and the cause. Cutting at the first space works because this
    // state's text contains none. jq then shows a real true, not "1" or a string.
    EXPECT_EQ(captest::jq(".properties[0] | [.namespace, .name, .value]", published.substr(0, published.find(' '))),
              R"(["SmartCloud.DeviceIdentify","identifying",true])" "\n");
    // typeof shows that the column holds the text 1 and not an integer, so the restore below has
    // to turn text back into a bool.
    EXPECT_EQ(table("SELECT identifying, typeof(identifying), timeOfSample, supported, retrievable FROM "
                    "CAP_DEVICE_IDENTIFY;"),
              "1|text|1700000000123|identifying|1\n");
    // A restart by hand that keeps the looper. As in restart, the instance goes before the
    // database object is reset.
    identify_.reset();
    CapabilityInstanceDbHelper::resetForTesting();
    identify_ = std::make_shared<IdentifyInstance>(owner_, adapter, looper_, RestoreState::RESTORE);
    // Read without a flush, so the test relies on the restore being complete when the constructor
    // returns.
    EXPECT_EQ(identify_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    // The default is false, so true has to come from the file.
    EXPECT_TRUE(identify_->getCachedState()->getValue());
    EXPECT_EQ(identify_->getCapProperties()->getType(), "SmartCloudInterface");
}

TEST_F(StatefulInstanceTest, ReportersThatOutliveTheInstanceAreDropped) {
    makeMode();
    // A reporter that holds the callback strongly while the instance goes.
    const auto callback = adapter_->callback();
    ASSERT_TRUE(callback);
    std::atomic<bool> stop{false};
    std::atomic<int> reports{0};
    std::vector<std::thread> reporters;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them through the joins below.
        reporters.emplace_back([&, t] {
            // Runs until stop is set and for at least 50 rounds, so a thread that is slow to start
            // still makes its reports.
            for (int i = 0; !stop.load() || i < 50; ++i) {
                // Switches the value every five rounds: thread 0 reports "Low" for i from 0 to 4
                // and "High" from 5 to 9, thread 1 the other way round. Repeated and changed
                // values thus mix.
                callback->onStateChange((i / 5 + t) % 2 == 0 ? "Low" : "High");
                ++reports;
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    // More than 30 reports have to be made first, so the release below falls into running traffic.
    ASSERT_TRUE(port::testing::eventually([&] { return reports.load() > 30; }));
    asker_.reset();
    // The fixture lets go of the instance while the threads are still calling its callback; stop
    // is set after this on purpose.
    mode_.reset();
    stop = true;
    for (auto& reporter : reporters) {
        reporter.join();
    }
    callback->onActionSuccess(nullptr, "Low");  // still harmless
}

TEST(ObjectBusContextTest, TimeOutFlagsAreOnlySetAndTheRouterIsKept) {
    const auto router = std::make_shared<RecordingRouter>();
    // Needs neither a bus nor an instance: a context is a token, an action name and the router to
    // answer through.
    PalloxActionContext context(7, "TurnOn", router);
    EXPECT_FALSE(context.hasTimedOut());
    EXPECT_EQ(context.getResponse(), router);
    EXPECT_EQ(context.toString(), "(token:7,action:TurnOn,ack:false)");
    context.ackTimedOut();
    // Either of the two time-out flags is enough for hasTimedOut, while the other one stays unset;
    // the second context shows the same the other way round.
    EXPECT_TRUE(context.hasTimedOut());
    EXPECT_FALSE(context.getRespTimedOut());
    // A context without a router is allowed, and getResponse then gives null.
    PalloxActionContext other(8, "TurnOff", nullptr);
    other.respTimedOut();
    EXPECT_TRUE(other.hasTimedOut());
    EXPECT_FALSE(other.getAckTimedOut());
    EXPECT_FALSE(other.getResponse());
}

}  // namespace
}  // namespace smarthome
