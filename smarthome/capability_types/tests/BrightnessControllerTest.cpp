// The brightness controller on a real bus: SetBrightness and
// AdjustBrightness checked before the adapter sees them (an adjustment of
// 0 answered at once, none folded), ReportState, what it publishes (jq, a
// JSON Schema), and its backup in CAP_BRIGHTNESS_CONTROLLER (sqlite3).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/BrightnessControllerCapabilityInstance.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;
using Brightness = BrightnessControllerCapability;
using State = Brightness::State;

// Names the device in the fixture and the row in CAP_BRIGHTNESS_CONTROLLER. The SQL below repeats
// it as 'lamp'.
constexpr char LABEL[] = "lamp";
// Starting point of the pinned clock, in microseconds. The backup test sets a small time of its
// own to make the rounding easy to read.
constexpr int64_t NOW_MICROS = 1700000000123456;

// The items are given as a list with additionalItems false, so a second property fails the match.
// Brightness must be an integer from 0 to 100.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "additionalItems": false, "items": [
    {"type": "object", "additionalProperties": false,
     "required": ["namespace", "name", "value", "timeOfSample"],
     "properties": {"namespace": {"const": "Orlin.BrightnessController"}, "name": {"const": "brightness"},
       "value": {"type": "integer", "minimum": 0, "maximum": 100},
       "timeOfSample": {"type": "string",
                        "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
       "uncertaintyInMilliseconds": {"const": 0}}}]}}})";

// The adapter: journals each call ("set:40", "adjust:-5", "reportState"),
// keeps the contexts to answer from a thread of its own.
class BrightnessAdapter : public IBrightnessControllerCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext> context) override { return keep(context, "reportState"); }
    bool setBrightness(std::shared_ptr<CapActionContext> context, int32_t value) override {
        return keep(context, "set:" + std::to_string(value));
    }
    bool adjustBrightness(std::shared_ptr<CapActionContext> context, int32_t delta) override {
        return keep(context, "adjust:" + std::to_string(delta));
    }
    // Keeps a raw pointer, so the registered object must outlive its use here. It is atomic
    // because tell() and answerAll() load it on threads of their own. A new instance replaces it
    // when it registers.
    void registerBrightnessControllerCapabilityCallback(IBrightnessControllerCapabilityCb* registered) override {
        callback = registered;
    }
    // Answers each kept request with the same brightness. Swapping the list out under the lock
    // means that no context is answered twice, and the lock is free during the callbacks, so a
    // call into keep() cannot block on it. The join keeps the captured locals valid and makes the
    // method return only after the last callback has returned.
    void answerAll(int32_t brightness) {
        std::vector<std::shared_ptr<CapActionContext>> contexts;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            contexts.swap(mContexts);
        }
        std::thread([&] {
            for (const auto& context : contexts) {
                callback.load()->onActionSuccess(context, State(brightness));
            }
        }).join();
    }

    std::atomic<IBrightnessControllerCapabilityCb*> callback{nullptr};
    captest::Journal calls;

private:
    // The context goes in before the journal entry. Tests wait on the journal and then call
    // answerAll(); in the other order that call could miss the newest context and leave its
    // request unanswered.
    bool keep(const std::shared_ptr<CapActionContext>& context, const std::string& call) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mContexts.push_back(context);
        }
        calls.add(call);
        return true;
    }
    std::mutex mMutex;
    std::vector<std::shared_ptr<CapActionContext>> mContexts;
};

TEST(BrightnessFormsTest, ChecksStatesPropertyAndSchema) {
    // The ends of the range belong to it, and one step beyond either end is refused: 0 and 100
    // pass, -1 and 101 do not.
    for (int32_t value : {0, 100}) {
        EXPECT_TRUE(Brightness::Parameter::validateBrightness(value)) << value;
    }
    for (int32_t value : {-1, 101}) {
        EXPECT_FALSE(Brightness::Parameter::validateBrightness(value)) << value;
    }
    // A delta may span the whole range in either direction. The check does not look at the current
    // brightness; whether the sum fits is a separate question.
    for (int32_t value : {-100, 100}) {
        EXPECT_TRUE(Brightness::Parameter::validateBrightnessDelta(value)) << value;
    }
    for (int32_t value : {-101, 101}) {
        EXPECT_FALSE(Brightness::Parameter::validateBrightnessDelta(value)) << value;
    }
    // Equality looks at the brightness and leaves the sample time out, so two samples of 40 taken
    // at different times are equal.
    EXPECT_TRUE(State(40, CapTimePoint(std::chrono::microseconds(1))) == State(40, CapTimePoint(std::chrono::microseconds(2))));
    EXPECT_FALSE(State(40) == State(41));
    // The text form, unlike equality, includes the time, written in microseconds.
    EXPECT_EQ(State(40, CapTimePoint(std::chrono::microseconds(7))).toString(), "brightness=40,timeOfSample=7");
    EXPECT_EQ(captest::jq(".metadata | [.interface, .properties.supported]",
                          JSONUtil::getStringForJSON(*Brightness::Property().getJsonObject())),
              R"(["Orlin.BrightnessController",[{"name":"brightness"}]])" "\n");
    // The limits in the request part, 0 to 100 and -100 to 100, mirror the checks above and have
    // to change with them.
    EXPECT_EQ(Brightness::getSchema().getSOS(),
              "CAP_BRIGHTNESS_CONTROLLER" + CommonCapabilityProperties::getSOS() +
                  "{properties:[{namespace:#s,name:#s,value:#n,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
                  "#r.SetBrightness{brightness:#n{0,1..100}}{}#r.AdjustBrightness{brightnessDelta:#n{-100,-99..100}}{}"
                  "#r.ReportState{}{}");
}

// Places a lamp instance between the journaling adapter and an asker on a separate leaf. Requests
// go from the asker through the instance to the adapter and return through answerAll(); states
// told by the adapter go the other way, to published() and the database.
class BrightnessControllerTest : public captest::CapDatabaseTest {
protected:
    // The protocol is set on the device before make() hands it to the instance. table() opens the
    // PROT_ZIGBEE file, so the two must agree.
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        device_->setProtocol(Capability::PROT_ZIGBEE);
        make(false);
    }
    // Work still queued runs against a live instance; then the asker is released before the lamp.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        lamp_.reset();
        CapDatabaseTest::TearDown();
    }
    // The two branches call different constructors, told apart by argument order: the looper
    // stands before the attributes when restoring and last when starting fresh. The arguments are
    // easy to mix up when one branch is edited.
    void make(bool restore) {
        const auto attributes = State::Attribute::values();
        lamp_ = restore ? std::make_shared<BrightnessControllerCapabilityInstance>(owner_, device_, adapter_, looper_,
                                                                                    false, attributes, true, true)
                        : std::make_shared<BrightnessControllerCapabilityInstance>(owner_, device_, adapter_,
                                                                                    attributes, true, true, looper_);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, lamp_->getObjectInstance()->getAddress());
    }
    // Reports from a separate thread, as a device adapter might, and joins it before flushing, so
    // the callback has returned and its work is queued. The second flush covers work queued by the
    // first, and settle() waits for the asker.
    void tell(int32_t brightness) {
        std::thread([&] { adapter_->callback.load()->onStateChange(State(brightness), nullptr); }).join();
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    std::string published() const { return asker_->proxy()->getState().toString(); }
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_ZIGBEE"), sql); }

    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<BrightnessAdapter> adapter_ = std::make_shared<BrightnessAdapter>();
    // Carries the label and protocol that a test must repeat to reach the same row through
    // BrightnessCapBkupRestore.
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>(LABEL);
    std::shared_ptr<BrightnessControllerCapabilityInstance> lamp_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(BrightnessControllerTest, RequestedValuesAreCheckedBeforeTheAdapterSeesThem) {
    struct Case {
        const char* name;
        const char* data;
        const char* call;  // nullptr: refused as out of range
    };
    // A missing brightness and one given as a string both read as 0, which is in range, so the
    // adapter gets "set:0". 4294967346 is 2^32 + 50; it is cut to its low 32 bits and arrives as
    // 50.
    for (const Case& test : {Case{"SetBrightness", R"({"brightness":0})", "set:0"},
                             Case{"SetBrightness", R"({"brightness":100})", "set:100"},
                             Case{"SetBrightness", R"({"brightness":-1})", nullptr},
                             Case{"SetBrightness", R"({"brightness":101})", nullptr},
                             Case{"SetBrightness", R"({})", "set:0"},
                             Case{"SetBrightness", R"({"brightness":"50"})", "set:0"},
                             Case{"SetBrightness", R"({"brightness":4294967346})", "set:50"},
                             Case{"AdjustBrightness", R"({"brightnessDelta":100})", "adjust:100"},
                             Case{"AdjustBrightness", R"({"brightnessDelta":-100})", "adjust:-100"},
                             Case{"AdjustBrightness", R"({"brightnessDelta":101})", nullptr},
                             Case{"AdjustBrightness", R"({"brightnessDelta":-101})", nullptr}}) {
        SCOPED_TRACE(std::string(test.name) + test.data);
        // The journal grows across the cases, so each one is measured against its length at the
        // start.
        const size_t before = adapter_->calls.size();
        const auto answers = asker_->send(test.name, test.data);
        if (test.call == nullptr) {
            ASSERT_TRUE(answers->waitForSize(1));
            EXPECT_EQ(answers->entries()[0],
                      std::string("reject VALUE_OUT_OF_RANGE|event=ActionFailed,action=") + test.name + ",error=InvalidRange");
            // Checked after the refusal has arrived: by then the request is decided, and the
            // adapter must not have been called for it.
            EXPECT_EQ(adapter_->calls.size(), before);
            continue;
        }
        ASSERT_TRUE(adapter_->calls.waitForSize(before + 1));
        EXPECT_EQ(adapter_->calls.last(), test.call);
        // The answer is 0 whatever was asked, since only the "resolve " prefix is checked. It also
        // empties the list of contexts, so the next case answers just its own request.
        adapter_->answerAll(0);
        ASSERT_TRUE(answers->waitForSize(1));
        EXPECT_EQ(answers->entries()[0].rfind("resolve ", 0), 0u) << answers->entries()[0];
    }
    // A name outside the schema is refused with that name echoed in the reason, and counted under
    // a metric that ends in it.
    const auto unknown = asker_->send("TurnOn");
    ASSERT_TRUE(unknown->waitForSize(1));
    EXPECT_EQ(unknown->entries()[0], "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=TurnOn");
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_TurnOn"), 1);
}

TEST_F(BrightnessControllerTest, AdjustmentsOfZeroOutOfRangeAndNoFolding) {
    // The sums below start from this 90: 90 + 30 = 120 is out of range, 90 - 40 = 50 is within it.
    tell(90);
    EXPECT_EQ(captest::jq(".properties[0].value", published()), "90\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));

    // 0: answered with the held state, the device never asked.
    const auto zero = asker_->send("AdjustBrightness", R"({"brightnessDelta":0})");
    ASSERT_TRUE(zero->waitForSize(1));
    EXPECT_EQ(captest::jq(".properties[0].value", zero->entries()[0].substr(8)), "90\n");
    // Gives a call to the adapter that was merely queued the chance to show up before the count is
    // checked.
    looper_->flush();
    EXPECT_EQ(adapter_->calls.size(), 0u);
    EXPECT_TRUE(lamp_->getPendingActions().empty());

    // 90 + 30 leaves the range: a warning, and the device still asked.
    LogCapture capture;
    const auto over = asker_->send("AdjustBrightness", R"({"brightnessDelta":30})");
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    EXPECT_EQ(adapter_->calls.last(), "adjust:30");
    EXPECT_TRUE(capture.contains(
        "handleMessage:event=ActionWarning,action=AdjustBrightness,error=OutOfRange,delta=30,currentBrightness=90"));
    // No result can be predicted on acknowledgement when the sum, 120, exceeds 100, so there is
    // nothing to resolve with. The context is built by hand, with the delta as its last argument.
    EXPECT_EQ(lamp_->resolveOnAck(std::make_shared<BrightnessControllerCapabilityInstance::BrightnessControllerActionMessageCtx>(
                  "AdjustBrightness", nullptr, 30)),
              nullptr);
    // The adapter has not answered the +30 yet, so the held state is still 90 and the prediction
    // is 90 - 40 = 50.
    const auto predicted = lamp_->resolveOnAck(
        std::make_shared<BrightnessControllerCapabilityInstance::BrightnessControllerActionMessageCtx>("AdjustBrightness",
                                                                                                       nullptr, -40));
    ASSERT_NE(predicted, nullptr);
    EXPECT_EQ(std::get<int32_t>(predicted->getResponse()), 50);

    // Two SetBrightness in flight both reach the device.
    const auto a = asker_->send("SetBrightness", R"({"brightness":10})");
    const auto b = asker_->send("SetBrightness", R"({"brightness":10})");
    ASSERT_TRUE(adapter_->calls.waitForSize(3));
    EXPECT_EQ(adapter_->calls.entries(), (std::vector<std::string>{"adjust:30", "set:10", "set:10"}));
    // Completes three requests at once: the adjustment by 30 and both settings. The adjustment
    // also ends with 10, because the adapter's reported state counts, not the predicted sum.
    adapter_->answerAll(10);
    ASSERT_TRUE(over->waitForSize(1));
    ASSERT_TRUE(a->waitForSize(1));
    ASSERT_TRUE(b->waitForSize(1));
    // The answers have arrived, but the new state may still be on its way to the asker's proxy.
    looper_->flush();
    asker_->settle();
    EXPECT_EQ(captest::jq(".properties[0].value", published()), "10\n");
}

TEST_F(BrightnessControllerTest, TheBackupStoresMillisecondsAndRestoresWhatItCan) {
    // 1234567 microseconds become 1234 in the row, and 1234000 when read back; the last 567 are
    // lost.
    time_.set(1234567);
    tell(40);
    EXPECT_EQ(table("SELECT brightness, timeOfSample FROM CAP_BRIGHTNESS_CONTROLLER WHERE ContainerLabel='lamp';"),
              "40|1234\n");
    // A restart by hand: the asker and lamp go first, then a new looper and a reset database
    // helper, then make(true). The device and adapter stay, but the brightness can only return
    // from the row.
    asker_.reset();
    lamp_.reset();
    looper_ = std::make_shared<Looper>();
    CapabilityInstanceDbHelper::resetForTesting();
    make(true);
    EXPECT_EQ(lamp_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    EXPECT_EQ(lamp_->getCapability()->state.currentBrightness, 40);
    EXPECT_EQ(lamp_->getCapability()->state.timeOfSample.time_since_epoch().count(), 1234000);

    // A row holding only properties: brightness 0 at the epoch.
    table("UPDATE CAP_BRIGHTNESS_CONTROLLER SET brightness=NULL, timeOfSample=NULL;");
    auto capability = std::make_shared<Brightness>(State::Attribute::values(), true, true);
    // 77 is a marker. It turns into 0 below, which shows that restoring a NULL brightness
    // overwrites the held state instead of leaving it alone.
    capability->state = State(77);
    // Protocol and label together choose the row, here the lamp's own. The capability has to be
    // set before restoring, as the unbound case below shows.
    BrightnessCapBkupRestore backup(Capability::PROT_ZIGBEE, LABEL);
    backup.setCapability(capability);
    EXPECT_TRUE(backup.restoreState());
    EXPECT_EQ(capability->state.currentBrightness, 0);
    EXPECT_EQ(capability->state.timeOfSample.time_since_epoch().count(), 0);

    // No row: nothing restored; the default property still is.
    LogCapture capture;
    BrightnessCapBkupRestore other(Capability::PROT_ZIGBEE, "other");
    // Puts the marker back after the previous restore set it to 0. Without a row restoreState()
    // returns false and must leave the 77 untouched.
    capability->state = State(77);
    other.setCapability(capability);
    EXPECT_FALSE(other.restoreState());
    EXPECT_TRUE(capture.contains("getBackedUpState:event=ErrorGettingBackedUpState,reason=errorRetrieving from database"));
    EXPECT_EQ(capability->state.currentBrightness, 77);
    // Properties are more lenient than state: with no row the default is used and the call still
    // succeeds.
    EXPECT_TRUE(other.restoreProperty());
    EXPECT_TRUE(capture.contains("getBackedUpProperty:event=noPropertyInformationFound,action=useDefaultProperty"));
    // Without setCapability() there is nothing to read from or write to, so backup and restore
    // both return false and log the reason, even though the row exists.
    BrightnessCapBkupRestore unbound(Capability::PROT_ZIGBEE, LABEL);
    EXPECT_FALSE(unbound.backupProperty());
    EXPECT_TRUE(capture.contains("backupProperty:event=cannotBackupProperty,reason=capabilityNull"));
    EXPECT_FALSE(unbound.restoreProperty());
    EXPECT_TRUE(capture.contains("restoreProperty:event=cannotRestoreProperty,reason=capabilityNull"));

    // The lamp still held the restored 40, since the steps above worked on a separate capability
    // object. Once closed and flushed, its own state reads 0 at the epoch. It is read from the
    // instance directly, not through the asker.
    lamp_->close(Capability::CLOSE_REASON_ADAPTER_CLOSED);
    looper_->flush();
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample]",
                          JSONUtil::getStringForJSON(lamp_->getState()->getJSONValue())),
              R"([0,"1970-01-01T00:00:00.000Z"])" "\n");
}

}  // namespace
}  // namespace smarthome
