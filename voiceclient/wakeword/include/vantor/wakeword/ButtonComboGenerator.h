/* Recognises the button combinations made while the action button is held:
 * volume and privacy presses are collected, and the action button's release
 * compares them with the known combinations and tells the combination
 * observers which one was made. */
#ifndef VANTOR_WAKEWORD_BUTTON_COMBO_GENERATOR_H
#define VANTOR_WAKEWORD_BUTTON_COMBO_GENERATOR_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "inputreceiver/InputClientObserver.h"
#include "vantorutil/ObserverNotifier.h"

namespace corvane {
namespace vantorApp {

class ButtonComboGenerator : public util::ObserverNotifier<inputreceiver::ButtonComboObserverInterface> {
public:
    static std::shared_ptr<ButtonComboGenerator> create();

    // True when the input was consumed by a combination and must not get its
    // ordinary handling. Inputs are taken one at a time.
    bool processInput(const std::string& name, int state);

private:
    ButtonComboGenerator() = default;

    bool processActionButton(int state);
    // Compares and empties the collected sequence; true when the release is
    // consumed.
    bool evaluate();

    std::mutex m_inputMutex;
    std::vector<char> m_sequence;
    std::atomic<bool> m_actionButtonHeld{false};
    std::atomic<bool> m_consumeNextRelease{false};
};

}  // namespace vantorApp
}  // namespace corvane

#endif
