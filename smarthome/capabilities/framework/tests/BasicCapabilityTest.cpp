// The basic capability: its blocks and texts, its instance on a real bus
// (every request refused, the documents it publishes, state changes), and
// its backup against rows sqlite3 writes and reads.
#include <gtest/gtest.h>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "ScriptedInstance.h"
#include "port/testing/log_capture.h"
#include "traitkit/BasicCapBkupRestore.h"
#include "traitkit/BasicCapability.h"
#include "traitkit/BasicCapabilityInstance.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
using Category = Capability::DisplayCategory;
namespace bus = pallox::outreach;

// Also written out as "bulb-9" in the expected JSON and in the SQL below, which have to change
// together with it.
constexpr char LABEL[] = "bulb-9";

// tm_year counts from 1900 and tm_mon from 0, so 121 and 2 stand for 2021 and March, while tm_mday
// counts from 1. The braces set the remaining fields to zero.
std::tm march15th2021() {
    std::tm date{};
    date.tm_year = 121;
    date.tm_mon = 2;
    date.tm_mday = 15;
    return date;
}

TEST(BasicCapabilityTest, SoftwareVersionsAreSanitisedAndJoinedWithDoubleColons) {
    BasicCapability::State state;
    LogCapture capture;
    // The setter drops empty components and replaces "::" inside a component, because that is the
    // separator of the joined text: "a::b" stored as it is would come back as two components. Four
    // entries thus become two, "1.2" and "a__b".
    state.setSWVersion({"1.2", "a::b", "", ""});
    EXPECT_EQ(state.getSWVersion(), (BasicCapability::SoftwareVersion{"1.2", "a__b"}));
    EXPECT_EQ(capture.count("getSanitizedSWComponentList:getSanitizedSWComponentList:badSWVersionComponent=a::b"), 1u);
    EXPECT_EQ(state.getSWVersionAsString(), "1.2::a__b");
    // The converter joins what it gets without the setter's clean-up, so the empty first component
    // stays and yields "::2".
    EXPECT_EQ(BasicCapability::State::convertSWVersionListToString({"", "2"}), "::2");
    EXPECT_EQ(BasicCapability::State::convertSWVersionListToString({}), "");
    // An empty text gives no components at all, not a list with one empty component, so that an
    // empty list survives the way there and back.
    EXPECT_TRUE(BasicCapability::State::convertSWVersionStringToList("").empty());
    EXPECT_EQ(BasicCapability::State::convertSWVersionStringToList("4.1::7"),
              (BasicCapability::SoftwareVersion{"4.1", "7"}));
    const BasicCapability::SoftwareVersion plain{"fw", "10.0.3", "b"};
    EXPECT_EQ(BasicCapability::State::convertSWVersionStringToList(
                  BasicCapability::State::convertSWVersionListToString(plain)),
              plain);
}

TEST(BasicCapabilityTest, DatesModelsEqualityAndTexts) {
    BasicCapability::Property::OptionalProperties optional;
    EXPECT_EQ(optional.getManufDateAsString(), "");  // unset
    optional.manufacturedDate = march15th2021();
    // The text is month-day-year, and setManufDateFromString() reads the same order back.
    EXPECT_EQ(optional.getManufDateAsString(), "03-15-2021");
    BasicCapability::Property::OptionalProperties read;
    read.setManufDateFromString("03-15-2021");
    EXPECT_EQ(read.getManufDateAsString(), "03-15-2021");

    Capability::AdditionalAttributes attributes;
    attributes.model = "other";
    // The model can arrive in two places. A manufacturer model that is not empty replaces the one
    // in the additional attributes, so "X100" wins over "other"; an empty one, as in the next
    // case, leaves the attributes alone.
    BasicCapability::Property::OptionalProperties withModel("X100", "", "", Capability::PowerSource::MAINS, attributes,
                                                            {}, {});
    EXPECT_EQ(BasicCapability::Property("LIGHT", "Acme", "lamp", withModel).optionalProperties.additionalAttributes.model,
              "X100");
    BasicCapability::Property::OptionalProperties withoutModel("", "", "", Capability::PowerSource::MAINS, attributes,
                                                               {}, {});
    EXPECT_EQ(BasicCapability::Property("LIGHT", "Acme", "lamp", withoutModel).optionalProperties.additionalAttributes.model,
              "other");

    // The cookie entries are given in opposite orders in the two states, so equality must not
    // depend on the order in which they were supplied.
    const BasicCapability::State early("Desk", {Category::LIGHT}, {"1"}, {{"b", "2"}, {"a", "1"}},
                                       CapTimePoint(std::chrono::microseconds(1000000)));
    const BasicCapability::State late("Desk", {Category::LIGHT}, {"1"}, {{"a", "1"}, {"b", "2"}},
                                      CapTimePoint(std::chrono::microseconds(9000000)));
    EXPECT_TRUE(early == late);  // the time of sample is not compared
    EXPECT_FALSE(early == BasicCapability::State("Desk", {Category::SWITCH}, {"1"}, {{"a", "1"}, {"b", "2"}}));
    // Each category is followed by a comma of its own, which together with the field separator
    // makes ",,". Cookie entries follow each other without a separator. The time is given in
    // microseconds and printed in milliseconds: 1000000 becomes 1000.
    EXPECT_EQ(BasicCapability::toString(early),
              "friendlyName=Desk,displayCategories=LIGHT,,swVersion=1,cookie={a:1b:2},timeOfSample=1000");
    EXPECT_EQ(BasicCapability::getBasicCapabilitySchema().getSOS(),
              "CAP_BASIC_CAPABILITY{displayCategories:[#s],friendlyName:#s,swVersion:#s,#o.cookie:{}}#p{description:#s,"
              "endpointId:#s,endpointTypeId:#s,#o.hwVersion:#s,#o.manufacturedDate:#s,#o.manufacturerModel:#s,"
              "manufacturerName:#s,#o.powerSource:#s,#o.protocolVersion:#s,#o.additionalAttributes:{},"
              "#o.connections:[{}],#o.relationships:{}}");
}

// An adapter's basic side: keeps the callback it is given.
class BasicAdapter : public IBasicCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return true; }
    void registerBasicCapabilityCallback(IBasicCapabilityCallback* registered) override { callback = registered; }
    // Atomic, so it can be set on one thread and read on another. The pointer does not own the
    // instance: it is good only while that instance lives, and a newly built instance registers
    // its own in its place.
    std::atomic<IBasicCapabilityCallback*> callback{nullptr};
};

// The model is a parameter because an empty one changes what the backup stores, which a later test
// relies on. The manufactured date is left unset and the attributes get no model here; the
// Property takes it over from the manufacturer model.
BasicCapability::Property lampProperty(const std::string& model = "X100") {
    Capability::AdditionalAttributes attributes;
    attributes.serialNumber = "SN-1";
    BasicCapability::Property::OptionalProperties optional(model, "1.1", "rev B", Capability::PowerSource::MAINS,
                                                           attributes, {}, {});
    return BasicCapability::Property("LIGHT", "Acme Lights Inc", "a lamp", optional);
}

// Runs one basic instance on a test bus with two leaves: the owner publishes the object, and the
// asker reads its documents and sends it requests. Changes enter through the callback kept by the
// adapter and are handled on the looper, so a test flushes the looper before it looks at
// documents, log or table. The same row can be read and changed with sqlite3 through table().
class BasicInstanceTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Owner");
        askerLeaf_ = bus_.join("Asker");
        // The protocol decides which database the instance uses. It must be PROT_MOCK before an
        // instance is built, since table() opens the file of that protocol.
        device_->setProtocol(Capability::PROT_MOCK);
    }
    void TearDown() override {
        looper_->flush();  // idle first: the instances go on this thread
        // The asker was built on the address of the instance's object, so it is let go before the
        // instance.
        asker_.reset();
        basic_.reset();
        CapDatabaseTest::TearDown();
    }

    // The flush between the two steps lets the instance finish the start-up work it queued, so the
    // asker meets an object that is already published and a test finds the start-up backup already
    // written.
    void publish(std::shared_ptr<BasicCapabilityInstance> basic) {
        basic_ = std::move(basic);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, basic_->getObjectInstance()->getAddress());
    }
    // Passes every value itself. The cookie is given as room, then k, while the documents and the
    // table show k first.
    void makeFresh() {
        publish(std::make_shared<BasicCapabilityInstance>(owner_, device_, adapter_, "Desk lamp",
                                                          BasicCapability::Categories{Category::LIGHT, Category::SWITCH},
                                                          BasicCapability::SoftwareVersion{"2", "0"},
                                                          BasicCapability::Cookie{{"room", "study"}, {"k", "v"}},
                                                          lampProperty(), looper_));
    }
    // Uses the constructor without names or property, so what gets published afterwards comes from
    // the stored row or, where there is none, from the defaults. The database helper is reset
    // beforehand, as it would be fresh in a newly started program.
    void makeRestored() {
        CapabilityInstanceDbHelper::resetForTesting();
        publish(std::make_shared<BasicCapabilityInstance>(owner_, device_, adapter_, looper_));
    }
    // Takes any SQL, so tests use it to change rows as well as to read them.
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }
    std::string properties() const { return JSONUtil::getStringForJSON(asker_->proxy()->getProperties()); }
    std::string state() const { return asker_->proxy()->getState().toString(); }

    // Members are destroyed in reverse order, so the clock stays pinned and the bus stays up until
    // the looper, device, adapter and instance declared after them are gone.
    captest::PinnedCapClock time_{1700000000000000};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<BasicAdapter> adapter_ = std::make_shared<BasicAdapter>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>(LABEL);
    std::shared_ptr<BasicCapabilityInstance> basic_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(BasicInstanceTest, ItPublishesTheIdentityRefusesEveryRequestAndStoresBothBlocks) {
    makeFresh();
    // The cast matters: the adapter holds a pointer to the callback base of the instance, which
    // need not have the same address as the instance itself.
    EXPECT_EQ(adapter_->callback.load(), static_cast<IBasicCapabilityCallback*>(basic_.get()));
    // The whole document is compared, including the order of its fields. Two values are not given
    // directly by lampProperty(): the model inside the additional attributes, taken from the
    // manufacturer model, and the unset date, published as an empty text.
    EXPECT_EQ(properties(),
              R"({"endpointId":"bulb-9","endpointTypeId":"LIGHT","manufacturerName":"Acme Lights Inc",)"
              R"("description":"a lamp","manufacturerModel":"X100","protocolVersion":"1.1","hwVersion":"rev B",)"
              R"("manufacturedDate":"","powerSource":"MAINS","additionalAttributes":{"model":"X100","serialNumber":"SN-1"},)"
              R"("connections":[],"relationships":{},"namespace":"BasicCapability","isA":["BasicCapability","SOURCE_INTERNAL"]})");
    EXPECT_EQ(captest::jq(".cookie | length", state()), "2\n");
    EXPECT_EQ(state(), R"({"friendlyName":"Desk lamp","swVersion":"2::0","displayCategories":["LIGHT","SWITCH"],)"
                       R"("cookie":{"k":"v","room":"study"}})");
    // One name that would change the state and one that would only ask for a report: both get the
    // same refusal, and each is counted under a metric carrying its own name.
    for (const std::string name : {"SetFriendlyName", "ReportState"}) {
        const auto answers = asker_->send(name);
        // Stops the test when no answer arrives, since the next check reads the first entry.
        ASSERT_TRUE(answers->waitForSize(1));
        EXPECT_EQ(answers->entries()[0],
                  "reject INVALID_DIRECTIVE|InvalidRequest,reason=ActionNotSupported,request=" + name +
                      ",reason=RequestNotSupported");
        EXPECT_EQ(captest::metricCount("MetricInvalidAction_" + name), 1);
    }
    EXPECT_EQ(captest::metricSource("MetricInvalidAction_ReportState"), "BasicCapability");
    // The start-up backup, read by sqlite3.
    EXPECT_EQ(table("SELECT friendlyName, swVersion, displayCategories, cookie, manufacturerName, manufacturerModel, "
                    "manufacturedDate, powerSource, additionalAttributes, connections, relationships "
                    "FROM CAP_BASIC_CAPABILITY WHERE ContainerLabel='bulb-9';"),
              R"(Desk lamp|2::0|LIGHT,SWITCH|{"k":"v","room":"study"}|Acme Lights Inc|X100||MAINS|)"
              R"({"model":"X100","serialNumber":"SN-1"}|[]|{})" "\n");
}

TEST_F(BasicInstanceTest, AStateThatDiffersOnlyInItsTimeIsDropped) {
    makeFresh();
    auto* callback = adapter_->callback.load();
    ASSERT_NE(callback, nullptr);
    // A copy of the current state, so only the fields altered below can make a difference.
    BasicCapability::State same = callback->getCapabilityState();
    same.timeOfSample = CapTimePoint(std::chrono::microseconds(5));
    LogCapture capture;
    callback->onStateChanged(same);
    // The callback hands the state over to the looper, so the log may be checked only after the
    // flush.
    looper_->flush();
    EXPECT_TRUE(capture.contains("updateState:reason=NoStateUpdated,action=ReturnNoStateUpdated"));
    // Gives the verdict without applying anything, which is why it can be asked about "renamed"
    // before that state is sent.
    EXPECT_FALSE(basic_->isStateUpdated(same));
    BasicCapability::State renamed = same;
    renamed.friendlyName = "Reading lamp";
    EXPECT_TRUE(basic_->isStateUpdated(renamed));
    callback->onStateChanged(renamed);
    looper_->flush();
    // The second flush covers work that the first round may itself have put in the queue, such as
    // publishing and storing the new state.
    looper_->flush();
    asker_->settle();
    ASSERT_EQ(asker_->updates->size(), 1u);  // only the rename
    // An entry is the state document followed by a blank and a further object. Cutting at " {"
    // keeps only the first, which itself is written without blanks before its braces.
    EXPECT_EQ(captest::jqRaw(".friendlyName", asker_->updates->last().substr(0, asker_->updates->last().find(" {"))),
              "Reading lamp\n");
    EXPECT_TRUE(capture.contains("updateState:UpdatedState=BasicState:{friendlyName=Reading lamp,"));
    EXPECT_EQ(table("SELECT friendlyName FROM CAP_BASIC_CAPABILITY;"), "Reading lamp\n");
    // Comes from the property block, which a state change must leave as it was.
    EXPECT_EQ(basic_->getPowerSource(), Capability::PowerSource::MAINS);
}

TEST_F(BasicInstanceTest, ARowWrittenBySqlite3IsRestoredAndPublished) {
    // The table as this library makes it, filled by another program.
    CapabilityInstanceDbHelper::getInstance(Capability::PROT_MOCK, true);
    // The row differs from lampProperty() in nearly every value, so a default or a leftover cannot
    // pass for a restored one. The cookie names the key "a" twice on purpose.
    table("CREATE TABLE 'CAP_BASIC_CAPABILITY' (ContainerLabel TEXT PRIMARY KEY, friendlyName TEXT, swVersion TEXT, "
          "displayCategories TEXT, cookie TEXT, endpointTypeId TEXT, manufacturerName TEXT, description TEXT, "
          "manufacturerModel TEXT, protocolVersion TEXT, hwVersion TEXT, manufacturedDate TEXT, powerSource TEXT, "
          "additionalAttributes TEXT, connections TEXT, relationships TEXT);"
          "INSERT INTO CAP_BASIC_CAPABILITY VALUES('bulb-9','Hall','3::1','LIGHT,SMARTPLUG','{\"a\":\"1\",\"a\":\"3\"}',"
          "'LIGHT','Acme Lights','hall light','Z9','2.0','C','03-15-2021','BATTERY','{\"serialNumber\":\"77\"}',"
          "'[]','{}');");
    makeRestored();
    EXPECT_EQ(basic_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    // The stored attributes hold only a serial number. The model "Z9" shown among them is filled
    // in from the manufacturerModel column, as for a newly built property.
    EXPECT_EQ(captest::jq("[.endpointId, .manufacturerName, .manufacturerModel, .manufacturedDate, .powerSource, "
                          ".additionalAttributes.model, .additionalAttributes.serialNumber]",
                          properties()),
              R"(["bulb-9","Acme Lights","Z9","03-15-2021","BATTERY","Z9","77"])" "\n");
    // A repeated key of the JSON cookie keeps its last value.
    EXPECT_EQ(state(), R"({"friendlyName":"Hall","swVersion":"3::1","displayCategories":["LIGHT","SMARTPLUG"],)"
                       R"("cookie":{"a":"3"}})");

    // The older cookie form: pieces of key:value, the first of a key kept.
    basic_.reset();
    asker_.reset();
    // Not JSON, so the parser gives up and the text is split at commas and then at colons. "a:1"
    // and "b:2" are taken, "bad:x:y" has one colon too many and is dropped, and "a:3" comes too
    // late for a key already present. That is the reverse of the JSON form, where the last value
    // wins.
    table("UPDATE CAP_BASIC_CAPABILITY SET cookie='a:1,b:2,bad:x:y,a:3';");
    LogCapture capture;
    makeRestored();
    EXPECT_EQ(captest::jq(".cookie", state()), R"({"a":"1","b":"2"})" "\n");
    EXPECT_TRUE(capture.contains("getDeserialisedMap:event=parserError,reason=failedToParse"));
    EXPECT_TRUE(capture.contains("getDeserialisedMap:fallingBackToPreviousParsingMethod"));
    // One line for the one malformed piece; the repeated "a" is not reported as a parse failure.
    EXPECT_EQ(capture.count("getDeserialisedMap:failedToParseStateCookie"), 1u);
}

TEST_F(BasicInstanceTest, WhatIsStoredWithoutAModelAndWithoutARow) {
    // No row: neither block comes back; the defaults stay.
    makeRestored();
    EXPECT_EQ(basic_->getRestoreStatus(), CapBkupRestore::kRestoredNothing);
    // The endpoint id is present even without a row, because it comes from the device's label and
    // not from the table.
    EXPECT_EQ(captest::jq("[.endpointId, .manufacturerName, .manufacturedDate]", properties()),
              R"(["bulb-9","",""])" "\n");
    // The restored instance must be gone before another one is built for the same device and
    // label.
    basic_.reset();
    asker_.reset();
    // Without a manufacturer model only the three mandatory texts are stored,
    // and the optional columns are not read back even when they hold some.
    publish(std::make_shared<BasicCapabilityInstance>(owner_, device_, adapter_, "Desk", BasicCapability::Categories{},
                                                      BasicCapability::SoftwareVersion{}, lampProperty(""), looper_));
    // lampProperty("") still carries the power source MAINS, yet an empty text is stored for it:
    // without a manufacturer model none of the optional values is written. quote() shows that
    // these columns hold empty texts and not NULL.
    EXPECT_EQ(table("SELECT endpointTypeId, manufacturerName, description, quote(manufacturerModel), quote(powerSource), "
                    "quote(connections) FROM CAP_BASIC_CAPABILITY;"),
              "LIGHT|Acme Lights Inc|a lamp|''|''|''\n");
    // Fills optional columns by hand while manufacturerModel stays empty. The read below still
    // gives UNKNOWN and no serial number, so the model column decides on reading, too, whether the
    // others are looked at.
    table("UPDATE CAP_BASIC_CAPABILITY SET powerSource='BATTERY', additionalAttributes='{\"serialNumber\":\"5\"}';");
    BasicCapBkupRestore backup(Capability::PROT_MOCK, LABEL);
    const auto stored = backup.getBackedUpProperty();
    // Checked before the result is dereferenced: a property that cannot be read comes back empty.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->optionalProperties.powerSource, Capability::PowerSource::UNKNOWN);
    EXPECT_EQ(stored->optionalProperties.additionalAttributes.serialNumber, "");
    // A row the state part of which was never written: read, with its gaps logged.
    LogCapture capture;
    // Sets the three state columns to NULL, which is how they look when only the property has been
    // written.
    table("UPDATE CAP_BASIC_CAPABILITY SET swVersion=NULL, displayCategories=NULL, cookie=NULL;");
    const auto state = backup.getBackedUpState();
    // Gaps do not make the read fail. The caller gets a state with empty parts, and each missing
    // column is logged with its own reason.
    ASSERT_TRUE(state);
    for (const char* gap : {"reason=missingSWVersion", "reason=missingDisplayCategories", "reason=missingCookie"}) {
        EXPECT_TRUE(capture.contains(std::string("getBackedUpState:event=errorGettingBackedupState,") + gap)) << gap;
    }
    EXPECT_TRUE(state->displayCategories.empty());
    EXPECT_TRUE(state->cookie.empty());
}

// The second capability is given no manufacturer or model of its own. It finds them through the
// device they share, which works only once both are in the device's list.
TEST_F(BasicInstanceTest, OtherCapabilitiesOfTheDeviceReadTheIdentityFromIt) {
    makeFresh();
    auto scriptedAdapter = std::make_shared<captest::ScriptedAdapter<std::string>>();
    captest::ScriptedInstance::Options options;
    // Must be the same device object the basic instance was built with; it is the only link
    // between the two.
    options.device = device_;
    auto other = std::make_shared<captest::ScriptedInstance>(owner_, scriptedAdapter, looper_, LABEL, std::move(options));
    ASSERT_TRUE(device_->setCapabilities({other, basic_}));
    looper_->flush();
    EXPECT_EQ(other->getManufacturerName(), "Acme_Lights_Inc");  // spaces made underscores
    EXPECT_EQ(other->getModelName(), "X100");
    // Structured properties are handed over as JSON text, in the same form as in the published
    // document.
    EXPECT_EQ(other->getAdditionalAttributes(), R"({"model":"X100","serialNumber":"SN-1"})");
    LogCapture capture;
    // An unknown name gives an empty text, just as a property that is merely unset may do; only
    // the log line tells the two apart.
    EXPECT_EQ(other->getPropertyFromBasicCapability("missing"), "");
    EXPECT_TRUE(capture.contains("getPropertyFromBasicCapability:error=BasicCapabilityPropertyNameNotFound"));
}

}  // namespace
}  // namespace smarthome
