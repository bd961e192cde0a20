// The colour temperature controller on a real bus: SetColorTemperature
// checked before the adapter sees it, the other requests passed on,
// temperatures published only in colour-temperature mode, ReportState in
// another mode refused, what it publishes (jq, a JSON Schema) and its
// CAP_COLOR_TEMPERATURE_CONTROLLER row (sqlite3) after a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/ColorTemperatureControllerCapabilityInstance.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;
using White = ColorTemperatureControllerCapability;
using State = White::State;

// Exercises a colour temperature controller between a bus requester and an adapter that journals
// calls and answers on demand. Requests travel from the requester through the instance to the
// adapter, and answers come back through the registered callback and a looper, so the tests wait
// on journals or flush before asserting. Two limits recur: requests outside 1000 to 10000 are
// refused, whereas states built outside that range are clamped into it. The last test follows one
// temperature from the adapter to the bus, into the database row and back after the instance is
// rebuilt.
constexpr char LABEL[] = "lamp";
constexpr int64_t NOW_MICROS = 1700000000123456;
// The one mode in which a reported temperature is published or accepted as an answer to
// ReportState.
constexpr auto TEMPERATURE_MODE = ColorControllerManager::COLOR_MODE_COLOR_TEMPERATURE;

// The value must be an integer within the controller's limits. The uncertainty is not in the
// required list, so it may be absent, but when present it must be 0.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "additionalItems": false, "items": [
    {"type": "object", "additionalProperties": false,
     "required": ["namespace", "name", "value", "timeOfSample"],
     "properties": {"namespace": {"const": "Orlin.ColorTemperatureController"},
       "name": {"const": "colorTemperatureInKelvin"},
       "value": {"type": "integer", "minimum": 1000, "maximum": 10000},
       "timeOfSample": {"type": "string",
                        "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
       "uncertaintyInMilliseconds": {"const": 0}}}]}}})";

// Takes each request, notes it in the journal and keeps its context so that a test can answer
// later. Nothing is answered unless answer() is called.
class WhiteAdapter : public IColorTemperatureControllerCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext> context) override { return keep(context, "reportState"); }
    // std::to_string writes a double with six decimals, so 1000 is journaled as "set:1000.000000".
    bool setColorTemperature(std::shared_ptr<CapActionContext> context, double kelvin) override {
        return keep(context, "set:" + std::to_string(kelvin));
    }
    bool increaseColorTemperature(std::shared_ptr<CapActionContext> context) override { return keep(context, "increase"); }
    bool decreaseColorTemperature(std::shared_ptr<CapActionContext> context) override { return keep(context, "decrease"); }
    // A borrowed pointer, atomic because the answering threads read it.
    void registerColorTempControllerCapabilityCallback(IColorTemperatureControllerCapabilityCb* registered) override {
        callback = registered;
    }
    // Answers the latest request with a success. The context is copied under the lock, the
    // callback runs outside it, and the join ensures that the callback has returned. Looper work
    // it started may still be running.
    void answer(const State& state) {
        std::shared_ptr<CapActionContext> context;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            context = mContext;
        }
        std::thread([&] { callback.load()->onActionSuccess(context, state); }).join();
    }

    std::atomic<IColorTemperatureControllerCapabilityCb*> callback{nullptr};
    captest::Journal calls;

private:
    // The context is stored before the journal entry, so whoever waits on the journal finds the
    // matching context in place.
    bool keep(const std::shared_ptr<CapActionContext>& context, const std::string& call) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mContext = context;
        }
        calls.add(call);
        return true;
    }
    std::mutex mMutex;
    std::shared_ptr<CapActionContext> mContext;
};

TEST(ColorTemperatureFormsTest, TemperaturesAreClampedIntoTheRange) {
    struct Case {
        int32_t given;
        int32_t held;
    };
    // The extremes of int32_t are included, where clamping by arithmetic on the difference could
    // overflow.
    for (const Case& test : {Case{999, 1000}, Case{10001, 10000}, Case{1000, 1000}, Case{10000, 10000},
                             Case{-5, 1000}, Case{std::numeric_limits<int32_t>::min(), 1000},
                             Case{std::numeric_limits<int32_t>::max(), 10000}}) {
        SCOPED_TRACE(test.given);
        // The three constructors are tried in turn, since each must clamp for itself or share the
        // code that does. In the last one the integer is a mode number.
        EXPECT_EQ(State(test.given).colorTemperatureInKelvin, test.held);
        EXPECT_EQ(State(test.given, CapTimePoint(), TEMPERATURE_MODE).colorTemperatureInKelvin, test.held);
        EXPECT_EQ(State(test.given, 3).colorTemperatureInKelvin, test.held);
    }
    const State fresh;
    // The default is the lower limit and not 0, so a fresh state already lies in the valid range.
    EXPECT_EQ(fresh.colorTemperatureInKelvin, 1000);
    EXPECT_EQ(fresh.colorMode, ColorControllerManager::COLOR_MODE_UNKNOWN);
    // The times of sample differ, 0 against 9 microseconds, yet the states are equal: a newer
    // sample of the same temperature is no change.
    EXPECT_TRUE(State(2700, CapTimePoint(), TEMPERATURE_MODE) == State(2700, CapTimePoint(std::chrono::microseconds(9))));
    EXPECT_EQ(State(2700, CapTimePoint()).toString(), "colorTemperatureInKelvin:2700,timeOfSample=0");
    // Compared whole and not by prefix, so a change in any directive or in the order of the parts
    // fails here.
    EXPECT_EQ(White::getSchema().getSOS(),
              "CAP_COLOR_TEMPERATURE_CONTROLLER" + CommonCapabilityProperties::getSOS() +
                  "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
                  "#r.SetColorTemperature{colorTemperatureInKelvin:#n{1000,1001..10000}}{}"
                  "#r.IncreaseColorTemperature{}{}#r.DecreaseColorTemperature{}{}#r.ReportState{}{}");
    EXPECT_EQ(captest::jq(".metadata | [.interface, .version, .properties.supported]",
                          JSONUtil::getStringForJSON(*White::Property().getJsonObject())),
              R"(["Orlin.ColorTemperatureController","3",[{"name":"colorTemperatureInKelvin"}]])" "\n");
}

class ColorTemperatureControllerTest : public captest::CapDatabaseTest {
protected:
    // The protocol is set before the instance is built, as table() reads the file named after
    // PROT_ZIGBEE.
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        device_->setProtocol(Capability::PROT_ZIGBEE);
        make(false);
    }
    // Drains the looper while the instance is alive, then drops the requester ahead of the
    // instance it is connected to.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        lamp_.reset();
        CapDatabaseTest::TearDown();
    }
    // The two constructors differ in where the looper stands. The first start uses the one that
    // takes the attributes before the looper; the restore uses the one with the looper in fourth
    // place, whose next argument is false. Flushing before the address is read lets queued
    // construction work finish.
    void make(bool restore) {
        const auto attributes = State::Attribute::values();
        lamp_ = restore ? std::make_shared<ColorTemperatureControllerCapabilityInstance>(owner_, device_, adapter_,
                                                                                          looper_, false, attributes,
                                                                                          true, true)
                        : std::make_shared<ColorTemperatureControllerCapabilityInstance>(owner_, device_, adapter_,
                                                                                          attributes, true, true, looper_);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, lamp_->getObjectInstance()->getAddress());
    }
    // Reports a change without a request context from a separate thread. The two flushes cover
    // work that queues further work, and the requester settles last, so a missing update is a real
    // result and not a matter of timing.
    void tell(const State& state) {
        std::thread([&] { adapter_->callback.load()->onStateChange(state, nullptr); }).join();
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    std::string published() const { return asker_->proxy()->getState().toString(); }
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_ZIGBEE"), sql); }

    // The pinned clock comes first so that it is in force while the later members are built, and
    // it outlives them.
    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<WhiteAdapter> adapter_ = std::make_shared<WhiteAdapter>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>(LABEL);
    std::shared_ptr<ColorTemperatureControllerCapabilityInstance> lamp_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(ColorTemperatureControllerTest, RequestsAreCheckedBeforeTheAdapterSeesThem) {
    struct Case {
        const char* name;
        const char* data;
        const char* outcome;  // the adapter's call, or the rejection
    };
    // Both limits are accepted and one step beyond either is refused. A fraction or a quoted
    // number counts as missing. 4294969996 is 2^32 + 2700: cut to 32 bits it would look like a
    // valid 2700, so this case shows that the full number is checked first.
    // IncreaseColorTemperature ignores its payload, even one with a wrongly typed field.
    for (const Case& test : {
             Case{"SetColorTemperature", R"({"colorTemperatureInKelvin":1000})", "set:1000.000000"},
             Case{"SetColorTemperature", R"({"colorTemperatureInKelvin":10000})", "set:10000.000000"},
             Case{"SetColorTemperature", R"({"colorTemperatureInKelvin":999})",
                  "reject VALUE_OUT_OF_RANGE|reason=ValueOutOfRange, value=999, request=SetColorTemperature"},
             Case{"SetColorTemperature", R"({"colorTemperatureInKelvin":10001})",
                  "reject VALUE_OUT_OF_RANGE|reason=ValueOutOfRange, value=10001, request=SetColorTemperature"},
             Case{"SetColorTemperature", R"({"colorTemperatureInKelvin":-3})",
                  "reject VALUE_OUT_OF_RANGE|reason=ValueOutOfRange, value=-3, request=SetColorTemperature"},
             Case{"SetColorTemperature", R"({"colorTemperatureInKelvin":2700.5})",
                  "reject INVALID_VALUE|reason=ParameterMissing,request=SetColorTemperature"},
             Case{"SetColorTemperature", R"({"colorTemperatureInKelvin":"2700"})",
                  "reject INVALID_VALUE|reason=ParameterMissing,request=SetColorTemperature"},
             Case{"SetColorTemperature", R"({"colorTemperatureInKelvin":4294969996})",
                  "reject INVALID_VALUE|reason=ParameterMissing,request=SetColorTemperature"},
             Case{"SetColorTemperature", R"({})", "reject INVALID_VALUE|reason=ParameterMissing,request=SetColorTemperature"},
             Case{"IncreaseColorTemperature", R"({"colorTemperatureInKelvin":"anything"})", "increase"},
             Case{"DecreaseColorTemperature", R"({})", "decrease"},
             Case{"SetColor", R"({})", "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=SetColor"},
         }) {
        SCOPED_TRACE(std::string(test.name) + test.data);
        const size_t before = adapter_->calls.size();
        const auto answers = asker_->send(test.name, test.data);
        // The expected text itself selects the path: a rejection must arrive without any adapter
        // call, so there is nothing to answer and the loop moves on.
        if (std::string(test.outcome).rfind("reject ", 0) == 0) {
            ASSERT_TRUE(answers->waitForSize(1));
            EXPECT_EQ(answers->entries()[0], test.outcome);
            EXPECT_EQ(adapter_->calls.size(), before);
            continue;
        }
        // The call must be in the journal before answer() runs, or the context used would be that
        // of an earlier case.
        ASSERT_TRUE(adapter_->calls.waitForSize(before + 1));
        EXPECT_EQ(adapter_->calls.last(), test.outcome);
        adapter_->answer(State(2700, 0));  // mode unknown: still a success for these
        ASSERT_TRUE(answers->waitForSize(1));
        EXPECT_EQ(answers->entries()[0].rfind("resolve ", 0), 0u) << answers->entries()[0];
    }
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_SetColor"), 1);
    // The metric counts unsupported directive names. Bad values for a supported directive, several
    // of which were sent above, leave it at 0.
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_SetColorTemperature"), 0);
}

TEST_F(ColorTemperatureControllerTest, OnlyTheColourTemperatureModeIsPublished) {
    LogCapture capture;
    // Later checks compare with this count, so updates that may have arrived during set-up do not
    // matter.
    const size_t before = asker_->updates->size();
    tell(State(2700, CapTimePoint(std::chrono::microseconds(NOW_MICROS)), ColorControllerManager::COLOR_MODE_HUE_SATURATION));
    EXPECT_EQ(asker_->updates->size(), before);
    EXPECT_TRUE(capture.contains("handleMessage:event=invalidColorMode"));
    // One second after the pinned time, so the published text ends in 21.123Z; the microseconds
    // beyond 123 are cut off.
    tell(State(2700, CapTimePoint(std::chrono::microseconds(NOW_MICROS + 1000000)), TEMPERATURE_MODE));
    EXPECT_EQ(asker_->updates->size(), before + 1);
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample]", published()),
              R"([2700,"2023-11-14T22:13:21.123Z"])" "\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
    // The same temperature with a newer time sends no update; the log line shows that the time
    // alone was taken.
    tell(State(2700, CapTimePoint(std::chrono::microseconds(NOW_MICROS + 2000000)), TEMPERATURE_MODE));
    EXPECT_EQ(asker_->updates->size(), before + 1);
    EXPECT_TRUE(capture.contains("updateState:reason=NoStateUpdated,action=UpdateTimeOfSampleAndReturnNoStateUpdated"));

    // ReportState answered in another mode fails; in the right one it is the state.
    const auto other = asker_->send("ReportState");
    // Absolute counts work here because tell() goes straight to the callback and adds nothing to
    // the journal.
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    // 4000 is in range, so the XY mode is the sole ground for the rejection. The same value in the
    // right mode is accepted next.
    adapter_->answer(State(4000, static_cast<int32_t>(ColorControllerManager::COLOR_MODE_XY)));
    ASSERT_TRUE(other->waitForSize(1));
    EXPECT_EQ(other->entries()[0].rfind("reject NOT_SUPPORTED_IN_CURRENT_MODE|", 0), 0u) << other->entries()[0];
    const auto right = asker_->send("ReportState");
    ASSERT_TRUE(adapter_->calls.waitForSize(2));
    adapter_->answer(State(4000, static_cast<int32_t>(TEMPERATURE_MODE)));
    ASSERT_TRUE(right->waitForSize(1));
    EXPECT_EQ(captest::jq(".properties[0].value", right->entries()[0].substr(8)), "4000\n");

    // The row, and the restore.
    looper_->flush();
    // The row holds 4000 and not the 2700 published earlier, so a successful ReportState answer
    // updates the stored state too. The flush above lets that write finish.
    EXPECT_EQ(table("SELECT colorTemperatureInKelvin, colorMode FROM CAP_COLOR_TEMPERATURE_CONTROLLER;"),
              "4000|" + ColorControllerManager::toString(TEMPERATURE_MODE) + "\n");
    // The requester goes before the instance, and the looper and the database helper's state are
    // renewed, so what make(true) finds can come from the file alone.
    asker_.reset();
    lamp_.reset();
    looper_ = std::make_shared<Looper>();
    CapabilityInstanceDbHelper::resetForTesting();
    make(true);
    EXPECT_EQ(lamp_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    EXPECT_EQ(captest::jq(".properties[0].value", published()), "4000\n");
    EXPECT_EQ(lamp_->getCapability()->state.colorMode, TEMPERATURE_MODE);

    lamp_->close(Capability::CLOSE_REASON_ADAPTER_CLOSED);
    looper_->flush();
    // Closing leaves 0, a value the constructors would have raised to 1000, with the time at the
    // epoch. The state is read from the instance itself, not through the requester's proxy.
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample]",
                          JSONUtil::getStringForJSON(lamp_->getState()->getJSONValue())),
              R"([0,"1970-01-01T00:00:00.000Z"])" "\n");
}

}  // namespace
}  // namespace smarthome
