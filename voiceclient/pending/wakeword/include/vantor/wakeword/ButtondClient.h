/* Placeholder: the client of the button daemon, the voice client's input
 * client; no button ever reaches its observers. */
#ifndef VANTOR_WAKEWORD_BUTTOND_CLIENT_H
#define VANTOR_WAKEWORD_BUTTOND_CLIENT_H

#include <memory>
#include <string>

#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace util {
class MipcWrapper;
}  // namespace util

namespace vantorApp {

class InputObserverInterface {
public:
    virtual ~InputObserverInterface() = default;
    virtual void onInputEvent(const std::string& button, bool pressed) = 0;
};

class InputClientInterface {
public:
    virtual ~InputClientInterface() = default;
    virtual void addObserver(std::shared_ptr<InputObserverInterface> observer) = 0;
    virtual void removeObserver(std::shared_ptr<InputObserverInterface> observer) = 0;
};

class ButtondClient : public InputClientInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper.
    static std::shared_ptr<ButtondClient> create(std::shared_ptr<util::MipcWrapper> mipcWrapper);
    void addObserver(std::shared_ptr<InputObserverInterface> observer) override { m_observers.add(observer); }
    void removeObserver(std::shared_ptr<InputObserverInterface> observer) override { m_observers.remove(observer); }

private:
    ::vantor::pending::ObserverList<InputObserverInterface> m_observers;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
