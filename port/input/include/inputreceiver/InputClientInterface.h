/* Base of input clients: a named source of button inputs with a list of
 * observers. Observers are held by weak reference in the order added (an
 * observer added twice is kept once, an expired one dropped at the next
 * notification) and are called with no lock held, so an observer may add
 * or remove observers, itself included, from inside a notification. */
#ifndef INPUTRECEIVER_INPUT_CLIENT_INTERFACE_H
#define INPUTRECEIVER_INPUT_CLIENT_INTERFACE_H

#include "inputreceiver/InputClientObserver.h"
#include "inputreceiver/InputConstants.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace vantorApp {
namespace inputreceiver {

class InputClientInterface {
public:
    explicit InputClientInterface(std::string name) : m_name(std::move(name)) {}
    virtual ~InputClientInterface() = default;
    InputClientInterface(const InputClientInterface &) = delete;
    InputClientInterface &operator=(const InputClientInterface &) = delete;

    const std::string &name() const { return m_name; }

    virtual bool initialize() = 0;
    virtual bool deinitialize() = 0;
    // The privacy switch's current state (8 microphones on, 9 off).
    virtual int getMuteState() = 0;
    // A key event injected by software rather than by the device; clients
    // that take none refuse it.
    virtual bool injectKeyEvent(short keyCode) {
        (void)keyCode;
        return false;
    }
    virtual void addButtonComboObserver(const std::shared_ptr<ButtonComboObserverInterface> &observer) = 0;
    // True when (name, state) completed or belongs to a combination and must
    // not get its ordinary handling.
    virtual bool processButtonCombo(const std::string &name, int state) = 0;

    void addObserver(const std::shared_ptr<InputClientObserver> &observer) {
        if (!observer) return;
        std::lock_guard<std::mutex> lock(m_observersMutex);
        for (const auto &entry : m_observers) {
            if (entry.lock() == observer) return;
        }
        m_observers.push_back(observer);
    }

    void removeObserver(const std::shared_ptr<InputClientObserver> &observer) {
        std::lock_guard<std::mutex> lock(m_observersMutex);
        m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(),
                                         [&observer](const std::weak_ptr<InputClientObserver> &entry) {
                                             auto strong = entry.lock();
                                             return !strong || strong == observer;
                                         }),
                          m_observers.end());
    }

protected:
    // Calls `method` with `args` on every live observer, in the order added.
    template <typename Method, typename... Args>
    void notifyObservers(Method method, const Args &...args) {
        for (const auto &observer : liveObservers()) {
            ((*observer).*method)(args...);
        }
    }

private:
    std::vector<std::shared_ptr<InputClientObserver>> liveObservers() {
        std::vector<std::shared_ptr<InputClientObserver>> live;
        std::lock_guard<std::mutex> lock(m_observersMutex);
        live.reserve(m_observers.size());
        auto it = m_observers.begin();
        while (it != m_observers.end()) {
            if (auto strong = it->lock()) {
                live.push_back(std::move(strong));
                ++it;
            } else {
                it = m_observers.erase(it);
            }
        }
        return live;
    }

    const std::string m_name;
    std::mutex m_observersMutex;
    std::vector<std::weak_ptr<InputClientObserver>> m_observers;
};

}  // namespace inputreceiver
}  // namespace vantorApp
}  // namespace corvane

#endif
