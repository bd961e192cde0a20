#include "clientsdk/core/LocaleWakeWordsSetting.h"

#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace settings {
namespace types {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkWarn;
namespace json = qvxCommon::utils::json::jsonUtils;

namespace {

constexpr const char* kTag = "LocaleWakeWordsSetting";

// The texts of a JSON array of strings; false for anything else.
bool parseTexts(const std::string& text, std::vector<std::string>* out) {
    rapidjson::Document document;
    if (text.empty() || !json::parseJSON(text, &document) || !document.IsArray()) return false;
    for (const auto& item : document.GetArray()) {
        if (!item.IsString()) return false;
        out->push_back(item.GetString());
    }
    return true;
}

bool accepted(const std::shared_future<bool>& sent) {
    return sent.valid() && sent.get();
}

}  // namespace

std::shared_ptr<LocaleWakeWordsSetting> LocaleWakeWordsSetting::create(
    std::shared_ptr<SettingEventSenderInterface> localeEventSender,
    std::shared_ptr<SettingEventSenderInterface> wakeWordsEventSender,
    std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> storage,
    std::shared_ptr<qvxCommon::sdkInterfaces::LocaleAssetsManagerInterface> localeAssetsManager) {
    const char* reason = !localeEventSender    ? "nullLocaleEventSender"
                         : !storage             ? "nullStorage"
                         : !localeAssetsManager ? "nullLocaleAssetsManager"
                                                : nullptr;
    if (reason) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", reason));
        return nullptr;
    }
    std::vector<std::string> locales, wakeWords;
    const auto storedLocales = storage->loadSetting(LOCALES_KEY);
    const auto storedWakeWords = storage->loadSetting(WAKE_WORDS_KEY);
    const bool readable = parseTexts(storedLocales.second, &locales) &&
                          (storedWakeWords.first == Status_::NOT_AVAILABLE ||
                           parseTexts(storedWakeWords.second, &wakeWords));
    std::shared_ptr<LocaleWakeWordsSetting> setting(new LocaleWakeWordsSetting(
        std::move(localeEventSender), std::move(wakeWordsEventSender), std::move(storage), std::move(localeAssetsManager),
        locales, WakeWords(wakeWords.begin(), wakeWords.end())));
    if (!readable || !setting->isSupported(locales, WakeWords(wakeWords.begin(), wakeWords.end()))) {
        if (storedLocales.first != Status_::NOT_AVAILABLE) {
            ocsdkWarn(LogEntry(kTag, "restoreFailed").d("reason", "storedValuesUnsupported"));
        }
        // The device's default, reported as a change of the device.
        const auto defaults = setting->m_localeAssetsManager->deviceDefaultLocales();
        const auto defaultWakeWords = setting->defaultWakeWordsFor(defaults);
        setting->LocalesSetting::m_value = defaults;
        setting->WakeWordsSetting::m_value = defaultWakeWords;
        if (!setting->m_storage->storeSetting(LOCALES_KEY, json::convertToJsonString(defaults),
                                              Status_::LOCAL_CHANGE_IN_PROGRESS) ||
            !setting->m_storage->storeSetting(WAKE_WORDS_KEY, json::convertToJsonString(defaultWakeWords),
                                              Status_::LOCAL_CHANGE_IN_PROGRESS)) {
            ocsdkError(LogEntry(kTag, "createFailed").d("reason", "storeFailed"));
            return nullptr;
        }
    }
    // The task must not own the setting: its thread cannot end itself.
    auto* raw = setting.get();
    setting->m_executor.execute([raw] { raw->reportPending(); }, qvxCommon::utils::threading::QueuePosition::Back);
    return setting;
}

LocaleWakeWordsSetting::LocaleWakeWordsSetting(
    std::shared_ptr<SettingEventSenderInterface> localeEventSender,
    std::shared_ptr<SettingEventSenderInterface> wakeWordsEventSender,
    std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> storage,
    std::shared_ptr<qvxCommon::sdkInterfaces::LocaleAssetsManagerInterface> manager, const DeviceLocales& locales,
    const WakeWords& wakeWords)
        : LocalesSetting(locales),
          WakeWordsSetting(wakeWords),
          m_localeEventSender(std::move(localeEventSender)),
          m_wakeWordsEventSender(std::move(wakeWordsEventSender)),
          m_storage(std::move(storage)),
          m_localeAssetsManager(std::move(manager)) {}

LocaleWakeWordsSetting::~LocaleWakeWordsSetting() {
    m_localeEventSender->cleanup();
    if (m_wakeWordsEventSender) m_wakeWordsEventSender->cleanup();
    m_executor.shutdown();
}

bool LocaleWakeWordsSetting::isSupported(const DeviceLocales& locales, const WakeWords& wakeWords) const {
    if (locales.empty()) return false;
    const auto supported = m_localeAssetsManager->supportedLocaleSet();
    for (const auto& locale : locales) {
        if (!supported.count(locale)) return false;
    }
    if (locales.size() > 1 && !m_localeAssetsManager->localeCombinationSet().count(locales)) return false;
    const auto sets = m_localeAssetsManager->wakeWordSetsFor(locales.front());
    return sets.count(wakeWords) || (wakeWords.empty() && sets.empty());
}

WakeWords LocaleWakeWordsSetting::wakeWordsFor(const DeviceLocales& locales) const {
    if (locales.empty()) return {};
    const auto sets = m_localeAssetsManager->wakeWordSetsFor(locales.front());
    const auto current = WakeWordsSetting::get();
    if (sets.count(current) || sets.empty()) return sets.empty() ? WakeWords() : current;
    return *sets.begin();
}

WakeWords LocaleWakeWordsSetting::defaultWakeWordsFor(const DeviceLocales& locales) const {
    if (locales.empty()) return {};
    const auto sets = m_localeAssetsManager->wakeWordSetsFor(locales.front());
    for (const auto& candidate : m_localeAssetsManager->defaultWakeWordSets()) {
        if (sets.count(candidate)) return candidate;
    }
    return sets.empty() ? WakeWords() : *sets.begin();
}

LocalChangeResult LocaleWakeWordsSetting::setLocalChange(const DeviceLocales& locales) {
    const auto wakeWords = wakeWordsFor(locales);
    if (!isSupported(locales, wakeWords)) return LocalChangeResult::INVALID_VALUE;
    if (locales == LocalesSetting::get() && wakeWords == WakeWordsSetting::get()) return LocalChangeResult::NO_CHANGE;
    return enqueue(true, locales, wakeWords) ? LocalChangeResult::ENQUEUED : LocalChangeResult::INTERNAL_ERROR;
}

LocalChangeResult LocaleWakeWordsSetting::setLocalChange(const WakeWords& wakeWords) {
    const auto locales = LocalesSetting::get();
    if (!isSupported(locales, wakeWords)) return LocalChangeResult::INVALID_VALUE;
    if (wakeWords == WakeWordsSetting::get()) return LocalChangeResult::NO_CHANGE;
    return enqueue(true, locales, wakeWords) ? LocalChangeResult::ENQUEUED : LocalChangeResult::INTERNAL_ERROR;
}

bool LocaleWakeWordsSetting::setQvxChange(const DeviceLocales& locales) {
    const auto wakeWords = wakeWordsFor(locales);
    if (!isSupported(locales, wakeWords)) {
        // Tell the cloud the values in effect.
        m_executor.execute([this] { report(false, LOCALES_KEY, m_localeEventSender); },
                           qvxCommon::utils::threading::QueuePosition::Back);
        return false;
    }
    return enqueue(false, locales, wakeWords);
}

bool LocaleWakeWordsSetting::setQvxChange(const WakeWords& wakeWords) {
    const auto locales = LocalesSetting::get();
    if (!isSupported(locales, wakeWords)) {
        m_executor.execute([this] { report(false, WAKE_WORDS_KEY, m_wakeWordsEventSender); },
                           qvxCommon::utils::threading::QueuePosition::Back);
        return false;
    }
    return enqueue(false, locales, wakeWords);
}

bool LocaleWakeWordsSetting::enqueue(bool local, const DeviceLocales& locales, const WakeWords& wakeWords) {
    return m_executor.execute([this, local, locales, wakeWords] { change(local, locales, wakeWords); },
                              qvxCommon::utils::threading::QueuePosition::Back);
}

void LocaleWakeWordsSetting::notify(SettingNotifications notification) {
    LocalesSetting::notifyObservers(notification);
    WakeWordsSetting::notifyObservers(notification);
}

void LocaleWakeWordsSetting::change(bool local, const DeviceLocales& locales, const WakeWords& wakeWords) {
    notify(local ? SettingNotifications::LOCAL_CHANGE_IN_PROGRESS : SettingNotifications::QVX_CHANGE_IN_PROGRESS);
    const auto failed = local ? SettingNotifications::LOCAL_CHANGE_FAILED : SettingNotifications::QVX_CHANGE_FAILED;
    if (!m_localeAssetsManager->changeAssets(locales, wakeWords)) {
        ocsdkError(LogEntry(kTag, "changeFailed").d("reason", "changeAssetsFailed"));
        notify(failed);
        if (!local) {
            report(false, LOCALES_KEY, m_localeEventSender);
            report(false, WAKE_WORDS_KEY, m_wakeWordsEventSender);
        }
        return;
    }
    const auto status = local ? Status_::LOCAL_CHANGE_IN_PROGRESS : Status_::QVX_CHANGE_IN_PROGRESS;
    {
        std::lock_guard<std::mutex> lock(m_changeMutex);
        if (!m_storage->storeSetting(LOCALES_KEY, json::convertToJsonString(locales), status) ||
            !m_storage->storeSetting(WAKE_WORDS_KEY, json::convertToJsonString(wakeWords), status)) {
            ocsdkError(LogEntry(kTag, "changeFailed").d("reason", "storeFailed"));
            // The assets follow the values that stay in effect.
            m_localeAssetsManager->changeAssets(LocalesSetting::get(), WakeWordsSetting::get());
            notify(failed);
            return;
        }
        LocalesSetting::m_value = locales;
        WakeWordsSetting::m_value = wakeWords;
    }
    notify(local ? SettingNotifications::LOCAL_CHANGE : SettingNotifications::QVX_CHANGE);
    reportPending();
}

void LocaleWakeWordsSetting::reportPending() {
    report(true, LOCALES_KEY, m_localeEventSender);
    report(true, WAKE_WORDS_KEY, m_wakeWordsEventSender);
}

void LocaleWakeWordsSetting::report(bool local, const char* key,
                                   const std::shared_ptr<SettingEventSenderInterface>& sender) {
    if (!sender) return;
    const auto stored = m_storage->loadSetting(key);
    if (stored.first == Status_::NOT_AVAILABLE) return;
    // Pending changes go as the kind of change they were; a refused cloud
    // value is answered with the value in effect.
    const bool pending = stored.first != Status_::SYNCHRONIZED;
    if (local && !pending) return;
    const bool deviceChange = pending ? stored.first == Status_::LOCAL_CHANGE_IN_PROGRESS : false;
    const auto sent = deviceChange ? sender->sendChangedEvent(stored.second) : sender->sendReportEvent(stored.second);
    if (!accepted(sent)) {
        ocsdkWarn(LogEntry(kTag, "reportFailed").d("key", key));
        return;
    }
    std::lock_guard<std::mutex> lock(m_changeMutex);
    if (m_storage->loadSetting(key).second == stored.second) m_storage->updateSettingStatus(key, Status_::SYNCHRONIZED);
}

bool LocaleWakeWordsSetting::clearData(const DeviceLocales& locales) {
    std::lock_guard<std::mutex> lock(m_changeMutex);
    LocalesSetting::m_value = locales;
    return m_storage->deleteSetting(LOCALES_KEY) && m_storage->deleteSetting(WAKE_WORDS_KEY);
}

bool LocaleWakeWordsSetting::clearData(const WakeWords& wakeWords) {
    std::lock_guard<std::mutex> lock(m_changeMutex);
    WakeWordsSetting::m_value = wakeWords;
    return m_storage->deleteSetting(LOCALES_KEY) && m_storage->deleteSetting(WAKE_WORDS_KEY);
}

void LocaleWakeWordsSetting::onConnectionStatusChanged(Status status, ChangedReason) {
    if (status != Status::CONNECTED) return;
    m_executor.execute([this] { reportPending(); }, qvxCommon::utils::threading::QueuePosition::Back);
}

}  // namespace types
}  // namespace settings
}  // namespace orlinClientSDK
