/* Account-switch library stand-in: tells a smart-home component whether
 * the speaker's account has changed since the component last cleaned up
 * after a switch.
 *
 * The registered account is the light registration client's (`ujo_qzplite`,
 * changed by hand with `ujo-qzplite`). Each manager name keeps the account
 * it last handled in port::path("/data/smarthome/accountswitch/<name>"); a
 * manager that finds no such file takes the account registered at creation
 * as handled, and with none registered then, the first account registered
 * later. getAccountRegistrationState() is 1 while an account is registered
 * that differs from the handled one (0 otherwise, also while no account is
 * registered); onAccountSwitchActionComplete() records the registered
 * account as handled (with none registered, the handled one stays).
 * registerForRegStateChange() calls its
 * callables on the event manager's delivery thread at each registration
 * event of the light registration client.
 *
 * Known by both names the smart-home code uses: smarthome:: and
 * accountutils::AccountSwitchManager. */
#ifndef PORT_SMARTHOME_ACCOUNT_SWITCH_MANAGER_H
#define PORT_SMARTHOME_ACCOUNT_SWITCH_MANAGER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acctswitch_export.h"

namespace smarthome {
// Held only: the stand-in never touches the database.
class ThreadSafeSQLiteDatabase;
}  // namespace smarthome

namespace accountutils {

class ACCTSWITCH_EXPORT AccountSwitchManager {
public:
    using Database = std::shared_ptr<smarthome::ThreadSafeSQLiteDatabase>;

    // Empty for a name that is not a plain file name ([A-Za-z0-9._-], not
    // starting with a dot) or when the handled account cannot be stored.
    static std::shared_ptr<AccountSwitchManager> create(const std::string& name, Database database);

    ~AccountSwitchManager();
    AccountSwitchManager(const AccountSwitchManager&) = delete;
    AccountSwitchManager& operator=(const AccountSwitchManager&) = delete;

    // False when the registration events cannot be followed (or tests
    // refuse registrations).
    bool registerForRegStateChange(std::function<void()> callback);
    // 1: the registered account differs from the handled one.
    int32_t getAccountRegistrationState();
    // Records the registered account as handled; false when it cannot be
    // stored.
    bool onAccountSwitchActionComplete();

    const std::string& getName() const { return mName; }
    const Database& getDatabase() const { return mDatabase; }

    // Tests: the next `count` registrations are refused (process-wide).
    static void refuseRegistrationsForTesting(int count);

    class Subscription;

private:
    AccountSwitchManager(std::string name, Database database);

    const std::string mName;
    const Database mDatabase;
    std::mutex mMutex;
    std::unique_ptr<Subscription> mSubscription;
};

}  // namespace accountutils

namespace smarthome {
using accountutils::AccountSwitchManager;
}  // namespace smarthome

#endif
