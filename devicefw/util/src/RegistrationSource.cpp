#include "dreml/RegistrationSource.h"

#include "dreml/DeviceInfo.h"
#include "port/smarthome/AccountSwitchManager.h"

namespace devicefw {
namespace dreml {

namespace {

// The registration state of the registration client, through a device
// information object of its own (one callback each); the account switches
// as the account-switch library records them under the module's name.
class PlatformRegistrationSource : public IRegistrationSource {
public:
    explicit PlatformRegistrationSource(std::shared_ptr<accountutils::AccountSwitchManager> accounts)
            : mAccounts(std::move(accounts)) {}

    bool isDeviceRegistered() override { return mDeviceInfo.getRegistrationState(); }
    bool registerForDeviceRegistrationState(std::function<void()> callback) override {
        return mDeviceInfo.registerForRegStateChange([callback](bool) { callback(); });
    }
    int32_t getAccountRegistrationState() override { return mAccounts->getAccountRegistrationState(); }
    bool onAccountSwitchActionComplete() override { return mAccounts->onAccountSwitchActionComplete(); }

private:
    std::shared_ptr<accountutils::AccountSwitchManager> mAccounts;
    DeviceInfoImpl mDeviceInfo;
};

}  // namespace

RegistrationSourceFactory platformRegistrationSource() {
    return [](const std::string& name, std::shared_ptr<IDremlDbManager>) -> std::shared_ptr<IRegistrationSource> {
        // The library keeps its own record; the database is not its to use.
        auto accounts = accountutils::AccountSwitchManager::create(name, nullptr);
        if (!accounts) {
            return nullptr;
        }
        return std::make_shared<PlatformRegistrationSource>(std::move(accounts));
    };
}

}  // namespace dreml
}  // namespace devicefw
