/* Observer lists of the SDK: an untyped list that keeps strong and weak
 * observers, and the typed notifier over it. Notification takes a snapshot
 * under the lock, drops expired weak observers and calls the observers
 * outside the lock, so an observer may add or remove observers. */
#ifndef CLIENTSDK_NOTIFIER_H
#define CLIENTSDK_NOTIFIER_H

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "clientsdk_common_export.h"

namespace orlinClientSDK {
namespace notifierInterfaces {

// The untyped observer list a typed notifier forwards to.
class NotifierDataInterface {
public:
    using Callback = std::function<void(const std::shared_ptr<void>&)>;

    virtual ~NotifierDataInterface() = default;
    // An observer already present is not added twice; empty ones are ignored.
    virtual void addObserver(const std::shared_ptr<void>& observer) = 0;
    virtual void removeObserver(const std::shared_ptr<void>& observer) = 0;
    virtual void addWeakPtrObserver(const std::weak_ptr<void>& observer) = 0;
    virtual void removeWeakPtrObserver(const std::weak_ptr<void>& observer) = 0;
    virtual void notifyObservers(Callback notify) = 0;
    // Newest observer first; false when the list changed meanwhile.
    virtual bool notifyObserversInReverse(Callback notify) = 0;
    // Called with every observer added from now on.
    virtual void setAddObserverFunction(Callback addObserverFunction) = 0;
};

template <typename Observer>
class NotifierInterface {
public:
    using Callback = std::function<void(const std::shared_ptr<Observer>&)>;

    virtual ~NotifierInterface() = default;
    virtual void addObserver(const std::shared_ptr<Observer>& observer) = 0;
    virtual void removeObserver(const std::shared_ptr<Observer>& observer) = 0;
    virtual void addWeakPtrObserver(const std::weak_ptr<Observer>& observer) = 0;
    virtual void removeWeakPtrObserver(const std::weak_ptr<Observer>& observer) = 0;
    virtual void notifyObservers(Callback notify) = 0;
    virtual bool notifyObserversInReverse(Callback notify) = 0;
    virtual void setAddObserverFunction(Callback addObserverFunction) = 0;
};

}  // namespace notifierInterfaces

namespace notifier {

CLIENTSDK_EXPORT std::unique_ptr<notifierInterfaces::NotifierDataInterface> createDataInterface();

// Adapts typed callbacks to the untyped list.
template <typename Observer>
struct NotifierTraits {
    static notifierInterfaces::NotifierDataInterface::Callback adaptFunction(
        std::function<void(const std::shared_ptr<Observer>&)> function) {
        return [function](const std::shared_ptr<void>& observer) { invokeNotify(function, observer); };
    }
    static void invokeNotify(const std::function<void(const std::shared_ptr<Observer>&)>& function,
                             const std::shared_ptr<void>& observer) {
        if (function) function(std::static_pointer_cast<Observer>(observer));
    }
};

template <typename Observer>
class Notifier : public notifierInterfaces::NotifierInterface<Observer> {
public:
    using Callback = typename notifierInterfaces::NotifierInterface<Observer>::Callback;

    Notifier() : m_data(createDataInterface()) {}
    void addObserver(const std::shared_ptr<Observer>& observer) override { m_data->addObserver(observer); }
    void removeObserver(const std::shared_ptr<Observer>& observer) override { m_data->removeObserver(observer); }
    void addWeakPtrObserver(const std::weak_ptr<Observer>& observer) override {
        // One that can no longer be locked is passed on as empty.
        m_data->addWeakPtrObserver(std::weak_ptr<void>(observer.lock()));
    }
    void removeWeakPtrObserver(const std::weak_ptr<Observer>& observer) override {
        m_data->removeWeakPtrObserver(std::weak_ptr<void>(observer));
    }
    void notifyObservers(Callback notify) override {
        m_data->notifyObservers(NotifierTraits<Observer>::adaptFunction(std::move(notify)));
    }
    bool notifyObserversInReverse(Callback notify) override {
        return m_data->notifyObserversInReverse(NotifierTraits<Observer>::adaptFunction(std::move(notify)));
    }
    void setAddObserverFunction(Callback addObserverFunction) override {
        m_data->setAddObserverFunction(
            addObserverFunction ? NotifierTraits<Observer>::adaptFunction(std::move(addObserverFunction))
                                : notifierInterfaces::NotifierDataInterface::Callback());
    }

private:
    std::unique_ptr<notifierInterfaces::NotifierDataInterface> m_data;
};

}  // namespace notifier
}  // namespace orlinClientSDK

#endif
