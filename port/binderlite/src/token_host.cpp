#include "token_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace binderlite {
namespace detail {
namespace {

// Hosts live for the rest of the process (their threads never stop), so
// they are kept in a registry that is never destroyed; the socket files go
// at exit.
struct Registry {
    std::mutex mutex;
    std::map<const IBinder *, std::string> names;
    std::vector<std::string> paths;
    int counter = 0;
};

Registry &registry() {
    static Registry *instance = [] {
        auto *r = new Registry;
        std::atexit([] {
            std::lock_guard<std::mutex> lock(registry().mutex);
            for (const auto &path : registry().paths) ::unlink(path.c_str());
        });
        return r;
    }();
    return *instance;
}

// Forwards calls to the local object the host serves; the host wants a BBinder.
class Forwarder : public BBinder {
public:
    explicit Forwarder(sp<IBinder> target) : target_(std::move(target)) {}

protected:
    status_t onTransact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override {
        return target_->transact(code, data, reply, flags);
    }

private:
    sp<IBinder> target_;
};

// The receiver's view of a token: calls go to the token's own service;
// death is that of the connection the token came on.
class RemoteToken : public IBinder {
public:
    RemoteToken(std::string name, sp<IBinder> carrier) : name_(std::move(name)), carrier_(std::move(carrier)) {}

    status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override {
        sp<IBinder> peer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!peer_) peer_ = getService(name_);
            peer = peer_;
        }
        if (!peer) return DEAD_OBJECT;
        status_t status = peer->transact(code, data, reply, flags);
        if (status == DEAD_OBJECT) {
            std::lock_guard<std::mutex> lock(mutex_);
            peer_.reset();
        }
        return status;
    }
    status_t linkToDeath(const sp<DeathRecipient> &recipient) override {
        return carrier_ ? carrier_->linkToDeath(recipient) : INVALID_OPERATION;
    }
    bool isBinderAlive() const override { return !carrier_ || carrier_->isBinderAlive(); }

private:
    const std::string name_;
    const sp<IBinder> carrier_;
    std::mutex mutex_;
    sp<IBinder> peer_;
};

}  // namespace

std::string exportLocalBinder(const sp<IBinder> &local) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto known = r.names.find(local.get());
    if (known != r.names.end()) return known->second;
    const std::string name = ".token-" + std::to_string(::getpid()) + "-" + std::to_string(++r.counter);
    auto *host = new ServiceHost(name, std::make_shared<Forwarder>(local));
    if (host->listen() != 0) {
        delete host;
        return "";
    }
    r.names.emplace(local.get(), name);
    r.paths.push_back(servicePath(name));
    std::thread([host] { host->run(-1); }).detach();
    return name;
}

sp<IBinder> importToken(const std::string &name, const sp<IBinder> &carrier) {
    return std::make_shared<RemoteToken>(name, carrier);
}

}  // namespace detail
}  // namespace binderlite
