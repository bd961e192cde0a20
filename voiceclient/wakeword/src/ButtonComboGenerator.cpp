#include "vantor/wakeword/ButtonComboGenerator.h"

#include "clientsdk/Logger.h"
#include "inputreceiver/InputConstants.h"
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using inputreceiver::ButtonComboObserverInterface;
using inputreceiver::InputConstants;
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;

constexpr const char* kTag = "ButtonComboGenerator";

struct Combination {
    std::vector<char> sequence;
    void (ButtonComboObserverInterface::*tell)();
};

// Compared in this order against the whole collected sequence.
const std::vector<Combination>& combinations() {
    static const std::vector<Combination> table{
        {{InputConstants::DOWN}, &ButtonComboObserverInterface::onVolumeResetCombination},
        {{InputConstants::MUTE, InputConstants::MUTE}, &ButtonComboObserverInterface::onStandbyCombination},
        {{InputConstants::DOWN, InputConstants::UP, InputConstants::DOWN, InputConstants::UP},
         &ButtonComboObserverInterface::onDiscoModeCombination},
    };
    return table;
}

bool isPress(int state) { return state >= InputConstants::CLICK && state <= InputConstants::HOLD_RELEASE; }

}  // namespace

std::shared_ptr<ButtonComboGenerator> ButtonComboGenerator::create() {
    return std::shared_ptr<ButtonComboGenerator>(new ButtonComboGenerator());
}

bool ButtonComboGenerator::processInput(const std::string& name, int state) {
    // Callers may deliver inputs from several IPC threads.
    std::lock_guard<std::mutex> lock(m_inputMutex);
    if (name == InputConstants::UBER_BUTTON) return processActionButton(state);
    if (name == InputConstants::VOLUME_UP || name == InputConstants::VOLUME_DOWN) {
        if (isPress(state) && m_actionButtonHeld)
            m_sequence.push_back(name == InputConstants::VOLUME_UP ? InputConstants::UP : InputConstants::DOWN);
        return false;
    }
    if (name == InputConstants::PRIVACY_INPUT) {
        const bool collected =
            state == InputConstants::CLICK || state == InputConstants::MIC_ON || state == InputConstants::MIC_OFF;
        if (collected && m_actionButtonHeld) m_sequence.push_back(InputConstants::MUTE);
        return false;
    }
    ocsdkError(LogEntry(kTag, "Invalid input name").d("name", name));
    return false;
}

bool ButtonComboGenerator::processActionButton(int state) {
    if (m_sequence.empty()) {
        if (state == InputConstants::LONG_HOLD) {
            m_consumeNextRelease = true;
        } else if (state == InputConstants::BUTTON_UP) {
            m_actionButtonHeld = false;
            m_consumeNextRelease = false;
        } else if (state == InputConstants::BUTTON_DOWN) {
            m_actionButtonHeld = true;
        }
        return false;
    }
    if (state == InputConstants::BUTTON_DOWN || state == InputConstants::BUTTON_UP) {
        m_actionButtonHeld = state == InputConstants::BUTTON_DOWN;
        return false;
    }
    if (state == InputConstants::LONG_HOLD || state == InputConstants::LONG_HOLD_RELEASE) return true;
    if (!isPress(state)) return false;
    if (evaluate()) return true;
    util::createAppMetricsWrapper(InputConstants::BUTTONS)->addCounter("ERROR.invalidButtonCombination", 1);
    return false;
}

bool ButtonComboGenerator::evaluate() {
    std::vector<char> sequence;
    sequence.swap(m_sequence);
    if (m_consumeNextRelease.exchange(false)) return true;
    if (sequence.empty()) return false;
    for (const auto& combination : combinations()) {
        if (combination.sequence != sequence) continue;
        notifyObservers(combination.tell);
        return true;
    }
    return false;
}

}  // namespace vantorApp
}  // namespace corvane
