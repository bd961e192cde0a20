/* The device's cloud registration status as its observers hear it. */
#ifndef VANTORAPP_REGISTRATION_STATUS_H
#define VANTORAPP_REGISTRATION_STATUS_H

namespace corvane {
namespace vantorApp {

enum class RegistrationStatus : int { UNREGISTERED = 0, REGISTERED = 1, UNKNOWN = 2 };

class RegistrationStatusObserverInterface {
public:
    virtual ~RegistrationStatusObserverInterface() = default;
    virtual void onRegistrationStatusChanged(RegistrationStatus status) = 0;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
