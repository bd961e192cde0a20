/* Settings as their users see them: the setting interface every setting
 * derives from (its value, default and observers), the manager that holds
 * settings by index, the device settings manager over the eight device
 * settings, and the callback holder that registers plain callbacks on a
 * manager and removes them together.
 *
 * The setting class that drives a protocol (Setting<T>) is the voice
 * client's; it derives from SettingInterface<T> and calls notifyObservers
 * from its notify callable. */
#ifndef CLIENTSDK_CORE_SETTING_MANAGER_H
#define CLIENTSDK_CORE_SETTING_MANAGER_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "clientsdk/Logger.h"
#include "clientsdk/Values.h"
#include "clientsdk/core/CustomerData.h"
#include "clientsdk/core/Settings.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace settings {

// "NO_CHANGE" ... "UNSUPPORTED_OPERATION"; any other value writes nothing
// and sets the stream's fail state.
CLIENTSDK_CORE_EXPORT std::ostream& operator<<(std::ostream& stream, LocalChangeResult result);
// "LOCAL_CHANGE_IN_PROGRESS" ... "QVX_CHANGE_CANCELLED"; others as above.
CLIENTSDK_CORE_EXPORT std::ostream& operator<<(std::ostream& stream, SettingNotifications notification);

/* A value behind its own mutex: reading copies under the lock, assigning
 * replaces under the lock. For values that no atomic can hold. */
template <typename T>
class GuardedValue {
public:
    explicit GuardedValue(const T& value) : m_value(value) {}
    operator T() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value;
    }
    T operator=(const T& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_value = value;
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    T m_value;
};

namespace internal {
// Values of up to four bytes that are integers or enumerations are atomic
// (sequentially consistent); every other value is a GuardedValue.
template <typename T>
using SettingValueHolder =
    std::conditional_t<(std::is_integral<T>::value || std::is_enum<T>::value) && sizeof(T) <= 4, std::atomic<T>,
                       GuardedValue<T>>;
}  // namespace internal

template <typename SettingT>
class SettingObserverInterface {
public:
    virtual ~SettingObserverInterface() = default;
    virtual void onSettingNotification(const typename SettingT::ValueType& value,
                                       SettingNotifications notification) = 0;
};

/* The base of every setting: the value in effect, the default it was made
 * with, and the observers told of changes. */
template <typename T>
class SettingInterface {
public:
    using ValueType = T;
    using ObserverType = SettingObserverInterface<SettingInterface<T>>;

    virtual ~SettingInterface() = default;
    virtual LocalChangeResult setLocalChange(const T& value) = 0;
    virtual bool setQvxChange(const T& value) = 0;
    virtual bool clearData(const T& value) = 0;

    // A copy of the value in effect; takes no lock but the value's own.
    T get() const { return m_value; }
    T getDefault() const { return m_defaultValue; }

    // False (logged) for an empty observer; adding one twice keeps one.
    bool addObserver(std::shared_ptr<ObserverType> observer) {
        if (!observer) {
            qvxCommon::utils::logger::ocsdkError(
                qvxCommon::utils::logger::LogEntry("SettingInterface", "addObserverFailed").d("reason", "nullObserver"));
            return false;
        }
        std::lock_guard<std::mutex> lock(m_observerMutex);
        m_observers.insert(std::move(observer));
        return true;
    }
    void removeObserver(const std::shared_ptr<ObserverType>& observer) {
        std::lock_guard<std::mutex> lock(m_observerMutex);
        m_observers.erase(observer);
    }

protected:
    explicit SettingInterface(const T& value) : m_value(value), m_defaultValue(value) {
        m_observers.max_load_factor(1.0);
    }

    // Calls every observer of a snapshot, outside the observer lock, each
    // with a fresh copy of the value in effect.
    void notifyObservers(SettingNotifications notification) {
        std::vector<std::shared_ptr<ObserverType>> snapshot;
        {
            std::lock_guard<std::mutex> lock(m_observerMutex);
            snapshot.assign(m_observers.begin(), m_observers.end());
        }
        for (const auto& observer : snapshot) observer->onSettingNotification(get(), notification);
    }

    std::mutex m_observerMutex;
    std::unordered_set<std::shared_ptr<ObserverType>> m_observers;
    internal::SettingValueHolder<T> m_value;
    const T m_defaultValue;
};

// One slot of a manager: its setting (empty when not built) and the
// setting's event metadata (set exactly when the setting was built).
template <typename SettingT>
struct SettingConfiguration {
    std::shared_ptr<SettingT> setting;
    qvxCommon::utils::Optional<SettingEventMetadata> metadata;
};

/* Holds settings by index, one slot per setting type, under one mutex. As
 * a customer-data handler it resets every setting it holds to its default
 * when the customer's data is wiped. */
template <typename... SettingsT>
class SettingManager : public registrationManager::CustomerDataHandler {
public:
    static constexpr size_t NUMBER_OF_SETTINGS = sizeof...(SettingsT);
    template <size_t index>
    using SettingType = std::tuple_element_t<index, std::tuple<SettingsT...>>;
    template <size_t index>
    using ValueType = typename SettingType<index>::ValueType;
    template <size_t index>
    using ObserverType = typename SettingType<index>::ObserverType;
    using SettingConfigurations = std::tuple<SettingConfiguration<SettingsT>...>;

    explicit SettingManager(std::shared_ptr<registrationManager::CustomerDataManagerInterface> dataManager,
                            const SettingConfigurations& configurations = SettingConfigurations())
            : CustomerDataHandler(std::move(dataManager)), m_configurations(configurations) {}

    // Refuses (logged) a filled slot or an empty setting.
    template <size_t index>
    bool addSetting(std::shared_ptr<SettingType<index>> setting) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& slot = std::get<index>(m_settings);
        if (slot || !setting) return logInvalid("addSettingFailed", index, false);
        slot = std::move(setting);
        return true;
    }

    // The setting of a slot; empty when the slot is.
    template <size_t index>
    std::shared_ptr<SettingType<index>> getSetting() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::get<index>(m_settings);
    }

    // (true, value in effect), or (false, the default given) when the slot
    // is empty (logged).
    template <size_t index>
    std::pair<bool, ValueType<index>> getValue(const ValueType<index>& defaultValue = ValueType<index>()) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto& setting = std::get<index>(m_settings);
        if (!setting) return {logInvalid("getValueFailed", index, false), defaultValue};
        return {true, setting->get()};
    }

    // The setting's own result, or UNAVAILABLE_SETTING (logged) for an
    // empty slot. The protocol runs outside the manager's mutex.
    template <size_t index>
    LocalChangeResult setValue(const ValueType<index>& value) {
        const auto setting = getSetting<index>();
        if (!setting) {
            logInvalid("setValueFailed", index, false);
            return LocalChangeResult::UNAVAILABLE_SETTING;
        }
        return setting->setLocalChange(value);
    }

    // False (logged) for an empty slot or an empty observer.
    template <size_t index>
    bool addObserver(std::shared_ptr<ObserverType<index>> observer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto& setting = std::get<index>(m_settings);
        if (!setting || !observer) return logInvalid("addObserverFailed", index, false);
        return setting->addObserver(std::move(observer));
    }

    template <size_t index>
    void removeObserver(const std::shared_ptr<ObserverType<index>>& observer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto& setting = std::get<index>(m_settings);
        if (!setting) {
            logInvalid("removeObserverFailed", index, false);
            return;
        }
        setting->removeObserver(observer);
    }

    const SettingConfigurations& getConfigurations() const { return m_configurations; }

    // Resets every held setting to its default; a failing slot is logged
    // and the others are still cleared.
    void clearData() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        clearSlots(std::index_sequence_for<SettingsT...>());
    }

private:
    template <size_t... indexes>
    void clearSlots(std::index_sequence<indexes...>) {
        (void)std::initializer_list<int>{(clearSlot<indexes>(), 0)...};
    }
    template <size_t index>
    void clearSlot() {
        const auto& setting = std::get<index>(m_settings);
        if (!setting) {
            qvxCommon::utils::logger::ocsdkDebug(qvxCommon::utils::logger::LogEntry("SettingManager", "doClearData")
                                                     .d("reason", "invalidSetting")
                                                     .d("settingIndex", index));
            return;
        }
        if (!setting->clearData(setting->getDefault())) logInvalid("clearDataFailed", index, false);
    }
    static bool logInvalid(const char* event, size_t index, bool result) {
        qvxCommon::utils::logger::ocsdkError(qvxCommon::utils::logger::LogEntry("SettingManager", event)
                                                 .d("reason", "invalidSetting")
                                                 .d("settingIndex", index));
        return result;
    }

protected:
    // For managers that read several slots' values under the one lock.
    mutable std::mutex m_mutex;
    std::tuple<std::shared_ptr<SettingsT>...> m_settings;

private:
    const SettingConfigurations m_configurations;
};

namespace types {

enum class AlarmVolumeRampTypes : int { NONE = 0, ASCENDING = 1 };
using WakeWord = std::string;
using WakeWords = std::set<WakeWord>;
using Locale = std::string;
using DeviceLocales = std::vector<Locale>;

}  // namespace types

using DoNotDisturbSetting = SettingInterface<bool>;
using AlarmVolumeRampSetting = SettingInterface<types::AlarmVolumeRampTypes>;
using WakeWordConfirmationSetting = SettingInterface<WakeWordConfirmationSettingType>;
using SpeechConfirmationSetting = SettingInterface<SpeechConfirmationSettingType>;
using TimeZoneSetting = SettingInterface<std::string>;
using WakeWordsSetting = SettingInterface<types::WakeWords>;
using LocalesSetting = SettingInterface<types::DeviceLocales>;
using NetworkInfoSetting = SettingInterface<types::NetworkInfo>;

enum DeviceSettingIndex : size_t {
    DO_NOT_DISTURB = 0,
    ALARM_VOLUME_RAMP = 1,
    WAKE_WORD_CONFIRMATION = 2,
    SPEECH_CONFIRMATION = 3,
    TIMEZONE = 4,
    WAKE_WORDS = 5,
    LOCALE = 6,
    NETWORK_INFO = 7,
};

using DeviceSettingsManager =
    SettingManager<DoNotDisturbSetting, AlarmVolumeRampSetting, WakeWordConfirmationSetting, SpeechConfirmationSetting,
                   TimeZoneSetting, WakeWordsSetting, LocalesSetting, NetworkInfoSetting>;

/* Registers plain callbacks as observers of a manager's settings and
 * removes them all at once (at the latest when the holder goes). Works
 * over any manager with the index operations of SettingManager. */
template <typename ManagerT>
class SettingCallbacks {
public:
    template <size_t index>
    using Callback = std::function<void(const typename ManagerT::template ValueType<index>&, SettingNotifications)>;

    // Empty (logged) without a manager.
    static std::shared_ptr<SettingCallbacks> create(std::shared_ptr<ManagerT> manager) {
        if (!manager) {
            qvxCommon::utils::logger::ocsdkError(
                qvxCommon::utils::logger::LogEntry("SettingCallbacks", "createFailed").d("reason", "nullManager"));
            return nullptr;
        }
        return std::shared_ptr<SettingCallbacks>(new SettingCallbacks(std::move(manager)));
    }
    ~SettingCallbacks() { removeAll(); }
    SettingCallbacks(const SettingCallbacks&) = delete;
    SettingCallbacks& operator=(const SettingCallbacks&) = delete;

    // False when the callback is empty or the manager refuses it.
    template <size_t index>
    bool add(Callback<index> callback) {
        if (!callback) return false;
        auto observer = std::make_shared<CallbackObserver<index>>(std::move(callback));
        if (!m_manager->template addObserver<index>(observer)) return false;
        std::weak_ptr<ManagerT> weakManager = m_manager;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_removers.push_back([weakManager, observer] {
            if (auto manager = weakManager.lock()) manager->template removeObserver<index>(observer);
        });
        return true;
    }

    void removeAll() {
        std::vector<std::function<void()>> removers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            removers.swap(m_removers);
        }
        for (const auto& remove : removers) remove();
    }

private:
    template <size_t index>
    class CallbackObserver : public ManagerT::template ObserverType<index> {
    public:
        explicit CallbackObserver(Callback<index> callback) : m_callback(std::move(callback)) {}
        void onSettingNotification(const typename ManagerT::template ValueType<index>& value,
                                   SettingNotifications notification) override {
            m_callback(value, notification);
        }

    private:
        Callback<index> m_callback;
    };

    explicit SettingCallbacks(std::shared_ptr<ManagerT> manager) : m_manager(std::move(manager)) {}

    std::shared_ptr<ManagerT> m_manager;
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_removers;
};

}  // namespace settings
}  // namespace orlinClientSDK

#endif
