// The range controller on a real bus: SetRangeValue and AdjustRangeValue
// read as numbers with a fraction, checked against the configured range
// (adjustments against the value held when they arrive) and handed to the
// adapter truncated, the configuration's damaged parts logged, the value
// published with its instance (jq, a JSON Schema) and its
// CAP_RANGE_CONTROLLER row (sqlite3) restored after a restart.
#include <gtest/gtest.h>

#include <mutex>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/RangeControllerCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;
using Range = RangeControllerCapabilityInstance;

constexpr char LABEL[] = "blind-4";
constexpr char INSTANCE[] = "blind.position";
// Microseconds, whereas states and rows carry milliseconds: 1700000000123456 becomes
// 1700000000123, which is published as 2023-11-14T22:13:20.123Z. The odd last digits show that the
// remainder is cut off.
constexpr int64_t NOW_MICROS = 1700000000123456;
// The precision of 1 does not refuse fractions: 50.5 is still accepted and reaches the adapter as
// 50.
constexpr char PERCENT[] = R"({"supportedRange":{"minimumValue":0,"maximumValue":100,"precision":1}})";
// Strict on purpose: exactly one property, no unknown members, an integer value and a timestamp
// with three decimals. The uncertainty may be left out, but has to be 0 when present.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "maxItems": 1, "items": {
    "type": "object", "additionalProperties": false,
    "required": ["namespace", "instance", "name", "value", "timeOfSample"],
    "properties": {"namespace": {"const": "Orlin.RangeController"}, "instance": {"type": "string", "minLength": 1},
      "name": {"const": "rangeValue"}, "value": {"type": "integer"},
      "timeOfSample": {"type": "string",
                       "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"const": 0}}}}}})";

// Plays the device side. It accepts each request and journals it, and does not answer by itself:
// the test takes a callback and the last context from it and reports the outcome. Several
// instances can register with one adapter, and they are told apart by the order in which they did.
class RangeAdapter : public IRangeControllerCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext> context) override { return keep(context, "reportState"); }
    bool setRangeValue(std::shared_ptr<CapActionContext> context, int32_t value) override {
        return keep(context, "setRangeValue " + std::to_string(value));
    }
    bool adjustRangeValue(std::shared_ptr<CapActionContext> context, int32_t delta) override {
        return keep(context, "adjustRangeValue " + std::to_string(delta));
    }
    // Held weakly, so the adapter does not keep an instance alive after the test has dropped it.
    void registerCapabilityCallback(std::weak_ptr<IStatefulCapabilityCallback<int>> registered) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallbacks.push_back(std::move(registered));
    }
    // The index is the order of registration. The result is null when nothing was registered at
    // that index or when the instance has gone, and callers here dereference it directly, so the
    // instance must still be held.
    std::shared_ptr<IStatefulCapabilityCallback<int>> callback(size_t index = 0) {
        std::lock_guard<std::mutex> lock(mMutex);
        return index < mCallbacks.size() ? mCallbacks[index].lock() : nullptr;
    }
    std::shared_ptr<CapActionContext> lastContext() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastContext;
    }
    // Without this, the callback of a dropped instance would stay at index 0, and callback() would
    // give null instead of the next instance's callback.
    void forget() {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallbacks.clear();
    }
    captest::Journal calls;

private:
    // The context is stored before the journal grows, because the test waits for the journal and
    // then asks for lastContext().
    bool keep(const std::shared_ptr<CapActionContext>& context, const std::string& call) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mLastContext = context;
        }
        calls.add(call);
        return true;
    }
    std::mutex mMutex;
    std::vector<std::weak_ptr<IStatefulCapabilityCallback<int>>> mCallbacks;
    std::shared_ptr<CapActionContext> mLastContext;
};

// Tests build their range with make(), report values as the device with tell() and simulate a new
// start with restart(). The looper, the adapter and the bus are shared between the instances of
// one test, so drop() has to clear what an earlier instance left in them.
class RangeControllerTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
    }
    void TearDown() override {
        looper_->flush();
        drop();
        CapDatabaseTest::TearDown();
    }
    // Queued work runs while the instance still exists; then the requester goes before the object
    // it talks to, and the adapter's registrations go last. Safe to call twice, which happens when
    // a test ends with drop() and TearDown follows.
    void drop() {
        looper_->flush();
        asker_.reset();
        range_.reset();
        adapter_->forget();
    }
    // A null configuration leaves the primitive's own field untouched, which is the case of a
    // device that describes no range. The flush at the end lets the work queued by construction
    // finish before the caller uses the instance.
    std::shared_ptr<Range> build(const char* configuration, RestoreState restore, const std::string& instance) {
        PrimitiveInfo primitive;
        if (configuration != nullptr) {
            primitive.configuration = captest::jsonPart(configuration);
        }
        auto range = std::make_shared<Range>(owner_, adapter_, LABEL, Capability::PROT_MOCK, looper_, instance,
                                             primitive, Reporting::PROACTIVELY_REPORTED, Retrievability::RETRIEVABLE,
                                             restore);
        looper_->flush();
        return range;
    }
    // Not restoring is the default, so a value stored by an earlier case does not leak into the
    // next: after a case that held 90, the new instance starts at 0 again.
    void make(const char* configuration, RestoreState restore = RestoreState::DO_NOT_RESTORE) {
        range_ = build(configuration, restore, INSTANCE);
        asker_ = std::make_unique<Requester>(askerLeaf_, range_->getObjectInstance()->getAddress());
    }
    // The looper and the database helper are replaced between dropping the old instance and
    // building the new one, so the value has to come back from the database row.
    void restart(const char* configuration) {
        drop();
        looper_ = std::make_shared<Looper>();
        CapabilityInstanceDbHelper::resetForTesting();
        make(configuration, RestoreState::RESTORE);
    }
    // Reports a value as the device would, through the first registered callback, so an instance
    // must exist. The second flush covers work that was queued while the first ran, and settling
    // lets the new state reach the requester before a test reads it.
    void tell(int value) {
        adapter_->callback()->onStateChange(value);
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    std::string published() const { return asker_->proxy()->getState().toString(); }
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    // Declared before the other members, so the clock is already pinned when they are built and
    // stays pinned until they are gone.
    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<RangeAdapter> adapter_ = std::make_shared<RangeAdapter>();
    std::shared_ptr<Range> range_;
    std::unique_ptr<Requester> asker_;
};

// "" as the call: refused with `answer` before the adapter sees it.
struct RequestCase {
    // Null stands for no configuration at all.
    const char* configuration;
    // The value reported before the request; 0 is what a new instance holds anyway, so nothing is
    // reported for it.
    int held;
    const char* request;
    const char* arguments;
    const char* call;
    // A text ending in "=" is completed with the request's name by the loop, so one constant
    // serves both requests.
    const char* answer;
};

TEST_F(RangeControllerTest, RequestsCheckedAgainstTheSupportedRange) {
    // With the minimum above the maximum no value can satisfy both, so 7.0 is refused although it
    // lies between 5 and 10.
    const char* const reversed = R"({"supportedRange":{"minimumValue":10,"maximumValue":5}})";
    // A bound has to be an integer. 1.5 is dropped in favour of the lowest 32-bit value, which is
    // why -1000.0 passes, while the maximum of 10 still holds and refuses 10.5.
    const char* const fractionMinimum = R"({"supportedRange":{"minimumValue":1.5,"maximumValue":10}})";
    const char* const outOfRange = "VALUE_OUT_OF_RANGE|reason=ParameterMissing,request=";
    const char* const invalid = "INVALID_VALUE|reason=ParameterMissing,request=";
    // A number needs a fraction or an exponent: 50.0 and 1e1 are read, plain 50 is invalid. The
    // range is checked before truncation, so 100.5 is refused though it would truncate to 100.
    // Truncation goes towards zero, turning -2.9 into -2. 1e39 is invalid and not out of range,
    // since it exceeds a 32-bit float. Adjustments are judged by their sum: from 90, a delta of 10
    // gives 100 and passes, 11 gives 101 and is refused, and -91 gives -1 and is refused.
    const RequestCase cases[] = {
        {PERCENT, 0, "SetRangeValue", R"({"rangeValue":0.0})", "setRangeValue 0", ""},
        {PERCENT, 0, "SetRangeValue", R"({"rangeValue":50.5})", "setRangeValue 50", ""},
        {PERCENT, 0, "SetRangeValue", R"({"rangeValue":99.9})", "setRangeValue 99", ""},
        {PERCENT, 0, "SetRangeValue", R"({"rangeValue":100.0})", "setRangeValue 100", ""},
        {PERCENT, 0, "SetRangeValue", R"({"rangeValue":1e1})", "setRangeValue 10", ""},
        {PERCENT, 0, "SetRangeValue", R"({"rangeValue":100.5})", "", outOfRange},
        {PERCENT, 0, "SetRangeValue", R"({"rangeValue":-1.0})", "", outOfRange},
        {PERCENT, 0, "SetRangeValue", R"({"rangeValue":50})", "", invalid},
        {PERCENT, 0, "SetRangeValue", R"({"rangeValue":"50.0"})", "", invalid},
        {PERCENT, 0, "SetRangeValue", R"({"rangeValue":true})", "", invalid},
        {PERCENT, 0, "SetRangeValue", R"({"rangeValue":null})", "", invalid},
        {PERCENT, 0, "SetRangeValue", "{}", "", invalid},
        {PERCENT, 0, "SetRangeValue", R"({"rangeValue":1e39})", "", invalid},
        {PERCENT, 90, "AdjustRangeValue", R"({"rangeValueDelta":10.0})", "adjustRangeValue 10", ""},
        {PERCENT, 90, "AdjustRangeValue", R"({"rangeValueDelta":11.0})", "", outOfRange},
        {PERCENT, 90, "AdjustRangeValue", R"({"rangeValueDelta":-90.0})", "adjustRangeValue -90", ""},
        {PERCENT, 90, "AdjustRangeValue", R"({"rangeValueDelta":-91.0})", "", outOfRange},
        {PERCENT, 90, "AdjustRangeValue", R"({"rangeValueDelta":-2.9})", "adjustRangeValue -2", ""},
        {PERCENT, 90, "AdjustRangeValue", R"({"rangeValueDelta":5})", "", invalid},
        {PERCENT, 0, "ReportState", "{}", "reportState", ""},
        {PERCENT, 0, "SetRange", R"({"rangeValue":1.0})", "", "INVALID_DIRECTIVE|reason=ActionNotSupported,request=SetRange"},
        // Without a configuration the range is the full 32-bit one; values
        // beyond it reach the adapter saturated.
        {nullptr, 0, "SetRangeValue", R"({"rangeValue":-2147483648.0})", "setRangeValue -2147483648", ""},
        {nullptr, 0, "SetRangeValue", R"({"rangeValue":2147483520.0})", "setRangeValue 2147483520", ""},
        {nullptr, 0, "SetRangeValue", R"({"rangeValue":3e9})", "", outOfRange},
        {nullptr, 0, "AdjustRangeValue", R"({"rangeValueDelta":-1e5})", "adjustRangeValue -100000", ""},
        {reversed, 0, "SetRangeValue", R"({"rangeValue":7.0})", "", outOfRange},
        {fractionMinimum, 0, "SetRangeValue", R"({"rangeValue":-1000.0})", "setRangeValue -1000", ""},
        {fractionMinimum, 0, "SetRangeValue", R"({"rangeValue":10.5})", "", outOfRange},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(std::string(item.configuration ? item.configuration : "none") + " " + item.request +
                     item.arguments);
        // Each row gets a fresh instance, so neither the held value nor the configuration carries
        // over.
        make(item.configuration);
        if (item.held != 0) {
            tell(item.held);
        }
        const size_t before = adapter_->calls.size();
        const auto answer = asker_->send(item.request, item.arguments);
        if (*item.call != '\0') {
            ASSERT_TRUE(adapter_->calls.waitForSize(before + 1));
            EXPECT_EQ(adapter_->calls.last(), item.call);
            // The device reports 42 whatever was asked for, and the reply must carry that 42. This
            // shows that the answer holds the value the adapter confirmed and not the requested
            // one.
            adapter_->callback()->onActionSuccess(adapter_->lastContext(), 42);
            ASSERT_TRUE(answer->waitForSize(1));
            // Skips the eight characters of "resolve " to leave the JSON for jq.
            EXPECT_EQ(captest::jq(".properties[0].value", answer->entries()[0].substr(8)), "42\n")
                << answer->entries()[0];
        } else {
            ASSERT_TRUE(answer->waitForSize(1));
            std::string expected = std::string("reject ") + item.answer;
            // For example, "VALUE_OUT_OF_RANGE|reason=ParameterMissing,request=" becomes the full
            // text by adding "SetRangeValue". The row with the unknown request has its complete
            // text already and is left alone.
            if (expected.back() == '=') {
                expected += item.request;
            }
            EXPECT_EQ(answer->entries()[0], expected);
            // The refusal may arrive while work is still queued, so the looper is drained before
            // checking that the adapter saw nothing.
            looper_->flush();
            EXPECT_EQ(adapter_->calls.size(), before);
        }
        // Clears the registrations too, so that in the next round callback() finds the new
        // instance at index 0.
        drop();
    }
}

TEST_F(RangeControllerTest, ConfigurationRead) {
    struct Case {
        const char* configuration;
        // What parsing returns: whether a supportedRange object was there, even if its bounds were
        // unusable.
        bool found;
        int32_t minimum;
        int32_t maximum;
        // The messages expected in the log; an empty list means that parsing has to stay silent.
        std::vector<std::string> lines;
    };
    const int32_t low = std::numeric_limits<int32_t>::min();
    const int32_t high = std::numeric_limits<int32_t>::max();
    // Each bound falls back by itself: a bad minimum leaves the maximum of 10 in force, and the
    // other way round. 4294967296 is an integer but does not fit 32 bits, so it counts as invalid.
    // An empty supportedRange still counts as found, with both bounds at their defaults, whereas
    // an array in its place does not.
    const Case cases[] = {
        {PERCENT, true, 0, 100, {}},
        {nullptr, false, low, high, {"parseConfigurationJson:missing or invalid configuration object."}},
        {"[1]", false, low, high, {"parseConfigurationJson:missing or invalid configuration object."}},
        {R"({"supportedRange":[0,100]})", false, low, high,
         {"parseConfigurationJson:missing or invalid supportedRange object."}},
        {R"({"supportedRange":{"minimumValue":1.5,"maximumValue":10}})", true, low, 10,
         {"parseConfigurationJson:missing or invalid minimumValue.  Using default of INT_MIN."}},
        {R"({"supportedRange":{"minimumValue":-5,"maximumValue":4294967296}})", true, -5, high,
         {"parseConfigurationJson:missing or invalid maximumValue.  Using default of INT_MAX."}},
        {R"({"supportedRange":{}})", true, low, high,
         {"parseConfigurationJson:missing or invalid minimumValue.  Using default of INT_MIN.",
          "parseConfigurationJson:missing or invalid maximumValue.  Using default of INT_MAX."}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.configuration ? item.configuration : "none");
        // Started before the instance is built, because the configuration is already parsed during
        // construction.
        LogCapture capture;
        make(item.configuration);
        EXPECT_EQ(range_->getMinimum(), item.minimum);
        EXPECT_EQ(range_->getMaximum(), item.maximum);
        // Counting by the common prefix catches messages that are not listed as well as missing
        // ones. It has to happen before the second parse below, which goes through the same input
        // again.
        EXPECT_EQ(capture.count("parseConfigurationJson:"), item.lines.size()) << capture.dump();
        for (const auto& line : item.lines) {
            EXPECT_EQ(capture.count(line), 1u) << capture.dump();
        }
        // Parsing again starts from the full range.
        EXPECT_EQ(range_->parseConfigurationJson(item.configuration ? captest::jsonPart(item.configuration) : nullptr),
                  item.found);
        EXPECT_EQ(range_->getMinimum(), item.minimum);
        EXPECT_EQ(range_->getMaximum(), item.maximum);
        drop();
    }
}

TEST_F(RangeControllerTest, ValuePublishedStoredAndRestored) {
    EXPECT_EQ(Range::kSchema,
              "CAP_RANGE_CONTROLLER#p{metadata:metadata={interface:#s,properties:properties={proactivelyReported:#b,"
              "retrievable:#b,nonControllable:#b,supported:[supportedProperty={name:#s}]},type:#s,version:#s,"
              "#o.instance:#s,#o.capabilityResources:#s,#o.semantics:#s,#o.configuration:#s}}"
              "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
              "#r.SetRangeValue{rangeValue:#n}{}#r.AdjustRangeValue{rangeValueDelta:#n}{}#r.ReportState{}{}");
    EXPECT_EQ(Range::kCapInfo.className, "RangeControllerCapabilityInstance");
    EXPECT_EQ(Range::kCapInfo.nameSpace, "Orlin.RangeController");

    make(PERCENT);
    EXPECT_EQ(captest::jq("[.metadata.interface, .metadata.version, .metadata.instance, "
                          ".metadata.configuration.supportedRange.maximumValue]",
                          JSONUtil::getStringForJSON(asker_->proxy()->getProperties())),
              R"(["Orlin.RangeController","3","blind.position",100])" "\n");
    // Until the device reports, the value is 0 and the time is the epoch, not the pinned clock:
    // nothing has been measured yet.
    EXPECT_EQ(captest::jq(".properties[0] | [.instance, .value, .timeOfSample]", published()),
              R"(["blind.position",0,"1970-01-01T00:00:00.000Z"])" "\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));

    // Reports are taken as they are, outside the range too.
    tell(250);
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample, .uncertaintyInMilliseconds]", published()),
              R"([250,"2023-11-14T22:13:20.123Z",0])" "\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
    EXPECT_EQ(range_->getCachedState()->toString(), "rangeValue=250");
    // The row keeps the time as whole milliseconds and the value as reported, 250, although the
    // configured maximum is 100.
    EXPECT_EQ(table("SELECT instance, rangeValue, timeOfSample FROM CAP_RANGE_CONTROLLER;"),
              "blind.position|250|1700000000123\n");

    // A second range of the same device keeps its own row.
    auto tilt = build(PERCENT, RestoreState::DO_NOT_RESTORE, "blind.tilt");
    adapter_->callback(1)->onStateChange(30);
    // Flushed twice as in tell(), but without settling, since only the database is read next and
    // not the requester's view.
    looper_->flush();
    looper_->flush();
    // Both rows belong to the same device label and differ by instance, so the report for the tilt
    // must not overwrite the position's 250.
    EXPECT_EQ(table("SELECT instance, rangeValue FROM CAP_RANGE_CONTROLLER ORDER BY instance;"),
              "blind.position|250\nblind.tilt|30\n");
    // drop() only knows range_, so this instance has to be released by hand before restart()
    // replaces the looper it was built with.
    tilt.reset();

    restart(PERCENT);
    // The restored value is not cut to the range either: 250 comes back under a maximum of 100.
    EXPECT_EQ(captest::jq(".properties[0] | [.instance, .value]", published()), R"(["blind.position",250])" "\n");
    tilt = build(PERCENT, RestoreState::RESTORE, "blind.tilt");
    // Each instance finds its own row again; mixing them up would give 250 here.
    EXPECT_EQ(tilt->getCachedState()->getValue(), 30);
    tilt.reset();

    // The adjustment is checked against the restored value.
    const auto adjust = asker_->send("AdjustRangeValue", R"({"rangeValueDelta":-150.0})");
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    EXPECT_EQ(adapter_->calls.last(), "adjustRangeValue -150");

    // A row without a readable value restores the time and keeps 0.
    table("UPDATE CAP_RANGE_CONTROLLER SET rangeValue=NULL, timeOfSample=1600000000000 WHERE instance='blind.position';");
    restart(PERCENT);
    // 1600000000000 milliseconds is 2020-09-13T12:26:40.000Z; the pinned clock plays no part in a
    // restored time.
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample]", published()),
              R"([0,"2020-09-13T12:26:40.000Z"])" "\n");
}

}  // namespace
}  // namespace smarthome
