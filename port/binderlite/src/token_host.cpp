#include "token_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <iterator>
#include <utility>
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
// death is that of the connection the token came on, told to the token's
// own recipients with the token as the one that died.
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
        if (!recipient) return BAD_VALUE;
        if (!carrier_) return INVALID_OPERATION;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!carrier_->isBinderAlive()) return DEAD_OBJECT;
        if (!relay_) {
            auto relay = std::make_shared<Relay>(std::static_pointer_cast<RemoteToken>(shared_from_this()));
            if (status_t st = carrier_->linkToDeath(relay)) return st;
            relay_ = relay;
        }
        recipients_.push_back(recipient);
        return OK;
    }
    status_t unlinkToDeath(const sp<DeathRecipient> &recipient) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = recipients_.begin(); it != recipients_.end(); ++it) {
            if (*it != recipient) continue;
            recipients_.erase(it);
            return OK;
        }
        return carrier_ && carrier_->isBinderAlive() ? NAME_NOT_FOUND : DEAD_OBJECT;
    }
    bool isBinderAlive() const override { return !carrier_ || carrier_->isBinderAlive(); }

private:
    // Keeps the token alive until its connection ends, so a recipient is
    // told even when the receiver kept no reference to the token itself.
    struct Relay : DeathRecipient {
        explicit Relay(const sp<RemoteToken> &token) : token(token) {}
        void binderDied(const wp<IBinder> &) override {
            sp<RemoteToken> t = std::move(token);
            if (t) t->died();
        }
        sp<RemoteToken> token;
    };

    void died() {
        std::vector<sp<DeathRecipient>> recipients;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            recipients.swap(recipients_);
        }
        wp<IBinder> self = shared_from_this();
        for (auto &r : recipients) r->binderDied(self);
    }

    const std::string name_;
    const sp<IBinder> carrier_;
    std::mutex mutex_;
    sp<IBinder> peer_;
    sp<DeathRecipient> relay_;
    std::vector<sp<DeathRecipient>> recipients_;
};

// Proxies handed out, so the same token from the same connection is the
// same object. Entries whose proxy is gone are swept on the next import.
struct Imported {
    std::mutex mutex;
    std::map<std::pair<const IBinder *, std::string>, wp<IBinder>> proxies;
};

Imported &imported() {
    static Imported *instance = new Imported;
    return *instance;
}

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
    // The name goes out only once the serving thread runs: a thread that a
    // busy machine starts late may meet a process that has since run out of
    // descriptors, and then neither the thread's own start-up nor its first
    // accept can be relied on.
    std::promise<void> running;
    std::future<void> started = running.get_future();
    std::thread([host, running = std::move(running)]() mutable {
        running.set_value();
        host->run(-1);
    }).detach();
    started.wait();
    return name;
}

sp<IBinder> importToken(const std::string &name, const sp<IBinder> &carrier) {
    Imported &table = imported();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto key = std::make_pair(static_cast<const IBinder *>(carrier.get()), name);
    if (auto known = table.proxies[key].lock()) return known;
    for (auto it = table.proxies.begin(); it != table.proxies.end();) {
        it = it->second.expired() ? table.proxies.erase(it) : std::next(it);
    }
    sp<IBinder> proxy = std::make_shared<RemoteToken>(name, carrier);
    table.proxies[key] = proxy;
    return proxy;
}

}  // namespace detail
}  // namespace binderlite
