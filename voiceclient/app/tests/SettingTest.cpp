#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/Storage.h"
#include "clientsdk/Values.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantor/app/Setting.h"

using namespace orlinClientSDK::settings;
using orlinClientSDK::storage::sqliteStorage::SQLiteDeviceSettingStorage;
using port::testing::eventually;
using port::testing::LogCapture;
using port::testing::PortRootTest;
using port::testing::runProgram;

namespace {

using Acoustic = AcousticConfirmationSettingType;

/* A protocol the test drives: it keeps the callables it is given, runs
 * restore with the text the test put in `stored`, and answers what the
 * test scripted. */
class ScriptedProtocol : public SettingProtocol {
public:
    struct Script {
        std::string stored;
        bool restoreAnswer = true;
        bool clearAnswer = true;
        std::vector<std::pair<bool, std::string>> restoreResults;
        ApplyFunction apply;
        RevertFunction revert;
        NotifyFunction notify;
        int clears = 0;
        bool destroyed = false;
    };
    explicit ScriptedProtocol(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    ~ScriptedProtocol() override { script_->destroyed = true; }

    LocalChangeResult localChange(ApplyFunction apply, RevertFunction revert, NotifyFunction notify) override {
        keep(apply, revert, notify);
        return LocalChangeResult::ENQUEUED;
    }
    bool qvxChange(ApplyFunction apply, RevertFunction revert, NotifyFunction notify) override {
        keep(apply, revert, notify);
        return false;  // distinct from the local answer: passed through unchanged
    }
    bool restoreValue(RestoreFunction restore, NotifyFunction notify) override {
        script_->restoreResults.push_back(restore(script_->stored));
        script_->notify = notify;
        return script_->restoreAnswer;
    }
    bool clearData() override {
        ++script_->clears;
        if (script_->clearAnswer) script_->stored.clear();
        return script_->clearAnswer;
    }

private:
    void keep(ApplyFunction apply, RevertFunction revert, NotifyFunction notify) {
        script_->apply = std::move(apply);
        script_->revert = std::move(revert);
        script_->notify = std::move(notify);
    }
    std::shared_ptr<Script> script_;
};

template <typename T>
class RecordingObserver : public SettingInterface<T>::ObserverType {
public:
    void onSettingNotification(const T& value, SettingNotifications notification) override {
        std::lock_guard<std::mutex> lock(mutex_);
        seen.emplace_back(value, notification);
        if (onCall) onCall();
    }
    std::vector<std::pair<T, SettingNotifications>> seen;
    std::function<void()> onCall;

private:
    std::mutex mutex_;
};

class SettingTest : public ::testing::Test {
protected:
    std::shared_ptr<Setting<Acoustic>> make(const std::string& stored = "", bool refuse = false) {
        script_->stored = stored;
        return Setting<Acoustic>::create(Acoustic::NONE, std::make_unique<ScriptedProtocol>(script_),
                                         [this, refuse](const Acoustic& value) {
                                             applied_.push_back(value);
                                             return !(refuse && applied_.size() > 1);
                                         });
    }
    std::shared_ptr<ScriptedProtocol::Script> script_ = std::make_shared<ScriptedProtocol::Script>();
    std::vector<Acoustic> applied_;
};

TEST_F(SettingTest, CreationRefusesWithoutProtocolOrRestore) {
    LogCapture log;
    EXPECT_FALSE(Setting<Acoustic>::create(Acoustic::NONE, nullptr));
    EXPECT_TRUE(log.containsAll({"createFailed", "nullSettingProtocol"})) << log.dump();

    script_->restoreAnswer = false;
    EXPECT_FALSE(make());
    EXPECT_TRUE(log.containsAll({"createFailed", "restoreValueFailed"})) << log.dump();
    EXPECT_TRUE(script_->destroyed);
}

TEST_F(SettingTest, CreationRestoresTheStoredValueOrAppliesTheCurrentOne) {
    struct Case {
        std::string stored;
        Acoustic value;
        bool restored;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{{"", Acoustic::NONE, true, "\"NONE\""},
                                           {"\"TONE\"", Acoustic::TONE, true, "\"TONE\""},
                                           {"TONE", Acoustic::NONE, false, "\"NONE\""},
                                           {"\"TON", Acoustic::NONE, false, "\"NONE\""},
                                           {"\"BEEP\"", Acoustic::NONE, false, "\"NONE\""},
                                           {"[\"TONE\"]", Acoustic::NONE, false, "\"NONE\""}}) {
        script_ = std::make_shared<ScriptedProtocol::Script>();
        applied_.clear();
        auto setting = make(c.stored);
        ASSERT_TRUE(setting) << c.stored;
        EXPECT_EQ(applied_, std::vector<Acoustic>{c.value}) << c.stored;
        ASSERT_EQ(script_->restoreResults.size(), 1u);
        EXPECT_EQ(script_->restoreResults[0], std::make_pair(c.restored, c.text)) << c.stored;
        EXPECT_EQ(setting->get(), c.value);
        EXPECT_EQ(setting->getDefault(), Acoustic::NONE);
    }
}

TEST_F(SettingTest, ChangesPassTheProtocolsAnswerAndApplyOnlyWhenItRuns) {
    auto setting = make();
    applied_.clear();
    EXPECT_EQ(setting->setLocalChange(Acoustic::TONE), LocalChangeResult::ENQUEUED);
    EXPECT_EQ(setting->get(), Acoustic::NONE);
    EXPECT_TRUE(applied_.empty());

    LogCapture log;
    EXPECT_EQ(script_->apply(), std::make_pair(true, std::string("\"TONE\"")));
    EXPECT_EQ(setting->get(), Acoustic::TONE);
    EXPECT_EQ(applied_, std::vector<Acoustic>{Acoustic::TONE});
    EXPECT_TRUE(log.contains("handleSetValue")) << log.dump();
    EXPECT_FALSE(log.contains("TONE")) << "the value is private: " << log.dump();

    // Revert swaps current and previous value, through the apply function.
    EXPECT_EQ(script_->revert(), "\"NONE\"");
    EXPECT_EQ(setting->get(), Acoustic::NONE);
    EXPECT_EQ(script_->revert(), "\"TONE\"");
    EXPECT_EQ(setting->get(), Acoustic::TONE);
    EXPECT_EQ(applied_, (std::vector<Acoustic>{Acoustic::TONE, Acoustic::NONE, Acoustic::TONE}));

    EXPECT_FALSE(setting->setQvxChange(Acoustic::NONE));
    EXPECT_EQ(script_->apply(), std::make_pair(true, std::string("\"NONE\"")));
}

TEST_F(SettingTest, RefusedOrUnwritableValueChangesNothing) {
    auto setting = make("", true);
    LogCapture log;
    setting->setQvxChange(Acoustic::TONE);
    EXPECT_EQ(script_->apply(), std::make_pair(false, std::string("\"NONE\"")));
    EXPECT_EQ(setting->get(), Acoustic::NONE);
    EXPECT_TRUE(log.containsAll({"setValueFailed", "applyFailed"})) << log.dump();
    // Nothing moved into the previous value either: revert keeps NONE.
    EXPECT_EQ(script_->revert(), "\"NONE\"");

    applied_.clear();
    setting->setLocalChange(static_cast<Acoustic>(7));
    EXPECT_EQ(script_->apply(), std::make_pair(false, std::string("\"NONE\"")));
    EXPECT_TRUE(applied_.empty()) << "no text form: the apply function is not asked";
}

TEST_F(SettingTest, ClearDataHoldsTheValueAndRestoresOnlyWhenTheProtocolCleared) {
    auto setting = make("\"TONE\"");
    auto observer = std::make_shared<RecordingObserver<Acoustic>>();
    ASSERT_TRUE(setting->addObserver(observer));
    applied_.clear();

    script_->clearAnswer = false;
    EXPECT_FALSE(setting->clearData(Acoustic::NONE));
    EXPECT_EQ(setting->get(), Acoustic::NONE);
    EXPECT_TRUE(applied_.empty());
    EXPECT_EQ(script_->restoreResults.size(), 1u);

    script_->clearAnswer = true;
    EXPECT_TRUE(setting->clearData(Acoustic::TONE));
    EXPECT_EQ(script_->clears, 2);
    EXPECT_EQ(applied_, std::vector<Acoustic>{Acoustic::TONE});
    ASSERT_EQ(script_->restoreResults.size(), 2u);
    EXPECT_EQ(script_->restoreResults[1], std::make_pair(true, std::string("\"TONE\"")));
    EXPECT_TRUE(observer->seen.empty());
}

TEST_F(SettingTest, ObserversGetASnapshotWithTheCurrentValue) {
    auto setting = make();
    auto first = std::make_shared<RecordingObserver<Acoustic>>();
    auto late = std::make_shared<RecordingObserver<Acoustic>>();
    // Adding an observer from inside a notification neither deadlocks nor
    // reaches the newcomer for that notification.
    first->onCall = [&] { setting->addObserver(late); };
    setting->addObserver(first);
    setting->setLocalChange(Acoustic::TONE);
    script_->apply();
    script_->notify(SettingNotifications::LOCAL_CHANGE);
    ASSERT_EQ(first->seen.size(), 1u);
    EXPECT_EQ(first->seen[0], std::make_pair(Acoustic::TONE, SettingNotifications::LOCAL_CHANGE));
    EXPECT_TRUE(late->seen.empty());

    first->onCall = nullptr;
    script_->notify(SettingNotifications::QVX_CHANGE_FAILED);
    EXPECT_EQ(first->seen.size(), 2u);
    EXPECT_EQ(late->seen, (std::vector<std::pair<Acoustic, SettingNotifications>>{
                              {Acoustic::TONE, SettingNotifications::QVX_CHANGE_FAILED}}));
}

TEST(SettingMetadataTest, EmptyOptionalGivesFourEmptyStringsAndOneError) {
    LogCapture log;
    orlinClientSDK::qvxCommon::utils::Optional<SettingEventMetadata> metadata;
    const auto value = metadata.value();
    EXPECT_TRUE(value.eventNamespace.empty() && value.eventChangedName.empty() && value.eventReportName.empty() &&
                value.settingName.empty());
    EXPECT_EQ(log.count("optionalHasNoValue"), 1u) << log.dump();
    metadata = SettingEventMetadata{"a", "b", "c", "d"};
    EXPECT_EQ(metadata.value().settingName, "d");
}

/* The setting on the SDK's device-only protocol and its SQLite storage: the
 * value survives a restart, and a stored text that does not read gives the
 * default and leaves the device running. */
class SettingStorageTest : public PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        file_ = root_ + "/settings.db";
    }
    std::shared_ptr<Setting<std::string>> open(std::vector<std::string>* applied) {
        storage_ = std::make_shared<SQLiteDeviceSettingStorage>(file_);
        EXPECT_TRUE(storage_->open());
        return Setting<std::string>::create("OFF", DeviceOnlySettingProtocol::create(kMetadata, storage_),
                                            [applied](const std::string& value) {
                                                applied->push_back(value);
                                                return true;
                                            });
    }
    std::string row() {
        const auto result = runProgram("/usr/bin/sqlite3",
                                       {"-cmd", ".timeout 2000", file_, "SELECT key || '=' || value FROM deviceSettings;"});
        EXPECT_EQ(result.code, 0) << result.output;
        return result.output;
    }
    const SettingEventMetadata kMetadata{"Presence", "BleDetectionModeChanged", "BleDetectionModeReport",
                                         "bleDetectionMode"};
    std::string file_;
    std::shared_ptr<SQLiteDeviceSettingStorage> storage_;
};

TEST_F(SettingStorageTest, StoredValueSurvivesARestart) {
    std::vector<std::string> applied;
    auto setting = open(&applied);
    ASSERT_TRUE(setting);
    EXPECT_EQ(applied, std::vector<std::string>{"OFF"});
    ASSERT_EQ(setting->setLocalChange("say \"hi\""), LocalChangeResult::ENQUEUED);
    ASSERT_TRUE(eventually([&] { return row() == "Presence::bleDetectionMode=\"say \\\"hi\\\"\"\n"; })) << row();
    setting.reset();
    storage_.reset();

    applied.clear();
    setting = open(&applied);
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->get(), "say \"hi\"");
    EXPECT_EQ(applied, std::vector<std::string>{"say \"hi\""});
}

TEST_F(SettingStorageTest, UnreadableStoredTextsGiveTheDefault) {
    for (const std::string bad : {"\"OF", "OFF", "5", "\"O\"FF\"", "\"\""}) {
        {
            auto storage = std::make_shared<SQLiteDeviceSettingStorage>(file_);
            ASSERT_TRUE(storage->open());
            ASSERT_TRUE(storage->storeSetting("Presence::bleDetectionMode", bad,
                                              SQLiteDeviceSettingStorage::SettingStatus::SYNCHRONIZED));
        }
        std::vector<std::string> applied;
        auto setting = open(&applied);
        ASSERT_TRUE(setting) << bad;
        EXPECT_EQ(setting->get(), "OFF") << bad;
        EXPECT_EQ(applied, std::vector<std::string>{"OFF"}) << bad;
        setting.reset();
        storage_.reset();
    }
}

}  // namespace
