/* The observer of the Bluetooth host controller, of its media component
 * and of the key events. */
#ifndef VANTOR_BLUETOOTH_HOST_CONTROLLER_OBSERVER_H
#define VANTOR_BLUETOOTH_HOST_CONTROLLER_OBSERVER_H

namespace corvane {
namespace bluetooth {

class HostControllerObserverInterface {
public:
    virtual ~HostControllerObserverInterface() = default;
    virtual void onHostControllerStateChanged() = 0;
};

}  // namespace bluetooth
}  // namespace corvane

#endif
