// The provisioning client's OOB info list: the static OOB values of the
// devices a WQZT discovery may provision, one entry per UUID, each used once.
#include <cstring>

#include "blemesh_osal.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_prov_cli_internal.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_mgr.h"

namespace {

int oob_info_list_add(const oob_info_entry &entry) {
    if (prov_cli_oob_contains(entry.bytes + OOB_AT_UUID)) return MESH_MGR_STATUS_DUPLICATED;
    auto *n = static_cast<oob_info_node *>(blemeshOsal_heapCalloc(1, sizeof(oob_info_node)));
    if (!n) return MESH_MGR_STATUS_NO_MEMORY;
    n->entry = entry;
    n->prev = prov_cli.oob_tail;
    if (prov_cli.oob_tail) prov_cli.oob_tail->next = n;
    else prov_cli.oob_head = n;
    prov_cli.oob_tail = n;
    return 0;
}

void log_oob_entry(const oob_info_entry &e) {
    char uuid[3 * 16 + 1], value[33];
    print_uuid(uuid, e.bytes + OOB_AT_UUID, sizeof uuid);
    const uint8_t type = e.bytes[OOB_AT_TYPE];
    MESH_LOGD("type = %u, uuid = %s", type, uuid);
    if (type == 1 || type == 3) {
        bytes_to_hex(e.bytes + OOB_AT_VALUE, 16, value, sizeof value);
        MESH_LOGD("oob value = %s, oob len = %u", value, e.bytes[OOB_AT_LENGTH]);
    } else if (type == 2) {
        unsigned long long number = 0;
        for (int i = 7; i >= 0; --i) number = number << 8 | e.bytes[OOB_AT_VALUE + i];
        MESH_LOGD("oob value = %llu, oob len = %u", number, 8u);
    } else {
        MESH_LOGD("oob value = %s, oob len = %s", "unknow data", "unknow data");
    }
}

}  // namespace

extern "C" {

bool prov_cli_oob_contains(const uint8_t *uuid) {
    for (oob_info_node *n = prov_cli.oob_head; n; n = n->next)
        if (std::memcmp(n->entry.bytes + OOB_AT_UUID, uuid, 16) == 0) return true;
    return false;
}

void prov_cli_oob_free(void) {
    while (prov_cli.oob_head) {
        oob_info_node *next = prov_cli.oob_head->next;
        blemeshOsal_heapFree(prov_cli.oob_head);
        prov_cli.oob_head = next;
    }
    prov_cli.oob_tail = nullptr;
}

// Takes the OOB entry of `uuid` out of the list; the caller frees it.
oob_info_node *prov_cli_oob_take(const uint8_t *uuid) {
    for (oob_info_node *n = prov_cli.oob_head; n; n = n->next) {
        if (std::memcmp(n->entry.bytes + OOB_AT_UUID, uuid, 16) != 0) continue;
        if (n->prev) n->prev->next = n->next;
        else prov_cli.oob_head = n->next;
        if (n->next) n->next->prev = n->prev;
        else prov_cli.oob_tail = n->prev;
        return n;
    }
    return nullptr;
}

int mesh_mgr_prov_cli_set_oob_info(uint8_t client_id, const oob_info_entry *entries, uint8_t count) {
    MESH_LOGD("client_id = %u, oob_info_num = %u", client_id, count);
    for (uint8_t i = 0; entries && i < count; ++i) log_oob_entry(entries[i]);
    auto report = [&](uint8_t status) {
        if (prov_cli.callbacks && prov_cli.callbacks->mesh_set_oob_info_callback)
            prov_cli.callbacks->mesh_set_oob_info_callback(client_id, status);
        return int(status);
    };
    if (prov_cli.state != PROV_CLI_IDLE) {
        MESH_LOGE("prov cli is busy. prov_state = %u", unsigned(prov_cli.state));
        return report(MESH_MGR_STATUS_BUSY);
    }
    prov_cli_oob_free();
    for (uint8_t i = 0; i < count; ++i) {
        const int err = entries ? oob_info_list_add(entries[i]) : MESH_MGR_STATUS_INVALID_PARAM;
        if (err != 0) {
            MESH_LOGE("add info list failed. err = %u", unsigned(err));
            return report(MESH_MGR_STATUS_INTERNAL_ERROR);
        }
    }
    return report(MESH_MGR_STATUS_SUCCESS);
}

}  // extern "C"
