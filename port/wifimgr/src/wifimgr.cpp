#include "ujo_wifimgr.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "port/json_depth.h"
#include "port/port_path.h"

namespace {

constexpr char CONNECTION_FILE[] = "/wifi/connection.json";
constexpr int NOT_AVAILABLE = -1;
constexpr int BAD_ARGUMENT = -2;
constexpr size_t SSID_MAX = 32;

bool readState(rapidjson::Document *state) {
    std::ifstream in(port::path(CONNECTION_FILE));
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (port::jsonTooDeep(text)) return false;  // broken: the parser would recurse past the stack
    state->Parse(text.c_str(), text.size());
    return !state->HasParseError() && state->IsObject();
}

bool parseBssid(const char *text, uint8_t *bssid) {
    unsigned int bytes[6];
    char tail = 0;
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
    return readState(&state) && state.HasMember("ready") && state["ready"].IsBool() && state["ready"].GetBool();
}

extern "C" int ujoWifiMgr_getConnectionInfo(ujoWifiMgr_connectionInfo_t *info) {
    if (info == nullptr) return BAD_ARGUMENT;
    rapidjson::Document state;
    if (!readState(&state) || !state.HasMember("bssid") || !state["bssid"].IsString() || !state.HasMember("ssid") ||
        !state["ssid"].IsString()) {
        return NOT_AVAILABLE;
    }
    std::memset(info, 0, sizeof(*info));
    if (!parseBssid(state["bssid"].GetString(), info->bssid)) return NOT_AVAILABLE;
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
    for (int i = 0; i < 4; ++i) record[UJO_WIFIMGR_RECORD_SECURITY + i] = uint8_t(security >> (8 * i));
    record[UJO_WIFIMGR_RECORD_FREQUENCY] = uint8_t(info.frequency);
    record[UJO_WIFIMGR_RECORD_FREQUENCY + 1] = uint8_t(info.frequency >> 8);
    record[UJO_WIFIMGR_RECORD_SIGNAL] = uint8_t(uint16_t(info.rssi));
    record[UJO_WIFIMGR_RECORD_SIGNAL + 1] = uint8_t(uint16_t(info.rssi) >> 8);
    return 0;
}
