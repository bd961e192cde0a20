/*
 * Keeps a table of named memory files and counts who is attached to them. One mutex guards the
 * regions, the clients and the id counter; fail, caller and removeLocked expect it to be held
 * already. An open hands out a descriptor without counting it; incRefCount and decRefCount then
 * move the region's total and the calling connection's share together. For a registered client
 * clientDied has to run before clientGone, because it needs the share that clientGone erases.
 */
#include "shm_service.h"

#include "ujo_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace shmd {

namespace {
constexpr size_t kMaxName = 255;
constexpr const char *kTag = "shmd";

// Ties a token's death to the connection that registered it. The weak pointer keeps a pending
// watch from holding the service alive.
class DeathWatch : public binderlite::IBinder::DeathRecipient {
public:
    DeathWatch(std::weak_ptr<ShmService> service, uint64_t connection)
        : service_(std::move(service)), connection_(connection) {}
    void binderDied(const binderlite::wp<binderlite::IBinder> &) override {
        if (auto s = service_.lock()) s->clientDied(connection_);
    }

private:
    std::weak_ptr<ShmService> service_;
    uint64_t connection_;
};
}  // namespace

ShmService::~ShmService() {
    for (auto &r : regions_) ::close(r.second.fd);
}

int ShmService::fail(int err) {
    // Stored for the calling connection, so that clients do not overwrite each other's error.
    caller().lastError = err;
    return -1;
}

ShmService::Client &ShmService::caller() { return clients_[binderlite::callingContext().connection]; }

void ShmService::removeLocked(std::map<std::string, Region>::iterator it) {
    ::close(it->second.fd);
    // This invalidates the iterator, so callers copy what they need from the region beforehand.
    regions_.erase(it);
}

int ShmService::openFile(const char *name, unsigned int size, int flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!name || !*name || std::strlen(name) > kMaxName) return fail(EINVAL);
    auto it = regions_.find(name);
    if (it != regions_.end()) {
        if (it->second.removing) return fail(EIDRM);
        if ((flags & O_CREAT) && (flags & O_EXCL)) return fail(EEXIST);
        struct stat st;
        if (::fstat(it->second.fd, &st) != 0) return fail(errno);
        // A smaller request is accepted, and 0 opens a region of any size; asking for 8192 bytes
        // of a 4096 byte region fails.
        if (static_cast<unsigned long long>(st.st_size) < size) return fail(EINVAL);
        return it->second.fd;
    }
    if (!(flags & O_CREAT)) return fail(ENOENT);
    // Ids are not reused, so creation stops before the increment below would overflow.
    if (nextId_ == INT_MAX) return fail(ENOSPC);
    int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return fail(errno);
    // Regions only grow: shrinking one that others have mapped would make
    // their next access past the new end crash. No client may add seals of
    // its own either (a write or grow seal would break the others' use).
    if (::ftruncate(fd, size) != 0 || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        int err = errno;
        ::close(fd);
        return fail(err);
    }
    Region r;
    r.fd = fd;
    // Clients count attaches by id, not by name, so shares left over from an unlinked region are
    // not taken for attaches to a new one of the same name.
    r.id = nextId_++;
    regions_.emplace(name, r);
    ujo_log(0, UJO_LOG_DEBUG, kTag, "created %s (%u bytes) id %d", name, size, r.id);
    return fd;
}

int ShmService::incRefCount(const char *name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = regions_.find(name ? name : "");
    if (it == regions_.end()) return fail(ENOENT);
    Client &c = caller();
    ++c.refs[it->second.id];
    return ++it->second.refs;
}

int ShmService::decRefCount(const char *name, bool &deleted) {
    std::lock_guard<std::mutex> lock(mutex_);
    deleted = false;
    auto it = regions_.find(name ? name : "");
    if (it == regions_.end()) {
        deleted = true;  // nothing left of it for anybody
        return fail(ENOENT);
    }
    // Only attaches this client made can be released by it.
    Client &c = caller();
    auto mine = c.refs.find(it->second.id);
    if (mine == c.refs.end()) return fail(EINVAL);
    if (--mine->second == 0) c.refs.erase(mine);
    // With two attaches and removal pending, the first detach returns 1 and keeps the region; the
    // second returns 0 and removes it.
    int count = --it->second.refs;
    if (count == 0 && it->second.removing) {
        removeLocked(it);
        deleted = true;
    }
    return count;
}

int ShmService::deleteFile(const char *name, bool unlink, bool &deleted) {
    std::lock_guard<std::mutex> lock(mutex_);
    deleted = false;
    auto it = regions_.find(name ? name : "");
    if (it == regions_.end()) {
        deleted = true;
        return fail(ENOENT);
    }
    if (unlink || it->second.refs == 0) {
        removeLocked(it);
        deleted = true;
    } else {
        it->second.removing = true;
    }
    return 0;
}

int ShmService::getLastError() {
    std::lock_guard<std::mutex> lock(mutex_);
    return caller().lastError;
}

bool ShmService::registerBinder(const SharedMem::sp<SharedMem::IBinder> &token) {
    uint64_t connection = binderlite::callingContext().connection;
    if (!token || connection == 0) return false;
    // Needs the service to be owned by a shared_ptr, as main creates it.
    auto self = std::static_pointer_cast<ShmService>(shared_from_this());
    // Done without holding the mutex, which clientDied takes itself and which one thread cannot
    // lock twice.
    if (token->linkToDeath(std::make_shared<DeathWatch>(self, connection)) != binderlite::OK) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    clients_[connection].registered = true;
    return true;
}

int ShmService::getFileId(const char *name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = regions_.find(name ? name : "");
    if (it == regions_.end()) return fail(ENOENT);
    return it->second.id;
}

void ShmService::clientDied(uint64_t connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto c = clients_.find(connection);
    if (c == clients_.end()) return;
    for (auto &ref : c->second.refs) {
        // Regions are keyed by name, so the id has to be searched for; an id whose region was
        // unlinked meanwhile matches none and is skipped.
        for (auto it = regions_.begin(); it != regions_.end(); ++it) {
            if (it->second.id != ref.first) continue;
            it->second.refs -= ref.second;
            if (it->second.refs <= 0) {
                it->second.refs = 0;
                // Erases the element the loop stands on, so the break must follow before the
                // iterator is advanced.
                if (it->second.removing) removeLocked(it);
            }
            break;
        }
    }
    clients_.erase(c);
}

void ShmService::clientGone(uint64_t connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.erase(connection);
}

size_t ShmService::regionCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return regions_.size();
}

}  // namespace shmd
