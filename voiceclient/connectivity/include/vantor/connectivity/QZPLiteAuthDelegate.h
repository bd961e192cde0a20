/* The voice client's authorisation delegate: the access token of the
 * device's light authentication service, read whenever the SDK asks, and an
 * authorisation state for the SDK's observers that the setup flow, the
 * registration and the service's token events move. It also answers the
 * device's account id, name and registration to other components. */
#ifndef VANTOR_CONNECTIVITY_QZPLITE_AUTH_DELEGATE_H
#define VANTOR_CONNECTIVITY_QZPLITE_AUTH_DELEGATE_H

#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/core/Connection.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantorapp/RegistrationStatus.h"
#include "vantorutil/EventManagerWrapper.h"
#include "vantorutil/ObserverNotifier.h"

namespace corvane {
namespace vantorApp {

using AuthObserver = orlinClientSDK::qvxCommon::sdkInterfaces::AuthObserverInterface;

// The state, the observers and the reactions to setup and registration.
class AuthDelegate : public orlinClientSDK::qvxCommon::sdkInterfaces::AuthDelegateInterface,
                     public util::ObserverNotifier<AuthObserver>,
                     public RegistrationStatusObserverInterface,
                     public std::enable_shared_from_this<AuthDelegate>,
                     public SetupStateObserverInterface,
                     public AuthInfoRetriever {
public:
    using State = AuthObserver::State;
    using Error = AuthObserver::Error;
    static const char* stateName(State state);
    static const char* errorName(Error error);

    void addAuthObserver(std::shared_ptr<AuthObserver> observer) override;
    void removeAuthObserver(std::shared_ptr<AuthObserver> observer) override;
    void onSetupStateChange(int setupState) override;
    void onRegistrationStatusChanged(RegistrationStatus status) override;
    std::pair<State, Error> current();

protected:
    void setState(State state, Error error);
    std::mutex m_stateMutex;
    State m_state = State::UNINITIALIZED;
    Error m_error = Error::INVALID_VALUE;
};

class QZPLiteAuthDelegate : public AuthDelegate,
                            public orlinClientSDK::qvxCommon::sdkInterfaces::InternetConnectionObserverInterface {
public:
    static constexpr size_t TOKEN_LIMIT = 2048;
    static std::shared_ptr<QZPLiteAuthDelegate> create();
    ~QZPLiteAuthDelegate() override;

    std::string getAuthToken() override;
    void onAuthFailure(const std::string& token) override;
    bool isDeviceRegistered() override;
    std::string getDeviceAccountId() override;
    std::string getDeviceName() override;
    // The application's name for isDeviceRegistered.
    bool isRegistered() { return isDeviceRegistered(); }
    // The token is read at each request: the network's state changes
    // nothing here.
    void onConnectionStatusChanged(bool) override {}
    static void onQzpEvent(ujoEventMgr_eventParams_t* params, void* context);

private:
    QZPLiteAuthDelegate() = default;
    bool initialize();
    std::shared_ptr<util::EventManagerWrapper> m_eventManager;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
