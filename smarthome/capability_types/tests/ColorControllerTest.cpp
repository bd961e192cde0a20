// The colour controller on a real bus: range checks of its requests, the
// adapter's answers in each colour mode, the colours it publishes (read
// by jq, checked against a JSON Schema) and its row as sqlite3 reads it,
// back after a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/ColorCapBkupRestore.h"
#include "traitkit/ColorControllerCapabilityInstance.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;
using Color = ColorControllerCapability::Color;
using State = ColorControllerCapability::State;
using Manager = ColorControllerManager;

// Drives a colour controller instance from both ends: a requester on the bus sends directives and
// receives updates, while a journaling adapter takes requests and answers through the callback the
// instance registered with it. Work passes between the test thread, short-lived adapter threads
// and a looper, so the helpers wait or flush before anything is asserted. State also goes to a
// database file, which the tests read and alter with SQL, then rebuild the instance to see what it
// restores. The first test needs none of this and checks the plain value types.
constexpr char LABEL[] = "bulb-4";
// Microseconds since the epoch. The trailing 456 lets the tests see where time is cut to
// milliseconds.
constexpr int64_t NOW_MICROS = 1700000000123456;

// The tuple form of items with additionalItems false allows exactly one property in the list. The
// uncertainty is required here and must be 0.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "additionalItems": false, "items": [
    {"type": "object", "additionalProperties": false,
     "required": ["namespace", "name", "value", "timeOfSample", "uncertaintyInMilliseconds"],
     "properties": {"namespace": {"const": "Orlin.ColorController"}, "name": {"const": "color"},
       "value": {"type": "object", "additionalProperties": false, "required": ["hue", "saturation", "brightness"],
                 "properties": {"hue": {"type": "number", "minimum": 0, "maximum": 360},
                                "saturation": {"type": "number", "minimum": 0, "maximum": 1},
                                "brightness": {"type": "number", "minimum": 0, "maximum": 1}}},
       "timeOfSample": {"type": "string",
                        "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
       "uncertaintyInMilliseconds": {"const": 0}}}]}}})";

// The adapter: journals each request ("setColor:<colour>", "reportState"),
// takes it, and answers from a thread of its own.
class ColorAdapter : public IColorControllerCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    // Returning true means the request was taken. Its result comes later, when a test calls
    // answer().
    bool reportState(std::shared_ptr<CapActionContext> context) override {
        keep(context, "reportState");
        return true;
    }
    bool setColor(std::shared_ptr<CapActionContext> context, const Color& color) override {
        keep(context, "setColor:" + color.toString());
        return true;
    }
    // The pointer is not owned. It is atomic because it is set by the instance's code and read
    // from the threads that deliver answers.
    void registerColorControllerCapabilityCallback(IColorControllerCapabilityCallback* registered) override {
        callback = registered;
    }
    // Delivers a verdict for the latest request. The context is copied under the lock and the lock
    // is released before the verdict runs, so a callback that led back into keep() would not
    // deadlock. The thread is joined, so the callback has returned by the end, though work it
    // queued on the looper may still be waiting. A callback must be registered, since the pointer
    // is dereferenced unchecked.
    void answer(const std::function<void(IColorControllerCapabilityCallback&, std::shared_ptr<CapActionContext>)>& verdict) {
        std::shared_ptr<CapActionContext> context;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            context = mContext;
        }
        std::thread([&] { verdict(*callback.load(), context); }).join();
    }

    std::atomic<IColorControllerCapabilityCallback*> callback{nullptr};
    captest::Journal calls;

private:
    // Stores the context before adding the journal entry. A test woken by waitForSize() therefore
    // finds the context of that request and not of the one before. One context is held at a time,
    // so requests must be answered before the next is sent.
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

// Stamps the colour with the pinned time, so states built here differ in colour and mode but not
// in time of sample.
State colorState(double hue, double saturation, double brightness, Manager::ColorMode mode) {
    return State(Color(hue, saturation, brightness), CapTimePoint(std::chrono::microseconds(NOW_MICROS)), mode);
}

class ColorControllerTest : public captest::CapDatabaseTest {
protected:
    // The protocol is set before make() builds the instance, because table() looks for the
    // database file named after PROT_MOCK.
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        device_->setProtocol(Capability::PROT_MOCK);
        make();
    }
    // Queued work is drained while the instance still exists. The requester then goes before the
    // instance it talks to, and the base class cleans up last.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        color_.reset();
        CapDatabaseTest::TearDown();
    }
    // The looper is flushed between building the instance and reading its address, so that work
    // queued during construction is finished before the requester connects.
    void make() {
        color_ = std::make_shared<ColorControllerCapabilityInstance>(owner_, device_, adapter_, looper_);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, color_->getObjectInstance()->getAddress());
    }
    // Imitates a process restart: the objects, the looper and the database helper's state are
    // replaced, while the database file stays and supplies the restored row. The adapter survives,
    // so its callback is cleared to avoid keeping a pointer into the destroyed instance until the
    // new one registers.
    void restart() {
        asker_.reset();
        color_.reset();
        adapter_->callback = nullptr;
        looper_ = std::make_shared<Looper>();
        CapabilityInstanceDbHelper::resetForTesting();
        make();
    }
    // Reports a change that no request asked for, hence the null context. It comes from a separate
    // thread, as an adapter's would, and returns after everything has settled, so a test can also
    // assert that no update arrived.
    void tell(const State& state) {
        std::thread([&] { adapter_->callback.load()->onStateChange(state, nullptr); }).join();
        settle();
    }
    // The second flush covers work that the first batch queued while running. The requester
    // settles last, as it receives what the looper sent.
    void settle() {
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    std::string published() const { return asker_->proxy()->getState().toString(); }
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }
    // Sends a request and, when the adapter takes it, answers with `answer`.
    std::string ask(const std::string& name, const std::string& data,
                    const std::function<void(IColorControllerCapabilityCallback&, std::shared_ptr<CapActionContext>)>&
                        answer = nullptr) {
        // Counted before sending, because the adapter may be called before send() returns.
        const size_t before = adapter_->calls.size();
        const auto answers = asker_->send(name, data);
        if (answer) {
            // Without this wait, answer() could pick up the context of an earlier request, or none
            // at all.
            EXPECT_TRUE(adapter_->calls.waitForSize(before + 1));
            adapter_->answer(answer);
        }
        EXPECT_TRUE(answers->waitForSize(1));
        // EXPECT above does not stop the function, so a timeout reaches this line. The empty
        // string then fails the caller's comparison instead of reading past the end.
        return answers->entries().empty() ? std::string() : answers->entries()[0];
    }

    // Declared first so that the clock is pinned before the other members are built and is
    // released after they are gone. Members are destroyed in reverse order.
    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<ColorAdapter> adapter_ = std::make_shared<ColorAdapter>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>(LABEL);
    std::shared_ptr<ColorControllerCapabilityInstance> color_;
    std::unique_ptr<Requester> asker_;
};

TEST(ColorControllerFormsTest, RangesTextsAndSchema) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Color color;
        bool valid;
    };
    // Both limits are inclusive. NaN is tried in each component because its comparisons are false,
    // so a check written as "below the minimum or above the maximum" would let it through.
    for (const Case& test : {Case{Color(0, 0, 0), true}, Case{Color(360, 1, 1), true},
                             Case{Color(360.0001, 1, 1), false}, Case{Color(360.5, 1, 1), false},
                             Case{Color(10, -0.1, 1), false}, Case{Color(10, 1, 1.5), false},
                             Case{Color(-0.0001, 0, 0), false}, Case{Color(nan, 0, 0), false},
                             Case{Color(0, nan, 0), false}, Case{Color(0, 0, nan), false}}) {
        SCOPED_TRACE(test.color.toString());
        EXPECT_EQ(ColorControllerCapability::Parameter::validateColor(test.color), test.valid);
        EXPECT_EQ(test.color.validateRange(), test.valid);
    }
    // Kept as given, printed with the stream's default form.
    EXPECT_EQ(Color(400, -1, 2).toString(), "hue=400,saturation=-1,brightness=2");
    EXPECT_EQ(Color(120.5, 1.0, 0.25).toString(), "hue=120.5,saturation=1,brightness=0.25");
    EXPECT_EQ(colorState(1, 0.5, 0.5, Manager::COLOR_MODE_XY).toString(),
              "color:hue=1,saturation=0.5,brightness=0.5,timeOfSample=1700000000123456");
    // Equal by colour alone, exactly.
    EXPECT_TRUE(colorState(1, 0.5, 0.5, Manager::COLOR_MODE_XY) ==
                State(Color(1, 0.5, 0.5), CapTimePoint(), Manager::COLOR_MODE_HUE_SATURATION));
    // nextafter gives the smallest double above 0.5, so even one step of rounding makes two states
    // unequal. There is no tolerance.
    EXPECT_FALSE(colorState(1, 0.5, 0.5, Manager::COLOR_MODE_XY) ==
                 colorState(1, std::nextafter(0.5, 1.0), 0.5, Manager::COLOR_MODE_XY));
    const captest::PinnedCapClock time(NOW_MICROS);
    const State fresh;
    EXPECT_EQ(fresh.color, Color::kDefaultColor);
    EXPECT_EQ(fresh.colorMode, Manager::COLOR_MODE_UNKNOWN);
    EXPECT_TRUE(fresh.mHasValue);
    // The integer is a mode number, here 2 for COLOR_MODE_XY.
    EXPECT_EQ(State(Color(1, 1, 1), 2).colorMode, Manager::COLOR_MODE_XY);
    // Neither duplicates nor the unknown name "tint" are dropped, and the order is kept.
    EXPECT_EQ(State::Attribute::getStringArray(State::Attribute::getAttributeArray({"color", "color", "tint"})),
              (std::vector<std::string>{"color", "color", "tint"}));
    const std::string schema = ColorControllerCapability::getSchema().getSOS();
    // A second call must give the same text, which would fail if calls appended to a shared
    // string.
    EXPECT_EQ(schema, ColorControllerCapability::getSchema().getSOS());
    // rfind with position 0 can match at the start alone, so this is a starts-with test. The same
    // idiom checks answers below.
    EXPECT_EQ(schema.rfind("CAP_COLOR_CONTROLLER" + CommonCapabilityProperties::getSOS(), 0), 0u);
    const std::string tail =
        "{properties:[{namespace:#s,name:#s,value:{hue:#n{0..360},saturation:#n{0..1},brightness:#n{0..1}},"
        "timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
        "#r.SetColor{color:{hue:#n{0..360},saturation:#n{0..1},brightness:#n{0..1}}}{}#r.ReportState{}{}";
    // Guards the subtraction on the next line: with a shorter schema the unsigned difference would
    // wrap and substr would throw.
    ASSERT_GT(schema.size(), tail.size());
    EXPECT_EQ(schema.substr(schema.size() - tail.size()), tail);
}

TEST_F(ColorControllerTest, SetColorIsCheckedBeforeTheAdapterIsCalled) {
    struct Case {
        const char* data;
        const char* answer;  // the start of the answer; "resolve " when the adapter took it
        const char* line;    // a log line that must be there, or ""
    };
    // Absent and wrongly typed fields share this answer. The log line in each case tells which
    // field was at fault.
    const char* missing = "reject INVALID_VALUE|reason=ParameterMissing,request=SetColor";
    const char* range = "reject VALUE_OUT_OF_RANGE|event=ActionFailed,action=SetColor,error=InvalidRange";
    // The first case sits on all three upper limits and is taken. A hue of 360.5 or a saturation
    // of -0.1 is a readable number outside its range, so it gets the range error. The string "10",
    // a null, an absent field and a colour that is not an object count as missing parameters
    // instead.
    for (const Case& test : {
             Case{R"({"color":{"hue":360,"saturation":1,"brightness":1}})", "resolve ", ""},
             Case{R"({"color":{"hue":360.5,"saturation":1,"brightness":1}})", range, ""},
             Case{R"({"color":{"hue":10,"saturation":-0.1,"brightness":1}})", range, ""},
             Case{R"({"color":{"hue":"10","saturation":1,"brightness":1}})", missing, "event=NoColorHue"},
             Case{R"({"color":{"hue":10,"brightness":1}})", missing, "event=NoColorSaturation"},
             Case{R"({"color":{"hue":10,"saturation":1,"brightness":null}})", missing, "event=NoColorBrightness"},
             Case{R"({"hue":10,"saturation":1,"brightness":1})", missing, "event=NoColorObject"},
             Case{R"({"color":[10,1,1]})", missing, "event=NoColorObject"},
         }) {
        SCOPED_TRACE(test.data);
        LogCapture capture;
        const size_t before = adapter_->calls.size();
        const bool taken = std::string(test.answer) == "resolve ";
        // Rejected cases pass an empty function, so ask() does not wait for an adapter call that
        // must not come.
        const std::string answer =
            ask("SetColor", test.data,
                taken ? [](IColorControllerCapabilityCallback& callback, std::shared_ptr<CapActionContext> context) {
                    // The answer is in colour-temperature mode and SetColor still resolves. The
                    // mode matters for ReportState, as the next test shows.
                    callback.onActionSuccess(context, colorState(360, 1, 1, Manager::COLOR_MODE_COLOR_TEMPERATURE));
                }
                      : std::function<void(IColorControllerCapabilityCallback&, std::shared_ptr<CapActionContext>)>());
        EXPECT_EQ(answer.rfind(test.answer, 0), 0u) << answer;
        // The count is final here because ask() has already waited for the answer, so a rejected
        // request that still reached the adapter would show.
        EXPECT_EQ(adapter_->calls.size(), before + (taken ? 1 : 0));
        if (taken) {
            EXPECT_EQ(adapter_->calls.last(), "setColor:hue=360,saturation=1,brightness=1");
        }
        if (*test.line != '\0') {
            EXPECT_TRUE(capture.contains(std::string("onRequest:ACTION=SetColor,") + test.line));
        }
    }
    // An unknown directive is refused by name without an adapter answer, and is counted in a
    // metric that carries that name.
    const std::string other = ask("TurnOn", "{}");
    EXPECT_EQ(other, "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=TurnOn");
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_TurnOn"), 1);
}

TEST_F(ColorControllerTest, OnlyHueAndSaturationColoursArePublishedAndReported) {
    LogCapture capture;
    // A change in XY mode is dropped with a log line. The same numbers in hue and saturation mode
    // are then published, so the mode alone decides.
    tell(colorState(120.5, 0.5, 0.25, Manager::COLOR_MODE_XY));
    EXPECT_EQ(asker_->updates->size(), 0u);
    EXPECT_TRUE(capture.contains("handleMessage:event=invalidColorMode"));
    tell(colorState(120.5, 0.5, 0.25, Manager::COLOR_MODE_HUE_SATURATION));
    ASSERT_EQ(asker_->updates->size(), 1u);
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
    EXPECT_EQ(captest::jq(".properties[0].value", published()), R"({"hue":120.5,"saturation":0.5,"brightness":0.25})" "\n");
    // The same colour again: only its time of sample is taken.
    const State later(Color(120.5, 0.5, 0.25), CapTimePoint(std::chrono::microseconds(NOW_MICROS + 5000000)),
                      Manager::COLOR_MODE_HUE_SATURATION);
    tell(later);
    EXPECT_EQ(asker_->updates->size(), 1u);
    EXPECT_TRUE(capture.contains("updateState:reason=NoStateUpdated,action=UpdateTimeOfSampleAndReturnNoStateUpdated"));
    // The held time moves on by five seconds although no update was sent, so reading the state
    // gives a fresher time than the last update did.
    EXPECT_EQ(color_->getCapabilityState()->timeOfSample.time_since_epoch().count(), NOW_MICROS + 5000000);

    // ReportState answered in another mode fails; in hue and saturation it
    // answers with the held colour.
    const std::string temperature =
        ask("ReportState", "{}", [](IColorControllerCapabilityCallback& callback, std::shared_ptr<CapActionContext> context) {
            callback.onActionSuccess(context, colorState(1, 1, 1, Manager::COLOR_MODE_COLOR_TEMPERATURE));
        });
    EXPECT_EQ(temperature.rfind("reject NOT_SUPPORTED_IN_CURRENT_MODE|", 0), 0u) << temperature;
    const std::string reported =
        ask("ReportState", "{}", [](IColorControllerCapabilityCallback& callback, std::shared_ptr<CapActionContext> context) {
            callback.onActionSuccess(context, colorState(120.5, 0.5, 0.25, Manager::COLOR_MODE_HUE_SATURATION));
        });
    ASSERT_EQ(reported.rfind("resolve ", 0), 0u) << reported;
    // substr(8) removes the eight characters of "resolve " and leaves the JSON for jq.
    EXPECT_EQ(captest::jq(".properties[0].value.hue", reported.substr(8)), "120.5\n");
    const std::string failed =
        ask("ReportState", "{}", [](IColorControllerCapabilityCallback& callback, std::shared_ptr<CapActionContext> context) {
            // The adapter's own error code must reach the requester unchanged.
            callback.onActionFailure(context, Capability::ErrorResponse::ENDPOINT_UNREACHABLE);
        });
    EXPECT_EQ(failed.rfind("reject ENDPOINT_UNREACHABLE|", 0), 0u) << failed;
    // Lets the looper finish its bookkeeping first. Resolved, rejected and failed requests must
    // all have left the pending list.
    looper_->flush();
    EXPECT_TRUE(color_->getPendingActions().empty());
}

TEST_F(ColorControllerTest, TheRowHoldsDecimalTextsAndComesBackAfterARestart) {
    const std::string columns =
        "SELECT hue, saturation, brightness, timeOfSample, colorMode FROM CAP_COLOR_CONTROLLER WHERE ContainerLabel='bulb-4';";
    // The row exists as soon as the instance is built, with default values. The pinned
    // 1700000000123456 microseconds are stored as 1700000000123 milliseconds, the last three
    // digits cut off.
    EXPECT_EQ(table(columns), "0.000000|0.000000|0.000000|1700000000123|ColorModeUnknown\n");
    tell(colorState(120.5, 0.5, 0.25, Manager::COLOR_MODE_HUE_SATURATION));
    // Components are stored as text with six decimals, so 120.5 reads back as 120.500000.
    EXPECT_EQ(table(columns), "120.500000|0.500000|0.250000|1700000000123|ColorModeHueSaturation\n");

    restart();
    EXPECT_EQ(color_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    EXPECT_EQ(captest::jq(".properties[0].value", published()), R"({"hue":120.5,"saturation":0.5,"brightness":0.25})" "\n");
    EXPECT_EQ(color_->getCapabilityState()->colorMode, Manager::COLOR_MODE_HUE_SATURATION);

    // Texts that are no number leave their component at its default.
    table("UPDATE CAP_COLOR_CONTROLLER SET hue='warm', saturation='', brightness='0.75', colorMode='ColorModeXy';");
    // Capturing starts before the restart because the damaged texts are parsed, and complained
    // about, during the restore.
    LogCapture capture;
    restart();
    EXPECT_TRUE(capture.contains("getBackedUpState:error=FailedToGetHue"));
    EXPECT_TRUE(capture.contains("getBackedUpState:error=FailedToGetSaturation"));
    EXPECT_FALSE(capture.contains("FailedToGetBrightness"));
    // Components are restored one by one: hue and saturation fall back to 0 while the good 0.75
    // survives. The restored colour is visible although its mode is XY, so the mode rule for
    // reported changes does not hide a restored row.
    EXPECT_EQ(captest::jq(".properties[0].value", published()), R"({"hue":0,"saturation":0,"brightness":0.75})" "\n");
    EXPECT_EQ(color_->getCapabilityState()->colorMode, Manager::COLOR_MODE_XY);

    color_->close(Capability::CLOSE_REASON_ADAPTER_CLOSED);
    looper_->flush();
    // The requester must have seen the close before the state is inspected.
    ASSERT_TRUE(asker_->closes->waitForSize(1));
    EXPECT_EQ(color_->getCapabilityState()->color, Color::kDefaultColor);
    EXPECT_EQ(color_->getCapabilityState()->timeOfSample.time_since_epoch().count(), 0);
    // Closing resets the colour and its time but keeps the mode, here the XY read from the altered
    // row.
    EXPECT_EQ(color_->getCapabilityState()->colorMode, Manager::COLOR_MODE_XY);
}

TEST_F(ColorControllerTest, GivenPropertiesReplaceTheStoredOnesOnlyWhenAsked) {
    // Changes the stored property behind the instance's back, so the stored and the given value
    // differ and it shows which one wins. On a normal restart the stored 0 does.
    table("UPDATE CAP_COLOR_CONTROLLER SET retrievable=0;");
    restart();
    EXPECT_FALSE(color_->getCapability()->property.getRetrievable());
    // Repeats the steps of restart() by hand, because make() cannot pass the extra constructor
    // argument. The requester is not rebuilt, as this test reads the instance directly.
    asker_.reset();
    color_.reset();
    adapter_->callback = nullptr;
    CapabilityInstanceDbHelper::resetForTesting();
    LogCapture capture;
    // The trailing true asks for the given properties to replace the stored ones, so retrievable
    // goes from the stored 0 back to true and the log reports a change.
    color_ = std::make_shared<ColorControllerCapabilityInstance>(owner_, device_, adapter_, looper_, true);
    looper_->flush();
    EXPECT_TRUE(color_->getCapability()->property.getRetrievable());
    EXPECT_TRUE(capture.contains("changed=true"));
}

}  // namespace
}  // namespace smarthome
