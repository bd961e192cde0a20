// The Wi-Fi manager's event callbacks: one event-manager subscription to
// the Wi-Fi service (module 13), fanned out to the registered callbacks.
#include "ujo_wifimgr.h"

#include "ujo_eventmgr.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The four groups below are the ones add() subscribes to, and onEvent() sorts incoming events by
// the same numbers. A new group has to appear in both places, or its events never reach a
// callback.
constexpr uint32_t kWifiModule = 13;
constexpr uint8_t kGroupService = 1;
constexpr uint8_t kGroupState = 2;
constexpr uint8_t kGroupProfile = 5;
constexpr uint8_t kGroupCaptive = 3;
constexpr uint32_t kEventReady = 1;
constexpr uint32_t kEventScanDone = 2;
// The reason is a 32-bit value at bytes 68 to 71 of a state event's payload, so a payload shorter
// than 72 bytes carries none.
constexpr size_t kReasonOffset = 68;
constexpr int kInvalid = -11;
constexpr int kFail = -1;

// The kind also fixes the real signature behind Registration::callback, because onEvent() picks
// its cast by it.
enum class Kind { State, Ready, ScanDone, Profile, Captive };

struct Registration {
    Kind kind;
    void *callback;
    void *context;
};

// Guards gRegistrations and gSubscriber. It is not held while callbacks run, so a callback can
// register another without deadlocking on it.
std::mutex gMutex;
std::vector<Registration> gRegistrations;
// Set by the first successful add() and cleared when the last registration goes, so it is null
// whenever the list is empty.
ujoEventMgr_subscriberHandle_t gSubscriber = nullptr;

// Event identifiers are single bits and the state is the bit's position: 8 is 1 << 3 and gives 3.
// The value 16 has no case, so like other unlisted values it gives -1, which onEvent() drops.
int stateOfEvent(uint32_t event) {
    switch (event) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 32: return 5;
    default: return -1;
    }
}

// Accepts 1, 2 and 4 as 0, 1 and 2. A combination such as 3, or a higher bit such as 8, gives -1
// and the event is not passed on.
int indexOfBit(uint32_t event) {
    for (int i = 0; i < 3; ++i)
        if (event == (1u << i)) return i;
    return -1;
}

void onEvent(ujoEventMgr_eventParams_t *p, void *) {
    std::vector<Registration> copy;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // Callbacks run from this snapshot in order of registration. A change made by one of them
        // alters gRegistrations but not the loop in progress, so it cannot invalidate the
        // iterator.
        copy = gRegistrations;
    }
    for (const Registration &r : copy) {
        if (p->groupId == kGroupState && r.kind == Kind::State) {
            const int state = stateOfEvent(p->eventId);
            int reason = 0;
            // A missing or short payload is not an error: the state is still reported, with reason
            // 0.
            if (p->payload && p->length >= kReasonOffset + 4) {
                const auto *b = static_cast<const uint8_t *>(p->payload) + kReasonOffset;
                // Assembled byte by byte as little-endian, which avoids an unaligned read. The top
                // byte is widened to unsigned first, since shifting it as an int could overflow.
                // Bytes 05 01 00 00 give 261.
                reason = static_cast<int>(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
            }
            if (state >= 0) reinterpret_cast<ujoWifiMgr_networkStateCb_t>(r.callback)(state, reason, r.context);
        } else if (p->groupId == kGroupService && p->eventId == kEventReady && r.kind == Kind::Ready) {
            reinterpret_cast<ujoWifiMgr_eventCb_t>(r.callback)(r.context);
        } else if (p->groupId == kGroupService && p->eventId == kEventScanDone && r.kind == Kind::ScanDone) {
            reinterpret_cast<ujoWifiMgr_eventCb_t>(r.callback)(r.context);
        } else if (p->groupId == kGroupCaptive && r.kind == Kind::Captive) {
            const int result = indexOfBit(p->eventId);
            if (result >= 0) reinterpret_cast<ujoWifiMgr_captivePortalCb_t>(r.callback)(result, r.context);
        } else if (p->groupId == kGroupProfile && r.kind == Kind::Profile) {
            const int type = indexOfBit(p->eventId);
            if (type >= 0) reinterpret_cast<ujoWifiMgr_profileUpdateCb_t>(r.callback)(type, r.context);
        }
    }
}

// Returns 0, kInvalid for a null or duplicate callback, or kFail when the subscriber cannot be
// registered; on failure nothing is stored.
int add(Kind kind, void *callback, void *context) {
    if (!callback) return kInvalid;
    std::lock_guard<std::mutex> lock(gMutex);
    // The context is not compared: the same callback with another context is still a duplicate
    // within its kind, while the same function under another kind is accepted.
    for (const Registration &r : gRegistrations)
        if (r.kind == kind && r.callback == callback) return kInvalid;
    if (!gSubscriber) {
        ujoEventMgr_subscriberParams_t params{};
        ujoEventMgr_setCallbackSubscribeParams(&params, onEvent, nullptr);
        if (ujoEventMgr_registerSubscriber(kWifiModule, &params, &gSubscriber) != 0) {
            // Leaves the handle null so that the next add() tries the subscription again.
            gSubscriber = nullptr;
            return kFail;
        }
        for (uint8_t group : {kGroupService, kGroupState, kGroupCaptive, kGroupProfile})
            ujoEventMgr_subscribe(&gSubscriber, group, 0);
    }
    // The lock is still held from before the subscription, so an event arriving meanwhile waits in
    // onEvent() and then finds this entry.
    gRegistrations.push_back(Registration{kind, callback, context});
    return 0;
}

int remove(Kind kind, void *callback) {
    if (!callback) return kInvalid;
    ujoEventMgr_subscriberHandle_t last = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        bool found = false;
        for (auto it = gRegistrations.begin(); it != gRegistrations.end(); ++it)
            if (it->kind == kind && it->callback == callback) {
                // Erasing invalidates the iterator, hence the break. One match is enough because
                // add() admits no duplicates.
                gRegistrations.erase(it);
                found = true;
                break;
            }
        if (!found) return kInvalid;
        if (gRegistrations.empty()) {
            // Moving the handle out under the lock means one caller alone deregisters it, and a
            // later add() sees null and subscribes afresh.
            last = gSubscriber;
            gSubscriber = nullptr;
        }
    }
    // Deregistration waits for a callback in progress, so it runs unlocked.
    if (last) ujoEventMgr_deregisterSubscriber(&last);
    return 0;
}

}  // namespace

// This and the functions below differ only in the kind they pass. The typed parameter guarantees
// that the pointer stored under a kind has the signature onEvent() casts it back to.
extern "C" int ujoWifiMgr_registerNetworkStateEvent(ujoWifiMgr_networkStateCb_t callback, void *context) {
    return add(Kind::State, reinterpret_cast<void *>(callback), context);
}
extern "C" int ujoWifiMgr_deregisterNetworkStateEvent(ujoWifiMgr_networkStateCb_t callback) {
    return remove(Kind::State, reinterpret_cast<void *>(callback));
}
extern "C" int ujoWifiMgr_registerWifiReadyEvent(ujoWifiMgr_eventCb_t callback, void *context) {
    return add(Kind::Ready, reinterpret_cast<void *>(callback), context);
}
extern "C" int ujoWifiMgr_deregisterWifiReadyEvent(ujoWifiMgr_eventCb_t callback) {
    return remove(Kind::Ready, reinterpret_cast<void *>(callback));
}
extern "C" int ujoWifiMgr_registerScanDoneEvent(ujoWifiMgr_eventCb_t callback, void *context) {
    return add(Kind::ScanDone, reinterpret_cast<void *>(callback), context);
}
extern "C" int ujoWifiMgr_deregisterScanDoneEvent(ujoWifiMgr_eventCb_t callback) {
    return remove(Kind::ScanDone, reinterpret_cast<void *>(callback));
}
extern "C" int ujoWifiMgr_registerProfileUpdateEvent(ujoWifiMgr_profileUpdateCb_t callback, void *context) {
    return add(Kind::Profile, reinterpret_cast<void *>(callback), context);
}
extern "C" int ujoWifiMgr_deregisterProfileUpdateEvent(ujoWifiMgr_profileUpdateCb_t callback) {
    return remove(Kind::Profile, reinterpret_cast<void *>(callback));
}
extern "C" int ujoWifiMgr_registerCaptivePortalEvent(ujoWifiMgr_captivePortalCb_t callback, void *context) {
    return add(Kind::Captive, reinterpret_cast<void *>(callback), context);
}
extern "C" int ujoWifiMgr_deregisterCaptivePortalEvent(ujoWifiMgr_captivePortalCb_t callback) {
    return remove(Kind::Captive, reinterpret_cast<void *>(callback));
}
