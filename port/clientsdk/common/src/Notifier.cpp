#include <algorithm>

#include "clientsdk/Logger.h"
#include "clientsdk/Notifier.h"
#include "clientsdk/Shutdown.h"

namespace orlinClientSDK {
namespace notifier {

namespace {

using notifierInterfaces::NotifierDataInterface;

bool sameOwner(const std::weak_ptr<void>& a, const std::weak_ptr<void>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

class NotifierData : public NotifierDataInterface {
public:
    void addObserver(const std::shared_ptr<void>& observer) override {
        if (!observer) return;
        Callback added;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (findLocked(observer) != m_entries.end()) return;
            m_entries.push_back({observer, observer, false});
            ++m_version;
            added = m_addObserverFunction;
        }
        if (added) added(observer);
    }

    void removeObserver(const std::shared_ptr<void>& observer) override { remove(observer); }

    void addWeakPtrObserver(const std::weak_ptr<void>& observer) override {
        const auto locked = observer.lock();
        if (!locked) return;
        Callback added;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (findLocked(observer) != m_entries.end()) return;
            m_entries.push_back({nullptr, observer, true});
            ++m_version;
            added = m_addObserverFunction;
        }
        if (added) added(locked);
    }

    void removeWeakPtrObserver(const std::weak_ptr<void>& observer) override { remove(observer); }

    void notifyObservers(Callback notify) override {
        for (const auto& observer : snapshot()) notify(observer);
    }

    bool notifyObserversInReverse(Callback notify) override {
        uint64_t version = 0;
        auto observers = snapshot(&version);
        for (auto it = observers.rbegin(); it != observers.rend(); ++it) notify(*it);
        std::lock_guard<std::mutex> lock(m_mutex);
        return version == m_version;
    }

    void setAddObserverFunction(Callback addObserverFunction) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_addObserverFunction = std::move(addObserverFunction);
    }

private:
    struct Entry {
        std::shared_ptr<void> strong;  // empty for weak entries
        std::weak_ptr<void> weak;
        bool isWeak;
    };

    std::vector<Entry>::iterator findLocked(const std::weak_ptr<void>& observer) {
        return std::find_if(m_entries.begin(), m_entries.end(),
                            [&](const Entry& entry) { return sameOwner(entry.weak, observer); });
    }

    void remove(const std::weak_ptr<void>& observer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = findLocked(observer);
        if (found == m_entries.end()) return;
        m_entries.erase(found);
        ++m_version;
    }

    // The live observers, expired weak ones dropped from the list.
    std::vector<std::shared_ptr<void>> snapshot(uint64_t* version = nullptr) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::shared_ptr<void>> observers;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            auto observer = it->isWeak ? it->weak.lock() : it->strong;
            if (!observer) {
                it = m_entries.erase(it);
                ++m_version;
                continue;
            }
            observers.push_back(std::move(observer));
            ++it;
        }
        if (version) *version = m_version;
        return observers;
    }

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    uint64_t m_version = 0;
    Callback m_addObserverFunction;
};

}  // namespace

std::unique_ptr<notifierInterfaces::NotifierDataInterface> createDataInterface() {
    return std::make_unique<NotifierData>();
}

}  // namespace notifier

namespace qvxCommon {
namespace utils {

RequiresShutdown::RequiresShutdown(const std::string& name) : m_name(name) {}

void RequiresShutdown::shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_isShutdown) return;
        m_isShutdown = true;
    }
    doShutdown();
}

bool RequiresShutdown::isShutdown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_isShutdown;
}

}  // namespace utils
}  // namespace qvxCommon

namespace ocsdkShutdownManager {

std::shared_ptr<ShutdownNotifierInterface> ShutdownNotifier::createShutdownNotifierInterface() {
    return std::make_shared<ShutdownNotifier>();
}

std::shared_ptr<ShutdownManagerInterface> ShutdownManager::createShutdownManagerInterface(
    const std::shared_ptr<ShutdownNotifierInterface>& notifier) {
    if (!notifier) {
        qvxCommon::utils::logger::ocsdkError(
            qvxCommon::utils::logger::LogEntry("ShutdownManager", "createFailed").d("reason", "nullShutdownNotifier"));
        return nullptr;
    }
    return std::shared_ptr<ShutdownManager>(new ShutdownManager(notifier));
}

bool ShutdownManager::shutdown() {
    if (m_done.exchange(true)) return false;
    m_notifier->notifyObserversInReverse(
        [](const std::shared_ptr<qvxCommon::utils::RequiresShutdown>& observer) { observer->shutdown(); });
    return true;
}

}  // namespace ocsdkShutdownManager
}  // namespace orlinClientSDK
