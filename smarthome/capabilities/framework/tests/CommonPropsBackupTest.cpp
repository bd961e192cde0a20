// The common capability properties in a capability's row: what the eight
// columns hold (sqlite3), and what each variant reads back.
#include <gtest/gtest.h>

#include "CapTestTools.h"
#include "hearthbase/JSONUtil.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "traitkit/CapabilityInstanceDbHelper.h"
#include "traitkit/CommonCapabilityPropertiesBkupRestore.h"
#include "traitkit/SmartCloudCapCommonPropertiesBkupRestore.h"
#include "traitkit/SmartHomeCapCommonProperties.h"

namespace smarthome {
namespace {

using captest::sqlite;
using port::testing::LogCapture;
using JsonPart = CommonCapabilityProperties::JsonPart;
using Orlin = OrlinCapabilityCommonProperties;

// Writes the common properties into one row of the mock protocol's table and checks both ends of
// the trip: sqlite reads the raw columns, and the backup variants read the same row back. The
// fixture builds row_ from a state column merged with the common columns. store() writes through
// the base variant, and setColumn() then changes a stored cell without going through those
// classes. A test has to store before it reads, unless it checks the empty case. A LogCapture
// opened just before a read tells a silent absence from a logged one.
constexpr char TABLE[] = "CAP_TOGGLE_CONTROLLER";

JsonPart part(const std::string& text) {
    return captest::jsonPart(text);
}

// A null part becomes "(none)", so a missing value shows up as a readable mismatch and is not
// dereferenced.
std::string textOf(const JsonPart& value) {
    return value ? JSONUtil::getStringForJSON(*value) : "(none)";
}

// Holds one row, "fan", that is described but not yet written: building row_ creates no table, so
// a test decides itself whether anything is stored.
class CommonPropsBackupTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        // Has to name the same protocol as row_ below, or sqlite would look into a different file
        // from the one the row is written to.
        file_ = databaseFile("PROT_MOCK");
        // Stands for a capability's own state column; merging it in shows that the common columns
        // work beside others in one table.
        const CapDbRecord state(CapDbRecord::Columns{{"toggleState", {CapDbRecord::TYPE_INT, nullptr}}});
        row_ = std::make_unique<CapBkupRestore>(Capability::PROT_MOCK, "fan", TABLE,
                                                CapDbRecord::merge(state, CommonCapabilityPropertiesBkupRestore::getCapDbRecord()));
    }
    void TearDown() override {
        // Without this reset the row would live until the fixture's destructor, which runs after
        // the base teardown.
        row_.reset();
        CapDatabaseTest::TearDown();
    }

    // Writes the block with the base class.
    void store(std::shared_ptr<CommonCapabilityProperties> properties) {
        CommonCapabilityPropertiesBkupRestore backup;
        backup.setCapabilityProps(std::move(properties));
        // A failed ASSERT leaves only this helper, not the calling test, so the checks after
        // store() would still run.
        ASSERT_TRUE(backup.backupProperty(*row_));
    }
    // The value is pasted into the SQL as it stands, so a text must bring its own quotes: '42'
    // with quotes stores text, without them a number. There is no WHERE clause, which is enough
    // while the table has a single row.
    void setColumn(const std::string& column, const std::string& sqlValue) {
        sqlite(file_, "UPDATE " + std::string(TABLE) + " SET " + column + "=" + sqlValue + ";");
    }

    std::string file_;
    std::unique_ptr<CapBkupRestore> row_;
};

TEST(CommonPropsColumnsTest, TheEightColumnsAndTheirTypes) {
    const CapDbRecord record = CommonCapabilityPropertiesBkupRestore::getCapDbRecord();
    const std::pair<const char*, CapDbRecord::FieldType> expected[] = {
        {"supported", CapDbRecord::TYPE_STRING},     {"proactivelyReported", CapDbRecord::TYPE_INT},
        {"retrievable", CapDbRecord::TYPE_INT},      {"nonControllable", CapDbRecord::TYPE_INT},
        {"instance", CapDbRecord::TYPE_STRING},      {"configuration", CapDbRecord::TYPE_STRING},
        {"capabilityResources", CapDbRecord::TYPE_STRING}, {"semantics", CapDbRecord::TYPE_STRING},
    };
    // The count and the loop belong together: eight columns in all, and each of the eight expected
    // names present, leave no room for an extra one.
    EXPECT_EQ(record.getColumns().size(), 8u);
    for (const auto& column : expected) {
        ASSERT_TRUE(record.hasColumn(column.first)) << column.first;
        EXPECT_EQ(record.getColumns().at(column.first).first, column.second) << column.first;
        // The second half of each column's pair must be null, the same form the fixture uses for
        // toggleState.
        EXPECT_FALSE(record.getColumns().at(column.first).second) << column.first;
    }
}

TEST_F(CommonPropsBackupTest, WithoutPropertiesNothingIsWritten) {
    LogCapture capture;
    CommonCapabilityPropertiesBkupRestore backup;
    EXPECT_FALSE(backup.backupProperty(*row_));
    EXPECT_TRUE(capture.contains("backupProperty:event=CannotBackupProperty,reason=mCommonCapPropIsNull"));
    // Looks for the table and not for rows, because the refused backup must not even have created
    // it.
    EXPECT_EQ(sqlite(file_, "SELECT count(*) FROM sqlite_master WHERE name='" + std::string(TABLE) + "';"), "0\n");
}

// Stores an Orlin block through the base variant and reads it with the Orlin one, so the two must
// agree on how every column is laid out.
TEST_F(CommonPropsBackupTest, TheColumnsHoldTheBlockAndReadBackWhole) {
    store(std::make_shared<Orlin>(Orlin::TYPE_ORLIN_INTERFACE, Orlin::ORLIN_TOGGLE_CONTROLLER, Orlin::ORLIN_VERSION_3,
                                  CommonCapabilityProperties::Names{"toggleState", "mode"}, true, false, true,
                                  "Fan.Oscillate", part(R"({"a":1})"), part(R"({"friendlyNames":["swing"]})"),
                                  part(R"({"s":[]})")));
    // The names are joined with a comma, the flags true, false, true become 1, 0, 1, and the JSON
    // parts are stored as compact text. The bars are sqlite's own column separators.
    EXPECT_EQ(sqlite(file_, "SELECT supported, proactivelyReported, retrievable, nonControllable, instance, configuration,"
                            " capabilityResources, semantics FROM CAP_TOGGLE_CONTROLLER;"),
              "toggleState,mode|1|0|1|Fan.Oscillate|{\"a\":1}|{\"friendlyNames\":[\"swing\"]}|{\"s\":[]}\n");

    LogCapture capture;
    OrlinCapabilityCommonPropertiesBkupRestore orlin;
    const auto read = orlin.getBackedUpProperty(*row_);
    ASSERT_TRUE(read);
    // A complete row has to read back silently; the capture was opened after the write, so only
    // the read counts.
    EXPECT_TRUE(capture.texts().empty()) << capture.dump();
    EXPECT_EQ(read->getType(), "OrlinInterface");
    // None of the eight columns holds the interface, so the toggle controller that was stored
    // comes back as unknown. The type and the version are not stored either; they come from the
    // variant that reads.
    EXPECT_EQ(read->getInterface(), "Orlin.Unknown");
    EXPECT_EQ(read->getVersion(), "3");
    EXPECT_EQ(read->getSupported(), (CommonCapabilityProperties::Names{"toggleState", "mode"}));
    EXPECT_TRUE(read->getProactivelyReported());
    EXPECT_FALSE(read->getRetrievable());
    EXPECT_TRUE(read->getNonControllable());
    EXPECT_EQ(read->getInstance(), "Fan.Oscillate");
    EXPECT_EQ(textOf(read->getConfiguration()), R"({"a":1})");
    EXPECT_EQ(textOf(read->getCapabilityResources()), R"({"friendlyNames":["swing"]})");
    EXPECT_EQ(textOf(read->getSemantics()), R"({"s":[]})");
}

TEST_F(CommonPropsBackupTest, AbsentPartsAreEmptyTextsAndReadBackAbsentWithoutALog) {
    store(std::make_shared<CommonCapabilityProperties>(CommonCapabilityProperties::Names{}, false, true));
    // quote() prints an empty text as '' and a null as NULL; a plain SELECT would show both as
    // nothing.
    EXPECT_EQ(sqlite(file_, "SELECT quote(supported), quote(instance), quote(configuration), quote(capabilityResources),"
                            " quote(semantics) FROM CAP_TOGGLE_CONTROLLER;"),
              "''|''|''|''|''\n");
    LogCapture capture;
    CommonCapabilityPropertiesBkupRestore plain;
    const auto read = plain.getBackedUpProperty(*row_);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->getSupported().empty());
    EXPECT_FALSE(read->getConfiguration());
    EXPECT_FALSE(read->getCapabilityResources());
    EXPECT_FALSE(read->getSemantics());
    // The type has no column, and the base variant, unlike the Orlin one, does not put one of its
    // own in.
    EXPECT_EQ(read->getType(), "TYPE_UNKNOWN");
    EXPECT_TRUE(capture.texts().empty()) << capture.dump();
}

// Replaces the stored configuration with unusable texts; the rest of the block must still be read
// each time.
TEST_F(CommonPropsBackupTest, StoredPartsThatAreNoObjects) {
    store(std::make_shared<CommonCapabilityProperties>(CommonCapabilityProperties::Names{"a,b", "c"}, true, true));
    // The flag says whether a parser error is logged. [1,2] and 42 are valid JSON but no objects,
    // so they are dropped silently; the broken object and the 300 unclosed brackets do not parse
    // and leave a log line.
    const std::pair<std::string, bool> cases[] = {
        {"'[1,2]'", false}, {"'42'", false}, {"'{broken'", true}, {"'" + std::string(300, '[') + "'", true}};
    for (const auto& c : cases) {
        setColumn("configuration", c.first);
        // A new capture for each round, so that a line logged for an earlier case cannot satisfy a
        // later one.
        LogCapture capture;
        CommonCapabilityPropertiesBkupRestore plain;
        const auto read = plain.getBackedUpProperty(*row_);
        // Cut to 20 characters, so the text of 300 brackets does not flood a failure message.
        ASSERT_TRUE(read) << c.first.substr(0, 20);
        EXPECT_FALSE(read->getConfiguration()) << c.first.substr(0, 20);
        EXPECT_EQ(capture.contains("getBackedUpProperty:event=parserError,reason=failedToParse"), c.second) << c.first.substr(0, 20);
        // A name holding a comma reads back as two.
        EXPECT_EQ(read->getSupported(), (CommonCapabilityProperties::Names{"a", "b", "c"}));
    }
}

// The row is filled in every column, so whatever is missing after the read was left out by the
// variant and not by the store.
TEST_F(CommonPropsBackupTest, TheSmartHomeAndSmartCloudVariantsKeepNamesAndFlagsOnly) {
    store(std::make_shared<CommonCapabilityProperties>(CommonCapabilityProperties::Names{"x", "y"}, "inst", true, false,
                                                       true, part(R"({"c":1})"), part(R"({"r":1})"),
                                                       part(R"({"s":1})")));
    SmartHomeCapCommonPropertiesBkupRestore home;
    const auto homeRead = home.getBackedUpProperty(*row_);
    ASSERT_TRUE(homeRead);
    // Checks the class of the object at run time, since the getters alone would not tell this
    // variant's class from another.
    EXPECT_NE(dynamic_cast<SmartHomeCapCommonProperties*>(homeRead.get()), nullptr);
    EXPECT_EQ(homeRead->getInterface(), "Smarthome.Unknown");
    EXPECT_EQ(homeRead->getSupported(), (CommonCapabilityProperties::Names{"x", "y"}));
    EXPECT_TRUE(homeRead->getProactivelyReported());
    EXPECT_FALSE(homeRead->getRetrievable());
    // The row holds "inst" and a nonControllable of 1, yet both come back at their defaults: this
    // variant passes on the names, proactivelyReported and retrievable only.
    EXPECT_EQ(homeRead->getInstance(), "");
    EXPECT_FALSE(homeRead->getNonControllable());
    EXPECT_FALSE(homeRead->getConfiguration());
    EXPECT_FALSE(homeRead->getSemantics());

    SmartCloudCapCommonPropertiesBkupRestore cloud;
    const auto cloudRead = cloud.getBackedUpProperty(*row_);
    ASSERT_TRUE(cloudRead);
    EXPECT_NE(dynamic_cast<SmartCloudCapCommonProperties*>(cloudRead.get()), nullptr);
    EXPECT_EQ(cloudRead->getType(), "SmartCloudInterface");
    EXPECT_EQ(cloudRead->getInterface(), "SmartCloud.Unknown");
    // Not read from the row, which has no version column; the variant supplies it together with
    // the type and the interface.
    EXPECT_EQ(cloudRead->getVersion(), "1");
    EXPECT_EQ(cloudRead->getSupported(), (CommonCapabilityProperties::Names{"x", "y"}));
    EXPECT_TRUE(cloudRead->getProactivelyReported());
    EXPECT_FALSE(cloudRead->getRetrievable());
    EXPECT_EQ(cloudRead->getInstance(), "");
    EXPECT_FALSE(cloudRead->getConfiguration());
    EXPECT_FALSE(cloudRead->getCapabilityResources());
}

// The row is set up but never written, so the variants meet a database without their table.
TEST_F(CommonPropsBackupTest, NothingStoredGivesNothingFromEveryVariant) {
    LogCapture capture;
    CommonCapabilityPropertiesBkupRestore plain;
    OrlinCapabilityCommonPropertiesBkupRestore orlin;
    SmartHomeCapCommonPropertiesBkupRestore home;
    SmartCloudCapCommonPropertiesBkupRestore cloud;
    EXPECT_FALSE(plain.getBackedUpProperty(*row_));
    EXPECT_FALSE(orlin.getBackedUpProperty(*row_));
    EXPECT_FALSE(home.getBackedUpProperty(*row_));
    EXPECT_FALSE(cloud.getBackedUpProperty(*row_));
    // Four reads and four lines: each variant reports the failed retrieval once, in the same
    // words.
    EXPECT_EQ(capture.count("getBackedUpProperty:event=ErrorGettingBackedUpProperty,reason=errorRetrieving from database"),
              4u);
}

}  // namespace
}  // namespace smarthome
