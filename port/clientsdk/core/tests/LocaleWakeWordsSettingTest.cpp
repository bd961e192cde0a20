#include <gtest/gtest.h>

#include "Fakes.h"
#include "clientsdk/core/LocaleWakeWordsSetting.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

using namespace clientsdk_core_tests;
using namespace orlinClientSDK::settings;
using orlinClientSDK::settings::types::LocaleWakeWordsSetting;
using orlinClientSDK::storage::sqliteStorage::SQLiteDeviceSettingStorage;
using port::testing::eventually;
using port::testing::PortRootTest;
using Locales = types::DeviceLocales;
using WakeWords = types::WakeWords;

namespace {

class Assets : public sdk::LocaleAssetsManagerInterface {
public:
    bool changeAssets(const Locales& locales, const WakeWords& wakeWords) override {
        std::lock_guard<std::mutex> lock(mutex);
        changes.push_back(locales.front() + "/" + std::to_string(wakeWords.size()));
        return accepts;
    }
    void cancelOngoingChange() override {}
    std::set<Locale> supportedLocaleSet() const override { return {"en-US", "de-DE", "fr-FR"}; }
    LocaleCombinations localeCombinationSet() const override { return {{"en-US", "de-DE"}}; }
    Locale deviceDefaultLocale() const override { return "en-US"; }
    Locales deviceDefaultLocales() const override { return {"en-US"}; }
    WakeWordsSets defaultWakeWordSets() const override { return {{"ORLIN"}}; }
    std::map<Locale, WakeWordsSets> languageWakeWordSets() const override { return {}; }
    std::map<Locale, WakeWordsSets> localeWakeWordSets() const override { return {}; }
    WakeWordsSets wakeWordSetsFor(const Locale& locale) const override {
        if (locale == "fr-FR") return {{"ECHO"}};
        return {{"ORLIN"}, {"COMPUTER", "ORLIN"}};
    }
    void addLocaleAssetsObserver(const std::shared_ptr<sdk::LocaleAssetsObserverInterface>&) override {}
    bool removeLocaleAssetsObserver(const std::shared_ptr<sdk::LocaleAssetsObserverInterface>&) override {
        return false;
    }
    void setEndpointRegistrationManager(std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface>) override {}
    void onCapabilityConfigurationChanged(const orlinClientSDK::qvxCommon::qvx::CapabilityConfiguration&) override {}
    std::vector<std::string> changed() {
        std::lock_guard<std::mutex> lock(mutex);
        return changes;
    }
    std::mutex mutex;
    std::vector<std::string> changes;
    std::atomic<bool> accepts{true};
};

template <typename T>
class Notes : public SettingObserverInterface<SettingInterface<T>> {
public:
    void onSettingNotification(const T& value, SettingNotifications notification) override {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(std::to_string(value.size()) + ":" + std::to_string(static_cast<int>(notification)));
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    std::mutex mutex;
    std::vector<std::string> log;
};

class SdkLocaleWakeWordsSettingTest : public PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        storage_ = std::make_shared<SQLiteDeviceSettingStorage>(root_ + "/settings.db");
        ASSERT_TRUE(storage_->open());
        sender_ = std::make_shared<RecordingSender>();
        assets_ = std::make_shared<Assets>();
    }
    std::shared_ptr<LocaleWakeWordsSetting> make() {
        auto locale = SettingEventSender::create({"System", "LocalesChanged", "LocalesReport", "locales"}, sender_, {1});
        auto wake = SettingEventSender::create({"SpeechRecognizer", "WakeWordsChanged", "WakeWordsReport", "wakeWords"},
                                               sender_, {1});
        return LocaleWakeWordsSetting::create(std::move(locale), std::move(wake), storage_, assets_);
    }
    std::string stored(const char* key) {
        const auto entry = storage_->loadSetting(key);
        return entry.second + "|" + std::to_string(static_cast<int>(entry.first));
    }
    std::string payload(size_t index) {
        const auto contents = sender_->contents();
        if (index >= contents.size()) return "missing";
        const auto at = contents[index].find("\"payload\":");
        return contents[index].substr(at + 10, contents[index].find('}', at) - at - 9);
    }

    std::shared_ptr<SQLiteDeviceSettingStorage> storage_;
    std::shared_ptr<RecordingSender> sender_;
    std::shared_ptr<Assets> assets_;
};

TEST_F(SdkLocaleWakeWordsSettingTest, FirstStartTakesTheDeviceDefaultAndReportsIt) {
    auto setting = make();
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->getLocales(), Locales{"en-US"});
    EXPECT_EQ(setting->getWakeWords(), WakeWords{"ORLIN"});
    ASSERT_TRUE(eventually([&] { return stored(LocaleWakeWordsSetting::WAKE_WORDS_KEY) == "[\"ORLIN\"]|3"; }));
    EXPECT_EQ(stored(LocaleWakeWordsSetting::LOCALES_KEY), "[\"en-US\"]|3");
    EXPECT_EQ(payload(0), "{\"locales\":[\"en-US\"]}");
    EXPECT_EQ(payload(1), "{\"wakeWords\":[\"ORLIN\"]}");
    EXPECT_FALSE(LocaleWakeWordsSetting::create(nullptr, nullptr, storage_, assets_));

    // Both faces take their slots of the device settings manager.
    DeviceSettingsManager manager(std::make_shared<orlinClientSDK::registrationManager::CustomerDataManager>());
    EXPECT_TRUE(manager.addSetting<LOCALE>(setting));
    EXPECT_TRUE(manager.addSetting<WAKE_WORDS>(setting));
    EXPECT_EQ(manager.getValue<LOCALE>().second, Locales{"en-US"});
    EXPECT_EQ(manager.setValue<WAKE_WORDS>({"ECHO"}), LocalChangeResult::INVALID_VALUE);
}

TEST_F(SdkLocaleWakeWordsSettingTest, ANewPrimaryLocaleBringsItsWakeWordsAndBothFacesHear) {
    auto setting = make();
    ASSERT_TRUE(eventually([&] { return sender_->count() == 2; }));
    auto locales = std::make_shared<Notes<Locales>>();
    auto wakeWords = std::make_shared<Notes<WakeWords>>();
    std::shared_ptr<SettingInterface<Locales>> localeFace = setting;
    std::shared_ptr<SettingInterface<WakeWords>> wakeFace = setting;
    localeFace->addObserver(locales);
    wakeFace->addObserver(wakeWords);

    EXPECT_EQ(localeFace->setLocalChange({"xx-XX"}), LocalChangeResult::INVALID_VALUE);
    EXPECT_EQ(localeFace->setLocalChange({"fr-FR", "en-US"}), LocalChangeResult::INVALID_VALUE);  // no such pair
    EXPECT_EQ(wakeFace->setLocalChange({"ECHO"}), LocalChangeResult::INVALID_VALUE);  // not for en-US
    EXPECT_EQ(localeFace->setLocalChange({"en-US"}), LocalChangeResult::NO_CHANGE);
    EXPECT_EQ(localeFace->setLocalChange({"fr-FR"}), LocalChangeResult::ENQUEUED);
    ASSERT_TRUE(eventually([&] { return sender_->count() == 4; }));
    EXPECT_EQ(setting->getWakeWords(), WakeWords{"ECHO"});
    EXPECT_EQ(assets_->changed(), std::vector<std::string>{"fr-FR/1"});
    EXPECT_EQ(locales->get(), (std::vector<std::string>{"1:0", "1:2"}));
    EXPECT_EQ(wakeWords->get(), (std::vector<std::string>{"1:0", "1:2"}));
    EXPECT_EQ(payload(3), "{\"wakeWords\":[\"ECHO\"]}");

    // The cloud asks for a pair and two wake words the assets cannot take.
    assets_->accepts = false;
    EXPECT_TRUE(localeFace->setQvxChange({"en-US", "de-DE"}));
    ASSERT_TRUE(eventually([&] { return locales->get().size() == 4; }));
    EXPECT_EQ(locales->get()[3], "1:5");  // failed; the value in effect stays
    ASSERT_TRUE(eventually([&] { return sender_->count() == 6; }));  // both values reported back
    EXPECT_NE(sender_->contents()[4].find("\"LocalesReport\""), std::string::npos);
    EXPECT_EQ(setting->getLocales(), Locales{"fr-FR"});
}

TEST_F(SdkLocaleWakeWordsSettingTest, RestartRestoresSupportedValuesOnly) {
    {
        auto setting = make();
        std::shared_ptr<SettingInterface<WakeWords>> wakeFace = setting;
        ASSERT_EQ(wakeFace->setLocalChange({"COMPUTER", "ORLIN"}), LocalChangeResult::ENQUEUED);
        ASSERT_TRUE(eventually([&] { return stored(LocaleWakeWordsSetting::WAKE_WORDS_KEY).back() == '3' &&
                                            setting->getWakeWords().size() == 2; }));
    }
    auto restarted = make();
    EXPECT_EQ(restarted->getWakeWords(), (WakeWords{"COMPUTER", "ORLIN"}));
    restarted.reset();

    ASSERT_TRUE(storage_->storeSetting(LocaleWakeWordsSetting::LOCALES_KEY, "[\"xx-XX\"]",
                                       SQLiteDeviceSettingStorage::SettingStatus::SYNCHRONIZED));
    auto fallback = make();
    EXPECT_EQ(fallback->getLocales(), Locales{"en-US"});
    EXPECT_EQ(fallback->getWakeWords(), WakeWords{"ORLIN"});
}

}  // namespace
