#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Fakes.h"
#include "clientsdk/Storage.h"
#include "clientsdk/core/CustomerData.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantor/app/SupplementSettings.h"

using namespace orlinClientSDK::settings;
using clientsdk_core_tests::FakeConnectionManager;
using clientsdk_core_tests::RecordingSender;
using orlinClientSDK::registrationManager::CustomerDataManager;
using orlinClientSDK::storage::sqliteStorage::SQLiteDeviceSettingStorage;
using port::testing::eventually;
using port::testing::LogCapture;
using port::testing::PortRootTest;
using port::testing::runProgram;
using Status = SQLiteDeviceSettingStorage::SettingStatus;

namespace {

/* The SQLite storage, refusing to delete the keys the test names. */
class RefusingStorage : public orlinClientSDK::qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface {
public:
    explicit RefusingStorage(std::shared_ptr<SQLiteDeviceSettingStorage> inner) : inner_(std::move(inner)) {}
    bool open() override { return inner_->open(); }
    void close() override { inner_->close(); }
    bool storeSetting(const std::string& key, const std::string& value, SettingStatus status) override {
        return inner_->storeSetting(key, value, status);
    }
    std::pair<SettingStatus, std::string> loadSetting(const std::string& key) override {
        return inner_->loadSetting(key);
    }
    bool updateSettingStatus(const std::string& key, SettingStatus status) override {
        return inner_->updateSettingStatus(key, status);
    }
    bool deleteSetting(const std::string& key) override {
        return refused.count(key) == 0 && inner_->deleteSetting(key);
    }
    std::set<std::string> refused;

private:
    std::shared_ptr<SQLiteDeviceSettingStorage> inner_;
};

// The SDK's debug lines reach the log while it lives.
class SdkDebugLines {
public:
    SdkDebugLines() : sink_(orlinClientSDK::qvxCommon::utils::logger::LoggerSinkManager::instance().getSink()) {
        previous_ = sink_->getLevel();
        sink_->setLevel(orlinClientSDK::qvxCommon::utils::logger::Level::DEBUG9);
    }
    ~SdkDebugLines() { sink_->setLevel(previous_); }

private:
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::logger::Logger> sink_;
    orlinClientSDK::qvxCommon::utils::logger::Level previous_;
};

class BleHandler : public BleDetectionModeHandlerInterface {
public:
    bool setBleDetectionMode(const std::string& mode) override {
        modes.push_back(mode);
        return mode != "REFUSED";
    }
    std::vector<std::string> modes;
};

class SupplementSettingsTest : public PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        file_ = root_ + "/settings.db";
    }
    void open() {
        auto sqlite = std::make_shared<SQLiteDeviceSettingStorage>(file_);
        ASSERT_TRUE(sqlite->open());
        storage_ = std::make_shared<RefusingStorage>(sqlite);
    }
    SupplementSettingsManagerBuilder builder() {
        if (!storage_) open();
        return SupplementSettingsManagerBuilder(storage_, sender_, connection_, dataManager_, nullptr);
    }
    // Every step, in the order the capabilities builder calls them.
    std::unique_ptr<SupplementSettingsManager> buildAll(std::shared_ptr<BleHandler> handler = nullptr) {
        auto b = builder();
        b.withSetupModePrivilegesSetting()
            .withErrorSuppressionSetting()
            .withBleDetectionModeSetting(handler)
            .withAcousticConfirmationSetting()
            .withProactiveDetectionSetting()
            .withFollowUpModeSetting()
            .withAudioProcessingModeSetting()
            .withAssistantsVoiceSetting()
            .withAdaptiveListeningSetting()
            .withLocaleAccentSetting()
            .withMaximumVolumeLimitSetting(100, [this](int8_t limit) {
                limits_.push_back(limit);
                return true;
            });
        return b.build();
    }
    // key -> value of every stored row, as the sqlite3 program reads them.
    std::map<std::string, std::string> rows() {
        const auto result = runProgram("/usr/bin/sqlite3", {"-cmd", ".timeout 2000", "-separator", "\t", file_,
                                                            "SELECT key, value FROM deviceSettings;"});
        EXPECT_EQ(result.code, 0) << result.output;
        std::map<std::string, std::string> out;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);) {
            const auto tab = line.find('\t');
            if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
        }
        return out;
    }

    std::string file_;
    std::shared_ptr<RefusingStorage> storage_;
    std::shared_ptr<RecordingSender> sender_ = std::make_shared<RecordingSender>();
    std::shared_ptr<FakeConnectionManager> connection_ = std::make_shared<FakeConnectionManager>();
    std::shared_ptr<CustomerDataManager> dataManager_ = std::make_shared<CustomerDataManager>();
    std::vector<int8_t> limits_;
};

TEST_F(SupplementSettingsTest, OnlyTheFirstMissingInputIsNamedAndBuildFails) {
    struct Case {
        bool storage, sender, connection;
        const char* named;
    };
    open();
    for (const Case& c : std::vector<Case>{{false, false, false, "settingStorage"},
                                           {true, false, false, "messageSender"},
                                           {true, true, false, "connectionManager"}}) {
        LogCapture log;
        SupplementSettingsManagerBuilder b(c.storage ? storage_ : nullptr, c.sender ? sender_ : nullptr,
                                           c.connection ? connection_ : nullptr, nullptr, nullptr);
        EXPECT_EQ(log.count("checkPointerFailed"), 1u) << log.dump();
        EXPECT_TRUE(log.contains(c.named)) << log.dump();
        EXPECT_FALSE(b.build());
        EXPECT_TRUE(log.containsAll({"buildFailed", "settingConstructionFailed"})) << log.dump();
    }
    // Without a storage every step fails too, and build stays refused.
    SupplementSettingsManagerBuilder b(nullptr, sender_, connection_, nullptr, nullptr);
    b.withAcousticConfirmationSetting();
    EXPECT_FALSE(std::get<ACOUSTIC_CONFIRMATION>(b.getConfigurations()).setting);
    EXPECT_FALSE(b.build());
}

TEST_F(SupplementSettingsTest, DefaultsPassTheApplyFunctionsAndAreStored) {
    auto handler = std::make_shared<BleHandler>();
    auto manager = buildAll(handler);
    ASSERT_TRUE(manager);
    EXPECT_EQ(limits_, std::vector<int8_t>{100});
    EXPECT_EQ(handler->modes, std::vector<std::string>{"OFF"});
    ASSERT_TRUE(eventually([&] { return rows().size() == 11; }));
    const auto stored = rows();
    EXPECT_EQ(stored.at("Orlin.ManagedDevice.Settings::setupModePrivileges"), "[\"ALL_SETTINGS\"]");
    EXPECT_EQ(stored.at("Orlin.ManagedDevice.Settings::maximumVolumeLimit"), "100");
    EXPECT_EQ(stored.at("Orlin.Presence::bleDetectionMode"), "\"OFF\"");
    EXPECT_EQ(stored.at("Orlin.Localization::localeAccent"), "\"i-default\"");
    EXPECT_EQ(stored.at("SpeechRecognizer.FollowUp::mode"), "\"OFF\"");
    EXPECT_EQ(stored.at("EndpointDetector::proactiveDetection"), "\"ENABLED\"");

    EXPECT_FALSE(manager->getSetting<UNUSED_SLOT_8>());
    EXPECT_FALSE(std::get<UNUSED_SLOT_9>(manager->getConfigurations()).metadata.hasValue());
    EXPECT_EQ(std::get<BLE_DETECTION_MODE>(manager->getConfigurations()).metadata.value().eventChangedName,
              "BleDetectionModeChanged");

    // The handler takes or refuses what the cloud sets.
    auto ble = manager->getSetting<BLE_DETECTION_MODE>();
    ASSERT_TRUE(ble->setQvxChange("REFUSED"));
    ASSERT_TRUE(eventually([&] { return handler->modes.size() == 2; }));
    EXPECT_EQ(ble->get(), "OFF");
}

TEST_F(SupplementSettingsTest, StoredValuesAreRestoredAfterARestart) {
    open();
    ASSERT_TRUE(storage_->storeSetting("Orlin.ManagedDevice.Settings::maximumVolumeLimit", "42", Status::SYNCHRONIZED));
    ASSERT_TRUE(storage_->storeSetting("RA.Assistants.Orlin.Voice::voice", "\"en-US_OWL_1\"", Status::SYNCHRONIZED));
    auto manager = buildAll();
    ASSERT_TRUE(manager);
    EXPECT_EQ(limits_, std::vector<int8_t>{42});
    EXPECT_EQ(manager->getSetting<ASSISTANTS_VOICE>()->get(), AssistantsVoiceSettingType::EN_US_OWL_1);

    // A change by the cloud is stored, and is what the next start restores.
    ASSERT_TRUE(manager->getSetting<ADAPTIVE_LISTENING>()->setQvxChange(AdaptiveListeningSettingType::ENABLED));
    const auto key = "Orlin.Accessibility.AdaptiveListening::enablement";
    ASSERT_TRUE(eventually([&] { return rows()[key] == "\"ENABLED\""; })) << rows()[key];
    manager.reset();
    storage_.reset();
    limits_.clear();
    manager = buildAll();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->getSetting<ADAPTIVE_LISTENING>()->get(), AdaptiveListeningSettingType::ENABLED);
    EXPECT_EQ(limits_, std::vector<int8_t>{42});
}

TEST_F(SupplementSettingsTest, BuildWithoutTheVolumeStepLeavesSlotTwoEmpty) {
    auto b = builder();
    b.withSetupModePrivilegesSetting().withBleDetectionModeSetting(nullptr);
    auto manager = b.build();
    ASSERT_TRUE(manager);
    EXPECT_FALSE(manager->getSetting<MAXIMUM_VOLUME_LIMIT>());
    // No handler: any text is taken.
    auto ble = manager->getSetting<BLE_DETECTION_MODE>();
    ASSERT_TRUE(ble->setQvxChange("REFUSED"));
    ASSERT_TRUE(eventually([&] { return ble->get() == "REFUSED"; }));
}

TEST_F(SupplementSettingsTest, WipingResetsEverySettingAndGoesOnPastAFailingSlot) {
    auto manager = buildAll();
    ASSERT_TRUE(manager);
    auto voice = manager->getSetting<ASSISTANTS_VOICE>();
    auto accent = manager->getSetting<LOCALE_ACCENT>();
    auto limit = manager->getSetting<MAXIMUM_VOLUME_LIMIT>();
    ASSERT_TRUE(voice->setQvxChange(AssistantsVoiceSettingType::JA_JP_MALE_1));
    ASSERT_TRUE(accent->setQvxChange("en-GB"));
    ASSERT_TRUE(limit->setQvxChange(int8_t{30}));
    ASSERT_TRUE(eventually([&] {
        auto r = rows();
        return r["Orlin.Localization::localeAccent"] == "\"en-GB\"" &&
               r["RA.Assistants.Orlin.Voice::voice"] == "\"ja-JP_MALE_1\"" &&
               r["Orlin.ManagedDevice.Settings::maximumVolumeLimit"] == "30";
    }));
    storage_->refused.insert("RA.Assistants.Orlin.Voice::voice");
    limits_.clear();

    LogCapture log;
    SdkDebugLines debug;
    dataManager_->clearData();
    EXPECT_EQ(log.count("doClearData"), 3u) << log.dump();
    for (const char* index : {"8", "9", "10"}) {
        EXPECT_TRUE(log.containsAll({"doClearData", std::string("settingIndex=") + index})) << log.dump();
    }
    EXPECT_EQ(log.count("clearDataFailed"), 1u) << log.dump();
    EXPECT_TRUE(log.containsAll({"clearDataFailed", "settingIndex=6"})) << log.dump();

    EXPECT_EQ(manager->getSetting<SETUP_MODE_PRIVILEGES>()->get(),
              SetupModePrivileges{SetupModePrivilegeSettingType::ALL_SETTINGS});
    EXPECT_EQ(manager->getSetting<ERROR_SUPPRESSION>()->get(), ErrorSuppressions{});
    EXPECT_EQ(limit->get(), 100);
    EXPECT_EQ(limits_, std::vector<int8_t>{100});
    EXPECT_EQ(manager->getSetting<BLE_DETECTION_MODE>()->get(), "OFF");
    EXPECT_EQ(manager->getSetting<FOLLOW_UP_MODE>()->get(), FollowUpModeSettingType::OFF);
    EXPECT_EQ(manager->getSetting<AUDIO_PROCESSING_MODE>()->get(), AudioProcessingModeSettingType::ALLOW_CLOUD);
    EXPECT_EQ(voice->get(), AssistantsVoiceSettingType::FEMALE_1) << "the failing slot holds its default too";
    EXPECT_EQ(manager->getSetting<ADAPTIVE_LISTENING>()->get(), AdaptiveListeningSettingType::DISABLED);
    EXPECT_EQ(manager->getSetting<ACOUSTIC_CONFIRMATION>()->get(), AcousticConfirmationSettingType::NONE);
    EXPECT_EQ(accent->get(), "i-default");
    EXPECT_EQ(manager->getSetting<PROACTIVE_DETECTION>()->get(), ProactiveDetectionSettingType::ENABLED);
    EXPECT_EQ(rows()["RA.Assistants.Orlin.Voice::voice"], "\"ja-JP_MALE_1\"") << "its stored value stays";
}

TEST_F(SupplementSettingsTest, StateReportRunsFromTheLastSlotToTheFirst) {
    std::shared_ptr<SupplementSettingsManager> manager = buildAll();
    ASSERT_TRUE(manager);
    auto generator = StateReportGenerator::create(manager, manager->getConfigurations());
    ASSERT_TRUE(generator.hasValue());
    const auto reports = generator.value().generateReport();
    ASSERT_EQ(reports.size(), 11u);
    const std::vector<std::string> expected{
        "\"proactiveDetection\":\"ENABLED\"", "\"localeAccent\":\"i-default\"",
        "\"acousticConfirmation\":\"NONE\"",  "\"enablement\":\"DISABLED\"",
        "\"voice\":\"FEMALE_1\"",             "\"audioProcessingMode\":\"ALLOW_CLOUD\"",
        "\"mode\":\"OFF\"",                   "\"bleDetectionMode\":\"OFF\"",
        "\"maximumVolumeLimit\":100",         "\"errorSuppression\":[]",
        "\"setupModePrivileges\":[\"ALL_SETTINGS\"]"};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NE(reports[i].find(expected[i]), std::string::npos) << i << ": " << reports[i];
    }
    EXPECT_NE(reports[8].find("\"MaximumVolumeLimitReport\""), std::string::npos) << reports[8];
    EXPECT_EQ(manager->getJsonValue<MAXIMUM_VOLUME_LIMIT>(), "100");

    LogCapture log;
    SdkDebugLines debug;
    EXPECT_EQ(manager->getJsonValue<UNUSED_SLOT_9>(), "");
    EXPECT_TRUE(log.containsAll({"noSettingAvailable", "settingIndex=9"})) << log.dump();
    EXPECT_FALSE((StateReportGenerator::create<SupplementSettingsManager>(nullptr, manager->getConfigurations())
                      .hasValue()));
    EXPECT_TRUE(log.containsAll({"StateReportGenerator", "nullManager"})) << log.dump();
}

}  // namespace
