// The mode indicator on a real bus: the requests it takes to the adapter
// and how they are answered, the modes it publishes (read by jq, checked
// against a JSON Schema), its row as sqlite3 reads it, back after a
// restart, and the action object of capabilities without actions.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/ModeIndicatorCapBkupRestore.h"
#include "traitkit/ModeIndicatorCapabilityInstance.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;
using Mode = ModeIndicatorCapability::State;

// The row query below spells this label out in its SQL text, so both have to change together.
constexpr char LABEL[] = "speaker";
// The log shows this time in full microseconds, while the row holds 1700000000123, cut to
// milliseconds.
constexpr int64_t NOW_MICROS = 1700000000123456;

// The items are given by position with nothing further allowed, so minItems 1 means exactly one
// property. INVALID belongs to the permitted values because a stored text that is no mode is
// published that way. The uncertainty is required here.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "additionalItems": false, "items": [
    {"type": "object", "additionalProperties": false,
     "required": ["namespace", "name", "value", "timeOfSample", "uncertaintyInMilliseconds"],
     "properties": {"namespace": {"const": "Orlin.ModeIndicator"}, "name": {"const": "securityMode"},
       "value": {"enum": ["DISABLED", "HOME", "AWAY", "INVALID"]},
       "timeOfSample": {"type": "string",
                        "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
       "uncertaintyInMilliseconds": {"const": 0}}}]}}})";

// The adapter: journals each request ("setModes:AWAY", "reportState"),
// takes it or refuses it, and answers from a thread of its own.
class ModeAdapter : public IModeIndicatorCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    // The request is journalled and its context kept even when accept is false, so a refusal is
    // still visible in calls.
    bool reportState(std::shared_ptr<CapActionContext> context) override {
        keep(context, "reportState");
        return accept;
    }
    bool setModes(std::shared_ptr<CapActionContext> context, const Mode::SecurityState& state) override {
        keep(context, "setModes:" + Mode::toString(state));
        return accept;
    }
    // A plain pointer, with no hold on the object behind it. It may be used only while the
    // registering instance lives, which is why restart() clears it.
    void registerModeIndicatorCapabilityCallback(IModeIndicatorCapabilityCb* registered) override {
        callback = registered;
    }
    // Calls the verdict with the latest context from a new thread, as a real adapter might. The
    // join means that the callback has returned when answer() does, and it keeps the captured
    // references valid. The mutex is not held during the verdict, so a callback that led to
    // another request would not block in keep(). A callback must be registered, since the pointer
    // is dereferenced unchecked.
    void answer(const std::function<void(IModeIndicatorCapabilityCb&, std::shared_ptr<CapActionContext>)>& verdict) {
        std::shared_ptr<CapActionContext> context;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            context = mContext;
        }
        std::thread([&] { verdict(*callback.load(), context); }).join();
    }

    // Atomic like the callback pointer, because the test changes it while requests may be handled
    // on another thread.
    std::atomic<bool> accept{true};
    std::atomic<IModeIndicatorCapabilityCb*> callback{nullptr};
    captest::Journal calls;

private:
    // Context first, journal second: the tests wait on the journal and then call answer(), which
    // must find the context belonging to that entry.
    void keep(const std::shared_ptr<CapActionContext>& context, const std::string& call) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mContext = context;
        }
        calls.add(call);
    }
    std::mutex mMutex;
    std::shared_ptr<CapActionContext> mContext;
};

// Builds a mode sampled at the pinned time unless another is given, so the times expected in rows
// and logs are fixed.
Mode mode(Mode::SecurityState state, int64_t micros = NOW_MICROS) {
    return Mode(state, CapTimePoint(std::chrono::microseconds(micros)));
}

// Counts the entries of the Linux descriptor folder. That includes "." and "..", and the
// descriptor opened for the listing itself, so five open descriptors give 8. Only the comparison
// of two results has a meaning. The result is 0 if the folder cannot be opened.
size_t openDescriptors() {
    size_t count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (folder != nullptr && ::readdir(folder) != nullptr) {
        ++count;
    }
    if (folder != nullptr) {
        ::closedir(folder);
    }
    return count;
}

// Each test starts with a running instance and a requester on it. The label and protocol come from
// device_, which therefore gets its protocol before make() is called.
class ModeIndicatorTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        device_->setProtocol(Capability::PROT_TESSEL);
        make();
    }
    // The flush lets posted work finish while the instance is there to receive it; the requester
    // is dropped before the object it talks to.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        mode_.reset();
        CapDatabaseTest::TearDown();
    }
    // Nothing here asks for a restore: the same constructor starts afresh in SetUp() and brings
    // the stored mode back in restart(). Callers must have dropped the previous instance.
    void make() {
        mode_ = std::make_shared<ModeIndicatorCapabilityInstance>(owner_, device_, adapter_, looper_);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, mode_->getObjectInstance()->getAddress());
    }
    // Everything held in memory for the capability is replaced, and only the database carries the
    // mode over. The order matters: the instance goes first, then its looper and the database
    // helper's state, then the new instance is made.
    void restart() {
        asker_.reset();
        mode_.reset();
        // The instance behind this pointer has just been released; building the next one registers
        // a new callback.
        adapter_->callback = nullptr;
        looper_ = std::make_shared<Looper>();
        CapabilityInstanceDbHelper::resetForTesting();
        make();
    }
    // Sends a report as the adapter would, from another thread and with a null context because no
    // request caused it. It returns once the effects have settled, so callers can check the
    // results directly.
    void tell(Mode::SecurityState state) {
        std::thread([&] { adapter_->callback.load()->onStateChange(mode(state), nullptr); }).join();
        settle();
    }
    // Handling a report can post further work, so a single flush may return too early. The
    // requester's own settle comes last, when nothing more is being sent to it. Checks that no
    // update was published depend on this too.
    void settle() {
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    std::string published() const { return asker_->proxy()->getState().toString(); }
    std::string value() const { return captest::jqRaw(".properties[0].value", published()); }
    // Reads the file of PROT_TESSEL, the protocol set on the device in SetUp().
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_TESSEL"), sql); }

    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<ModeAdapter> adapter_ = std::make_shared<ModeAdapter>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>(LABEL);
    std::shared_ptr<ModeIndicatorCapabilityInstance> mode_;
    std::unique_ptr<Requester> asker_;
};

TEST(ModeIndicatorFormsTest, ModesTextsSchemaAndProperty) {
    struct Case {
        const char* text;
        Mode::SecurityState state;
    };
    // Texts are matched exactly, with case and spaces counting. Whatever is not a mode becomes
    // INVALID, so the text "INVALID" cannot be told from an unknown one afterwards.
    for (const Case& test : {Case{"DISABLED", Mode::DISABLED}, Case{"HOME", Mode::HOME}, Case{"AWAY", Mode::AWAY},
                             Case{"home", Mode::INVALID}, Case{"", Mode::INVALID}, Case{"INVALID", Mode::INVALID},
                             Case{"AWAY ", Mode::INVALID}}) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(Mode::stringToState(test.text), test.state);
    }
    EXPECT_EQ(Mode::toString(Mode::HOME), "HOME");
    // A number outside the enumeration still gives a valid text.
    EXPECT_EQ(Mode::toString(static_cast<Mode::SecurityState>(7)), "INVALID");
    EXPECT_EQ(Mode::toString(Mode::INVALID), "INVALID");
    EXPECT_EQ(mode(Mode::AWAY, 42).toString(), "securityMode=AWAY,timeOfSample=42");
    // Equality looks at the mode and ignores the sample time, so the same mode sampled later
    // counts as equal.
    EXPECT_TRUE(mode(Mode::HOME, 1) == mode(Mode::HOME, 2));
    const captest::PinnedCapClock time(NOW_MICROS);
    const Mode fresh;
    EXPECT_EQ(fresh.securityState, Mode::DISABLED);
    // A new state is DISABLED without counting as having a value. The next check shows that
    // constructing one with HOME does not set the flag either.
    EXPECT_FALSE(fresh.mHasValue);
    EXPECT_FALSE(mode(Mode::HOME).mHasValue);
    const std::string schema = ModeIndicatorCapability::getSchema().getSOS();
    EXPECT_EQ(schema.rfind("CAP_MODE_INDICATOR" + CommonCapabilityProperties::getSOS() + "{properties:[", 0), 0u);
    const std::string tail = "]}#r.SetModes{}{}#r.ReportState{}{}";
    // Without this check a schema shorter than the tail would make the unsigned subtraction below
    // wrap round.
    ASSERT_GT(schema.size(), tail.size());
    EXPECT_EQ(schema.substr(schema.size() - tail.size()), tail);
    EXPECT_EQ(captest::jq(".metadata | [.interface, .version, .properties.retrievable, .properties.proactivelyReported]",
                          JSONUtil::getStringForJSON(*ModeIndicatorCapability::Property().getJsonObject())),
              R"(["Orlin.ModeIndicator","3",true,true])" "\n");
}

TEST_F(ModeIndicatorTest, SetModesTakesAKnownModeToTheAdapterAndRejectsTheRest) {
    struct Case {
        const char* data;
        const char* warning;  // nullptr: taken
    };
    for (const Case& test : {Case{R"({"securityMode":"AWAY"})", nullptr}, Case{R"({"securityMode":"HOME"})", nullptr},
                             Case{R"({"securityMode":"away"})", "event=InvalidSecurityMode"},
                             Case{R"({"securityMode":"INVALID"})", "event=InvalidSecurityMode"},
                             Case{R"({"securityMode":3})", "event=NoSecurityMode"},
                             Case{R"({"mode":"AWAY"})", "event=NoSecurityMode"}}) {
        SCOPED_TRACE(test.data);
        // Made anew for each row, so a warning has to come from this row's request and not from an
        // earlier one.
        LogCapture capture;
        const size_t before = adapter_->calls.size();
        const auto answers = asker_->send("SetModes", test.data);
        if (test.warning == nullptr) {
            ASSERT_TRUE(adapter_->calls.waitForSize(before + 1));
            // Finds the expected mode by looking for AWAY in the request; the taken rows hold only
            // AWAY or HOME.
            const std::string expected = std::string("setModes:") + (std::string(test.data).find("AWAY") != std::string::npos ? "AWAY" : "HOME");
            EXPECT_EQ(adapter_->calls.last(), expected);
            adapter_->answer([](IModeIndicatorCapabilityCb& callback, std::shared_ptr<CapActionContext> context) {
                callback.onActionSuccess(context, mode(Mode::HOME));
            });
            ASSERT_TRUE(answers->waitForSize(1));
            EXPECT_EQ(answers->entries()[0].rfind("resolve ", 0), 0u) << answers->entries()[0];
            continue;
        }
        ASSERT_TRUE(answers->waitForSize(1));
        EXPECT_EQ(answers->entries()[0], "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=SetModes");
        EXPECT_TRUE(capture.contains(std::string("onRequest:ACTION=SetModes,") + test.warning));
        EXPECT_EQ(adapter_->calls.size(), before);
    }
    // Four of the six rows are refused, and each adds one to the count.
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_SetModes"), 4);
    // Other names are refused the same way.
    const auto other = asker_->send("TurnOn");
    ASSERT_TRUE(other->waitForSize(1));
    EXPECT_EQ(other->entries()[0], "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=TurnOn");
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_TurnOn"), 1);
}

// The mode is held at AWAY and a SetModes for HOME succeeds, yet the answer and the published
// state still say AWAY. Success only resolves the request; the adapter has to send a report to
// change the mode.
TEST_F(ModeIndicatorTest, AnActionsSuccessAnswersWithTheHeldModeAndOnlyReportsChangeIt) {
    tell(Mode::AWAY);
    ASSERT_EQ(asker_->updates->size(), 1u);
    EXPECT_EQ(value(), "AWAY\n");
    const auto answers = asker_->send("SetModes", R"({"securityMode":"HOME"})");
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    adapter_->answer([](IModeIndicatorCapabilityCb& callback, std::shared_ptr<CapActionContext> context) {
        callback.onActionSuccess(context, mode(Mode::HOME));
    });
    ASSERT_TRUE(answers->waitForSize(1));
    const std::string answer = answers->entries()[0];
    ASSERT_EQ(answer.rfind("resolve ", 0), 0u) << answer;
    EXPECT_EQ(captest::jqRaw(".properties[0].value", answer.substr(8)), "AWAY\n");
    // An unwanted update needs time to arrive, so the unchanged count means something only after
    // settling.
    settle();
    EXPECT_EQ(asker_->updates->size(), 1u);
    EXPECT_EQ(value(), "AWAY\n");

    // Reports: a change is published, a repeat is not, DISABLED never.
    LogCapture capture;
    tell(Mode::HOME);
    EXPECT_EQ(asker_->updates->size(), 2u);
    EXPECT_EQ(value(), "HOME\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
    tell(Mode::HOME);
    EXPECT_TRUE(capture.contains("updateState:reason=NoStateUpdated,action=ReturnNoStateUpdated"));
    // DISABLED is also the default state, and a report of it is dropped with its own log text.
    // HOME stays held, and the update count remains 2.
    tell(Mode::DISABLED);
    EXPECT_TRUE(capture.contains("updateState:reason=NoStateUpdated,action=newStateSetToDefault"));
    EXPECT_EQ(asker_->updates->size(), 2u);
    EXPECT_EQ(mode_->getCapability()->state.securityState, Mode::HOME);
    EXPECT_TRUE(capture.contains("updateState:UpdatedState=securityMode=HOME,timeOfSample=1700000000123456"));
}

// Three outcomes of a request taken in turn: resolved by a success, rejected with the adapter's
// own error code, and rejected at once when the adapter does not accept it.
TEST_F(ModeIndicatorTest, ReportStateAndFailuresAreAnsweredThroughTheAdapter) {
    tell(Mode::HOME);
    const auto reported = asker_->send("ReportState");
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    EXPECT_EQ(adapter_->calls.last(), "reportState");
    adapter_->answer([](IModeIndicatorCapabilityCb& callback, std::shared_ptr<CapActionContext> context) {
        callback.onActionSuccess(context, mode(Mode::HOME));
    });
    ASSERT_TRUE(reported->waitForSize(1));
    EXPECT_EQ(captest::jqRaw(".properties[0].value", reported->entries()[0].substr(8)), "HOME\n");

    const auto failed = asker_->send("SetModes", R"({"securityMode":"AWAY"})");
    ASSERT_TRUE(adapter_->calls.waitForSize(2));
    adapter_->answer([](IModeIndicatorCapabilityCb& callback, std::shared_ptr<CapActionContext> context) {
        callback.onActionFailure(context, Capability::ErrorResponse::ENDPOINT_UNREACHABLE);
    });
    ASSERT_TRUE(failed->waitForSize(1));
    EXPECT_EQ(failed->entries()[0].rfind("reject ENDPOINT_UNREACHABLE|", 0), 0u) << failed->entries()[0];

    // The adapter refuses: the request fails at once.
    adapter_->accept = false;
    // Nobody calls answer() for this request; the false returned by the adapter is enough to
    // reject it.
    const auto refused = asker_->send("ReportState");
    ASSERT_TRUE(refused->waitForSize(1));
    EXPECT_EQ(refused->entries()[0].rfind("reject INTERNAL_ERROR|UnableToServiceRequest,action=ReportState", 0), 0u)
        << refused->entries()[0];
    looper_->flush();
    // An action that was resolved, failed or refused must not stay behind as pending.
    EXPECT_TRUE(mode_->getPendingActions().empty());

    LogCapture capture;
    // Without a context there is no request to answer, so a success and a failure are each logged
    // and dropped.
    mode_->onActionSuccess(nullptr, mode(Mode::HOME));
    mode_->onActionFailure(nullptr, Capability::ErrorResponse::INTERNAL_ERROR);
    EXPECT_EQ(capture.count("event=NullCapActionContext,action=DropResponse"), 2u);
}

TEST_F(ModeIndicatorTest, TheRowIsSyncedAndTheModeComesBackAfterARestart) {
    const std::string columns =
        "SELECT securityMode, timeOfSample, supported, retrievable FROM CAP_MODE_INDICATOR WHERE ContainerLabel='speaker';";
    // The row exists before the first report: it holds the default mode with the pinned time, cut
    // to milliseconds.
    EXPECT_EQ(table(columns), "DISABLED|1700000000123|securityMode|1\n");
    // Taken after the database has been used once, so that only descriptors left open by the
    // following sync would raise the count.
    const size_t descriptors = openDescriptors();
    tell(Mode::AWAY);
    EXPECT_EQ(table(columns), "AWAY|1700000000123|securityMode|1\n");
    EXPECT_EQ(openDescriptors(), descriptors);  // the syncs leave nothing open

    restart();
    EXPECT_EQ(mode_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    EXPECT_EQ(value(), "AWAY\n");
    EXPECT_EQ(mode_->getCapability()->state.securityState, Mode::AWAY);  // held as restored

    // A text that is no mode comes back INVALID.
    table("UPDATE CAP_MODE_INDICATOR SET securityMode='Away';");
    restart();
    EXPECT_EQ(value(), "INVALID\n");

    // Closing reaches the requester and also clears the held state, back to DISABLED with a sample
    // time of zero and not the pinned time.
    mode_->close(Capability::CLOSE_REASON_ADAPTER_CLOSED);
    looper_->flush();
    ASSERT_TRUE(asker_->closes->waitForSize(1));
    EXPECT_EQ(mode_->getCapability()->state.securityState, Mode::DISABLED);
    EXPECT_EQ(mode_->getCapability()->state.timeOfSample.time_since_epoch().count(), 0);
}

TEST_F(ModeIndicatorTest, WithoutALeafOrACapabilityNothingIsPublishedOrStored) {
    LogCapture capture;
    // Construction with a null leaf must succeed: it logs NullLeaf and leaves the instance without
    // a bus object.
    ModeIndicatorCapabilityInstance bare(nullptr, device_, adapter_, looper_);
    looper_->flush();
    EXPECT_TRUE(capture.contains("ModeIndicatorCapabilityInstance:event=NullLeaf"));
    EXPECT_EQ(bare.getObjectInstance(), nullptr);
    // Given only a protocol and a label, this has no capability to read from or write to, so each
    // operation must return false.
    ModeIndicatorCapBkupRestore unbound(Capability::PROT_TESSEL, LABEL);
    EXPECT_FALSE(unbound.backupState());
    EXPECT_FALSE(unbound.restoreState());
    EXPECT_FALSE(unbound.restoreProperty());
    EXPECT_EQ(capture.count("event=CannotRestoreState,reason=mCapabilityIsNull"), 2u);
    EXPECT_TRUE(capture.contains("restoreProperty:event=cannotBackupProperty,reason=capabilityNull"));
}

// Records what it is asked to drop.
class Invalidations : public IInvalidateAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext> context, const Capability::InvalidateActionReason&) override {
        // A null context is journalled as "none", so the call is recorded without being
        // dereferenced.
        actions.add(context ? context->getAction() : "none");
    }
    captest::Journal actions;
};

// The action context below needs a callback to be built with; acknowledgements are of no interest
// to this test and are ignored.
class NoAcks : public ICapabilityCallback {
public:
    void ack(std::shared_ptr<CapActionContext>, bool, const Capability::AckSource&) override {}
};

TEST(CapabilityWithoutActionsTest, ItRefusesReportsAndHandsInvalidationsOn) {
    // Declared before the context so that it is destroyed after it.
    NoAcks acks;
    const auto context = std::make_shared<CapActionContext>(1, "tester", "SetModes", acks);
    LogCapture capture;
    CapabilityWithoutICapabilityActionSupport alone;
    EXPECT_FALSE(alone.reportState(context));
    EXPECT_TRUE(capture.contains("reportState:reportState:notSupported"));
    alone.invalidateAction(context, Capability::INVALIDATE_REASON_ACK_TIMEOUT);
    EXPECT_TRUE(capture.contains("invalidateAction:invalidateAction:notSupported.action=SetModes"));
    // With no target to hand it to, a refresh only has to return.
    alone.refresh();

    const auto target = std::make_shared<Invalidations>();
    // With a target, invalidations reach it along with their context, as the journalled action
    // name shows. Reports are refused all the same.
    CapabilityWithoutICapabilityActionSupport forwarding(target);
    forwarding.invalidateAction(context, Capability::INVALIDATE_REASON_ACK_TIMEOUT);
    EXPECT_EQ(target->actions.entries(), (std::vector<std::string>{"SetModes"}));
    EXPECT_FALSE(forwarding.reportState(context));
}

}  // namespace
}  // namespace smarthome
