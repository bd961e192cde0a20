// The mode controller on a real bus: the configuration read once (ordered,
// supported modes, damaged parts logged), SetMode, AdjustMode and
// ReportState checked against it before the adapter sees them, the mode
// published with its instance (jq, a JSON Schema), its CAP_MODE_CONTROLLER
// row (sqlite3) restored after a restart.
#include <gtest/gtest.h>

#include <mutex>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/ModeControllerCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;
using Mode = ModeControllerCapabilityInstance;

// The label the capability is built with in every make(), so an instance rebuilt by restart()
// looks for the row its predecessor stored.
constexpr char LABEL[] = "washer-2";
constexpr char INSTANCE[] = "washer.cycle";
// Microseconds on purpose: the last three digits show how time is cut. 1700000000123456 is
// published as 2023-11-14T22:13:20.123Z and stored as 1700000000123, so the trailing 456 is
// dropped and not rounded.
constexpr int64_t NOW_MICROS = 1700000000123456;
// A well-formed configuration. B carries an extra modeResources member, which must neither raise a
// parser error nor change the mode's value.
constexpr char ORDERED_AB[] =
    R"({"ordered":true,"supportedModes":[{"value":"A"},{"value":"B","modeResources":{"friendlyNames":[]}}]})";
// The published state must hold exactly one property and no unknown members. The instance is
// required and may not be empty, so only states of an instance built with a name fit. The
// uncertainty may be absent, but if present it must be 0.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "maxItems": 1, "items": {
    "type": "object", "additionalProperties": false,
    "required": ["namespace", "instance", "name", "value", "timeOfSample"],
    "properties": {"namespace": {"const": "Orlin.ModeController"}, "instance": {"type": "string", "minLength": 1},
      "name": {"const": "mode"}, "value": {"type": "string"},
      "timeOfSample": {"type": "string",
                       "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"const": 0}}}}}})";

// An adapter that takes every request and only journals it. It never answers by itself: the test
// waits for the journal entry, then answers through callback() with the context from
// lastContext().
class ModeAdapter : public IModeControllerCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext> context) override { return keep(context, "reportState"); }
    bool setMode(std::shared_ptr<CapActionContext> context, std::string mode) override {
        return keep(context, "setMode " + mode);
    }
    bool adjustMode(std::shared_ptr<CapActionContext> context, int delta) override {
        return keep(context, "adjustMode " + std::to_string(delta));
    }
    // Only a weak pointer is kept, so the adapter does not prolong the life of the object it
    // reports to.
    void registerCapabilityCallback(std::weak_ptr<IStatefulCapabilityCallback<std::string>> registered) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback = std::move(registered);
    }
    // Gives null before a registration and once the registered object is gone. The tests
    // dereference the result unchecked, so they call this only while mode_ exists.
    std::shared_ptr<IStatefulCapabilityCallback<std::string>> callback() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCallback.lock();
    }
    // Holds just the newest request's context. A test has to answer one request before it sends
    // the next, or the earlier context is lost.
    std::shared_ptr<CapActionContext> lastContext() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastContext;
    }
    captest::Journal calls;

private:
    // The context is stored before the call is journalled. A test woken by the new journal entry
    // therefore finds the context of that very request; in the other order it could answer an
    // older one. The lock is released before the journal is touched.
    bool keep(const std::shared_ptr<CapActionContext>& context, const std::string& call) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mLastContext = context;
        }
        calls.add(call);
        return true;
    }
    std::mutex mMutex;
    std::weak_ptr<IStatefulCapabilityCallback<std::string>> mCallback;
    std::shared_ptr<CapActionContext> mLastContext;
};

// SetUp joins two bus leaves, one for the capability and one for its user, but builds no
// capability. Each test calls make() with the configuration it wants. The leaves, the adapter and
// the database outlive every instance built on them.
class ModeControllerTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
    }
    // Queued work runs while the instance still exists, then the requester goes before the object
    // it addresses. The table-driven tests have already dropped both, in which case the resets do
    // nothing.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        mode_.reset();
        CapDatabaseTest::TearDown();
    }
    // Builds the instance, then a requester bound to its address. The new instance is constructed
    // before the assignment releases an old one, so callers drop asker_ and mode_ first; otherwise
    // two instances with the same label and name would exist side by side for a while.
    void make(const std::string& configuration, RestoreState restore = RestoreState::DO_NOT_RESTORE,
              const std::string& instance = INSTANCE) {
        PrimitiveInfo primitive;
        primitive.configuration = captest::jsonPart(configuration);
        mode_ = std::make_shared<Mode>(owner_, adapter_, LABEL, Capability::PROT_MOCK, looper_, instance, primitive,
                                       Reporting::PROACTIVELY_REPORTED, Retrievability::RETRIEVABLE, restore);
        // Whatever the constructor posted to the looper has to run before the object's address is
        // read and a requester is attached to it.
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, mode_->getObjectInstance()->getAddress());
    }
    // Imitates a new process: requester, instance, looper and database helper state are all
    // replaced, while the database file stays. A mode seen afterwards can only have come from the
    // stored row. The adapter and its journal are kept too, so call counts go on from before.
    void restart(const std::string& configuration) {
        asker_.reset();
        mode_.reset();
        looper_ = std::make_shared<Looper>();
        CapabilityInstanceDbHelper::resetForTesting();
        make(configuration, RestoreState::RESTORE);
    }
    // Reads the state the asking side received over the bus, not the one held by mode_. After a
    // report the looper and the requester must settle first, or the old state may still be seen.
    std::string published() const { return asker_->proxy()->getState().toString(); }
    // Works on the database file itself, in the file named after the protocol given in make(); the
    // two must change together. It serves for updates as well as queries. Pending looper work has
    // to be flushed before a read.
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    // Declared first so that the clock is pinned before the other members are built and released
    // only after they are gone.
    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<ModeAdapter> adapter_ = std::make_shared<ModeAdapter>();
    std::shared_ptr<Mode> mode_;
    std::unique_ptr<Requester> asker_;
};

// One configuration and one request; "" as the call means refused with
// `answer` before the adapter sees it.
struct RequestCase {
    const char* configuration;
    const char* request;
    const char* arguments;
    // Compared whole with the adapter's journal entry, so a request for the empty mode expects
    // "setMode " with its trailing space.
    const char* call;
    // Only the beginning of the rejection, after the word "reject"; text that follows it is not
    // compared. It is unused when a call is expected.
    const char* answer;
};

// Each row gets a new instance, sends one request, and follows one of two paths: the adapter is
// called and its success resolves the request, or the request is rejected and the adapter's
// journal stays as it was.
TEST_F(ModeControllerTest, RequestsCheckedAgainstTheConfiguration) {
    // Here "ordered" is a text and not a boolean, so it counts as unordered: AdjustMode is refused
    // while SetMode still works.
    const char* const orderedText = R"({"ordered":"true","supportedModes":[{"value":"A"}]})";
    const char* const unordered = R"({"ordered":false,"supportedModes":[{"value":"A"},{"value":"B"}]})";
    // The second entry has no value and the third has a number. Both become empty modes, so "" is
    // accepted, while "B", given only as a name, is not.
    const char* const noValue = R"({"ordered":true,"supportedModes":[{"value":"A"},{"name":"B"},{"value":7}]})";
    // The codes tell two failures apart. An argument that is missing or of the wrong type gives
    // INVALID_VALUE; one that is well formed but not allowed by the configuration gives
    // VALUE_OUT_OF_RANGE. Modes match exactly, so "a" and "A " are refused beside "A". A delta is
    // not checked against the length of the list: -40 reaches the adapter with only two modes.
    const RequestCase cases[] = {
        {ORDERED_AB, "SetMode", R"({"mode":"A"})", "setMode A", ""},
        {ORDERED_AB, "SetMode", R"({"mode":"B"})", "setMode B", ""},
        {ORDERED_AB, "SetMode", R"({"mode":"a"})", "", "VALUE_OUT_OF_RANGE|reason=ParameterMissing,request=SetMode"},
        {ORDERED_AB, "SetMode", R"({"mode":"X"})", "", "VALUE_OUT_OF_RANGE|reason=ParameterMissing,request=SetMode"},
        {ORDERED_AB, "SetMode", R"({"mode":"A "})", "", "VALUE_OUT_OF_RANGE|reason=ParameterMissing,request=SetMode"},
        {ORDERED_AB, "SetMode", R"({"mode":""})", "", "VALUE_OUT_OF_RANGE|reason=ParameterMissing,request=SetMode"},
        {ORDERED_AB, "SetMode", "{}", "", "INVALID_VALUE|reason=ParameterMissing,request=SetMode"},
        {ORDERED_AB, "SetMode", R"({"mode":1})", "", "INVALID_VALUE|reason=ParameterMissing,request=SetMode"},
        {ORDERED_AB, "AdjustMode", R"({"modeDelta":1})", "adjustMode 1", ""},
        {ORDERED_AB, "AdjustMode", R"({"modeDelta":-40})", "adjustMode -40", ""},
        {ORDERED_AB, "AdjustMode", "{}", "", "INVALID_VALUE|reason=ParameterMissing,request=AdjustMode"},
        {ORDERED_AB, "AdjustMode", R"({"modeDelta":"1"})", "", "INVALID_VALUE|reason=ParameterMissing,request=AdjustMode"},
        {ORDERED_AB, "ReportState", "{}", "reportState", ""},
        {ORDERED_AB, "SetModes", R"({"mode":"A"})", "", "INVALID_DIRECTIVE|"},
        {unordered, "AdjustMode", R"({"modeDelta":1})", "", "VALUE_OUT_OF_RANGE|reason=ParameterMissing,request=AdjustMode"},
        {unordered, "SetMode", R"({"mode":"B"})", "setMode B", ""},
        {orderedText, "AdjustMode", R"({"modeDelta":1})", "", "VALUE_OUT_OF_RANGE|reason=ParameterMissing,request=AdjustMode"},
        {orderedText, "SetMode", R"({"mode":"A"})", "setMode A", ""},
        {"{}", "SetMode", R"({"mode":"A"})", "", "VALUE_OUT_OF_RANGE|reason=ParameterMissing,request=SetMode"},
        {"{}", "SetMode", R"({"mode":""})", "", "VALUE_OUT_OF_RANGE|reason=ParameterMissing,request=SetMode"},
        {"{}", "AdjustMode", R"({"modeDelta":0})", "", "VALUE_OUT_OF_RANGE|reason=ParameterMissing,request=AdjustMode"},
        {"{}", "ReportState", "{}", "reportState", ""},
        {R"({"ordered":true,"supportedModes":{"value":"A"}})", "SetMode", R"({"mode":"A"})", "",
         "VALUE_OUT_OF_RANGE|reason=ParameterMissing,request=SetMode"},
        // Entries without a text value stand as empty modes.
        {noValue, "SetMode", R"({"mode":""})", "setMode ", ""},
        {noValue, "SetMode", R"({"mode":"B"})", "", "VALUE_OUT_OF_RANGE|reason=ParameterMissing,request=SetMode"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(std::string(item.configuration) + " " + item.request + item.arguments);
        make(item.configuration);
        // The adapter lives through all rows and its journal is never cleared, so a call is
        // recognised by growth from this count.
        const size_t before = adapter_->calls.size();
        const auto answer = asker_->send(item.request, item.arguments);
        if (*item.call != '\0') {
            ASSERT_TRUE(adapter_->calls.waitForSize(before + 1));
            EXPECT_EQ(adapter_->calls.last(), item.call);
            // The success names "B" whatever was asked, since this test checks only that the
            // request is resolved.
            adapter_->callback()->onActionSuccess(adapter_->lastContext(), "B");
            ASSERT_TRUE(answer->waitForSize(1));
            // Searching backwards from position 0 can match only at the very start, which makes
            // this a starts-with test.
            EXPECT_EQ(answer->entries()[0].rfind("resolve ", 0), 0u) << answer->entries()[0];
        } else {
            ASSERT_TRUE(answer->waitForSize(1));
            EXPECT_EQ(answer->entries()[0].rfind(std::string("reject ") + item.answer, 0), 0u) << answer->entries()[0];
            // Runs anything still queued before the count is compared, so a call that reached the
            // adapter after the rejection would be noticed.
            looper_->flush();
            EXPECT_EQ(adapter_->calls.size(), before);
        }
        looper_->flush();
        asker_.reset();
        mode_.reset();
    }
}

// Parsing does not stop at a damaged part: the rest is kept and each fault is logged.
TEST_F(ModeControllerTest, DamagedConfigurationsAreLogged) {
    struct Case {
        const char* configuration;
        bool ordered;
        std::vector<std::string> modes;
        // Distinct error texts, each looked for after the common prefix. One text may be logged
        // several times: in the last row both 5 and the null value give the same error, so one
        // text stands beside a count of 2.
        std::vector<std::string> errors;
        size_t lines;  // error lines logged in all
    };
    const std::string prefix = "ModeControllerCapabilityInstance:event=parserError,reason=";
    // With "{}" both keys are missing, so the controller is unordered, has no modes and logs two
    // errors. A damaged entry keeps its place as an empty mode, which is why the last row yields
    // "A", "" and "".
    const Case cases[] = {
        {ORDERED_AB, true, {"A", "B"}, {}, 0},
        {R"({"ordered":false,"supportedModes":[]})", false, {}, {}, 0},
        {R"({"ordered":"true","supportedModes":[{"value":"A"}]})", false, {"A"}, {"valueNotABool,action=invalid,key=ordered"}, 1},
        {"{}", false, {}, {"valueNotABool,action=invalid,key=ordered", "valueNotAnArray,action=invalid,key=supportedModes"}, 2},
        {R"({"ordered":true,"supportedModes":[{"value":"A"},5,{"value":null}]})", true, {"A", "", ""},
         {"valueNotAString,action=invalid,key=value"}, 2},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.configuration);
        // Has to exist before make(), because the errors are logged while the instance is being
        // built.
        LogCapture capture;
        make(item.configuration);
        EXPECT_EQ(mode_->isOrdered(), item.ordered);
        EXPECT_EQ(mode_->getSupportedModes(), item.modes);
        EXPECT_EQ(capture.count(prefix), item.lines) << capture.dump();
        for (const auto& error : item.errors) {
            EXPECT_TRUE(capture.contains(prefix + error)) << capture.dump();
        }
        looper_->flush();
        asker_.reset();
        mode_.reset();
    }
}

// One story whose steps build on each other: the empty state, a report, a SetMode, a restart, a
// restart after the row was edited, and last an instance without a name.
TEST_F(ModeControllerTest, ModePublishedStoredAndRestored) {
    // The interface text is compared whole, so a change to a member or a request signature must be
    // made here as well.
    EXPECT_EQ(Mode::kSchema,
              "CAP_MODE_CONTROLLER" + CommonCapabilityProperties::getSOS() +
                  "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
                  "#r.SetMode{mode:#s}{}#r.AdjustMode{modeDelta:#n}{}#r.ReportState{}{}");
    EXPECT_EQ(CommonCapabilityProperties::getSOS(),
              "#p{metadata:metadata={interface:#s,properties:properties={proactivelyReported:#b,retrievable:#b,"
              "nonControllable:#b,supported:[supportedProperty={name:#s}]},type:#s,version:#s,#o.instance:#s,"
              "#o.capabilityResources:#s,#o.semantics:#s,#o.configuration:#s}}");
    EXPECT_EQ(Mode::kCapInfo.className, "ModeControllerCapabilityInstance");
    EXPECT_EQ(Mode::kCapInfo.nameSpace, "Orlin.ModeController");

    make(ORDERED_AB);
    EXPECT_EQ(mode_->getInstanceId(), INSTANCE);
    // Before a report arrives the state is already published, with an empty mode and the zero
    // time, 1970.
    EXPECT_EQ(captest::jq(".properties[0] | [.namespace, .instance, .name, .value, .timeOfSample]", published()),
              R"(["Orlin.ModeController","washer.cycle","mode","","1970-01-01T00:00:00.000Z"])" "\n");
    EXPECT_EQ(captest::jq("[.metadata.interface, .metadata.version, .metadata.instance, .metadata.configuration.ordered]",
                          JSONUtil::getStringForJSON(asker_->proxy()->getProperties())),
              R"(["Orlin.ModeController","3","washer.cycle",true])" "\n");

    // A reported mode is taken as it is, even one the list lacks.
    adapter_->callback()->onStateChange("Rinse");
    // The first flush runs the report itself, the second what that work posted in turn. After that
    // the requester is given time to receive the update.
    looper_->flush();
    looper_->flush();
    asker_->settle();
    const std::string state = published();
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample, .uncertaintyInMilliseconds]", state),
              R"(["Rinse","2023-11-14T22:13:20.123Z",0])" "\n");
    EXPECT_TRUE(captest::matchesSchema(state, STATE_SCHEMA));
    EXPECT_EQ(table("SELECT instance, mode, timeOfSample FROM CAP_MODE_CONTROLLER;"),
              "washer.cycle|Rinse|1700000000123\n");

    const auto answer = asker_->send("SetMode", R"({"mode":"A"})");
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    // The mode passed with the success becomes the new state: "A" replaces "Rinse" in the answer
    // and in the row.
    adapter_->callback()->onActionSuccess(adapter_->lastContext(), "A");
    ASSERT_TRUE(answer->waitForSize(1));
    // Skips the eight characters of "resolve " to reach the JSON behind it.
    EXPECT_EQ(captest::jqRaw(".properties[0].value", answer->entries()[0].substr(8)), "A\n");
    EXPECT_TRUE(captest::matchesSchema(answer->entries()[0].substr(8), STATE_SCHEMA));
    looper_->flush();
    EXPECT_EQ(table("SELECT mode FROM CAP_MODE_CONTROLLER;"), "A\n");

    restart(ORDERED_AB);
    EXPECT_EQ(captest::jqRaw(".properties[0].value", published()), "A\n");
    // Edits the row while the instance still runs. No report follows before the restart, so the
    // edited values are the ones restored: 1600000000000 milliseconds come back as
    // 2020-09-13T12:26:40.000Z.
    table("UPDATE CAP_MODE_CONTROLLER SET mode='B', timeOfSample=1600000000000;");
    restart(ORDERED_AB);
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample]", published()),
              R"(["B","2020-09-13T12:26:40.000Z"])" "\n");

    // Without an instance name nothing names one.
    asker_.reset();
    mode_.reset();
    looper_->flush();
    make(ORDERED_AB, RestoreState::DO_NOT_RESTORE, "");
    EXPECT_EQ(mode_->getInstanceId(), "");
    // The key is left out altogether, not published as an empty text.
    EXPECT_EQ(captest::jq(".properties[0] | has(\"instance\")", published()), "false\n");
}

}  // namespace
}  // namespace smarthome
