// The thermostat: its mode words, its value's text, equality, published
// properties and stored columns; and the instance on a real bus, requests
// read and checked before the adapter sees them, the setpoints and mode
// published (jq, a JSON Schema) and its CAP_THERMOSTAT_CONTROLLER row
// (sqlite3) restored after a restart, the default again after close.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/ThermostatControllerCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;
using Instance = ThermostatControllerCapabilityInstance;

// The row test's SELECT spells this label out again in its WHERE clause, so a change here has to
// be made there too, or that query finds no row.
constexpr char LABEL[] = "thermostat-2";
// Microseconds since the epoch: 2023-11-14T22:13:20.123456Z. The last three digits are not zero,
// so the expected text ending in .123Z also shows that publishing cuts the time to milliseconds
// and does not round it into another field.
constexpr int64_t NOW_MICROS = 1700000000123456;
constexpr auto C = Temperature::CELSIUS;
constexpr auto F = Temperature::FAHRENHEIT;
constexpr auto K = Temperature::KELVIN;
constexpr auto TARGET = TargetSetpoints::TARGET;
constexpr auto LOWER = TargetSetpoints::LOWER;
constexpr auto UPPER = TargetSetpoints::UPPER;

// Written from the schema text: two to four properties, each a namespace,
// a name, an object value, a time of sample and an optional uncertainty;
// no instance.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "definitions": {
    "temperature": {"type": "object", "additionalProperties": false, "required": ["value", "scale"],
                    "properties": {"value": {"type": "number"},
                                   "scale": {"enum": ["CELSIUS", "FAHRENHEIT", "KELVIN"]}}},
    "mode": {"type": "object", "additionalProperties": false, "required": ["value"],
             "properties": {"value": {"enum": ["AUTO", "COOL", "HEAT", "ECO", "OFF", "INVALID"]},
                            "customName": {"type": "string", "minLength": 1}}}},
  "properties": {"properties": {"type": "array", "minItems": 2, "maxItems": 4, "items": {
    "type": "object", "additionalProperties": false,
    "required": ["namespace", "name", "value", "timeOfSample"],
    "properties": {"namespace": {"const": "Orlin.ThermostatController"},
      "name": {"enum": ["targetSetpoint", "lowerSetpoint", "upperSetpoint", "thermostatMode"]},
      "value": {"type": "object"},
      "timeOfSample": {"type": "string",
                       "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"const": 0}},
    "if": {"properties": {"name": {"const": "thermostatMode"}}},
    "then": {"properties": {"value": {"$ref": "#/definitions/mode"}}},
    "else": {"properties": {"value": {"$ref": "#/definitions/temperature"}}}}}}})";

// Goes through the type's own stream operator, so a comparison with the result tests that
// operator; the adapter below uses it to record its arguments as well.
template <typename V>
std::string textOf(const V& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Builds a value holding just the setpoints listed: a kind left out is absent, not zero, and an
// empty list gives a thermostat with a mode alone. Temperature::INVALID may be passed as an entry,
// which is how the tests feed in a setpoint that must count as absent.
Thermostat thermostat(std::initializer_list<std::pair<TargetSetpoints::SetPoint, Temperature>> setpoints,
                      ThermostatMode::Mode mode, std::string customName = "") {
    Thermostat value;
    for (const auto& entry : setpoints) {
        value.targetSetpoints.put(entry.first, entry.second);
    }
    value.mode = ThermostatMode{mode, std::move(customName)};
    return value;
}

// The state's published properties as {"properties":[...]}.
std::string rendered(const ThermostatState& state) {
    // Calls appendProperty directly, without an instance or a bus connection. The array needs a
    // dictionary around it to become one JSON document that jq can read.
    auto properties = std::make_shared<bus::ObjectArray>();
    state.appendProperty(*properties, "Orlin.ThermostatController", "");
    bus::ObjectDictionary document;
    document.addObjectArray("properties", properties, document.getAllocator());
    return document.toString();
}

// Reading and writing are not mirror images: INVALID is written as a word, but reading that same
// word fails. Any text that is not exactly one of the five real modes gives INVALID and sets the
// stream's fail flag.
TEST(ThermostatModeTest, WordsReadAndWritten) {
    struct Case {
        const char* text;
        ThermostatMode::Mode mode;
        bool ok;
    };
    // The row "  COOL ECO" shows that leading blanks are skipped and one word is taken, with the
    // rest left in the stream. "HEATING" shows that the whole word must match, not a prefix, and
    // "heat" that case counts.
    const Case cases[] = {
        {"AUTO", ThermostatMode::AUTO, true},   {"COOL", ThermostatMode::COOL, true},
        {"HEAT", ThermostatMode::HEAT, true},   {"ECO", ThermostatMode::ECO, true},
        {"OFF", ThermostatMode::OFF, true},     {"  COOL ECO", ThermostatMode::COOL, true},
        {"heat", ThermostatMode::INVALID, false}, {"HEATING", ThermostatMode::INVALID, false},
        {"INVALID", ThermostatMode::INVALID, false}, {"", ThermostatMode::INVALID, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.text);
        std::istringstream in(item.text);
        // Starts from a real mode, so a failed read that left the variable untouched would show as
        // AUTO where INVALID is expected.
        ThermostatMode::Mode mode = ThermostatMode::AUTO;
        in >> mode;
        EXPECT_EQ(mode, item.mode);
        // Asks for fail() and not good(), because reading the last word of a string also sets the
        // end-of-file flag, which is no error.
        EXPECT_EQ(!in.fail(), item.ok);
    }
    EXPECT_EQ(textOf(ThermostatMode::ECO), "ECO");
    EXPECT_EQ(textOf(ThermostatMode::INVALID), "INVALID");
    // Numbers that belong to no mode, one past the end and one below zero, must still give a word.
    // A lookup that indexed a table by the number without checking both ends would read outside
    // it.
    EXPECT_EQ(textOf(static_cast<ThermostatMode::Mode>(7)), "INVALID");
    EXPECT_EQ(textOf(static_cast<ThermostatMode::Mode>(-1)), "INVALID");
    EXPECT_EQ(textOf(ThermostatMode{ThermostatMode::HEAT, ""}), "thermostatMode={value=HEAT,customName=}");
    EXPECT_EQ(textOf(ThermostatMode{ThermostatMode::COOL, "Frost guard"}),
              "thermostatMode={value=COOL,customName=Frost guard}");

    ThermostatState state;
    // A fresh state is not empty: it holds a target of 0 CELSIUS and the mode OFF. The text puts
    // the mode before the setpoints, while the published properties put it after them.
    EXPECT_EQ(state.toString(),
              "thermostat=thermostatMode={value=OFF,customName=},targetSetpoints=[targetSetpoint: "
              "{value=0,scale=CELSIUS}]");
    // UPPER is put in first but printed last, so the order follows the kind of setpoint and not
    // the order of insertion. Each temperature keeps its own scale; nothing is converted.
    EXPECT_EQ(TemplateValue<Thermostat>::text(thermostat({{UPPER, {75, F}}, {LOWER, {18.5, C}}}, ThermostatMode::AUTO)),
              "thermostatMode={value=AUTO,customName=},targetSetpoints=[lowerSetpoint: {value=18.5,scale=CELSIUS}, "
              "upperSetpoint: {value=75,scale=FAHRENHEIT}]");
}

// One state is fed all the rows in turn, so whether a row counts as an update depends on the row
// before it. Reordering or inserting rows changes the expected flags.
TEST(ThermostatStateTest, UpdatesReplaceTheWholeValue) {
    captest::PinnedCapClock time(NOW_MICROS);
    ThermostatState state;
    EXPECT_EQ(state.getValue(), thermostat({{TARGET, {0, C}}}, ThermostatMode::OFF));
    // Until the first update the time of sample is the epoch, even though the clock is already
    // pinned to a later time.
    EXPECT_EQ(state.getTimeOfSample(), CapTimePoint());

    const Thermostat dual = thermostat({{LOWER, {18, C}}, {UPPER, {24, C}}}, ThermostatMode::AUTO, "Day");
    struct Case {
        const char* what;
        Thermostat value;
        bool updated;
    };
    // Neighbouring rows differ in one detail where possible. Comparison is exact: "Day" against
    // "day", 24 against 24.000001 and 18 CELSIUS against 18 FAHRENHEIT all count as changes. The
    // last two rows drop setpoints, which must not survive from the row before.
    const Case cases[] = {
        {"dual", dual, true},
        {"the same again", dual, false},
        {"another custom name", thermostat({{LOWER, {18, C}}, {UPPER, {24, C}}}, ThermostatMode::AUTO, "day"), true},
        {"a millionth apart", thermostat({{LOWER, {18, C}}, {UPPER, {24.000001, C}}}, ThermostatMode::AUTO, "day"),
         true},
        {"another scale", thermostat({{LOWER, {18, F}}, {UPPER, {24.000001, C}}}, ThermostatMode::AUTO, "day"), true},
        {"another mode", thermostat({{LOWER, {18, F}}, {UPPER, {24.000001, C}}}, ThermostatMode::ECO, "day"), true},
        {"only a target", thermostat({{TARGET, {21, C}}}, ThermostatMode::HEAT), true},
        {"no setpoint", thermostat({}, ThermostatMode::HEAT), true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        // The clock moves before the update, so the time check below can tell a new time of sample
        // from the one left by the previous row.
        time.advance(1000);
        // The pair holds whether the value changed and, if it did not, the text "NoStateUpdated".
        const auto result = state.update(item.value);
        EXPECT_EQ(result.first, item.updated);
        EXPECT_EQ(result.second, item.updated ? "" : "NoStateUpdated");
        EXPECT_EQ(state.getValue(), item.value);  // setpoints left out are gone
        // Holds for "the same again" as well: an equal value is reported as not updated, yet its
        // time of sample still moves forward.
        EXPECT_EQ(state.getTimeOfSample(), CapTimePoint(std::chrono::microseconds(time.micros())));
    }
    // Reset undoes both parts of the state, the value and the time, and so matches a freshly made
    // state.
    state.reset();
    EXPECT_EQ(state.getValue(), thermostat({{TARGET, {0, C}}}, ThermostatMode::OFF));
    EXPECT_EQ(state.getTimeOfSample(), CapTimePoint());
}

// Checks the published form without a bus: setpoints in the order target, lower, upper, then the
// mode, which is there even when no setpoint is.
TEST(ThermostatStateTest, PropertiesOfPresentSetpointsThenTheMode) {
    captest::PinnedCapClock time(NOW_MICROS);
    struct Case {
        const char* what;
        Thermostat value;
        const char* properties;  // [name, value] pairs
    };
    // Absence is marked by -1 on the KELVIN scale alone. The row with both shows it:
    // Temperature::INVALID as the target is not published, while an upper setpoint of -1 CELSIUS
    // is an ordinary temperature and is. The last row uses a mode number without a name, which is
    // published as INVALID and still carries its custom name.
    const Case cases[] = {
        {"default", thermostat({{TARGET, {0, C}}}, ThermostatMode::OFF),
         R"([["targetSetpoint",{"value":0,"scale":"CELSIUS"}],["thermostatMode",{"value":"OFF"}]])"},
        {"dual", thermostat({{UPPER, {75.5, F}}, {LOWER, {291.15, K}}}, ThermostatMode::AUTO),
         R"([["lowerSetpoint",{"value":291.15,"scale":"KELVIN"}],["upperSetpoint",{"value":75.5,"scale":"FAHRENHEIT"}],)"
         R"(["thermostatMode",{"value":"AUTO"}]])"},
        {"no setpoint", thermostat({}, ThermostatMode::HEAT), R"([["thermostatMode",{"value":"HEAT"}]])"},
        {"-1 K is absent", thermostat({{TARGET, Temperature::INVALID}, {UPPER, {-1, C}}}, ThermostatMode::COOL, "Quiet"),
         R"([["upperSetpoint",{"value":-1,"scale":"CELSIUS"}],["thermostatMode",{"value":"COOL","customName":"Quiet"}]])"},
        {"a name with any mode", thermostat({{TARGET, {20, C}}}, static_cast<ThermostatMode::Mode>(9), "Odd"),
         R"([["targetSetpoint",{"value":20,"scale":"CELSIUS"}],["thermostatMode",{"value":"INVALID","customName":"Odd"}]])"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        // A new state for each row, so nothing from an earlier row can end up in this one's
        // properties.
        ThermostatState state;
        state.update(item.value);
        const std::string json = rendered(state);
        // The sqlite and jq helpers hand back the tool's output with its closing newline, so the
        // newline is part of the expected text.
        EXPECT_EQ(captest::jq("[.properties[] | [.name, .value]]", json), std::string(item.properties) + "\n");
        // unique folds equal entries into one, so a single expected entry means that all
        // properties of the row agree on namespace, time and uncertainty and that none has an
        // instance.
        EXPECT_EQ(captest::jq("[.properties[] | [.namespace, .timeOfSample, .uncertaintyInMilliseconds, "
                              "has(\"instance\")]] | unique",
                              json),
                  R"([["Orlin.ThermostatController","2023-11-14T22:13:20.123Z",0,false]])" "\n");
        // The value of a number is a JSON double.
        EXPECT_EQ(json.find("\"value\":0,"), std::string::npos) << json;
    }
}

// Follows a value through the record and back: update, backupToRecord, then restoreFromRecord into
// a second state, so that nothing can come from what the first one still holds.
TEST(ThermostatStateTest, ColumnsWrittenAndReadBack) {
    // 1234567 microseconds is stored as 1234 milliseconds and comes back as 1234000 microseconds;
    // the last 567 are lost in the column.
    captest::PinnedCapClock time(1234567);
    // Matches the stored texts of a case by position, so the two lists must keep the same order
    // and length.
    const char* const columns[] = {"targetSetpointValue", "targetSetpointScale", "lowerSetpointValue",
                                   "lowerSetpointScale",  "upperSetpointValue",  "upperSetpointScale",
                                   "thermostatModeValue", "thermostatModeCustomName"};
    struct Case {
        Thermostat value;
        std::vector<std::string> stored;
    };
    // Temperatures are stored with six decimals, and a setpoint that is absent or -1 KELVIN leaves
    // both its columns empty. -3.25 KELVIN is stored and restored like any other number: the
    // columns have no range check, and only exactly -1 KELVIN means absent.
    const Case cases[] = {
        {thermostat({{TARGET, {21.5, C}}}, ThermostatMode::HEAT),
         {"21.500000", "CELSIUS", "", "", "", "", "HEAT", ""}},
        {thermostat({{TARGET, Temperature::INVALID}, {LOWER, {65, F}}, {UPPER, {-3.25, K}}}, ThermostatMode::ECO, "Away"),
         {"", "", "65.000000", "FAHRENHEIT", "-3.250000", "KELVIN", "ECO", "Away"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.stored[0] + item.stored[2]);
        ThermostatState state;
        state.update(item.value);
        // The record comes from the state with its columns laid out, and backupToRecord then fills
        // in the values.
        CapDbRecord record = state.getColumnRecord();
        ASSERT_TRUE(state.backupToRecord(record));
        for (size_t index = 0; index < item.stored.size(); ++index) {
            EXPECT_EQ(record.getFieldStr(columns[index]), item.stored[index]) << columns[index];
        }
        EXPECT_EQ(record.getFieldInt64("timeOfSample"), 1234);
        ThermostatState restored;
        restored.restoreFromRecord(record);
        Thermostat expected = item.value;
        // The -1 KELVIN target went into the record as empty columns, so it cannot come back as an
        // entry. The expected value is therefore built again without a target.
        if (item.value.targetSetpoints.get(TARGET) == Temperature::INVALID) {
            expected = thermostat({{LOWER, {65, F}}, {UPPER, {-3.25, K}}}, ThermostatMode::ECO, "Away");
        }
        EXPECT_EQ(restored.getValue(), expected);
        EXPECT_EQ(restored.getTimeOfSample(), CapTimePoint(std::chrono::microseconds(1234000)));
    }
}

// A row is taken or ignored by its setpoints. If none can be read, the held value stays whole,
// mode and name included; if at least one can, the row's setpoints replace all held ones and the
// mode is then read separately.
TEST(ThermostatStateTest, RowsThatDoNotReadKeepWhatIsHeld) {
    const Thermostat held = thermostat({{LOWER, {18, C}}, {UPPER, {24, C}}}, ThermostatMode::AUTO, "Day");
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> row;
        Thermostat expected;
    };
    // A setpoint needs a number with nothing after it and an exact scale word; "20.5x", "celsius"
    // or a missing scale makes it unreadable. Once a setpoint reads, the mode has three outcomes:
    // a good word is taken, a bad one such as "cool" gives INVALID, and none keeps the held AUTO.
    // The row's custom name counts only beside a good mode word: with INVALID or no mode, "Night"
    // is dropped and "Day" stays.
    const Case cases[] = {
        {"six empty setpoint columns", {{"thermostatModeValue", "HEAT"}, {"thermostatModeCustomName", "Night"}}, held},
        {"no number", {{"targetSetpointValue", "warm"}, {"targetSetpointScale", "CELSIUS"},
                       {"thermostatModeValue", "HEAT"}}, held},
        {"a number with more after it", {{"targetSetpointValue", "20.5x"}, {"targetSetpointScale", "CELSIUS"},
                                          {"thermostatModeValue", "HEAT"}}, held},
        {"a lower-case scale", {{"targetSetpointValue", "20.000000"}, {"targetSetpointScale", "celsius"},
                                {"thermostatModeValue", "HEAT"}}, held},
        {"a setpoint without a scale", {{"targetSetpointValue", "20.000000"}, {"thermostatModeValue", "HEAT"}}, held},
        {"one setpoint and the mode", {{"upperSetpointValue", "72.000000"}, {"upperSetpointScale", "FAHRENHEIT"},
                                       {"thermostatModeValue", "COOL"}, {"thermostatModeCustomName", "Night"}},
         thermostat({{UPPER, {72, F}}}, ThermostatMode::COOL, "Night")},
        {"an empty custom name keeps the held one", {{"targetSetpointValue", "19.000000"},
                                                     {"targetSetpointScale", "CELSIUS"},
                                                     {"thermostatModeValue", "ECO"}},
         thermostat({{TARGET, {19, C}}}, ThermostatMode::ECO, "Day")},
        {"the mode INVALID", {{"targetSetpointValue", "19.000000"}, {"targetSetpointScale", "CELSIUS"},
                              {"thermostatModeValue", "INVALID"}, {"thermostatModeCustomName", "Night"}},
         thermostat({{TARGET, {19, C}}}, ThermostatMode::INVALID, "Day")},
        {"a lower-case mode", {{"targetSetpointValue", "19.000000"}, {"targetSetpointScale", "CELSIUS"},
                               {"thermostatModeValue", "cool"}},
         thermostat({{TARGET, {19, C}}}, ThermostatMode::INVALID, "Day")},
        {"no mode", {{"targetSetpointValue", "19.000000"}, {"targetSetpointScale", "CELSIUS"},
                     {"thermostatModeCustomName", "Night"}},
         thermostat({{TARGET, {19, C}}}, ThermostatMode::AUTO, "Day")},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        ThermostatState state;
        state.update(held);
        // Columns that the row does not name stay as the fresh record has them, which is how a
        // missing scale or mode is set up.
        CapDbRecord record = state.getColumnRecord();
        for (const auto& column : item.row) {
            ASSERT_TRUE(record.setFieldStr(column.first, column.second));
        }
        // Calls restoreValue and not restoreFromRecord, as these rows give no time of sample and
        // the value alone is compared.
        state.restoreValue(record);
        EXPECT_EQ(state.getValue(), item.expected);
    }
}

// Stands in for a device: each request that reaches it is written down as one line of text and
// accepted, but not answered. The test answers later through the registered callback, using the
// context kept from the last call, so it decides when and with what state a request ends.
class ThermostatAdapter : public IThermostatControllerCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext> context) override { return keep(context, "reportState"); }
    bool setThermostatMode(std::shared_ptr<CapActionContext> context, ThermostatMode mode) override {
        return keep(context, "setThermostatMode " + textOf(mode));
    }
    bool setTargetTemperature(std::shared_ptr<CapActionContext> context, TargetSetpoints setpoints) override {
        return keep(context, "setTargetTemperature " + textOf(setpoints));
    }
    bool adjustTargetTemperature(std::shared_ptr<CapActionContext> context, Temperature delta) override {
        return keep(context, "adjustTargetTemperature " + textOf(delta));
    }
    // Holds the callback weakly, so the adapter, which outlives a restart, does not keep a dropped
    // instance alive. Each instance made on this adapter registers here in turn.
    void registerCapabilityCallback(std::weak_ptr<IStatefulCapabilityCallback<Thermostat>> registered) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback = std::move(registered);
    }
    // Gives a null pointer when nothing is registered or the registered object is gone. The tests
    // use the result unchecked, so they call this only while an instance exists.
    std::shared_ptr<IStatefulCapabilityCallback<Thermostat>> callback() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCallback.lock();
    }
    std::shared_ptr<CapActionContext> lastContext() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastContext;
    }
    // Tests wait on this journal to learn that a request has arrived. It is used without holding
    // mMutex, which covers the two pointers below.
    captest::Journal calls;

private:
    // Stores the context before adding the line. A test that has waited for the line can then rely
    // on lastContext() being that of the same call; the other way round it could pick up the
    // previous request's context.
    bool keep(const std::shared_ptr<CapActionContext>& context, const std::string& call) {
        {
            // The inner block releases the lock before the journal is touched, so a test woken by
            // the new line does not find the mutex still held.
            std::lock_guard<std::mutex> lock(mMutex);
            mLastContext = context;
        }
        calls.add(call);
        return true;
    }
    std::mutex mMutex;
    std::weak_ptr<IStatefulCapabilityCallback<Thermostat>> mCallback;
    // A strong reference, so the request can still be answered after the adapter's method has
    // returned; the next call replaces it.
    std::shared_ptr<CapActionContext> mLastContext;
};

// Puts one instance on a test bus with a second leaf as the requester. The bus, adapter and pinned
// clock last for the whole test, while the instance, its looper and the requester are replaced by
// restart().
class ThermostatControllerTest : public captest::CapDatabaseTest {
protected:
    // The base class sets up the database before make() builds an instance that uses it.
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        make();
    }
    // Pending work is run first, then the requester and the instance are released, and the
    // database is taken down last, so no instance is left using it.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        instance_.reset();
        CapDatabaseTest::TearDown();
    }
    // Ordinary tests start without restoring, so they see the default state; restart() passes
    // RESTORE to read the stored row.
    void make(RestoreState restore = RestoreState::DO_NOT_RESTORE) {
        instance_ = std::make_shared<Instance>(owner_, adapter_, LABEL, Capability::PROT_MOCK, looper_,
                                               captest::jsonPart(CONFIGURATION), Reporting::PROACTIVELY_REPORTED,
                                               Retrievability::RETRIEVABLE, restore);
        looper_->flush();
        // The requester needs the address of the instance's bus object, so it can only be made
        // after the instance.
        asker_ = std::make_unique<Requester>(askerLeaf_, instance_->getObjectInstance()->getAddress());
    }
    // Imitates a process restart within one test. The old requester and instance go first, so
    // there is never a second instance on the same leaf and label, and a new looper and a reset
    // database helper follow. The database file stays, which is what the new instance restores
    // from.
    void restart() {
        asker_.reset();
        instance_.reset();
        looper_ = std::make_shared<Looper>();
        CapabilityInstanceDbHelper::resetForTesting();
        make(RestoreState::RESTORE);
    }
    // Reports a state as the adapter would and returns once it has gone through. The second flush
    // covers work queued while the first one ran, and settle() lets the requester catch up, so
    // published() and table() can be compared straight away.
    void tell(const Thermostat& value) {
        adapter_->callback()->onStateChange(value);
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    // The state as the requester's proxy sees it over the bus, in contrast to held(), which looks
    // inside the instance.
    std::string published() const { return asker_->proxy()->getState().toString(); }
    // Refers into the instance's cached state, so the result must not be kept across restart(),
    // which destroys that instance.
    const Thermostat& held() const { return instance_->getCachedState()->getValue(); }
    // Runs SQL on the file of the protocol that make() passes. It serves for queries and also for
    // the UPDATE statements that change a row behind the instance's back.
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    static constexpr const char* CONFIGURATION = R"({"supportedModes":["HEAT","COOL","AUTO","OFF"]})";

    // Declared first, so the clock is pinned before the other members are built and is released
    // after they are destroyed.
    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<ThermostatAdapter> adapter_ = std::make_shared<ThermostatAdapter>();
    std::shared_ptr<Instance> instance_;
    std::unique_ptr<Requester> asker_;
};

// Accepted rows must reach the adapter with the parsed arguments and be answered by it; refused
// rows must be rejected without the adapter being called. Both kinds share one instance, so the
// adapter's journal grows across rows.
TEST_F(ThermostatControllerTest, RequestsReadAndCheckedBeforeTheAdapter) {
    // Ends in '=' on purpose: the loop adds the name of the request to an answer that ends this
    // way.
    const char* const couldNot = "INVALID_VALUE|reason=ParameterMissing,request=";
    // The upper limit is the same temperature on all scales: 100 CELSIUS passes and 101 does not,
    // and 213 FAHRENHEIT (about 100.6 CELSIUS) and 374 KELVIN (100.85 CELSIUS) are refused too. At
    // the low end -273.15 CELSIUS still passes.
    const char* const outOfRange = "VALUE_OUT_OF_RANGE|reason=ParameterMissing,request=";
    struct Case {
        const char* request;
        const char* arguments;
        const char* call;    // "": refused with `answer`
        const char* answer;
        const char* line;    // the error line logged, or ""
    };
    // Temperature values must be written as doubles: 22 is refused where 22.0 would read. For
    // SetTargetTemperature one readable setpoint is enough; an unreadable one beside it and
    // unknown keys are skipped. A readable one out of range is not skipped but refuses the whole
    // request, as with 18 CELSIUS and 374 KELVIN. A customName of the wrong type is dropped
    // without refusing the mode, and a null parameter counts as missing.
    const Case cases[] = {
        {"SetThermostatMode", R"({"thermostatMode":{"value":"HEAT"}})", "setThermostatMode thermostatMode={value=HEAT,customName=}", "", ""},
        {"SetThermostatMode", R"({"thermostatMode":{"value":"HEAT","customName":5}})",
         "setThermostatMode thermostatMode={value=HEAT,customName=}", "", ""},
        {"SetThermostatMode", R"({"thermostatMode":{"value":"ECO","customName":"Away"}})",
         "setThermostatMode thermostatMode={value=ECO,customName=Away}", "", ""},
        {"SetThermostatMode", R"({"thermostatMode":"HEAT"})", "", couldNot, "Could not parse thermostatMode"},
        {"SetThermostatMode", R"({"thermostatMode":{"value":"heat"}})", "", couldNot, "Could not parse thermostatMode"},
        {"SetThermostatMode", R"({"thermostatMode":{"value":2}})", "", couldNot, "Could not parse thermostatMode"},
        {"SetThermostatMode", R"({"thermostatMode":{}})", "", couldNot, "Could not parse thermostatMode"},
        {"SetThermostatMode", R"({"thermostatMode":null})", "", couldNot, "No thermostatMode"},
        {"SetThermostatMode", "{}", "", couldNot, "No thermostatMode"},
        {"SetTargetTemperature", R"({"targetSetpoint":{"value":21.5,"scale":"CELSIUS"}})",
         "setTargetTemperature targetSetpoints=[targetSetpoint: {value=21.5,scale=CELSIUS}]", "", ""},
        {"SetTargetTemperature",
         R"({"lowerSetpoint":{"value":18.0,"scale":"CELSIUS"},"upperSetpoint":{"value":24.0,"scale":"CELSIUS"}})",
         "setTargetTemperature targetSetpoints=[lowerSetpoint: {value=18,scale=CELSIUS}, upperSetpoint: "
         "{value=24,scale=CELSIUS}]", "", ""},
        {"SetTargetTemperature", R"({"targetSetpoint":{"value":22,"scale":"CELSIUS"}})", "", couldNot, "Could not parse "},
        {"SetTargetTemperature",
         R"({"targetSetpoint":{"value":22,"scale":"CELSIUS"},"lowerSetpoint":{"value":17.5,"scale":"FAHRENHEIT"},"mode":1})",
         "setTargetTemperature targetSetpoints=[lowerSetpoint: {value=17.5,scale=FAHRENHEIT}]", "", ""},
        {"SetTargetTemperature", R"({"targetSetpoint":{"value":21.0,"scale":"celsius"}})", "", couldNot, "Could not parse "},
        {"SetTargetTemperature", R"({"targetSetpoint":[21.0,"CELSIUS"]})", "", couldNot, "Could not parse "},
        {"SetTargetTemperature", "{}", "", couldNot, "Could not parse "},
        {"SetTargetTemperature", R"({"targetSetpoint":{"value":100.0,"scale":"CELSIUS"}})",
         "setTargetTemperature targetSetpoints=[targetSetpoint: {value=100,scale=CELSIUS}]", "", ""},
        {"SetTargetTemperature", R"({"targetSetpoint":{"value":-273.15,"scale":"CELSIUS"}})",
         "setTargetTemperature targetSetpoints=[targetSetpoint: {value=-273.15,scale=CELSIUS}]", "", ""},
        {"SetTargetTemperature", R"({"targetSetpoint":{"value":101.0,"scale":"CELSIUS"}})", "", outOfRange, "Invalid value "},
        {"SetTargetTemperature", R"({"targetSetpoint":{"value":213.0,"scale":"FAHRENHEIT"}})", "", outOfRange, "Invalid value "},
        {"SetTargetTemperature",
         R"({"lowerSetpoint":{"value":18.0,"scale":"CELSIUS"},"upperSetpoint":{"value":374.0,"scale":"KELVIN"}})", "",
         outOfRange, "Invalid value "},
        {"AdjustTargetTemperature", R"({"targetSetpointDelta":{"value":-2.0,"scale":"CELSIUS"}})",
         "adjustTargetTemperature {value=-2,scale=CELSIUS}", "", ""},
        {"AdjustTargetTemperature", R"({"targetSetpointDelta":{"value":400.0,"scale":"CELSIUS"}})", "", outOfRange,
         "Invalid value targetSetpointDelta"},
        {"AdjustTargetTemperature", R"({"targetSetpointDelta":{"value":2.0,"scale":"RANKINE"}})", "", couldNot,
         "Could not parse targetSetpointDelta"},
        {"AdjustTargetTemperature", R"({"targetSetpointDelta":{"value":2,"scale":"CELSIUS"}})", "", couldNot,
         "Could not parse targetSetpointDelta"},
        {"AdjustTargetTemperature", R"({"targetSetpointDelta":{"value":2.0}})", "", couldNot,
         "Could not parse targetSetpointDelta"},
        {"AdjustTargetTemperature", "{}", "", couldNot, "No targetSetpointDelta"},
        {"ReportState", "{}", "reportState", "", ""},
        {"SetThermostat", "{}", "", "INVALID_DIRECTIVE|reason=ActionNotSupported,request=SetThermostat", ""},
    };
    // The same state answers all accepted requests whatever they asked for, so the final check can
    // tell a state set by the adapter's answer from one taken out of a request.
    const Thermostat answered = thermostat({{TARGET, {20.5, C}}}, ThermostatMode::HEAT);
    // The setpoints are the whole payload, which every such request logs.
    const std::string wholePayload =
        "parseAllParams:ACTION=SetTargetTemperature,event=Param is empty, attempting to parse the entire payload";
    // The count does not depend on the outcome: the line appears once for an accepted and a
    // refused SetTargetTemperature alike.
    const auto wholePayloadLines = [](const char* request) {
        return std::string(request) == "SetTargetTemperature" ? 1u : 0u;
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(std::string(item.request) + item.arguments);
        // A new capture for each row, so the counts below start from nothing.
        LogCapture capture;
        const size_t before = adapter_->calls.size();
        const auto answer = asker_->send(item.request, item.arguments);
        if (*item.call != '\0') {
            // Stops the test if the call does not arrive, since the context read below would then
            // belong to an earlier request.
            ASSERT_TRUE(adapter_->calls.waitForSize(before + 1));
            EXPECT_EQ(adapter_->calls.last(), item.call);
            // Ends the request with the context kept by the adapter; until then the requester has
            // no answer.
            adapter_->callback()->onActionSuccess(adapter_->lastContext(), answered);
            ASSERT_TRUE(answer->waitForSize(1));
            // The first eight characters of the entry stand before the JSON and are cut off. The
            // state in the answer has the target and the mode and no entry for the two absent
            // setpoints.
            EXPECT_EQ(captest::jq("[.properties[] | .name]", answer->entries()[0].substr(8)),
                      R"(["targetSetpoint","thermostatMode"])" "\n")
                << answer->entries()[0];
            looper_->flush();
            EXPECT_EQ(capture.count(wholePayload), wholePayloadLines(item.request));
            continue;
        }
        ASSERT_TRUE(answer->waitForSize(1));
        std::string expected = std::string("reject ") + item.answer;
        // For example, a SetThermostatMode row expects "reject
        // INVALID_VALUE|reason=ParameterMissing,request=SetThermostatMode". The row for the
        // unknown request already has its whole answer and is left as it is.
        if (expected.back() == '=') {
            expected += item.request;
        }
        EXPECT_EQ(answer->entries()[0], expected);
        // Runs what is still queued before counting, so a call wrongly passed on to the adapter,
        // or a late log line, is not missed.
        looper_->flush();
        EXPECT_EQ(adapter_->calls.size(), before);
        EXPECT_EQ(capture.count(wholePayload), wholePayloadLines(item.request));
        if (*item.line != '\0') {
            // The setpoints are read as one parameter without a name, so their error lines stop
            // after "Could not parse " or "Invalid value ", while the other requests name the
            // parameter.
            EXPECT_EQ(capture.count(std::string("parseAllParams:ACTION=") + item.request + ",event=" + item.line), 1u)
                << capture.dump();
        }
    }
    // A request alone does not change the state.
    EXPECT_EQ(held(), answered);
}

// Fixes what other programs rely on: the schema text, the metadata and the state's JSON, first
// before any report, then after one, and last after closing.
TEST_F(ThermostatControllerTest, SchemaAndWhatIsPublished) {
    // Compared as a whole string, so any change to the schema, even in the order of its parts, has
    // to be made here as well.
    EXPECT_EQ(Instance::kSchema,
              "CAP_THERMOSTAT_CONTROLLER#p{metadata:metadata={interface:#s,properties:properties={"
              "proactivelyReported:#b,retrievable:#b,nonControllable:#b,supported:[supportedProperty={name:#s}]},"
              "type:#s,version:#s,#o.instance:#s,#o.capabilityResources:#s,#o.semantics:#s,#o.configuration:#s}}"
              "{properties:[{namespace:#s,name:#s,value:{},timeOfSample:#s,#o.uncertaintyInMilliseconds:#n},2,4]}"
              "#r.SetThermostatMode{thermostatMode:{value:#s,#o.customName:#s}}{}"
              "#r.SetTargetTemperature{#o.targetSetpoint:{value:#n,scale:#s},#o.lowerSetpoint:{value:#n,scale:#s},"
              "#o.upperSetpoint:{value:#n,scale:#s}}{}"
              "#r.AdjustTargetTemperature{targetSetpointDelta:{value:#n,scale:#s}}{}"
              "#r.ReportState{}{}");
    EXPECT_EQ(Instance::kCapInfo.className, "ThermostatControllerCapabilityInstance");
    EXPECT_EQ(Instance::kCapInfo.schema.getSOS(), Instance::kSchema);
    EXPECT_EQ(Instance::kCapInfo.nameSpace, "Orlin.ThermostatController");
    EXPECT_EQ(Capability::toTableName(Instance::kCapInfo.name), "CAP_THERMOSTAT_CONTROLLER");
    // The configuration passed to make() must come out unchanged in the metadata, and the
    // reporting and retrieval arguments appear as the two true flags.
    EXPECT_EQ(captest::jq("[.metadata.type, .metadata.interface, .metadata.version, .metadata.properties, "
                          ".metadata.configuration, (.metadata | has(\"instance\"))]",
                          JSONUtil::getStringForJSON(asker_->proxy()->getProperties())),
              R"(["OrlinInterface","Orlin.ThermostatController","3",{"supported":[{"name":"targetSetpoint"},)"
              R"({"name":"lowerSetpoint"},{"name":"upperSetpoint"},{"name":"thermostatMode"}],)"
              R"("proactivelyReported":true,"retrievable":true,"nonControllable":false},)"
              R"({"supportedModes":["HEAT","COOL","AUTO","OFF"]},)"
              R"(false])" "\n");
    // Before the adapter has reported, the default value is already published, with the epoch as
    // its time and not the pinned clock's.
    EXPECT_EQ(captest::jq("[.properties[] | [.name, .value, .timeOfSample]]", published()),
              R"([["targetSetpoint",{"value":0,"scale":"CELSIUS"},"1970-01-01T00:00:00.000Z"],)"
              R"(["thermostatMode",{"value":"OFF"},"1970-01-01T00:00:00.000Z"]])" "\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));

    // All three setpoints at once, each on another scale, give the largest state the schema above
    // allows: four properties.
    tell(thermostat({{TARGET, {21, C}}, {LOWER, {65, F}}, {UPPER, {300, K}}}, ThermostatMode::AUTO, "Comfort"));
    EXPECT_EQ(captest::jq("[.properties[] | [.name, .value, .timeOfSample, .uncertaintyInMilliseconds]]", published()),
              R"([["targetSetpoint",{"value":21,"scale":"CELSIUS"},"2023-11-14T22:13:20.123Z",0],)"
              R"(["lowerSetpoint",{"value":65,"scale":"FAHRENHEIT"},"2023-11-14T22:13:20.123Z",0],)"
              R"(["upperSetpoint",{"value":300,"scale":"KELVIN"},"2023-11-14T22:13:20.123Z",0],)"
              R"(["thermostatMode",{"value":"AUTO","customName":"Comfort"},"2023-11-14T22:13:20.123Z",0]])" "\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
    EXPECT_EQ(captest::jq("[.properties[] | has(\"instance\")] | any", published()), "false\n");

    // Closing goes back to the default at the epoch.
    instance_->close(Capability::CLOSE_REASON_ADAPTER_CLOSED);
    looper_->flush();
    // The requester must be told of the close as well; the state is then read from the instance
    // itself and not through the proxy.
    ASSERT_TRUE(asker_->closes->waitForSize(1));
    EXPECT_EQ(captest::jq("[.properties[] | [.name, .value, .timeOfSample]]",
                          JSONUtil::getStringForJSON(instance_->getState()->getJSONValue())),
              R"([["targetSetpoint",{"value":0,"scale":"CELSIUS"},"1970-01-01T00:00:00.000Z"],)"
              R"(["thermostatMode",{"value":"OFF"},"1970-01-01T00:00:00.000Z"]])" "\n");
}

TEST_F(ThermostatControllerTest, TheRowKeepsSetpointsModeAndMilliseconds) {
    // A small time with microseconds that do not fit the column: 1234567 is stored as 1234 and
    // published after the restart as 01.234 seconds past the epoch.
    time_.set(1234567);
    tell(thermostat({{TARGET, {21.5, C}}}, ThermostatMode::HEAT));
    const char* const select =
        "SELECT targetSetpointValue, targetSetpointScale, lowerSetpointValue, lowerSetpointScale, upperSetpointValue, "
        "upperSetpointScale, thermostatModeValue, thermostatModeCustomName, timeOfSample FROM "
        "CAP_THERMOSTAT_CONTROLLER WHERE ContainerLabel='thermostat-2';";
    // Four empty columns for the lower and upper setpoints lie between CELSIUS and HEAT, and the
    // empty custom name between HEAT and the time.
    EXPECT_EQ(table(select), "21.500000|CELSIUS|||||HEAT||1234\n");
    restart();
    EXPECT_EQ(instance_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    // The adapter has reported nothing to the new instance, so this value can only have come from
    // the row.
    EXPECT_EQ(held(), thermostat({{TARGET, {21.5, C}}}, ThermostatMode::HEAT));
    EXPECT_EQ(captest::jq("[.properties[] | [.name, .value, .timeOfSample]]", published()),
              R"([["targetSetpoint",{"value":21.5,"scale":"CELSIUS"},"1970-01-01T00:00:01.234Z"],)"
              R"(["thermostatMode",{"value":"HEAT"},"1970-01-01T00:00:01.234Z"]])" "\n");

    // A row written by another hand: a dual thermostat with a named mode.
    table("UPDATE CAP_THERMOSTAT_CONTROLLER SET targetSetpointValue='', targetSetpointScale='', "
          "lowerSetpointValue='64.500000', lowerSetpointScale='FAHRENHEIT', upperSetpointValue='297.150000', "
          "upperSetpointScale='KELVIN', thermostatModeValue='ECO', thermostatModeCustomName='Away', "
          "timeOfSample=1600000000000;");
    restart();
    // The emptied target columns must leave no target behind, neither the earlier 21.5 nor the
    // default 0. The stored 1600000000000 milliseconds are published below as
    // 2020-09-13T12:26:40.000Z.
    EXPECT_EQ(held(), thermostat({{LOWER, {64.5, F}}, {UPPER, {297.15, K}}}, ThermostatMode::ECO, "Away"));
    EXPECT_EQ(captest::jq("[.properties[] | [.name, .value, .timeOfSample]]", published()),
              R"([["lowerSetpoint",{"value":64.5,"scale":"FAHRENHEIT"},"2020-09-13T12:26:40.000Z"],)"
              R"(["upperSetpoint",{"value":297.15,"scale":"KELVIN"},"2020-09-13T12:26:40.000Z"],)"
              R"(["thermostatMode",{"value":"ECO","customName":"Away"},"2020-09-13T12:26:40.000Z"]])" "\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));

    // -1 K from the adapter is stored as an absent setpoint.
    tell(thermostat({{TARGET, Temperature::INVALID}, {LOWER, {18, C}}, {UPPER, {24, C}}}, ThermostatMode::AUTO));
    // The clock still stands at 1234567, so the report puts 1234 over the 1600000000000 that was
    // written into the row by hand.
    EXPECT_EQ(table(select), "||18.000000|CELSIUS|24.000000|CELSIUS|AUTO||1234\n");

    // A row without any readable setpoint keeps the default, mode included;
    // a time of sample the row does not hold keeps the epoch.
    table("UPDATE CAP_THERMOSTAT_CONTROLLER SET lowerSetpointValue='cold', upperSetpointScale='', "
          "thermostatModeValue='COOL', timeOfSample=NULL;");
    restart();
    // The lower setpoint has a scale but no number and the upper a number but no scale, so neither
    // reads and the stored COOL is ignored with them. The new instance had nothing but its default
    // to keep, so the AUTO reported before the restart is gone too.
    EXPECT_EQ(held(), thermostat({{TARGET, {0, C}}}, ThermostatMode::OFF));
    EXPECT_EQ(captest::jq("[.properties[] | .timeOfSample] | unique", published()),
              R"(["1970-01-01T00:00:00.000Z"])" "\n");
}

}  // namespace
}  // namespace smarthome
