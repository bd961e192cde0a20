/* Observer of the device's button inputs. Every operation does nothing
 * unless overridden, so an observer takes only the inputs it cares for. */
#ifndef INPUTRECEIVER_INPUT_CLIENT_OBSERVER_H
#define INPUTRECEIVER_INPUT_CLIENT_OBSERVER_H

#include <string>

namespace corvane {
namespace vantorApp {
namespace inputreceiver {

class InputClientObserver {
public:
    // Any button input, before the input-specific operation below.
    virtual void onInputStateChange(const std::string &name, int state) {
        (void)name;
        (void)state;
    }
    virtual void onUberInputStateChange(int state) { (void)state; }
    virtual void onVolumeInputStateChange(const std::string &name, int state) {
        (void)name;
        (void)state;
    }
    // The privacy switch's new state (8 microphones on, 9 off).
    virtual void onPrivacyInputStateChange(int state) { (void)state; }
    virtual void onTouchEventCapture(const std::string &name) { (void)name; }
    virtual ~InputClientObserver() = default;
};

// Observer of the button combinations an input client recognises.
class ButtonComboObserverInterface {
public:
    virtual ~ButtonComboObserverInterface() = default;
    virtual void onDiscoModeCombination() = 0;
    virtual void onStandbyCombination() = 0;
    virtual void onFactoryResetCombination() = 0;
    virtual void onRollbackCombination() = 0;
    virtual void onSimulateOfflineCombination() = 0;
    virtual void onVolumeResetCombination() = 0;
};

// The button controller's name for the same face.
using ButtonCombinationObserver = ButtonComboObserverInterface;

}  // namespace inputreceiver
}  // namespace vantorApp
}  // namespace corvane

#endif
