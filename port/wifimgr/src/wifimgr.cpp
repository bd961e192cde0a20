/*
 * Answers Wi-Fi manager calls from two JSON files instead of a radio. Connection queries read the
 * connection file afresh at each call, fill one struct from it and, where asked, pack that struct
 * into a byte record. Calls on saved networks load the profiles file into a document, change it
 * and write the whole document back, which keeps members they don't know. The one thing held in
 * memory is the list of profile callbacks, guarded by its own mutex; removing a profile notifies
 * them after the file is written. Init and deinit hold no state, so no call depends on them.
 */
#include "ujo_wifimgr.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "port/json_depth.h"
#include "port/port_fs.h"
#include "port/port_path.h"

namespace {

constexpr char CONNECTION_FILE[] = "/wifi/connection.json";
constexpr int NOT_AVAILABLE = -1;
constexpr int BAD_ARGUMENT = -2;
// One less than the struct's 33-byte ssid, so the last byte is left for the NUL.
constexpr size_t SSID_MAX = 32;

// True only when the root is an object, so callers may go straight to HasMember. A missing, too
// deeply nested or malformed file gives false, which callers treat as not ready or not connected.
bool readState(rapidjson::Document *state) {
    std::ifstream in(port::path(CONNECTION_FILE));
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (port::jsonTooDeep(text)) return false;  // broken: the parser would recurse past the stack
    state->Parse(text.c_str(), text.size());
    return !state->HasParseError() && state->IsObject();
}

// Writes `bssid` only when the whole text matches, so a failed parse leaves it unchanged.
bool parseBssid(const char *text, uint8_t *bssid) {
    unsigned int bytes[6];
    char tail = 0;
    // The final %c catches trailing text: "aa:bb:cc:dd:ee:ff" converts 6 items and passes, the
    // same with "x" appended converts 7 and fails, and "aa:bb:cc" stops at 3.
    if (std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                    &bytes[5], &tail) != 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) bssid[i] = static_cast<uint8_t>(bytes[i]);
    return true;
}

}  // namespace

extern "C" int ujoWifiMgr_init(void) {
    return 0;
}

extern "C" int ujoWifiMgr_deinit(void) {
    return 0;
}

extern "C" int ujoWifiMgr_isWifiReady(void) {
    rapidjson::Document state;
    // The type tests must come before GetBool, which needs a boolean; a missing "ready" or one
    // such as 1 counts as not ready.
    return readState(&state) && state.HasMember("ready") && state["ready"].IsBool() && state["ready"].GetBool();
}

extern "C" int ujoWifiMgr_getConnectionInfo(ujoWifiMgr_connectionInfo_t *info) {
    if (info == nullptr) return BAD_ARGUMENT;
    rapidjson::Document state;
    // Both members are needed, since the `disconnect` command signals the end of a connection by
    // removing them. `info` is still untouched on this return.
    if (!readState(&state) || !state.HasMember("bssid") || !state["bssid"].IsString() || !state.HasMember("ssid") ||
        !state["ssid"].IsString()) {
        return NOT_AVAILABLE;
    }
    // Clearing first gives the SSID its NUL and leaves `rssi` at 0, as nothing below sets it. A
    // BSSID that doesn't parse therefore returns -1 with `info` already zeroed.
    std::memset(info, 0, sizeof(*info));
    if (!parseBssid(state["bssid"].GetString(), info->bssid)) return NOT_AVAILABLE;
    // The length counts bytes, not characters: a 40-byte SSID is cut to its first 32.
    const size_t length = std::min<size_t>(state["ssid"].GetStringLength(), SSID_MAX);
    std::memcpy(info->ssid, state["ssid"].GetString(), length);
    info->ssidLength = static_cast<uint8_t>(length);
    info->authMode = state.HasMember("auth") && state["auth"].IsInt() ? state["auth"].GetInt()
                                                                      : UJO_WIFIMGR_AUTH_UNSPECIFIED;
    info->frequency = state.HasMember("frequency") && state["frequency"].IsUint()
                              ? static_cast<uint16_t>(state["frequency"].GetUint())
                              : 0;
    return 0;
}

// Goes through the struct and touches `record` only once that succeeded, so on an error the
// caller's bytes stay as they were.
extern "C" int ujoWifiMgr_getCurrentConnectionInfo(uint8_t record[UJO_WIFIMGR_CONNECTION_RECORD_SIZE]) {
    if (record == nullptr) return BAD_ARGUMENT;
    ujoWifiMgr_connectionInfo_t info{};
    const int status = ujoWifiMgr_getConnectionInfo(&info);
    if (status != 0) return status;
    std::memset(record, 0, UJO_WIFIMGR_CONNECTION_RECORD_SIZE);
    std::memcpy(record + UJO_WIFIMGR_RECORD_BSSID, info.bssid, sizeof info.bssid);
    const size_t length = std::min<size_t>(info.ssidLength, UJO_WIFIMGR_RECORD_SSID_MAX);
    std::memcpy(record + UJO_WIFIMGR_RECORD_SSID, info.ssid, length);
    record[UJO_WIFIMGR_RECORD_SSID_LENGTH] = uint8_t(length);
    const uint32_t security = uint32_t(info.authMode);
    // Shifting writes the low byte first whatever the host's byte order: security 3 becomes 03 00
    // 00 00.
    for (int i = 0; i < 4; ++i) record[UJO_WIFIMGR_RECORD_SECURITY + i] = uint8_t(security >> (8 * i));
    // For example 5180 is 0x143C, stored as 3C at 44 and 14 at 45.
    record[UJO_WIFIMGR_RECORD_FREQUENCY] = uint8_t(info.frequency);
    record[UJO_WIFIMGR_RECORD_FREQUENCY + 1] = uint8_t(info.frequency >> 8);
    record[UJO_WIFIMGR_RECORD_SIGNAL] = uint8_t(uint16_t(info.rssi));
    record[UJO_WIFIMGR_RECORD_SIGNAL + 1] = uint8_t(uint16_t(info.rssi) >> 8);
    return 0;
}

extern "C" int ujoWifiMgr_getStatisticsDataInfo(uint8_t statistics[UJO_WIFIMGR_STATISTICS_SIZE],
                                                uint8_t signal[UJO_WIFIMGR_SIGNAL_STATISTICS_SIZE]) {
    if (statistics == nullptr || signal == nullptr) return BAD_ARGUMENT;
    // Both records are cleared before the connection is looked up, so a caller who gets -1 sees
    // zeros rather than old values.
    std::memset(statistics, 0, UJO_WIFIMGR_STATISTICS_SIZE);
    std::memset(signal, 0, UJO_WIFIMGR_SIGNAL_STATISTICS_SIZE);
    ujoWifiMgr_connectionInfo_t info{};
    // The struct serves only as the test for a connection; "rssi" and "bars" aren't in it, hence
    // the second read of the file below.
    if (ujoWifiMgr_getConnectionInfo(&info) != 0) return NOT_AVAILABLE;
    rapidjson::Document state;
    if (!readState(&state)) return NOT_AVAILABLE;
    // Clamps to the range of the one-byte field so the narrowing can't wrap: an "rssi" of -200
    // becomes -128 and "bars" of 300 becomes 255. A missing or non-integer member gives 0.
    const auto number = [&state](const char *key, int low, int high) {
        if (!state.HasMember(key) || !state[key].IsInt()) return 0;
        return std::max(low, std::min(high, state[key].GetInt()));
    };
    // A signed byte in two's complement: -60 dBm is stored as 0xC4.
    signal[UJO_WIFIMGR_STATISTICS_RSSI] = uint8_t(int8_t(number("rssi", INT8_MIN, INT8_MAX)));
    signal[UJO_WIFIMGR_STATISTICS_BARS] = uint8_t(number("bars", 0, UINT8_MAX));
    return 0;
}

namespace {

constexpr char PROFILES_FOLDER[] = "/wifi";
constexpr char PROFILES_NAME[] = "profiles.json";
constexpr int NOT_WRITTEN = -3;

// The saved networks' file: an empty object when there is none.
void readProfiles(rapidjson::Document *profiles) {
    std::ifstream in(port::path(std::string(PROFILES_FOLDER) + "/" + PROFILES_NAME));
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!text.empty() && !port::jsonTooDeep(text)) profiles->Parse(text.c_str(), text.size());
    // Text that was never parsed leaves no parse error behind, so the empty and too-deep cases are
    // tested again here.
    if (text.empty() || port::jsonTooDeep(text) || profiles->HasParseError() || !profiles->IsObject()) {
        profiles->SetObject();
    }
    // Guarantees that "profiles" is an array, which lets callers index it and iterate without
    // checks. A member of another type is replaced.
    if (!profiles->HasMember("profiles") || !(*profiles)["profiles"].IsArray()) {
        profiles->RemoveMember("profiles");
        profiles->AddMember("profiles", rapidjson::Value(rapidjson::kArrayType), profiles->GetAllocator());
    }
}

// Turns a failure to make the folder or to replace the file into the same -3.
int writeProfiles(const rapidjson::Document &profiles) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    profiles.Accept(writer);
    const std::string folder = port::path(PROFILES_FOLDER);
    if (!port::makeFolders(folder)) return NOT_WRITTEN;
    return port::replaceFile(folder, PROFILES_NAME, buffer.GetString(), buffer.GetSize(), 0644, false) == 0
               ? 0
               : NOT_WRITTEN;
}

// The SSID of a profile record: its first SSID-length bytes (at most 32).
std::string recordSsid(const uint8_t *record) {
    // The length byte can hold up to 255, so without the cap the copy would run past the SSID
    // field into the rest of the record.
    const size_t length = std::min<size_t>(record[UJO_WIFIMGR_PROFILE_SSID_LENGTH], UJO_WIFIMGR_PROFILE_SSID_MAX);
    return std::string(reinterpret_cast<const char *>(record + UJO_WIFIMGR_PROFILE_SSID), length);
}

// The SSID is copied into `alloc`, so the entry outlives the string. Pass the allocator of the
// document that will hold the entry.
rapidjson::Value profileValue(const std::string &ssid, int32_t security, rapidjson::Document::AllocatorType &alloc) {
    rapidjson::Value entry(rapidjson::kObjectType);
    entry.AddMember("ssid", rapidjson::Value(ssid.c_str(), rapidjson::SizeType(ssid.size()), alloc), alloc);
    entry.AddMember("security", security, alloc);
    return entry;
}

// Adds one to the counter `name` of the file.
int count(const char *name) {
    rapidjson::Document profiles;
    readProfiles(&profiles);
    // A missing or non-integer counter starts at 0, so the first call stores 1.
    const int64_t now = profiles.HasMember(name) && profiles[name].IsInt64() ? profiles[name].GetInt64() : 0;
    profiles.RemoveMember(name);
    rapidjson::Value key(name, profiles.GetAllocator());
    rapidjson::Value value(now + 1);
    profiles.AddMember(key, value, profiles.GetAllocator());
    return writeProfiles(profiles);
}

}  // namespace

extern "C" int ujoWifiMgr_getConfiguredProfiles(uint8_t list[UJO_WIFIMGR_PROFILE_LIST_SIZE]) {
    if (list == nullptr) return BAD_ARGUMENT;
    rapidjson::Document profiles;
    readProfiles(&profiles);
    // A non-zero "listStatus" simulates a failing call: it is returned before `list` is touched.
    if (profiles.HasMember("listStatus") && profiles["listStatus"].IsInt() && profiles["listStatus"].GetInt() != 0) {
        return profiles["listStatus"].GetInt();
    }
    std::memset(list, 0, UJO_WIFIMGR_PROFILE_LIST_SIZE);
    uint16_t listed = 0;
    for (const auto &entry : profiles["profiles"].GetArray()) {
        if (listed == UJO_WIFIMGR_PROFILE_LIST_MAX) break;
        // A skipped entry doesn't advance `listed`, so the records stay contiguous and match the
        // count.
        if (!entry.IsObject() || !entry.HasMember("ssid") || !entry["ssid"].IsString()) continue;
        // The third record, `listed` 2, starts at 4 + 2 * 404 = 812.
        uint8_t *record = list + UJO_WIFIMGR_PROFILE_LIST_RECORDS + size_t(listed) * UJO_WIFIMGR_PROFILE_SIZE;
        const size_t length = std::min<size_t>(entry["ssid"].GetStringLength(), UJO_WIFIMGR_PROFILE_SSID_MAX);
        std::memcpy(record + UJO_WIFIMGR_PROFILE_SSID, entry["ssid"].GetString(), length);
        record[UJO_WIFIMGR_PROFILE_SSID_LENGTH] = uint8_t(length);
        const uint32_t security =
            entry.HasMember("security") && entry["security"].IsInt() ? uint32_t(entry["security"].GetInt()) : 0;
        for (int i = 0; i < 4; ++i) record[UJO_WIFIMGR_PROFILE_SECURITY + i] = uint8_t(security >> (8 * i));
        const uint32_t ownerCheck =
            entry.HasMember("ownerCheck") && entry["ownerCheck"].IsInt() ? uint32_t(entry["ownerCheck"].GetInt()) : 1;
        for (int i = 0; i < 4; ++i) record[UJO_WIFIMGR_PROFILE_OWNER_CHECK + i] = uint8_t(ownerCheck >> (8 * i));
        ++listed;
    }
    // Written last, once the skipped entries are known; the two padding bytes after it stay zero
    // from the memset.
    list[0] = uint8_t(listed);
    list[1] = uint8_t(listed >> 8);
    return 0;
}

extern "C" int ujoWifiMgr_connect(const char *ssid, int32_t auth) {
    // Looks at no more than 33 bytes: 32 without a NUL among them are accepted, a 33rd is refused.
    // An empty SSID passes.
    if (ssid == nullptr || strnlen(ssid, UJO_WIFIMGR_PROFILE_SSID_MAX + 1) > UJO_WIFIMGR_PROFILE_SSID_MAX)
        return BAD_ARGUMENT;
    rapidjson::Document profiles;
    readProfiles(&profiles);
    auto &alloc = profiles.GetAllocator();
    if (!profiles.HasMember("connects") || !profiles["connects"].IsArray()) {
        profiles.RemoveMember("connects");
        profiles.AddMember("connects", rapidjson::Value(rapidjson::kArrayType), alloc);
    }
    // Every request is appended, repeats included, and isn't checked against the saved networks.
    profiles["connects"].PushBack(profileValue(ssid, auth, alloc), alloc);
    const int written = writeProfiles(profiles);
    // A failed write takes precedence over the configured answer, as the request wasn't recorded.
    if (written != 0) return written;
    return profiles.HasMember("connectStatus") && profiles["connectStatus"].IsInt() ? profiles["connectStatus"].GetInt()
                                                                                    : 0;
}

namespace {
// Hold `mutex` for every access to `callbacks`; entries keep the order of registration.
struct ProfileCallbacks {
    std::mutex mutex;
    std::vector<std::pair<ujoWifiMgr_profileUpdatedCb_t, void *>> callbacks;
};
// A function-local static is built once on first use, even with several threads, so all callers
// share one registry.
ProfileCallbacks &profileCallbacks() {
    static ProfileCallbacks callbacks;
    return callbacks;
}
}  // namespace

extern "C" int ujoWifiMgr_registerProfileUpdatedEvent(ujoWifiMgr_profileUpdatedCb_t callback, void *context) {
    if (callback == nullptr) return BAD_ARGUMENT;
    auto &registry = profileCallbacks();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // The function alone identifies an entry: registering it again with another context is refused
    // too.
    for (const auto &entry : registry.callbacks)
        if (entry.first == callback) return BAD_ARGUMENT;
    registry.callbacks.emplace_back(callback, context);
    return 0;
}

extern "C" int ujoWifiMgr_deregisterProfileUpdatedEvent(ujoWifiMgr_profileUpdatedCb_t callback) {
    auto &registry = profileCallbacks();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (auto it = registry.callbacks.begin(); it != registry.callbacks.end(); ++it) {
        if (it->first == callback) {
            // Erasing invalidates `it`, so the loop must end here; one entry is enough because
            // registration keeps callbacks unique.
            registry.callbacks.erase(it);
            return 0;
        }
    }
    return NOT_AVAILABLE;
}

extern "C" void ujoWifiMgrControl_profileUpdated(const char *ssid, int32_t security, int32_t action) {
    ujoWifiMgr_profileUpdate_t update{};
    // A null SSID is sent as length 0 and a long one is cut to 32 bytes. At full length there is
    // no NUL, so receivers must go by `ssidLength`.
    const size_t length = ssid ? std::min<size_t>(std::strlen(ssid), sizeof update.ssid) : 0;
    if (length) std::memcpy(update.ssid, ssid, length);
    update.ssidLength = uint8_t(length);
    update.security = security;
    update.action = action;
    // The round runs over a copy, so callbacks added or removed during it count from the next
    // update on.
    std::vector<std::pair<ujoWifiMgr_profileUpdatedCb_t, void *>> callbacks;
    {
        auto &registry = profileCallbacks();
        std::lock_guard<std::mutex> lock(registry.mutex);
        callbacks = registry.callbacks;
    }
    // Outside the lock: a callback may deregister.
    for (const auto &entry : callbacks) entry.first(update, entry.second);
}

// Matches on the SSID from the record and the security from the argument; the security stored in
// the record is not read.
extern "C" int ujoWifiMgr_removeProfile(const uint8_t record[UJO_WIFIMGR_PROFILE_SIZE], int32_t security) {
    if (record == nullptr) return BAD_ARGUMENT;
    rapidjson::Document profiles;
    readProfiles(&profiles);
    const std::string ssid = recordSsid(record);
    auto &list = profiles["profiles"];
    for (auto it = list.Begin(); it != list.End(); ++it) {
        if (!it->IsObject() || !it->HasMember("ssid") || !(*it)["ssid"].IsString()) continue;
        // An entry without an integer "security" never matches, even for 0.
        const bool sameSecurity =
            it->HasMember("security") && (*it)["security"].IsInt() && (*it)["security"].GetInt() == security;
        if (ssid == (*it)["ssid"].GetString() && sameSecurity) {
            // Erase invalidates the iterators, so every path returns from here; of several equal
            // entries only the first goes.
            list.Erase(it);
            const int written = writeProfiles(profiles);
            // Callbacks hear of the removal only once it is in the file, so one that reads the
            // list again no longer finds the entry.
            if (written == 0) ujoWifiMgrControl_profileUpdated(ssid.c_str(), security, 1);
            return written;
        }
    }
    return NOT_AVAILABLE;
}

// Leaves only a raised counter in the file, by which a test can see that the call was made;
// returns 0 or -3.
extern "C" int ujoWifiMgr_saveConfig(void) { return count("saves"); }

// Counts the call like saveConfig, under its own member; the saved profiles are not changed.
extern "C" int ujoWifiMgr_enableAllNetworks(void) { return count("enableAll"); }
