// The HAL calls as requests on the Wi-Fi host's socket, and one event
// thread that turns the host's events into HAL events.
#include "ujo_wifihal.h"

#include "convert.h"
#include "port/port_fs.h"
#include "port/port_path.h"
#include "port/wlanhost/protocol.h"
#include "cutils/properties.h"
#include "ujo_nethal.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

using namespace wifihal;
using port::wlanhost::Frame;

namespace {

constexpr int kOk = 0;
constexpr int kFail = -1;
constexpr int kNoData = -6;
constexpr int kNull = -9;
constexpr int kInvalid = -11;
constexpr int kNotReady = -25;

// Daemon queries and commands.
constexpr int kGetState = 7;
constexpr int kGetProfiles = 8;
constexpr int kGetScan = 9;
constexpr int kGetDetailedScan = 10;
constexpr int kGetMac = 12;
constexpr int kGetZqs = 13;
constexpr int kGetDriverStats = 0;
constexpr int kGetRssi = 14;
constexpr int kGetOtherRssi = 15;
constexpr int kSetStart = 117;
constexpr int kSetStop = 118;
constexpr int kSetConnect = 119;
constexpr int kSetReconnect = 120;
constexpr int kSetDisconnect = 121;
constexpr int kSetEnableAll = 126;
constexpr int kSetDisableAll = 127;
constexpr int kSetProfileCreate = 128;
constexpr int kSetProfileUpdate = 129;
constexpr int kSetProfileDelete = 130;
constexpr int kSetScan = 131;
constexpr int kSetCountry = 134;
constexpr int kSetSaveConfig = 135;
constexpr int kSetRestoreConfig = 136;
constexpr int kSetSyncEapKey = 137;
constexpr int kSetZqsInit = 138;
constexpr int kSetZqsDeinit = 139;
constexpr int kSetZqsAdd = 140;
constexpr int kSetZqsRemove = 141;
constexpr int kSetHideSsid = 142;
constexpr int kSetSwitchAntenna = 143;
constexpr int kSetLpm = 146;
constexpr int kSetPowerSave = 147;

// Host events.
constexpr int kEvtInitComplete = 248;
constexpr int kEvtNetworkState = 249;
constexpr int kEvtScanComplete = 250;
constexpr int kEvtScanStart = 251;
constexpr int kEvtProfileOk = 252;
constexpr int kEvtProfileFailed = 253;
constexpr int kEvtProvisioneeFound = 255;
constexpr int kEvtP2pConnected = 256;
constexpr int kEvtP2pDisconnected = 257;

constexpr size_t kProfileUpdateSize = 44;
constexpr size_t kProfileUpdateKind = 40;
constexpr char kProfileActionMax = '2';
constexpr const char *kRecordFolder = "/data/wifihal";

struct State {
    // Guards the initialised flag, the handlers, the subscription descriptor, its thread and the
    // country code. It is not recursive, and no function here holds it together with ipMutex, so
    // the two need no locking order.
    std::mutex mutex;
    bool initialised = false;
    ujoWifiHal_eventHandler_t handler = nullptr;
    ujoWifiHal_zqsEventHandler_t zqsHandler = nullptr;
    // Doubles as the started flag: -1 means there is no subscription and no event thread to join.
    int eventFd = -1;
    std::thread events;
    std::string country;
    // Guards the three address and connection fields below. They are written both by callers of
    // the IP functions and by the event thread.
    std::mutex ipMutex;
    bool staticIp = false;
    uint8_t ipInfo[UJO_WIFIHAL_IPINFO_SIZE] = {};
    uint8_t connInfo[UJO_WIFIHAL_CONNINFO_SIZE] = {};
};

State &state() {
    static State *s = new State();  // the event thread may outlive static teardown
    return *s;
}

std::string interfaceName() {
    const char *name = std::getenv("UJO_WIFIHAL_IFNAME");
    return name && *name ? name : "wlan0";
}

// Settings that script the dynamic address: its lease and renewal times in
// seconds, and "fail" for a DHCP server that never answers.
constexpr const char *kPropLease = "persist.wifihal.lease_s";
constexpr const char *kPropRenewal = "persist.wifihal.renewal_s";
constexpr const char *kPropDhcp = "persist.wifihal.dhcp";
// Offsets of the lease and renewal words within the 136-byte IP information record.
constexpr size_t kOffLease = 124;
constexpr size_t kOffRenewal = 128;

bool dhcpFails() {
    char value[PROPERTY_VALUE_MAX];
    property_get(kPropDhcp, value, "");
    return std::strcmp(value, "fail") == 0;
}

// Takes the state mutex itself, so nobody may call this, or call() and command() which rely on it,
// while holding that mutex.
bool ready() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().initialised;
}

// Each request opens its own connection, separate from the event subscription, so requests work
// after init even when start has not been called. The host's own status is passed through as the
// result, and `reply` is filled whenever the exchange succeeded, even if that status is not 0. It
// stays untouched on -1 and -25.
int call(char op, int code, const char *text, std::string *reply = nullptr) {
    if (!ready()) return kNotReady;
    port::wlanhost::Client client;
    Frame frame;
    if (!client.connected() || !client.call(op, code, text, frame)) return kFail;
    if (reply) *reply = frame.text;
    return frame.value;
}

int command(int code, const std::string &text) { return call(port::wlanhost::kCommand, code, text.c_str()); }
int command(int code) { return call(port::wlanhost::kCommand, code, nullptr); }

// The handler is copied under the lock but called after its release, so it may call back into the
// HAL without deadlocking on the mutex. It runs on whichever thread delivers. The data lives in
// the deliverer's local buffer, so a handler must copy what it wants to keep.
void deliver(int event, void *data, uint32_t length) {
    ujoWifiHal_eventHandler_t handler;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        handler = state().handler;
    }
    if (handler) handler(event, data, length);
}

// The conversion code has its own copies of these sizes, while the buffers it fills here are
// declared with the public ones. A mismatch would overrun them, so it stops the build.
static_assert(wifihal::kZqsTableSize == UJO_WIFIHAL_ZQS_TABLE_SIZE && wifihal::kZqsFoundSize == UJO_WIFIHAL_ZQS_FOUND_SIZE &&
                  wifihal::kZqsMacSize == UJO_WIFIHAL_ZQS_MAC_SIZE,
              "zero-touch record sizes");

// Found: the 52-byte record; connected and disconnected: the MAC text.
void deliverZqs(int event, const std::string &text) {
    ujoWifiHal_zqsEventHandler_t handler;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        handler = state().zqsHandler;
    }
    // With no handler registered the event is dropped, not queued.
    if (!handler) return;
    uint8_t record[UJO_WIFIHAL_ZQS_FOUND_SIZE];
    if (event == 0)
        zqsFoundFromFields(parseFields(text), record);
    else
        zqsMacText(text, record);
    handler(event, record);
}

// Builds the 80-byte event from a snapshot of the stored connection information: 4 bytes of state,
// then the 76-byte record. The caller must have released ipMutex, because it is taken here, and
// must have updated the record first.
void deliverNetworkState(uint32_t netState) {
    uint8_t data[4 + UJO_WIFIHAL_CONNINFO_SIZE];
    putU32(data, netState);
    {
        std::lock_guard<std::mutex> lock(state().ipMutex);
        std::memcpy(data + 4, state().connInfo, UJO_WIFIHAL_CONNINFO_SIZE);
    }
    deliver(UJO_WIFIHAL_EVT_NETWORK_STATE, data, sizeof data);
}

// Maps the host's state names to HAL states, and updates the stored record before reporting it.
// Any other name is ignored without an event. "IP obtained" does not come from here:
// startIpProvisioning reports it.
void onNetworkState(const std::string &text) {
    const Fields f = parseFields(text);
    auto it = f.find("state");
    const std::string name = it == f.end() ? std::string() : it->second;
    uint32_t netState;
    if (name == "CONNECTING") {
        netState = UJO_WIFIHAL_NET_CONNECTING;
    } else if (name == "L2CONNECTED") {
        netState = UJO_WIFIHAL_NET_LINK_CONNECTED;
    } else if (name == "DISCONNECTED") {
        netState = UJO_WIFIHAL_NET_DISCONNECTED;
    } else {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state().ipMutex);
        // A disconnect without a reason leaves the stored record entirely alone. The other two
        // states replace it whole, which also resets the IP address to whatever the payload
        // carries.
        if (netState != UJO_WIFIHAL_NET_DISCONNECTED || f.count("reason")) {
            uint8_t info[UJO_WIFIHAL_CONNINFO_SIZE];
            connInfoFromFields(f, info);
            if (netState == UJO_WIFIHAL_NET_DISCONNECTED) {
                // Keep the network's identity; only the reason is new.
                std::memcpy(state().connInfo + 68, info + 68, 4);
            } else {
                std::memcpy(state().connInfo, info, sizeof info);
            }
        }
    }
    deliverNetworkState(netState);
}

// Layout of the 44 bytes: SSID, its length at 32, the result at 36 (0 success, 1 failure) and the
// kind at 40. An SSID that is missing or over 32 bytes leaves the first two zero, and the event is
// still sent.
void onProfileUpdate(const std::string &text, bool ok) {
    uint8_t data[kProfileUpdateSize] = {};
    const Fields f = parseFields(text);
    auto it = f.find("essid");
    if (it != f.end() && it->second.size() <= 32) {
        std::memcpy(data, it->second.data(), it->second.size());
        data[32] = static_cast<uint8_t>(it->second.size());
    }
    putU32(data + 36, ok ? 0 : 1);
    // The update's kind: the daemon's profile action, 0 added, 1 removed,
    // 2 changed (anything else counts as added).
    auto kind = f.find("profileAction");
    // The action must be exactly one digit from '0' to '2', so "1" is stored as 1 while "12" falls
    // back to 0. After a failed update the kind also stays 0.
    if (ok && kind != f.end() && kind->second.size() == 1 && kind->second[0] >= '0' &&
        kind->second[0] <= kProfileActionMax)
        putU32(data + kProfileUpdateKind, static_cast<uint32_t>(kind->second[0] - '0'));
    deliver(UJO_WIFIHAL_EVT_PROFILE_UPDATE, data, sizeof data);
}

// Runs on the event thread. Host events without a case of their own still reach the handler, as
// the no-data event.
void onHostEvent(const Frame &event) {
    switch (event.value) {
    case kEvtInitComplete: deliver(UJO_WIFIHAL_EVT_READY, nullptr, 0); break;
    case kEvtNetworkState: onNetworkState(event.text); break;
    case kEvtScanComplete: deliver(UJO_WIFIHAL_EVT_SCAN_DONE, nullptr, 0); break;
    case kEvtScanStart: deliver(UJO_WIFIHAL_EVT_SCAN_STARTED, nullptr, 0); break;
    case kEvtProfileOk: onProfileUpdate(event.text, true); break;
    case kEvtProfileFailed: onProfileUpdate(event.text, false); break;
    case kEvtProvisioneeFound: deliverZqs(0, event.text); break;
    case kEvtP2pConnected: deliverZqs(1, event.text); break;
    case kEvtP2pDisconnected: deliverZqs(2, event.text); break;
    default: deliver(UJO_WIFIHAL_EVT_NO_DATA, nullptr, 0); break;
    }
}

// Returns a connected descriptor that the caller then owns, or -1 with nothing left open. The
// subscription counts as made only when the host has answered the request with 0; from then on the
// same socket carries the events.
int openSubscription() {
    const std::string path = port::wlanhost::socketPath();
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy below includes the terminator, so a path that exactly fills sun_path is already too
    // long.
    if (path.size() >= sizeof addr.sun_path) {
        close(fd);
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    port::wlanhost::Request request;
    request.op = port::wlanhost::kSubscribe;
    Frame reply;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        !port::wlanhost::writeRequest(fd, request) || !port::wlanhost::readFrame(fd, reply) || reply.value != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Blocks in readFrame and ends when that fails, which is how stop() gets the thread to finish. The
// descriptor is not closed here; stop() does that after the join.
void eventLoop(int fd) {
    Frame event;
    while (port::wlanhost::readFrame(fd, event)) onHostEvent(event);
}

int record(const char *name, const std::string &text) {
    const std::string folder = port::path(kRecordFolder);
    if (!port::makeFolders(folder)) return kFail;
    return port::replaceFile(folder, name, text.data(), text.size(), 0644, false) == 0 ? kOk : kFail;
}

int removeRecord(const char *name) {
    const std::string file = port::path(std::string(kRecordFolder) + "/" + name);
    // A record that does not exist counts as removed, so switching off something that was never on
    // succeeds.
    return unlink(file.c_str()) == 0 || errno == ENOENT ? kOk : kFail;
}

// Takes at most `length` bytes and stops earlier at a zero byte, so callers may count the
// terminator or leave it out: "US" with length 2 or 3 gives the same text. A null pointer gives an
// empty text.
std::string bytesText(const void *data, uint32_t length) {
    return data ? std::string(static_cast<const char *>(data), strnlen(static_cast<const char *>(data), length))
                : std::string();
}

// `profiles` must have room for all 32 records, 32 * 416 = 13312 bytes, since no size is passed
// in. `count` is written only on success.
int listProfiles(uint32_t *count, uint8_t *profiles) {
    if (!count || !profiles) return kNull;
    std::string text;
    const int rc = call(port::wlanhost::kQuery, kGetProfiles, nullptr, &text);
    if (rc != 0) return rc;
    uint32_t n = 0;
    for (const std::string &line : splitLines(text)) {
        if (n >= UJO_WIFIHAL_MAX_PROFILES) break;
        // The index moves on only for a usable line, so the next line overwrites a rejected slot
        // and the list has no gaps.
        if (profileFromLine(line, profiles + n * UJO_WIFIHAL_PROFILE_SIZE)) ++n;
    }
    *count = n;
    return kOk;
}

// The query code also chooses the entry layout. A list cut short by `size` still returns 0; its
// count field tells how many entries fit.
int scanQuery(int code, uint8_t *out, size_t size) {
    if (!out) return kNull;
    std::string text;
    const int rc = call(port::wlanhost::kQuery, code, nullptr, &text);
    if (rc != 0) return rc;
    scanList(text, code == kGetDetailedScan, out, size);
    return kOk;
}

int textQuery(int code, char *out, size_t length) {
    if (!out) return kNull;
    if (length == 0) return kInvalid;
    std::string text;
    const int rc = call(port::wlanhost::kQuery, code, nullptr, &text);
    if (rc != 0) return rc;
    if (text.empty()) return kNoData;
    // Longer answers are cut so that the terminator fits. A MAC text of 17 characters needs a
    // length of at least 18 to arrive whole.
    const size_t n = std::min(text.size(), length - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return kOk;
}

int rssiQuery(int code, int8_t *rssi) {
    if (!rssi) return kNull;
    std::string text;
    const int rc = call(port::wlanhost::kQuery, code, nullptr, &text);
    if (rc != 0) return rc;
    // The host answers with the signed value in decimal.
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The whole answer must be a number that fits a signed byte: "-57" is accepted, while "", "-57
    // dBm" and "200" report no data and leave `rssi` unchanged.
    if (text.empty() || !end || *end || value < -128 || value > 127) return kNoData;
    *rssi = static_cast<int8_t>(value);
    return kOk;
}

}  // namespace

// Sets the flag that the requests to the host check for. stop() does not clear it, so no second
// init is needed before starting again.
extern "C" int ujoWifiHal_init(void *) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().initialised = true;
    return kOk;
}

// Replaces the previous handler; null turns delivery off. Register before start(), or the ready
// event may pass unseen. An event already being delivered may still reach the old handler after
// this returns.
extern "C" int ujoWifiHal_registerEventHandler(ujoWifiHal_eventHandler_t handler) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().handler = handler;
    return kOk;
}

extern "C" int ujoWifiHal_registerZqsEventHandler(ujoWifiHal_zqsEventHandler_t handler) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().zqsHandler = handler;
    return kOk;
}

extern "C" int ujoWifiHal_start(void) {
    if (!ready()) return kNotReady;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // Already subscribed: a second start neither opens another connection nor sends the start
        // command again.
        if (state().eventFd >= 0) return kOk;
        const int fd = openSubscription();
        if (fd < 0) return kFail;
        // Descriptor and thread are stored under one lock, so stop() sees both or neither. Events
        // that arrive meanwhile wait in deliver() until the lock is released.
        state().eventFd = fd;
        state().events = std::thread(eventLoop, fd);
    }
    // Sent after subscribing, so that events the start causes are not missed, and outside the
    // lock, because command() takes the same mutex.
    const int rc = command(kSetStart);
    if (rc != 0) return rc;
    // A daemon already running sent its ready event before we subscribed:
    // its state answer stands for it.
    std::string text;
    // This ready event runs the handler on the caller's thread, not on the event thread.
    if (call(port::wlanhost::kQuery, kGetState, nullptr, &text) == 0 && !text.empty())
        deliver(UJO_WIFIHAL_EVT_READY, nullptr, 0);
    return kOk;
}

// Takes descriptor and thread out of the shared state under the lock, so of two concurrent calls
// just one does the teardown. Must not be called from a handler running on the event thread,
// because a thread cannot join itself. The daemon gets no stop command from here.
extern "C" int ujoWifiHal_stop(void) {
    int fd;
    std::thread events;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        fd = state().eventFd;
        state().eventFd = -1;
        events = std::move(state().events);
    }
    if (fd < 0) return kOk;
    // The order matters: shutdown wakes the thread blocked in its read, the join waits for a
    // handler still running, and only then is the descriptor closed. Closing it earlier could let
    // its number be reused while the thread still reads from it. The join happens without the lock
    // because deliver() needs it.
    shutdown(fd, SHUT_RDWR);
    if (events.joinable()) events.join();
    close(fd);
    return kOk;
}

// Restarts the daemon's side only; the event subscription and its thread are left as they are. If
// the stop is refused, no start is sent.
extern "C" int ujoWifiHal_restart(void) {
    const int rc = command(kSetStop);
    if (rc != 0) return rc;
    return command(kSetStart);
}

extern "C" int ujoWifiHal_connect(const uint8_t request[UJO_WIFIHAL_CONNECT_SIZE]) {
    if (!request) return kNull;
    const size_t length = request[32];
    if (length == 0 || length > 32) return kInvalid;
    // The daemon finds the network to connect by the SSID as the supplicant
    // shows it: a text SSID in double quotes.
    const std::string ssid(reinterpret_cast<const char *>(request), length);
    return command(kSetConnect, ssidPayload("\"" + ssid + "\"", getU32(request + 40)));
}

extern "C" int ujoWifiHal_disconnect(void) { return command(kSetDisconnect); }
extern "C" int ujoWifiHal_reconnect(void) { return command(kSetReconnect); }
extern "C" int ujoWifiHal_enableAllNetworks(void) { return command(kSetEnableAll); }
extern "C" int ujoWifiHal_disableAllNetworks(void) { return command(kSetDisableAll); }

extern "C" int ujoWifiHal_startScan(const uint8_t request[UJO_WIFIHAL_SCAN_SIZE]) {
    if (!request) return kNull;
    return request[41] == 1 ? command(kSetScan, "scanonly=1") : command(kSetScan);
}

// A given configuration is a static address and is taken over as it is; null takes the interface's
// current one. Either way the address is stored first and then reported as "IP obtained" on the
// caller's thread, before this returns. When no address is available, the stored state stays
// unchanged and no event is sent, yet the result is 0.
extern "C" int ujoWifiHal_startIpProvisioning(const uint8_t *config) {
    if (!ready()) return kNotReady;
    uint8_t info[UJO_WIFIHAL_IPINFO_SIZE] = {};
    if (config) {
        std::memcpy(info, config, UJO_WIFIHAL_IPINFO_SIZE);
    } else if (dhcpFails() || ujoNetHal_getIpInfo(interfaceName().c_str(), info) != 0) {
        // No address on the interface (or a failing DHCP asked for): the
        // lease never comes, as when no DHCP server answers; the station's
        // own time-out decides.
        return kOk;
    } else {
        // Negative settings are raised to 0, because the cast to unsigned would turn -1 into
        // 4294967295 seconds.
        putU32(info + kOffLease, static_cast<uint32_t>(std::max(0, property_get_int32(kPropLease, 0))));
        putU32(info + kOffRenewal, static_cast<uint32_t>(std::max(0, property_get_int32(kPropRenewal, 0))));
    }
    {
        std::lock_guard<std::mutex> lock(state().ipMutex);
        state().staticIp = config != nullptr;
        std::memcpy(state().ipInfo, info, sizeof info);
        // Copies the address record, 4 bytes of family and 16 of address, from offset 4 of the IP
        // information to offset 44 of the connection information, so the event below carries the
        // new address. The lock ends before that event because deliverNetworkState takes it again.
        std::memcpy(state().connInfo + 44, info + 4, 20);
    }
    deliverNetworkState(UJO_WIFIHAL_NET_IP_OBTAINED);
    return kOk;
}

// After this getIpInfo reports no data until an address is provisioned again. The connection
// information keeps its copy of the address, and no event is sent.
extern "C" int ujoWifiHal_stopIpProvisioning(void) {
    std::lock_guard<std::mutex> lock(state().ipMutex);
    state().staticIp = false;
    std::memset(state().ipInfo, 0, sizeof state().ipInfo);
    return kOk;
}

// A static address has no lease, so there is nothing to renew. Otherwise the provisioning runs
// again, which reads the settings afresh and reports "IP obtained" once more. The flag is copied
// out first because that call takes ipMutex itself.
extern "C" int ujoWifiHal_startDhcpRenew(void) {
    bool isStatic;
    {
        std::lock_guard<std::mutex> lock(state().ipMutex);
        isStatic = state().staticIp;
    }
    return isStatic ? kOk : ujoWifiHal_startIpProvisioning(nullptr);
}

extern "C" int ujoWifiHal_getIpInfo(uint8_t out[UJO_WIFIHAL_IPINFO_SIZE]) {
    if (!out) return kNull;
    std::lock_guard<std::mutex> lock(state().ipMutex);
    // Byte 4 is the low byte of the address family, so 0 means no address has been stored.
    if (state().ipInfo[4] == 0) return kNoData;
    std::memcpy(out, state().ipInfo, UJO_WIFIHAL_IPINFO_SIZE);
    return kOk;
}

// The profile is checked and converted before the host is contacted, so a bad one gives -11 even
// when the HAL is not initialised.
extern "C" int ujoWifiHal_addNetwork(const uint8_t profile[UJO_WIFIHAL_PROFILE_SIZE]) {
    if (!profile) return kNull;
    const std::string payload = profileToPayload(profile);
    if (payload.empty()) return kInvalid;
    return command(kSetProfileCreate, payload);
}

extern "C" int ujoWifiHal_updateNetwork(const uint8_t profile[UJO_WIFIHAL_PROFILE_SIZE]) {
    if (!profile) return kNull;
    const std::string payload = profileToPayload(profile);
    if (payload.empty()) return kInvalid;
    return command(kSetProfileUpdate, payload);
}

// The SSID is sent without quotes, unlike in connect. Passing 6 ("any") as the security leaves the
// key management field out of the payload.
extern "C" int ujoWifiHal_removeNetwork(const char *ssid, uint32_t security) {
    if (!ssid) return kNull;
    if (!*ssid || std::strlen(ssid) > 32) return kInvalid;
    return command(kSetProfileDelete, ssidPayload(ssid, security));
}

extern "C" int ujoWifiHal_getConfiguredNetworks(uint32_t *count, uint8_t *profiles) {
    return listProfiles(count, profiles);
}

extern "C" int ujoWifiHal_getPrivilegedConfiguredNetworks(uint32_t *count, uint8_t *profiles) {
    return listProfiles(count, profiles);
}

extern "C" int ujoWifiHal_saveConfig(void) { return command(kSetSaveConfig); }
extern "C" int ujoWifiHal_synchronizeConfig(const void *, uint32_t) { return command(kSetSyncEapKey); }
extern "C" int ujoWifiHal_restoreConfig(const void *, uint32_t) { return command(kSetRestoreConfig); }

extern "C" int ujoWifiHal_getScanResults(uint8_t *out, size_t size) { return scanQuery(kGetScan, out, size); }
extern "C" int ujoWifiHal_getDetailedScanResults(uint8_t *out, size_t size) {
    return scanQuery(kGetDetailedScan, out, size);
}
extern "C" int ujoWifiHal_getMacAddress(char *out, size_t length) { return textQuery(kGetMac, out, length); }

// Despite the char pointer this is a 20-byte binary record without a terminator. It is built in a
// local buffer, so `out` is unchanged on failure. Any failed query, even one before init, is
// reported as -6.
extern "C" int ujoWifiHal_getWifiCapability(char *out, size_t length) {
    if (!out) return kNull;
    if (length < kCapabilitySize) return kInvalid;
    // What the chip offers shows in the driver's statistics; without them
    // nothing is known.
    std::string text;
    uint8_t record[kCapabilitySize];
    if (call(port::wlanhost::kQuery, kGetDriverStats, nullptr, &text) != 0 || !capabilityFromText(text, record))
        return kNoData;
    std::memcpy(out, record, kCapabilitySize);
    return kOk;
}

// Answers from the code that setCountryCode last stored, without asking the host, so there is no
// data until one has been set. Three bytes are the least that hold two letters and the terminator.
extern "C" int ujoWifiHal_getCountryCode(char *out, size_t length) {
    if (!out) return kNull;
    if (length < 3) return kInvalid;
    std::lock_guard<std::mutex> lock(state().mutex);
    if (state().country.empty()) return kNoData;
    std::strncpy(out, state().country.c_str(), length - 1);
    out[length - 1] = 0;
    return kOk;
}

// `out` is cleared before anything is asked, so after an error it holds zeros. Callers must accept
// two useful results: 0 for a full record and -2801 for one with just the signal level and
// channel.
extern "C" int ujoWifiHal_getCoreWifiStats(uint8_t out[UJO_WIFIHAL_STATS_SIZE]) {
    if (!out) return kNull;
    std::memset(out, 0, UJO_WIFIHAL_STATS_SIZE);
    // The driver's statistics when the daemon has them; else the signal
    // level alone, a partial reading.
    std::string text;
    if (call(port::wlanhost::kQuery, kGetDriverStats, nullptr, &text) == 0 && coreStatsFromText(text, out)) return kOk;
    int8_t rssi = 0;
    const int rc = rssiQuery(kGetRssi, &rssi);
    if (rc != 0) return rc;
    out[36] = static_cast<uint8_t>(rssi);
    // The channel of the current connection, from its frequency.
    uint16_t frequency;
    {
        std::lock_guard<std::mutex> lock(state().ipMutex);
        // The frequency is stored little-endian: bytes 0x85 and 0x09 give 2437 MHz, hence channel
        // 6. Without a known connection it is 0, and so is the channel.
        frequency = static_cast<uint16_t>(state().connInfo[64] | state().connInfo[65] << 8);
    }
    out[39] = channelOf(frequency);
    return UJO_WIFIHAL_PARTIAL;
}

extern "C" int ujoWifiHal_getRssi(int8_t *rssi) { return rssiQuery(kGetRssi, rssi); }
extern "C" int ujoWifiHal_getOtherAntRssi(int8_t *rssi) { return rssiQuery(kGetOtherRssi, rssi); }

extern "C" int ujoWifiHal_setCountryCode(const void *data, uint32_t length) {
    const std::string code = bytesText(data, length);
    if (code.size() != 2) return kInvalid;
    const int rc = command(kSetCountry, code);
    // Stored only once the host has accepted the code, so getCountryCode does not report one that
    // was refused.
    if (rc == 0) {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().country = code;
    }
    return rc;
}

// A null pointer is not refused here; the command then goes out with an empty text.
extern "C" int ujoWifiHal_setPowerSaveMode(const void *data, uint32_t length) {
    return command(kSetPowerSave, bytesText(data, length));
}
extern "C" int ujoWifiHal_lpmDutyCycle(const void *data, uint32_t length) {
    return command(kSetLpm, bytesText(data, length));
}
extern "C" int ujoWifiHal_switchAntenna(void) { return command(kSetSwitchAntenna); }

extern "C" int ujoWifiHal_createAP(const void *config, uint32_t length) {
    if (!config) return kNull;
    // This check makes the fixed offsets up to 201 readable. The two length bytes are checked
    // next, because the SSID length decides how much is copied below.
    if (length < UJO_WIFIHAL_AP_CONFIG_SIZE) return kInvalid;
    const auto *c = static_cast<const uint8_t *>(config);
    if (c[116] > 32 || c[199] > 64) return kInvalid;
    // The key is a secret: only its length is kept.
    const std::string text = "ssid=" + std::string(reinterpret_cast<const char *>(c), c[116]) + "\nkey_length=" +
                             std::to_string(c[199]) + "\nfreq=" + std::to_string(c[200] | c[201] << 8) + "\n";
    const int rc = record("ap", text);
    if (rc != 0) return rc;
    uint8_t up[4];
    putU32(up, 1);
    // Sent only after the record is written, and on the caller's thread. State 1 means the access
    // point is up, 0 that it is down.
    deliver(UJO_WIFIHAL_EVT_AP_STATE, up, sizeof up);
    return kOk;
}

// The down event is sent whether or not the file could be removed; only the return value tells of
// a failure.
extern "C" int ujoWifiHal_removeAP(void) {
    const int rc = removeRecord("ap");
    uint8_t down[4];
    putU32(down, 0);
    deliver(UJO_WIFIHAL_EVT_AP_STATE, down, sizeof down);
    return rc;
}

extern "C" int ujoWifiHal_hideApSsid(void) { return command(kSetHideSsid); }

extern "C" int ujoWifiHal_enableTcpTunnel(const char *local_address, uint16_t local_port, const char *remote_address,
                                          uint16_t remote_port) {
    if (!local_address || !remote_address) return kNull;
    // One line holds both ends, local first: "hostA:80 hostB:8080". Enabling again replaces the
    // single record, so one tunnel is kept at a time.
    return record("tunnel", std::string(local_address) + ":" + std::to_string(local_port) + " " + remote_address + ":" +
                                std::to_string(remote_port) + "\n");
}
extern "C" int ujoWifiHal_disableTcpTunnel(void) { return removeRecord("tunnel"); }
// Any text is recorded, including the empty one that a null pointer gives.
extern "C" int ujoWifiHal_enableNAT(const void *data, uint32_t length) { return record("nat", bytesText(data, length)); }
extern "C" int ujoWifiHal_disableNAT(const void *, uint32_t) { return removeRecord("nat"); }

extern "C" int ujoWifiHal_zqsInit(void) { return command(kSetZqsInit); }
extern "C" int ujoWifiHal_zqsDeinit(void) { return command(kSetZqsDeinit); }
extern "C" int ujoWifiHal_zqsAdd(const char *candidate) {
    if (!candidate) return kNull;
    return command(kSetZqsAdd, candidate);
}
extern "C" int ujoWifiHal_zqsRemove(const char *candidate) {
    if (!candidate) return kNull;
    return command(kSetZqsRemove, candidate);
}
extern "C" int ujoWifiHal_getZqsTable(char *out, size_t size) {
    if (!out) return kNull;
    // The conversion clears and fills the whole 2 + 8 * 51 = 410 bytes whatever the number of
    // candidates, so a smaller buffer is refused before the host is asked.
    if (size < UJO_WIFIHAL_ZQS_TABLE_SIZE) return kInvalid;
    std::string text;
    const int rc = call(port::wlanhost::kQuery, kGetZqs, nullptr, &text);
    if (rc != 0) return rc;
    zqsTableFromText(text, reinterpret_cast<uint8_t *>(out));
    return kOk;
}
