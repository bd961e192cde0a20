// The six-slot interface table: who the RPC's interface identifiers are and
// which handlers serve them.
#include "netsvc_internal.h"

#include "ujo_osal.h"

#include <cstring>
#include <mutex>

namespace netcore {
namespace {

constexpr const char *kMod = "UjoNetSvcIftable";
constexpr size_t kSlots = 6;
// Slots below this one are fixed: 0 for the network service, 1 for wlan0, 2 for eth0. Other
// interfaces share the slots from 3 up.
constexpr uint8_t kFirstDynamic = 3;

// One table entry, whose index is the interface identifier. Lookups go by inUse alone, since a
// record can be filled in before anyone registers and stays after deregistration.
struct Slot {
    Registration reg;
    bool inUse;
};

Slot gSlots[kSlots];
ujoMutex_t sIftblMutex = nullptr;
std::once_flag gMutexOnce;

// Creates the mutex on first use, so no separate setup call is needed. Creation is tried once; if
// it fails, each later call returns kFail. Call unlock() only after a return of 0.
int lock() {
    std::call_once(gMutexOnce, [] {
        if (ujoMutex_new(0, &sIftblMutex) != 0) ujoLog_log(0, kLogError, kTag, "%s: ujoMutex_new failed", kMod);
    });
    if (!sIftblMutex) return kFail;
    const int rc = ujoMutex_acquire(sIftblMutex);
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: ujoMutex_acquire sIftblMutex failed err=%d", kMod, rc);
    return rc;
}

void unlock() {
    const int rc = ujoMutex_release(sIftblMutex);
    if (rc != 0) ujoLog_log(0, kLogError, kTag, "%s: ujoMutex_release sIftblMutex failed err=%d", kMod, rc);
}

// Wipes the slot, handlers and inUse included, so the entry stays hidden until takeInto() claims
// it. The wipe also terminates the name, as the copy leaves the last byte alone.
void setSlot(size_t index, uint32_t type, const char *name, uint8_t prio) {
    Slot &s = gSlots[index];
    s = Slot{};
    s.reg.record.type = type;
    std::strncpy(s.reg.record.name, name, kIfNameSize - 1);
    s.reg.record.if_id = static_cast<uint8_t>(index);
    s.reg.record.priority = prio;
}

bool named(const Registration *r, const char *name) { return std::strncmp(r->record.name, name, kIfNameSize) == 0; }

// Claims a slot for the registrant and writes the assigned identifier back into its registration.
// The slot's name and type must be in place already; the priority is the registrant's.
void takeInto(size_t index, Registration *r) {
    Slot &s = gSlots[index];
    s.reg.record.priority = r->record.priority;
    s.reg.sync = r->sync;
    s.reg.async = r->async;
    s.inUse = true;
    r->record.if_id = static_cast<uint8_t>(index);
}

}  // namespace

int iftblInit() {
    const int rc = lock();
    if (rc != 0) return rc;
    for (auto &s : gSlots) s = Slot{};
    gSlots[0].reg.record.type = kIfNetSvc;
    gSlots[0].inUse = true;
    // The two built-in interfaces get name, type and a preset priority but are not in use yet, so
    // lookups miss them until their owner registers and brings its own priority.
    setSlot(1, kIfWifi, "wlan0", 2);
    setSlot(2, kIfEthernet, "eth0", 6);
    unlock();
    return kOk;
}

int registerInterface(Registration *r) {
    // A name that fills the whole field has no terminator and could not be logged or compared as a
    // string, so it is refused.
    if (!r || strnlen(r->record.name, kIfNameSize) >= kIfNameSize) return kInvalid;
    const int rc = lock();
    if (rc != 0) return rc;
    int result = kOk;
    if (r->record.type == kIfWifi && named(r, "wlan0")) {
        takeInto(1, r);
        ujoLog_log(0, kLogInfo, kTag, "%s: register iftable for %s", kMod, r->record.name);
    } else if (r->record.type == kIfEthernet && named(r, "eth0")) {
        takeInto(2, r);
        ujoLog_log(0, kLogInfo, kTag, "%s: register iftable for %s", kMod, r->record.name);
    } else if (r->record.type == kIfNetSvc) {
        // The service entry takes only the handlers; no identifier is written back to the
        // registration.
        gSlots[0].reg.sync = r->sync;
        gSlots[0].reg.async = r->async;
        gSlots[0].inUse = true;
    } else {
        // The first free slot wins: with 3 taken and 4 free, the interface becomes number 4. The
        // result stays kNoSlot if the loop finds none.
        result = kNoSlot;
        for (size_t i = kFirstDynamic; i < kSlots; ++i) {
            if (gSlots[i].inUse) continue;
            setSlot(i, r->record.type, r->record.name, r->record.priority);
            takeInto(i, r);
            ujoLog_log(0, kLogInfo, kTag, "%s: register iftable for %s, assign if_id %d", kMod, r->record.name,
                       int(i));
            result = kOk;
            break;
        }
        if (result != kOk) ujoLog_log(0, kLogError, kTag, "%s: %s: No more iftable slot", kMod, __func__);
    }
    unlock();
    return result;
}

int deregisterInterface(uint8_t if_id) {
    if (if_id > kMaxIfId) return kInvalid;
    const int rc = lock();
    if (rc != 0) return rc;
    // The record is kept so that wlan0 and eth0 still have their name and type when they register
    // again; a dynamic slot is rewritten by setSlot() on reuse.
    gSlots[if_id].inUse = false;
    gSlots[if_id].reg.sync = nullptr;
    gSlots[if_id].reg.async = nullptr;
    unlock();
    return kOk;
}

// The record's if_id selects the entry and the whole record is overwritten on success. On failure
// it is left as it was.
int getInterfaceByID(ujoNetSvc_intf_t *record) {
    if (!record) return kNull;
    const uint8_t id = record->if_id;
    if (id < 1 || id > kMaxIfId) {
        ujoLog_log(0, kLogError, kTag, "%s: ujoNetSvc_getInterfaceByID: if_id is out of range %d", kMod, id);
        return kOutOfRange;
    }
    const int rc = lock();
    if (rc != 0) return rc;
    int result = kNotFound;
    if (gSlots[id].inUse) {
        *record = gSlots[id].reg.record;
        result = kOk;
    }
    unlock();
    return result;
}

int doGetInterfaceByName(void *request, uint32_t *length) {
    if (!request || !length) {
        ujoLog_log(0, kLogError, kTag, "%s: %s params is null", kMod, __func__);
        return kNull;
    }
    if (*length < kIfRecordSize) return kInvalid;
    auto *bytes = static_cast<uint8_t *>(request);
    // The request buffer also takes the reply, so the wanted name is decoded into a copy before
    // encodeIf() overwrites those bytes.
    const ujoNetSvc_intf_t wanted = decodeIf(bytes);
    const int rc = lock();
    if (rc != 0) return rc;
    int result = kNotFound;
    // Starts at 1, so the service's own entry is not found by name. If two entries share a name,
    // the lowest identifier is returned.
    for (uint8_t id = 1; id <= kMaxIfId; ++id) {
        const Slot &s = gSlots[id];
        if (!s.inUse || std::strncmp(s.reg.record.name, wanted.name, kIfNameSize) != 0) continue;
        ujoLog_log(0, kLogInfo, kTag, "%s: found %s, with if_id %d", kMod, wanted.name, id);
        encodeIf(s.reg.record, bytes);
        *length = kIfRecordSize;
        result = kOk;
        break;
    }
    unlock();
    return result;
}

namespace {

// Shared by both getters; the member pointer picks the sync or async handler. It is read under the
// lock, which is released before the return. A slot in use gives kOk even if its handler is null,
// so callers must check both; status itself may be null.
template <typename Fn>
Fn handlerOf(uint8_t if_id, int *status, Fn Registration::*which) {
    int ignored = 0;
    int &st = status ? *status : ignored;
    if (if_id < 1 || if_id > kMaxIfId) {
        ujoLog_log(0, kLogError, kTag, "%s: if_id is out of range %d", kMod, if_id);
        st = kInvalid;
        return nullptr;
    }
    const int rc = lock();
    if (rc != 0) {
        st = rc;
        return nullptr;
    }
    Fn fn = nullptr;
    if (gSlots[if_id].inUse) {
        fn = gSlots[if_id].reg.*which;
        st = kOk;
    } else {
        st = kFail;
    }
    unlock();
    return fn;
}

}  // namespace

SyncFn getSyncFunction(uint8_t if_id, int *status) { return handlerOf(if_id, status, &Registration::sync); }

AsyncFn getAsyncFunction(uint8_t if_id, int *status) { return handlerOf(if_id, status, &Registration::async); }

}  // namespace netcore
