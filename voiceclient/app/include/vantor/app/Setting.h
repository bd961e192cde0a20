/* One supplementary device setting: its value in effect, default and
 * previous value, an optional apply function that carries a value into the
 * device, and the protocol it owns, which decides when a change is applied,
 * reverted, stored, reported and notified. The setting supplies the
 * callables and the setting strings (SettingTypes.h) the protocol stores.
 *
 * Every change of the value runs under the setting lock; readers take only
 * the value's own lock (or an atomic load). The apply function runs with
 * the setting lock held and must not call back into the setting. */
#ifndef VANTOR_APP_SETTING_H
#define VANTOR_APP_SETTING_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "clientsdk/Logger.h"
#include "clientsdk/core/SettingManager.h"
#include "clientsdk/core/Settings.h"
#include "vantor/app/SettingTypes.h"

namespace orlinClientSDK {
namespace settings {

template <typename T>
class Setting : public SettingInterface<T> {
public:
    using ApplyValueFunction = std::function<bool(const T&)>;

    // Null without a protocol or when the protocol's restore fails; with
    // nothing stored the default passes once through the apply function.
    static std::shared_ptr<Setting> create(const T& value, std::unique_ptr<SettingProtocol> protocol,
                                           ApplyValueFunction applyFunction = ApplyValueFunction()) {
        using qvxCommon::utils::logger::LogEntry;
        if (!protocol) {
            qvxCommon::utils::logger::ocsdkError(LogEntry("Setting", "createFailed").d("reason", "nullSettingProtocol"));
            return nullptr;
        }
        std::shared_ptr<Setting> setting(new Setting(value, std::move(protocol), std::move(applyFunction)));
        if (!setting->restoreStoredValue()) {
            qvxCommon::utils::logger::ocsdkError(LogEntry("Setting", "createFailed").d("reason", "restoreValueFailed"));
            return nullptr;
        }
        return setting;
    }

    ~Setting() override {
        // The protocol goes first: none of its callables runs on a setting
        // being destroyed.
        m_protocol.reset();
    }

    LocalChangeResult setLocalChange(const T& value) override {
        return m_protocol->localChange(applyCallable(value), revertCallable(), notifyCallable());
    }

    bool setQvxChange(const T& value) override {
        return m_protocol->qvxChange(applyCallable(value), revertCallable(), notifyCallable());
    }

    // Holds `value` without applying or notifying; once the protocol has
    // wiped the stored data the value is restored as if nothing were stored.
    bool clearData(const T& value) override {
        bool cleared = false;
        {
            std::lock_guard<std::mutex> lock(m_settingMutex);
            this->m_value = value;
            cleared = m_protocol->clearData();
        }
        if (cleared) restoreStoredValue();
        return cleared;
    }

private:
    Setting(const T& value, std::unique_ptr<SettingProtocol> protocol, ApplyValueFunction applyFunction)
            : SettingInterface<T>(value),
              m_applyFunction(std::move(applyFunction)),
              m_protocol(std::move(protocol)),
              m_previousValue(value) {}

    bool restoreStoredValue() {
        auto restore = [this](const std::string& stored) {
            auto parsed = stored.empty() ? std::make_pair(true, this->get()) : parseSettingString(stored, this->get());
            std::lock_guard<std::mutex> lock(m_settingMutex);
            const auto applied = handleSetValue(parsed.second);
            return std::make_pair(parsed.first && applied.first, applied.second);
        };
        return m_protocol->restoreValue(restore, notifyCallable());
    }

    SettingProtocol::ApplyFunction applyCallable(const T& value) {
        return [this, value] {
            std::lock_guard<std::mutex> lock(m_settingMutex);
            return handleSetValue(value);
        };
    }

    SettingProtocol::RevertFunction revertCallable() {
        return [this] {
            std::lock_guard<std::mutex> lock(m_settingMutex);
            const T previous = m_previousValue;
            return handleSetValue(previous).second;
        };
    }

    SettingProtocol::NotifyFunction notifyCallable() {
        return [this](SettingNotifications notification) { this->notifyObservers(notification); };
    }

    // Runs with the setting lock held.
    std::pair<bool, std::string> handleSetValue(const T& value) {
        using qvxCommon::utils::logger::LogEntry;
        const auto text = toSettingString(value);
        if (!text.first || (m_applyFunction && !m_applyFunction(value))) {
            qvxCommon::utils::logger::ocsdkError(LogEntry("Setting", "setValueFailed").d("reason", "applyFailed"));
            return {false, toSettingString(this->get()).second};
        }
        qvxCommon::utils::logger::ocsdkInfo(LogEntry("Setting", "handleSetValue").obfuscated("value", text.second));
        m_previousValue = this->get();
        this->m_value = value;
        return {true, text.second};
    }

    const ApplyValueFunction m_applyFunction;
    std::unique_ptr<SettingProtocol> m_protocol;
    T m_previousValue;
    std::mutex m_settingMutex;
};

}  // namespace settings
}  // namespace orlinClientSDK

#endif
