/*
 * Runs the setting protocols against a real SQLite file, a sender that records messages and a fake
 * setting. A protocol is handed the fake's callables, applies, stores and reports a change, and
 * the outcome is read back from the callable log, the database row and the recorded JSON. Changes
 * may finish after the call returns, so the tests poll with eventually before they go on. A
 * restart is played by destroying the protocol and opening the same database file again.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "Fakes.h"
#include "clientsdk/core/Settings.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

using namespace clientsdk_core_tests;
using namespace orlinClientSDK::settings;
using orlinClientSDK::storage::sqliteStorage::SQLiteDeviceSettingStorage;
using port::testing::eventually;
using port::testing::PortRootTest;
using port::testing::runProgram;

namespace {

// In order: the namespace, the event for restored and local changes, the event for answers to
// cloud changes and for state reports, and the payload key, which also ends the database key.
const SettingEventMetadata kMetadata{"Settings", "WakeWordConfirmationChanged", "WakeWordConfirmationReport",
                                     "wakeWordConfirmation"};

/* Stands for the voice client's setting: holds a value and logs every
 * callable the protocol runs. */
class FakeSetting {
public:
    // The callable copies value but keeps a bare pointer to this object, so the setting must
    // outlive the protocol that runs it. A refusal returns false with the value in effect and
    // leaves previous_ alone.
    SettingProtocol::ApplyFunction apply(const std::string& value) {
        return [this, value] {
            std::lock_guard<std::mutex> lock(mutex_);
            log_ << "apply " << value << ";";
            if (!applyOk) return std::make_pair(false, value_);
            previous_ = value_;
            value_ = value;
            return std::make_pair(true, value_);
        };
    }
    // Swapping undoes one step: after default then z, value_ is default again and previous_ is z.
    // A second revert with no apply between would bring z back.
    SettingProtocol::RevertFunction revert() {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            log_ << "revert;";
            std::swap(value_, previous_);
            return value_;
        };
    }
    SettingProtocol::NotifyFunction notify() {
        return [this](SettingNotifications notification) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_ << "notify " << static_cast<int>(notification) << ";";
        };
    }
    // Values are JSON text, so a stored string has to begin with a quote. Empty counts as readable
    // and keeps the present value; garbage returns false together with the present value.
    SettingProtocol::RestoreFunction restore() {
        return [this](const std::string& stored) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_ << "restore '" << stored << "';";
            const bool readable = stored.empty() || stored.front() == '"';
            if (!stored.empty() && readable) value_ = stored;
            return std::make_pair(readable, value_);
        };
    }
    std::string log() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_.str();
    }
    std::string value() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    bool applyOk = true;

private:
    // Taken by callables and readers alike, since a protocol may run a callable while the test
    // thread polls log().
    mutable std::mutex mutex_;
    std::ostringstream log_;
    std::string value_ = "\"default\"";
    // Has to stay below value_: members are initialised in declaration order, and this one copies
    // it.
    std::string previous_ = value_;
};

class SdkSettingProtocolTest : public PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        file_ = root_ + "/settings.db";
        storage_ = openStorage();
        sender_ = std::make_shared<RecordingSender>();
    }
    std::shared_ptr<SQLiteDeviceSettingStorage> openStorage() {
        auto storage = std::make_shared<SQLiteDeviceSettingStorage>(file_);
        EXPECT_TRUE(storage->open());
        return storage;
    }
    // Each entry in retries allows one more try after the first, so the default gives two tries
    // and {1, 1} gives three.
    std::shared_ptr<SettingEventSenderInterface> events(std::vector<int> retries = {1}) {
        return std::shared_ptr<SettingEventSenderInterface>(SettingEventSender::create(kMetadata, sender_, retries));
    }
    // Uses what storage_ holds at the time of the call, so a test that reopens the database must
    // do so before building its next protocol.
    std::unique_ptr<SettingProtocol> shared(std::shared_ptr<SettingEventSenderInterface> eventSender) {
        return SharedQVXSettingProtocol::create(kMetadata, std::move(eventSender), storage_,
                                                std::make_shared<FakeConnectionManager>(), nullptr);
    }
    // "value|status" of the stored row, read by the sqlite3 program.
    std::string row() {
        // The timeout lets sqlite3 wait up to two seconds for a lock. The output ends in a
        // newline, or is empty for an empty table; the query has no filter, so it expects a single
        // stored setting.
        const auto result = runProgram(
            "/usr/bin/sqlite3",
            {"-cmd", ".timeout 2000", file_, "SELECT value || '|' || status FROM deviceSettings;"}, "", true);
        EXPECT_EQ(result.code, 0) << result.output;
        return result.output;
    }
    std::string sent(size_t index, const std::string& filter) {
        const auto requests = sender_->requests();
        // Text that matches no expected JSON, so the comparison fails instead of reading past the
        // end.
        if (index >= requests.size()) return "missing";
        return runProgram("/usr/bin/jq", {"-c", filter}, requests[index]->getJsonContent(), true).output;
    }

    std::string file_;
    std::shared_ptr<SQLiteDeviceSettingStorage> storage_;
    std::shared_ptr<RecordingSender> sender_;
    FakeSetting setting_;
};

TEST_F(SdkSettingProtocolTest, SharedProtocolAppliesStoresNotifiesThenReports) {
    auto protocol = shared(events());
    ASSERT_TRUE(protocol);
    // With nothing stored, the default stays in effect, is written and is reported as the first
    // message.
    ASSERT_TRUE(protocol->restoreValue(setting_.restore(), setting_.notify()));
    ASSERT_TRUE(eventually([&] { return row() == "\"default\"|3\n"; })) << row();  // reported, synchronised
    EXPECT_EQ(sent(0, "[.event.header.name,.event.payload]"),
              "[\"WakeWordConfirmationChanged\",{\"wakeWordConfirmation\":\"default\"}]\n");

    EXPECT_EQ(protocol->localChange(setting_.apply("\"tone\""), setting_.revert(), setting_.notify()),
              LocalChangeResult::ENQUEUED);
    // Waiting for message and row together lets this change finish before the cloud change starts,
    // which keeps the log order fixed.
    ASSERT_TRUE(eventually([&] { return sender_->count() == 2 && row() == "\"tone\"|3\n"; })) << row();
    EXPECT_TRUE(protocol->qvxChange(setting_.apply("\"none\""), setting_.revert(), setting_.notify()));
    ASSERT_TRUE(eventually([&] { return sender_->count() == 3 && row() == "\"none\"|3\n"; })) << row();
    EXPECT_EQ(sent(2, "[.event.header.namespace,.event.header.name,.event.payload.wakeWordConfirmation]"),
              "[\"Settings\",\"WakeWordConfirmationReport\",\"none\"]\n");
    // A local change logs 0 before apply and 2 after it, a cloud change 1 and 3. Restoring logs no
    // notification.
    EXPECT_EQ(setting_.log(), "restore '';notify 0;apply \"tone\";notify 2;notify 1;apply \"none\";notify 3;");
}

TEST_F(SdkSettingProtocolTest, UnreportedChangeIsReportedAgainAfterARestart) {
    // With this answer the sender uses up its tries, so neither event gets through and the row
    // stays short of status 3.
    sender_->status = MessageRequest::Status::THROTTLED;
    {
        auto protocol = shared(events({1, 1}));
        ASSERT_TRUE(protocol->restoreValue(setting_.restore(), setting_.notify()));
        protocol->localChange(setting_.apply("\"tone\""), setting_.revert(), setting_.notify());
        ASSERT_TRUE(eventually([&] { return sender_->count() == 6; })) << sender_->count();  // 2 events x 3 tries
    }
    EXPECT_EQ(row(), "\"tone\"|1\n");  // local change in progress

    storage_ = openStorage();
    sender_->status = MessageRequest::Status::SUCCESS;
    // Starts at the default, so finding tone in it proves that the value came from the database.
    FakeSetting restarted;
    auto protocol = shared(events());
    ASSERT_TRUE(protocol->restoreValue(restarted.restore(), restarted.notify()));
    EXPECT_EQ(restarted.value(), "\"tone\"");
    ASSERT_TRUE(eventually([&] { return row() == "\"tone\"|3\n"; })) << row();
    // The six failed tries take indexes 0 to 5, so 6 is the first message after the restart.
    EXPECT_EQ(sent(6, ".event.header.name"), "\"WakeWordConfirmationChanged\"\n");
}

TEST_F(SdkSettingProtocolTest, RefusedValuesAndFailedStoresAreReverted) {
    auto protocol = shared(events());
    ASSERT_TRUE(protocol->restoreValue(setting_.restore(), setting_.notify()));
    ASSERT_TRUE(eventually([&] { return sender_->count() == 1; }));

    setting_.applyOk = false;
    // The refused local value sends nothing; only the refused cloud value adds a message, taking
    // the count from 1 to 2.
    protocol->localChange(setting_.apply("\"x\""), setting_.revert(), setting_.notify());
    protocol->qvxChange(setting_.apply("\"y\""), setting_.revert(), setting_.notify());
    // The refused cloud value is answered with the value in effect.
    ASSERT_TRUE(eventually([&] { return sender_->count() == 2; }));
    EXPECT_EQ(sent(1, ".event.payload.wakeWordConfirmation"), "\"default\"\n");

    setting_.applyOk = true;
    storage_->close();  // every store now fails
    protocol->localChange(setting_.apply("\"z\""), setting_.revert(), setting_.notify());
    // No message follows a failed store, so the test waits on the log instead of the count.
    ASSERT_TRUE(eventually([&] { return setting_.log().find("revert;notify 4;") != std::string::npos; }));
    EXPECT_EQ(setting_.value(), "\"default\"");
    EXPECT_EQ(setting_.log(),
              "restore '';notify 0;apply \"x\";notify 4;notify 1;apply \"y\";notify 5;"
              "notify 0;apply \"z\";revert;notify 4;");
    EXPECT_EQ(sender_->count(), 2u);
}

TEST_F(SdkSettingProtocolTest, UnreadableStoredValueGivesWayToTheValueInEffect) {
    // The key joins the namespace and the payload key of kMetadata. The text lacks the leading
    // quote that restore() looks for.
    ASSERT_TRUE(storage_->storeSetting("Settings::wakeWordConfirmation", "garbage", SQLiteDeviceSettingStorage::SettingStatus::SYNCHRONIZED));
    auto protocol = shared(events());
    EXPECT_TRUE(protocol->restoreValue(setting_.restore(), setting_.notify()));
    ASSERT_TRUE(eventually([&] { return row() == "\"default\"|3\n"; })) << row();
}

TEST_F(SdkSettingProtocolTest, EachProtocolTakesOnlyItsKindOfChange) {
    auto deviceOnly = DeviceOnlySettingProtocol::create(kMetadata, storage_);
    ASSERT_TRUE(deviceOnly->restoreValue(setting_.restore(), setting_.notify()));
    // Read without polling: the row is already there when restoreValue returns.
    EXPECT_EQ(row(), "\"default\"|3\n");
    EXPECT_FALSE(deviceOnly->qvxChange(setting_.apply("\"c\""), setting_.revert(), setting_.notify()));
    EXPECT_EQ(deviceOnly->localChange(setting_.apply("\"d\""), setting_.revert(), setting_.notify()),
              LocalChangeResult::ENQUEUED);
    ASSERT_TRUE(eventually([&] { return row() == "\"d\"|3\n"; }));
    EXPECT_EQ(sender_->count(), 0u);  // never reported
    EXPECT_TRUE(deviceOnly->clearData());
    EXPECT_EQ(row(), "");

    auto cloud = CloudControlledSettingProtocol::create(kMetadata, events(), storage_);
    EXPECT_EQ(cloud->localChange(setting_.apply("\"e\""), setting_.revert(), setting_.notify()),
              LocalChangeResult::UNSUPPORTED_OPERATION);
    ASSERT_TRUE(cloud->restoreValue(setting_.restore(), setting_.notify()));
    EXPECT_EQ(sender_->count(), 0u);  // the cloud's default is not reported back

    auto device = DeviceControlledSettingProtocol::create(kMetadata, events(), storage_);
    EXPECT_FALSE(device->qvxChange(setting_.apply("\"f\""), setting_.revert(), setting_.notify()));

    EXPECT_FALSE(SharedQVXSettingProtocol::create(kMetadata, nullptr, storage_, nullptr, nullptr));
    EXPECT_FALSE(DeviceOnlySettingProtocol::create(kMetadata, nullptr));
    EXPECT_FALSE(SettingEventSender::create(SettingEventMetadata{}, sender_));
}

TEST(SdkStateReportGeneratorTest, ReportsEachSettingInItsNamespace) {
    EXPECT_FALSE(StateReportGenerator::create({}).hasValue());
    // The getter's text goes into the payload as JSON, not as a string, so true arrives as an
    // unquoted boolean.
    auto generator = StateReportGenerator::create({[] { return std::make_pair(kMetadata, std::string("true")); }});
    ASSERT_TRUE(generator.hasValue());
    const auto reports = generator.value().generateReport();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(runProgram("/usr/bin/jq", {"-c", "[.event.header.name,.event.payload]"}, reports[0], true).output,
              "[\"WakeWordConfirmationReport\",{\"wakeWordConfirmation\":true}]\n");
}

}  // namespace
