/* Placeholder: the authorisation delegate over the light registration
 * client. Its token is the registration's access token, read at every
 * call; a new auth observer is told the state at once: REFRESHED while the
 * device is registered and has a token, UNINITIALIZED otherwise. Refused
 * tokens are recorded, nothing more. */
#ifndef VANTOR_CONNECTIVITY_QZPLITE_AUTH_DELEGATE_H
#define VANTOR_CONNECTIVITY_QZPLITE_AUTH_DELEGATE_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/core/Connection.h"
#include "vantor/pending/Placeholder.h"

namespace vantor {
namespace connectivity {

class QZPLiteAuthDelegate : public orlinClientSDK::qvxCommon::sdkInterfaces::AuthDelegateInterface,
                            public orlinClientSDK::qvxCommon::sdkInterfaces::InternetConnectionObserverInterface {
public:
    static pending::PlaceholderControl& placeholder();
    // Empty when the placeholder is switched to fail.
    static std::shared_ptr<QZPLiteAuthDelegate> create();

    void addAuthObserver(std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::AuthObserverInterface> observer) override;
    void removeAuthObserver(
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::AuthObserverInterface> observer) override;
    // Empty without a registration token.
    std::string getAuthToken() override;
    void onAuthFailure(const std::string& token) override;
    bool isRegistered();
    // Empty (logged) when the service has none.
    std::string getDeviceAccountId();
    // Records "onConnectionStatusChanged".
    void onConnectionStatusChanged(bool connected) override;

private:
    QZPLiteAuthDelegate() = default;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::AuthObserverInterface>> m_observers;
};

}  // namespace connectivity
}  // namespace vantor

#endif
