/*
 * Carries the shared-memory operations across binder, with both ends of the protocol in one place.
 * The proxy packs the interface token and then the arguments into a parcel, sends it and decodes
 * the reply; onTransact checks the token, reads the arguments in the same order, calls the virtual
 * operation and writes the results. Both sides must agree on the order and width of the fields, so
 * a change to one needs the same change in the other. asInterface chooses between the object
 * itself and a proxy.
 */
#include "sharedmem/IShmInterface.h"

#include "ujo_log.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace SharedMem {

using binderlite::OK;

namespace {
/* A request of this interface: the token, and for most operations the
 * region name. */
Parcel request() {
    Parcel data;
    data.writeInterfaceToken(IShmInterface::descriptor);
    return data;
}

Parcel request(const char *name) {
    Parcel data = request();
    data.writeString16(name);
    return data;
}

int32_t readOr(const Parcel &reply, int32_t fallback) {
    int32_t value = 0;
    return reply.readInt32(&value) == OK ? value : fallback;
}

/* The int32 result of a request that answers with one, or -1. */
int32_t call(IBinder &remote, uint32_t code, const Parcel &data) {
    Parcel reply;
    // A failed transport and a -1 from the service look the same to the caller.
    if (remote.transact(code, data, &reply) != OK) return -1;
    return readOr(reply, -1);
}

/* Requests that answer with the deleted flag and a number, or -1. */
int32_t callWithDeleted(IBinder &remote, uint32_t code, const Parcel &data, bool &deleted) {
    // Set first so that a failed call leaves it defined. A result of -1 can still come with the
    // flag set: for an unknown name shmd answers 1, then -1.
    deleted = false;
    Parcel reply;
    if (remote.transact(code, data, &reply) != OK) return -1;
    int32_t wasDeleted = 0, result = -1;
    if (reply.readInt32(&wasDeleted) != OK || reply.readInt32(&result) != OK) return -1;
    deleted = wasDeleted == 1;
    return result;
}
}  // namespace

BpShmInterface::BpShmInterface(sp<IBinder> remote) : remote_(std::move(remote)) {}

int BpShmInterface::openFile(const char *name, unsigned int size, int flags) {
    Parcel data = request(name), reply;
    data.writeInt64(static_cast<int64_t>(static_cast<uint64_t>(size)));
    data.writeInt32(flags);
    if (remote_->transact(OPEN_FILE, data, &reply) != OK) return -1;
    // This number only tells success from failure. The service's own descriptor number means
    // nothing in this process, so the usable one is read from the reply next.
    if (readOr(reply, -1) == -1) return -1;
    int fd = reply.readFileDescriptor();
    // The caller gets a descriptor of its own, independent of the reply's lifetime and closed on
    // exec.
    int copy = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        // Saved before logging, which may change errno.
        int err = fd < 0 ? EBADF : errno;
        ujo_log(0, UJO_LOG_ERROR, "", "BpShmInterface failed to duplicate file descriptor err=%d (%s)", err,
                strerror(err));
        errno = err;  // the caller reports it (descriptors running out)
        return -1;
    }
    return copy;
}

int BpShmInterface::incRefCount(const char *name) { return call(*remote_, INC_REF_COUNT, request(name)); }

int BpShmInterface::decRefCount(const char *name, bool &deleted) {
    return callWithDeleted(*remote_, DEC_REF_COUNT, request(name), deleted);
}

int BpShmInterface::deleteFile(const char *name, bool unlink, bool &deleted) {
    Parcel data = request(name);
    data.writeInt32(unlink ? 1 : 0);
    return callWithDeleted(*remote_, DELETE_FILE, data, deleted);
}

// shmd keeps the error per connection and does not clear it on success, so it tells something only
// after a call that returned -1.
int BpShmInterface::getLastError() { return call(*remote_, GET_LAST_ERROR, request()); }

bool BpShmInterface::registerBinder(const sp<IBinder> &token) {
    Parcel data = request();
    data.writeStrongBinder(token);
    Parcel reply;
    if (remote_->transact(REGISTER_BINDER, data, &reply) != OK) return false;
    return readOr(reply, 0) != 0;
}

int BpShmInterface::getFileId(const char *name) { return call(*remote_, GET_FILE_ID, request(name)); }

sp<IShmInterface> IShmInterface::asInterface(const sp<IBinder> &binder) {
    if (!binder) return nullptr;
    if (binder->localBinder()) {
        // The aliasing constructor points at the local object but shares ownership with binder, so
        // calls skip the parcels and the object stays alive.
        if (auto *local = dynamic_cast<BnShmInterface *>(binder.get())) return sp<IShmInterface>(binder, local);
    }
    return std::make_shared<BpShmInterface>(binder);
}

namespace {
/* Reads a name argument; false when it is missing or malformed. */
bool readName(const Parcel &data, std::string &name) {
    std::u16string text;
    bool isNull = false;
    if (data.readString16(&text, &isNull) != OK || isNull) return false;
    name = binderlite::utf16ToUtf8(text);
    return name.find('\0') == std::string::npos;  // the operations take C strings
}
}  // namespace

status_t BnShmInterface::onTransact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) {
    if (code < OPEN_FILE || code > GET_FILE_ID) return BBinder::onTransact(code, data, reply, flags);
    // Checked before any argument is read, since the token is the first thing request() wrote.
    if (!data.enforceInterface(descriptor)) return binderlite::PERMISSION_DENIED;
    Parcel scratch;
    // Without a reply parcel the operation still runs and its results are dropped.
    Parcel &out = reply ? *reply : scratch;
    std::string name;
    switch (code) {
    case OPEN_FILE: {
        int64_t size = 0;
        int32_t openFlags = 0;
        if (!readName(data, name) || data.readInt64(&size) != OK || data.readInt32(&openFlags) != OK)
            return binderlite::BAD_VALUE;
        // Refused rather than cut by the cast below: 4294967296 would become 0.
        if (size < 0 || size > static_cast<int64_t>(UINT32_MAX)) return binderlite::BAD_VALUE;
        int fd = openFile(name.c_str(), static_cast<unsigned int>(size), openFlags);
        out.writeInt32(fd);
        // The descriptor stays with the service, which hands out the same one on later opens.
        if (fd != -1) return out.writeFileDescriptor(fd, false);
        return OK;
    }
    case INC_REF_COUNT:
        if (!readName(data, name)) return binderlite::BAD_VALUE;
        return out.writeInt32(incRefCount(name.c_str()));
    case DEC_REF_COUNT: {
        if (!readName(data, name)) return binderlite::BAD_VALUE;
        bool deleted = false;
        int count = decRefCount(name.c_str(), deleted);
        // The flag goes first, then the number, as callWithDeleted reads them.
        out.writeInt32(deleted ? 1 : 0);
        return out.writeInt32(count);
    }
    case DELETE_FILE: {
        int32_t unlink = 0;
        if (!readName(data, name) || data.readInt32(&unlink) != OK) return binderlite::BAD_VALUE;
        bool deleted = false;
        int result = deleteFile(name.c_str(), unlink == 1, deleted);
        out.writeInt32(deleted ? 1 : 0);
        return out.writeInt32(result);
    }
    case GET_LAST_ERROR:
        return out.writeInt32(getLastError());
    case REGISTER_BINDER:
        return out.writeInt32(registerBinder(data.readStrongBinder()) ? 1 : 0);
    case GET_FILE_ID:
        if (!readName(data, name)) return binderlite::BAD_VALUE;
        return out.writeInt32(getFileId(name.c_str()));
    }
    return binderlite::UNKNOWN_TRANSACTION;
}

}  // namespace SharedMem
