/*
 * Checks the settings manager together with its callbacks, its reset on a customer data wipe, and
 * a setting that is kept in a database. Two settings written for these tests do the work: one
 * applies a change inside the call, the other hands it to a protocol that stores it and notifies
 * as it goes. Changes enter through the manager or directly on a setting and reach the callbacks
 * as a value with a notification. A wipe starts at the customer data manager, which reaches the
 * settings through the settings manager.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "clientsdk/core/SettingManager.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

using namespace orlinClientSDK::settings;
using orlinClientSDK::registrationManager::CustomerDataManager;
using orlinClientSDK::storage::sqliteStorage::SQLiteDeviceSettingStorage;
using port::testing::eventually;
using port::testing::LogCapture;
using port::testing::PortRootTest;

namespace {

// Checked at compile time, so a wrong choice of holder stops the build. Small trivially copyable
// values can be atomic; a string cannot be put into std::atomic and needs a lock around it.
static_assert(std::is_same<internal::SettingValueHolder<bool>, std::atomic<bool>>::value, "one-byte values are atomic");
static_assert(std::is_same<internal::SettingValueHolder<types::AlarmVolumeRampTypes>,
                           std::atomic<types::AlarmVolumeRampTypes>>::value,
              "four-byte enumerations are atomic");
static_assert(std::is_same<internal::SettingValueHolder<std::string>, GuardedValue<std::string>>::value,
              "strings are guarded");

/* A setting that takes every change at once and tells its observers. */
template <typename T>
class DirectSetting : public SettingInterface<T> {
public:
    explicit DirectSetting(const T& value) : SettingInterface<T>(value) {}
    LocalChangeResult setLocalChange(const T& value) override {
        // The value is stored before the observers are told, so an observer that reads the setting
        // sees the new value. The base depends on T, which is why its members need "this->".
        this->m_value = value;
        this->notifyObservers(SettingNotifications::LOCAL_CHANGE);
        return LocalChangeResult::ENQUEUED;
    }
    bool setQvxChange(const T& value) override {
        this->m_value = value;
        this->notifyObservers(SettingNotifications::QVX_CHANGE);
        return true;
    }
    bool clearData(const T& value) override {
        this->m_value = value;
        // The value is already reset at this point, so a failure set by a test concerns the
        // reported result and not the value.
        return clearSucceeds;
    }
    bool clearSucceeds = true;
};

/* A string setting driven by a protocol the way the voice client's
 * setting drives it: apply, revert and notify callables over its value. */
class ProtocolSetting : public SettingInterface<std::string> {
public:
    ProtocolSetting(const std::string& value, std::unique_ptr<SettingProtocol> protocol)
            : SettingInterface<std::string>(value), m_protocol(std::move(protocol)) {}
    // Loads the stored value through the protocol. An empty stored text keeps the value already
    // held, which is how the default survives the first start.
    bool restore() {
        return m_protocol->restoreValue(
            [this](const std::string& stored) {
                if (!stored.empty()) m_value = stored;
                return std::make_pair(true, get());
            },
            notify());
    }
    // Hands the protocol two callables: one applies the new value, the other undoes it. They may
    // run after this call has returned, so the first captures the value by copy.
    LocalChangeResult setLocalChange(const std::string& value) override {
        return m_protocol->localChange(
            [this, value] {
                // The old value has to be saved before it is overwritten. Going from "Etc/GMT" to
                // "Europe/Paris", a revert puts "Etc/GMT" back.
                m_previous = get();
                m_value = value;
                return std::make_pair(true, value);
            },
            [this] {
                m_value = m_previous;
                return get();
            },
            notify());
    }
    bool setQvxChange(const std::string&) override { return false; }
    bool clearData(const std::string& value) override {
        // The default is set first, because restore keeps the current value when nothing is
        // stored. If clearing fails, restore is skipped, as it could load the old stored value
        // over the default.
        m_value = value;
        const bool cleared = m_protocol->clearData();
        if (cleared) restore();
        return cleared;
    }

private:
    SettingProtocol::NotifyFunction notify() {
        // The callable holds a plain pointer to the setting, so the protocol must not use it once
        // the setting is gone.
        return [this](SettingNotifications notification) { notifyObservers(notification); };
    }
    std::string m_previous;
    std::unique_ptr<SettingProtocol> m_protocol;  // last: its thread stops first
};

// Collects entries that may come from a protocol's thread while the test polls them.
struct Recorded {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy, so the lock need not be held while the entries are compared.
        return entries;
    }
};

std::string text(SettingNotifications notification) {
    std::ostringstream out;
    out << notification;
    return out.str();
}

// Fills three slots and leaves the others empty, which the test of refused calls relies on.
class SdkSettingManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dataManager_ = std::make_shared<CustomerDataManager>();
        manager_ = std::make_shared<DeviceSettingsManager>(dataManager_);
        dnd_ = std::make_shared<DirectSetting<bool>>(false);
        ramp_ = std::make_shared<DirectSetting<types::AlarmVolumeRampTypes>>(types::AlarmVolumeRampTypes::NONE);
        timeZone_ = std::make_shared<DirectSetting<std::string>>("Etc/GMT");
        ASSERT_TRUE(manager_->addSetting<DO_NOT_DISTURB>(dnd_));
        ASSERT_TRUE(manager_->addSetting<ALARM_VOLUME_RAMP>(ramp_));
        ASSERT_TRUE(manager_->addSetting<TIMEZONE>(timeZone_));
    }

    std::shared_ptr<CustomerDataManager> dataManager_;
    std::shared_ptr<DeviceSettingsManager> manager_;
    std::shared_ptr<DirectSetting<bool>> dnd_;
    std::shared_ptr<DirectSetting<types::AlarmVolumeRampTypes>> ramp_;
    std::shared_ptr<DirectSetting<std::string>> timeZone_;
};

TEST_F(SdkSettingManagerTest, EmptyOrFilledSlotsAreRefusedAndLoggedWithTheirIndex) {
    LogCapture capture;
    // The slot already holds a setting and the first one stays, as the last line of this test
    // confirms.
    EXPECT_FALSE(manager_->addSetting<TIMEZONE>(std::make_shared<DirectSetting<std::string>>("UTC")));
    EXPECT_FALSE(manager_->addSetting<LOCALE>(nullptr));
    // Without a setting the first element is false and the second falls back to a default, or to
    // the value the caller passes, as with TONE below.
    EXPECT_EQ(manager_->getValue<NETWORK_INFO>(), std::make_pair(false, types::NetworkInfo()));
    EXPECT_EQ(manager_->getValue<SPEECH_CONFIRMATION>(SpeechConfirmationSettingType::TONE),
              std::make_pair(false, SpeechConfirmationSettingType::TONE));
    EXPECT_EQ(manager_->setValue<WAKE_WORDS>({"ORLIN"}), LocalChangeResult::UNAVAILABLE_SETTING);
    EXPECT_FALSE(manager_->addObserver<DO_NOT_DISTURB>(nullptr));
    // The lines follow the order of the calls above, and the index identifies the slot: 4 is
    // TIMEZONE, 6 is LOCALE and 0 is DO_NOT_DISTURB.
    for (const char* line : {"SettingManager:addSettingFailed:reason=invalidSetting,settingIndex=4",
                             "SettingManager:addSettingFailed:reason=invalidSetting,settingIndex=6",
                             "SettingManager:getValueFailed:reason=invalidSetting,settingIndex=7",
                             "SettingManager:getValueFailed:reason=invalidSetting,settingIndex=3",
                             "SettingManager:setValueFailed:reason=invalidSetting,settingIndex=5",
                             "SettingManager:addObserverFailed:reason=invalidSetting,settingIndex=0"}) {
        EXPECT_TRUE(capture.contains(line)) << line << "\n" << capture.dump();
    }
    // The manager refuses the empty observer itself; the setting never sees it.
    EXPECT_FALSE(capture.contains("nullObserver")) << capture.dump();
    EXPECT_EQ(manager_->getSetting<TIMEZONE>(), timeZone_);
}

TEST_F(SdkSettingManagerTest, CallbacksHearChangesUntilRemoved) {
    // Declared before the callbacks, which refer to it, so that it is destroyed after them.
    Recorded recorded;
    auto callbacks = SettingCallbacks<DeviceSettingsManager>::create(manager_);
    ASSERT_TRUE(callbacks);
    EXPECT_TRUE(callbacks->add<TIMEZONE>([&](const std::string& value, SettingNotifications notification) {
        recorded.add(value + " " + text(notification));
    }));
    EXPECT_TRUE(callbacks->add<DO_NOT_DISTURB>(
        [&](bool value, SettingNotifications notification) { recorded.add(std::to_string(value) + " " + text(notification)); }));
    EXPECT_FALSE(callbacks->add<LOCALE>([&](const types::DeviceLocales&, SettingNotifications) {}));  // no setting
    EXPECT_FALSE(callbacks->add<TIMEZONE>(nullptr));

    EXPECT_EQ(manager_->setValue<TIMEZONE>("Europe/Paris"), LocalChangeResult::ENQUEUED);
    // This change goes to the setting and not through the manager, yet the callback must hear it
    // too.
    EXPECT_TRUE(dnd_->setQvxChange(true));
    EXPECT_EQ(manager_->getValue<TIMEZONE>(), std::make_pair(true, std::string("Europe/Paris")));
    // The argument is the fallback for an empty slot; this slot is filled, so the real value,
    // true, comes back.
    EXPECT_EQ(manager_->getValue<DO_NOT_DISTURB>(false), std::make_pair(true, true));
    // No waiting is needed, since these settings notify inside the call that changes them. The
    // bool true prints as "1".
    EXPECT_EQ(recorded.get(), (std::vector<std::string>{"Europe/Paris LOCAL_CHANGE", "1 QVX_CHANGE"}));

    callbacks->removeAll();
    manager_->setValue<TIMEZONE>("Asia/Tokyo");
    // The change itself took effect, but the count stays at two because nobody was listening any
    // more.
    EXPECT_EQ(recorded.get().size(), 2u);

    // A holder that goes takes its callbacks with it.
    EXPECT_TRUE(callbacks->add<TIMEZONE>([&](const std::string& value, SettingNotifications) { recorded.add(value); }));
    callbacks.reset();
    manager_->setValue<TIMEZONE>("UTC");
    EXPECT_EQ(recorded.get().size(), 2u);
    EXPECT_FALSE(SettingCallbacks<DeviceSettingsManager>::create(nullptr));
}

TEST_F(SdkSettingManagerTest, CustomerDataWipeResetsEverySettingEvenAfterAFailure) {
    manager_->setValue<DO_NOT_DISTURB>(true);
    manager_->setValue<ALARM_VOLUME_RAMP>(types::AlarmVolumeRampTypes::ASCENDING);
    manager_->setValue<TIMEZONE>("Europe/Paris");
    // The failing setting has index 1 and the time zone index 4, so a wipe that stopped at the
    // first failure could leave the time zone at "Europe/Paris".
    ramp_->clearSucceeds = false;

    LogCapture capture;
    dataManager_->clearData();
    EXPECT_EQ(manager_->getValue<DO_NOT_DISTURB>().second, false);
    // Reset despite the reported failure, because this setting stores the value before it returns
    // its result.
    EXPECT_EQ(manager_->getValue<ALARM_VOLUME_RAMP>().second, types::AlarmVolumeRampTypes::NONE);
    EXPECT_EQ(manager_->getValue<TIMEZONE>().second, "Etc/GMT");
    // One line for the one failing setting; the settings that were cleared log nothing under this
    // name.
    EXPECT_EQ(capture.count("clearDataFailed"), 1) << capture.dump();
    EXPECT_TRUE(capture.contains("SettingManager:clearDataFailed:reason=invalidSetting,settingIndex=1"));

    manager_.reset();  // unregisters itself: a later wipe reaches nothing
    dataManager_->clearData();
}

class SdkSettingManagerStorageTest : public PortRootTest {};

TEST_F(SdkSettingManagerStorageTest, ProtocolDrivenSettingStoresNotifiesAndIsWipedToItsDefault) {
    auto storage = std::make_shared<SQLiteDeviceSettingStorage>(root_ + "/settings.db");
    ASSERT_TRUE(storage->open());
    // The first and last fields form the key in the database, "System::timeZone", which is read
    // back below.
    const SettingEventMetadata metadata{"System", "TimeZoneChanged", "TimeZoneReport", "timeZone"};
    auto dataManager = std::make_shared<CustomerDataManager>();
    auto manager = std::make_shared<DeviceSettingsManager>(dataManager);
    auto setting = std::make_shared<ProtocolSetting>("Etc/GMT", DeviceOnlySettingProtocol::create(metadata, storage));
    // The database is new, so this keeps "Etc/GMT". It runs before the callbacks are added, so its
    // notifications do not appear in the recorded list.
    ASSERT_TRUE(setting->restore());
    ASSERT_TRUE(manager->addSetting<TIMEZONE>(setting));

    Recorded recorded;
    auto callbacks = SettingCallbacks<DeviceSettingsManager>::create(manager);
    callbacks->add<TIMEZONE>(
        [&](const std::string& value, SettingNotifications notification) { recorded.add(value + " " + text(notification)); });
    EXPECT_EQ(manager->setValue<TIMEZONE>("Europe/Paris"), LocalChangeResult::ENQUEUED);
    // ENQUEUED promises a later result, so the test waits for both notifications before it
    // compares them.
    ASSERT_TRUE(eventually([&] { return recorded.get().size() == 2; }));
    // The first notification comes before the change is applied and so carries the old value; the
    // second comes after it and carries the new one.
    EXPECT_EQ(recorded.get(),
              (std::vector<std::string>{"Etc/GMT LOCAL_CHANGE_IN_PROGRESS", "Europe/Paris LOCAL_CHANGE"}));
    EXPECT_EQ(storage->loadSetting("System::timeZone").second, "Europe/Paris");

    dataManager->clearData();
    EXPECT_EQ(manager->getValue<TIMEZONE>().second, "Etc/GMT");
    // The wipe does not leave the entry empty: the setting's clearData runs restore after
    // clearing, and the default ends up in the database.
    EXPECT_EQ(storage->loadSetting("System::timeZone").second, "Etc/GMT");
}

TEST(SdkSettingTextTest, ResultsAndNotificationsPrintTheirNamesAndNothingElse) {
    // 6 is a named result, while 7 and -1 lie on either side of the valid range and expect an
    // empty text.
    const std::vector<std::pair<int, const char*>> results{{0, "NO_CHANGE"}, {3, "UNAVAILABLE_SETTING"},
                                                           {6, "UNSUPPORTED_OPERATION"}, {7, ""}, {-1, ""}};
    for (const auto& entry : results) {
        std::ostringstream out;
        out << static_cast<LocalChangeResult>(entry.first);
        EXPECT_EQ(out.str(), entry.second) << entry.first;
        // A value without a name writes nothing and puts the stream into a failed state, so
        // failure must go together with an empty expected text.
        EXPECT_EQ(out.fail(), std::string(entry.second).empty()) << entry.first;
    }
    EXPECT_EQ(text(SettingNotifications::QVX_CHANGE_CANCELLED), "QVX_CHANGE_CANCELLED");
    // 8 has no name either. The helper ignores the state of the stream, so just the missing text
    // is checked.
    EXPECT_EQ(text(static_cast<SettingNotifications>(8)), "");
}

}  // namespace
