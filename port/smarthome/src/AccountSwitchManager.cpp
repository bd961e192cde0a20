/*
 * Answers whether the account has changed by comparing two strings: the account the light
 * registration client reports now and the text of one small file per manager name. No account is
 * kept in memory, so a change made by another process shows at the next call. Callbacks take a
 * separate path: the first registration on a manager subscribes to the event manager, and later
 * ones join that subscription. The callables are given no account or state, so they have to ask
 * the manager themselves.
 */
#include "port/smarthome/AccountSwitchManager.h"

#include <ujo_eventmgr.h>
#include <ujo_qzplite.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>

#include "port/port_fs.h"
#include "port/port_path.h"

namespace accountutils {

namespace {

constexpr char FOLDER[] = "/data/smarthome/accountswitch";
constexpr uint32_t ACCOUNT_BYTES = 128;
constexpr int32_t ACCOUNT_SWITCHED = 1;
constexpr int32_t NOTHING_TO_DO = 0;

std::atomic<int> gRefusedRegistrations{0};

// The name is appended to the folder path as it is, so a slash or a leading dot, as in "../x",
// could lead out of the folder.
bool isPlainName(const std::string& name) {
    if (name.empty() || name[0] == '.' || name.size() > 200) {
        return false;
    }
    // Taking unsigned char matters: isalnum is undefined for the negative values a plain char can
    // hold.
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '_' || c == '-' || c == '.';
    });
}

// The registered account; "" while none is registered.
std::string registeredAccount() {
    if (ujoQzplite_getRegistrationState() != UJO_QZPLITE_REGISTERED) {
        return "";
    }
    char buffer[ACCOUNT_BYTES];
    // Goes in as the buffer's capacity and is then used as the account's length, so no terminator
    // is relied on.
    uint32_t length = sizeof(buffer);
    if (ujoQzplite_getAccount(buffer, &length) != 0) {
        return "";
    }
    return std::string(buffer, length);
}

std::string handledFile(const std::string& name) {
    return port::path(FOLDER) + "/" + name;
}

// False means the file could not be opened. An empty file gives true and "", which stands for no
// account handled yet.
bool readHandled(const std::string& name, std::string* account) {
    std::ifstream in(handledFile(name), std::ios::binary);
    if (!in) {
        return false;
    }
    account->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool writeHandled(const std::string& name, const std::string& account) {
    const std::string folder = port::path(FOLDER);
    if (!port::makeFolders(folder, 0700)) {
        return false;
    }
    return port::replaceFile(folder, name, account.data(), account.size(), 0600, true) == 0;
}

}  // namespace

// The registration events of the light registration client, handed to the
// registered callables on the event manager's delivery thread.
class AccountSwitchManager::Subscription {
public:
    bool start() {
        ujoEventMgr_subscriberParams_t params{};
        // The event manager keeps this raw pointer, so the object must stay at one address; its
        // owner holds it by unique_ptr.
        ujoEventMgr_setCallbackSubscribeParams(&params, &Subscription::deliver, this);
        if (ujoEventMgr_registerSubscriber(UJO_QZPLITE_EVENT_MODULE, &params, &mHandle) != 0) {
            return false;
        }
        if (ujoEventMgr_subscribe(&mHandle, UJO_QZPLITE_EVENT_GROUP, 0) != 0) {
            ujoEventMgr_deregisterSubscriber(&mHandle);
            // Cleared so that the destructor does not deregister the same handle again.
            mHandle = nullptr;
            return false;
        }
        return true;
    }
    // No callable runs once this returns.
    ~Subscription() {
        if (mHandle != nullptr) {
            ujoEventMgr_deregisterSubscriber(&mHandle);
        }
    }
    void add(std::function<void()> callback) {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallbacks.push_back(std::move(callback));
    }

private:
    static void deliver(ujoEventMgr_eventParams_s*, void* userData) {
        auto* self = static_cast<Subscription*>(userData);
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard<std::mutex> lock(self->mMutex);
            // Copied so that the callables run without the lock: one of them may then add another
            // without deadlock, and the new one is first called at the next event.
            callbacks = self->mCallbacks;
        }
        for (const auto& callback : callbacks) {
            callback();
        }
    }

    ujoEventMgr_subscriberHandle_t mHandle = nullptr;
    std::mutex mMutex;
    std::vector<std::function<void()>> mCallbacks;
};

AccountSwitchManager::AccountSwitchManager(std::string name, Database database)
        : mName(std::move(name)), mDatabase(std::move(database)) {}

// Defined here because the unique_ptr member needs the complete Subscription type, which the
// header only declares.
AccountSwitchManager::~AccountSwitchManager() = default;

std::shared_ptr<AccountSwitchManager> AccountSwitchManager::create(const std::string& name, Database database) {
    if (!isPlainName(name)) {
        return nullptr;
    }
    std::string handled;
    // An existing file is left alone, so a pending switch survives a restart: with "account-A" in
    // the file and "account-B" registered, the state is still 1. With no account registered, an
    // empty file is written.
    if (!readHandled(name, &handled) && !writeHandled(name, registeredAccount())) {
        return nullptr;
    }
    return std::shared_ptr<AccountSwitchManager>(new AccountSwitchManager(name, std::move(database)));
}

bool AccountSwitchManager::registerForRegStateChange(std::function<void()> callback) {
    if (!callback) {
        return false;
    }
    for (int refused = gRefusedRegistrations.load(); refused > 0;) {
        // A failed exchange reloads the count, so two threads cannot use up the same refusal.
        // After a store of 2, two calls return false and the third goes on.
        if (gRefusedRegistrations.compare_exchange_weak(refused, refused - 1)) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mSubscription) {
        auto subscription = std::make_unique<Subscription>();
        if (!subscription->start()) {
            return false;
        }
        // Stored only once started, so a call after a failed start tries again.
        mSubscription = std::move(subscription);
    }
    mSubscription->add(std::move(callback));
    return true;
}

// Not a pure read: it may write the handled file when no account has been handled yet.
int32_t AccountSwitchManager::getAccountRegistrationState() {
    const std::string registered = registeredAccount();
    if (registered.empty()) {
        return NOTHING_TO_DO;
    }
    std::string handled;
    if (!readHandled(mName, &handled) || handled.empty()) {
        // None handled yet (or the file lost): the first account is the
        // device's own, not a switch.
        writeHandled(mName, registered);
        return NOTHING_TO_DO;
    }
    return handled == registered ? NOTHING_TO_DO : ACCOUNT_SWITCHED;
}

bool AccountSwitchManager::onAccountSwitchActionComplete() {
    const std::string registered = registeredAccount();
    // Without a registered account the handled one stays: the next account
    // is measured against it.
    return registered.empty() || writeHandled(mName, registered);
}

void AccountSwitchManager::refuseRegistrationsForTesting(int count) {
    // Replaces what is left of an earlier count; a negative count becomes 0.
    gRefusedRegistrations.store(std::max(count, 0));
}

}  // namespace accountutils
