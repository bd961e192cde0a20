#include "mesh_mgr_metrics.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mesh_mgr_log.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

extern "C" {
uint8_t disable_metrics = 0;
const char *const MESH_MGR_STATUS[17] = {
    "MESH_MGR_STATUS_SUCCESS",       "MESH_MGR_STATUS_FAILURE",           "MESH_MGR_STATUS_NOT_READY",
    "MESH_MGR_STATUS_NO_RESOURCE",   "MESH_MGR_STATUS_INVALID_PARAM",     "MESH_MGR_STATUS_INTERNAL_ERROR",
    "MESH_MGR_STATUS_BUSY",          "MESH_MGR_STATUS_NO_MEMORY",         "MESH_MGR_STATUS_TIME_OUT",
    "MESH_MGR_STATUS_TIME_OUT_NO_PROXY", "MESH_MGR_STATUS_DUPLICATED",    "MESH_MGR_STATUS_EMPTY",
    "MESH_MGR_STATUS_CONN_ERROR",    "MESH_MGR_STATUS_PROV_STARTED",      "MESH_MGR_STATUS_PROV_STOPPED",
    "MESH_MGR_STATUS_NOT_SUPPORTED", "MESH_MGR_STATUS_NODE_NOT_IN_NETWORK",
};
const char *const provisionMode = "mode:";
const char *const provisioneeDeviceModel = "provisioneeDeviceModel:";
const char *const provisioneeManufacturer = "provisioneeManufacturer:";
const char *const provisioneeFirmwareVersion = "provisioneeFirmwareVersion:";
const char *const provisioneeUUID = "provisioneeUUID:";
const char *const provisionErrorCode = "errorCode:";
}

namespace {

constexpr char kControlSource[] = "xmz6/2/02880400";
constexpr char kProvProgram[] = "i2nn0er5";
constexpr char kProvSource[] = "pcms/2/02330400";
constexpr char kProvComponent[] = "CONN";
constexpr size_t kBase64MaxInput = 256;
constexpr size_t kBase64Buffer = 256;

const uint32_t kUserOpcodes[] = {0x8202, 0x8206, 0x8209, 0x824C, 0x8250, 0x825E,
                                 0x8264, 0x8269, 0x826B, 0x826F, 0x8273, 0x8276};
const uint32_t kHeartbeatOpcodes[] = {0x004F, 0x8201, 0x8205, 0x822A, 0x822B, 0x822C, 0x822D,
                                      0x822E, 0x822F, 0x8231, 0x824B, 0x824F, 0x8257, 0x825D,
                                      0x8261, 0x8262, 0x8267, 0x826D, 0x826E, 0x8272, 0x827D};

template <size_t N>
bool contains(const uint32_t (&table)[N], uint32_t opcode) {
    for (uint32_t op : table)
        if (op == opcode) return true;
    return false;
}

const char *statusName(uint8_t status) {
    return status < sizeof MESH_MGR_STATUS / sizeof MESH_MGR_STATUS[0] ? MESH_MGR_STATUS[status] : "unknown";
}

void control(const char *key, const char *name, const char *dimension) {
    mesh_mlogc(MESH_MGR_TAG, MESH_MGR_METRIC_PROGRAM, kControlSource, MESH_MGR_METRIC_COMPONENT, key, name, 1, "count",
               dimension);
}

// Owned copy of a database text (freed with the OS heap).
std::string takeText(char *text) {
    std::string out = text ? text : "";
    blemeshOsal_heapFree(text);
    return out;
}

}  // namespace

extern "C" {

void mesh_mlogc(const char *, const char *program, const char *source, const char *component, const char *key,
                const char *name, int count, const char *unit, const char *dimension) {
    if (disable_metrics) {
        MESH_LOGW("Metrics disabled");
        return;
    }
    blemeshOsal_logTaviraMetricCount(program, source, component, key, name, double(count), unit, dimension);
}

int mesh_mgr_metrics_get_cmd_type(uint32_t opcode, uint8_t *out_class) {
    if (!out_class) {
        MESH_LOGE("Invalid input");
        return 4;
    }
    if (contains(kUserOpcodes, opcode)) {
        *out_class = 1;
        return 0;
    }
    if (contains(kHeartbeatOpcodes, opcode)) {
        *out_class = 0;
        return 0;
    }
    MESH_LOGE("Does not match any user/heartbeat classification opcode: %04x", opcode);
    return 1;
}

void mesh_mgr_metrics_emit_control_metrics(uint8_t status, uint32_t opcode, uint16_t node_address) {
    uint8_t type = 0;
    if (mesh_mgr_metrics_get_cmd_type(opcode, &type) != 0) {
        MESH_LOGE("Failed to get command type for opcode %04x", opcode);
        return;
    }
    const char *failure = type ? "mesh_control_failure_user" : "mesh_control_failure_heartbeat";
    const char *success = type ? "mesh_control_success_user" : "mesh_control_success_heartbeat";
    mesh_cdb_node *node = nullptr;
    if (mesh_cdb_api_get_node_reference(&node, node_address) != MESH_CDB_SUCCESS || !node) {
        if (status) control("control_fail", failure, statusName(status));
        else control("control_success", success, "unknown");
        return;
    }
    const std::string company = takeText(mesh_cdb_get_string_from_uint16(node->cid));
    const std::string product = takeText(mesh_cdb_get_string_from_uint16(node->pid));
    if (status) {
        const std::string detail = std::string(statusName(status)) + "_" + company + "_" + product;
        control("control_fail_detail", failure, detail.c_str());
        control("control_fail", failure, statusName(status));
    } else {
        const std::string dimension = company + "_" + product;
        control("control_success", success, dimension.c_str());
    }
}

void mesh_mgr_metrics_emit_prov_metrics(int, const char *key, const char *name, const uint8_t *uuid,
                                        uint8_t discover_mode, const char *error_text) {
    if (!key || !name || !uuid) return;
    std::string errorCode;
    if (error_text && *error_text) errorCode = std::string("80:") + error_text + ":0:3";
    MESH_LOGD("metric_error_code: %s", errorCode.c_str());
    uint8_t digest[32];
    if (blemeshOsal_cryptoSHA256(uuid, 16, digest) != 0) {
        MESH_LOGE("failed to SHA256 UUID");
        return;
    }
    char encoded[kBase64Buffer];
    size_t encodedLength = sizeof encoded;
    if (!base64_encode(digest, sizeof digest, encoded, &encodedLength, 0)) {
        MESH_LOGE("failed to base64 encode UUID");
        return;
    }
    const char *mode = discover_mode == 2 ? "WQZT" : discover_mode == 3 ? "VQK" : "";
    const std::string meta = std::string(provisionMode) + mode + ";" + provisioneeDeviceModel + ";" +
                             provisioneeManufacturer + ";" + provisioneeFirmwareVersion + ";" + provisioneeUUID +
                             encoded + ";" + provisionErrorCode + errorCode + ";";
    MESH_LOGD("meta_data: %s", meta.c_str());
    mesh_mlogc(MESH_MGR_TAG, kProvProgram, kProvSource, kProvComponent, key, name, 1, "count", meta.c_str());
}

int base64_encode(const uint8_t *data, size_t length, char *out, size_t *out_length, int url_safe) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!out || !out_length || *out_length == 0) return 0;
    std::memset(out, 0, *out_length);
    if (length > kBase64MaxInput) {
        MESH_LOGI("input size %d is greater than max encode size %d", int(length), int(kBase64MaxInput));
        return 0;
    }
    if (!data && length) return 0;
    const size_t need = 4 * ((length + 2) / 3);
    const size_t have = *out_length;
    *out_length = need;
    if (have < need) {
        MESH_LOGI("output size %d is smaller than required %d", int(have), int(need));
        return 0;
    }
    size_t o = 0;
    for (size_t i = 0; i < length; i += 3) {
        const uint32_t b0 = data[i];
        const uint32_t b1 = i + 1 < length ? data[i + 1] : 0;
        const uint32_t b2 = i + 2 < length ? data[i + 2] : 0;
        const uint32_t triple = b0 << 16 | b1 << 8 | b2;
        out[o++] = kAlphabet[(triple >> 18) & 63];
        out[o++] = kAlphabet[(triple >> 12) & 63];
        out[o++] = i + 1 < length ? kAlphabet[(triple >> 6) & 63] : '=';
        out[o++] = i + 2 < length ? kAlphabet[triple & 63] : '=';
    }
    if (url_safe == 1) {
        for (size_t i = 0; i < o; ++i) {
            if (out[i] == '/') out[i] = '_';
            else if (out[i] == '+') out[i] = '-';
        }
    }
    return 1;
}

}  // extern "C"
