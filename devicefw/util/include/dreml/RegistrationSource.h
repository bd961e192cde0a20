/* What a framework module follows of the device's cloud registration and
 * of account switches: whether the device is registered, a callback at
 * each change, and whether an account switch waits for its clean-up. */
#ifndef DREML_REGISTRATION_SOURCE_H
#define DREML_REGISTRATION_SOURCE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dremlutil_export.h"

namespace devicefw {
namespace dreml {

class IDremlDbManager;

class DREMLUTIL_EXPORT IRegistrationSource {
public:
    virtual ~IRegistrationSource() = default;
    virtual bool isDeviceRegistered() = 0;
    // The callback runs on a thread of the source at each change.
    virtual bool registerForDeviceRegistrationState(std::function<void()> callback) = 0;
    // 1 while an account switch waits for its clean-up.
    virtual int32_t getAccountRegistrationState() = 0;
    virtual bool onAccountSwitchActionComplete() = 0;
};

// Empty when the source cannot be made.
using RegistrationSourceFactory =
    std::function<std::shared_ptr<IRegistrationSource>(const std::string& name, std::shared_ptr<IDremlDbManager>)>;

// The registration client's state and the account-switch library's record.
DREMLUTIL_EXPORT RegistrationSourceFactory platformRegistrationSource();

}  // namespace dreml
}  // namespace devicefw

#endif
