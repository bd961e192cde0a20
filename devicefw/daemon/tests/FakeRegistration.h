/* A registration stand-in for the daemon's module tests: the test sets
 * the device's registration and the account switch, and calls the
 * subscriber itself. */
#ifndef DREMLD_TESTS_FAKE_REGISTRATION_H
#define DREMLD_TESTS_FAKE_REGISTRATION_H

#include <atomic>
#include <functional>

#include "dreml/RegistrationSource.h"

namespace devicefw {
namespace dreml {
namespace fakes {

class FakeRegistration : public IRegistrationSource {
public:
    bool isDeviceRegistered() override { return registered; }
    bool registerForDeviceRegistrationState(std::function<void()> callback) override {
        changed = callback;
        return true;
    }
    int32_t getAccountRegistrationState() override { return accountState; }
    bool onAccountSwitchActionComplete() override {
        accountState = 0;
        return true;
    }
    std::atomic<bool> registered{true};
    std::atomic<int32_t> accountState{0};
    std::function<void()> changed;
};

}  // namespace fakes
}  // namespace dreml
}  // namespace devicefw

#endif
