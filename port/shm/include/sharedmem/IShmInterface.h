/* Object interface of the shared-memory service "kiln42.service.shm".
 *
 * The service hands out descriptors of named shared-memory regions and
 * counts the attaches of each region. Clients talk to it through
 * BpShmInterface; the service implements BnShmInterface. A client also
 * registers a token object with the service, so the service learns when
 * the client process dies. */
#ifndef SHAREDMEM_ISHMINTERFACE_H
#define SHAREDMEM_ISHMINTERFACE_H

#include "binderlite/binder.h"

namespace SharedMem {

using binderlite::IBinder;
using binderlite::Parcel;
using binderlite::sp;
using binderlite::status_t;

constexpr const char *SHM_SERVICE_NAME = "kiln42.service.shm";

class IShmInterface : public binderlite::IInterface {
public:
    static constexpr const char *descriptor = "kiln42.IShmInterface";

    enum : uint32_t {
        OPEN_FILE = 1,
        INC_REF_COUNT = 2,
        DEC_REF_COUNT = 3,
        DELETE_FILE = 4,
        GET_LAST_ERROR = 5,
        REGISTER_BINDER = 6,
        GET_FILE_ID = 7,
    };

    /* A descriptor of the region `name` (at least `size` bytes, shared and
     * writable), or -1. On the client side the descriptor is the caller's
     * own and must be closed by it. */
    virtual int openFile(const char *name, unsigned int size, int flags) = 0;
    virtual int incRefCount(const char *name) = 0;
    virtual int decRefCount(const char *name, bool &deleted) = 0;
    virtual int deleteFile(const char *name, bool unlink, bool &deleted) = 0;
    virtual int getLastError() = 0;
    virtual bool registerBinder(const sp<IBinder> &token) = 0;
    virtual int getFileId(const char *name) = 0;

    /* The local object when `binder` is one, else a new proxy; null for null. */
    static sp<IShmInterface> asInterface(const sp<IBinder> &binder);
};

class BpShmInterface : public IShmInterface {
public:
    explicit BpShmInterface(sp<IBinder> remote);
    int openFile(const char *name, unsigned int size, int flags) override;
    int incRefCount(const char *name) override;
    int decRefCount(const char *name, bool &deleted) override;
    int deleteFile(const char *name, bool unlink, bool &deleted) override;
    int getLastError() override;
    bool registerBinder(const sp<IBinder> &token) override;
    int getFileId(const char *name) override;
    sp<IBinder> asBinder() override { return remote_; }

private:
    sp<IBinder> remote_;
};

class BnShmInterface : public IShmInterface, public binderlite::BBinder {
public:
    sp<IBinder> asBinder() override { return shared_from_this(); }

protected:
    status_t onTransact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override;
};

/* The death token: an object with no operations of its own. */
class IDummyInterface : public binderlite::IInterface {
public:
    static constexpr const char *descriptor = "kiln42.IDummyInterface";
};

class BnDummyInterface : public IDummyInterface, public binderlite::BBinder {
public:
    sp<IBinder> asBinder() override { return shared_from_this(); }
};

class DummyService : public BnDummyInterface {};

}  // namespace SharedMem

#endif
