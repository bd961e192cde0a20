#include "mesh_mgr_node.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mesh_mgr_core.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_persist.h"
#include "meshmgr/mesh_cdb.h"

extern "C" {
mesh_mgr_node_entry node_list[MESH_MGR_MAX_NODES];
uint16_t num_nodes = 0;
}

namespace {

constexpr uint16_t kGenericOnOffServer = 0x1000;
constexpr int kKindSent = 1;

mesh_mgr_node_entry *entryFor(uint16_t address) {
    for (mesh_mgr_node_entry &e : node_list)
        if (e.in_use && e.provisioned && e.address == address) return &e;
    return nullptr;
}

// The device key the stack holds for `address`, when the provisioning
// report came without one.
bool deviceKeyFromStack(uint16_t address, uint8_t key[16]) {
    blemesh_config_t config{};
    if (!mesh_gateway || mesh_gateway->pxGetNetworkConfig(&config) != 0) {
        MESH_LOGE("Failed to get stack config for device keys");
        return false;
    }
    bool found = false;
    for (uint16_t i = 0; i < config.keyCount && !found; ++i) {
        const uint8_t *e = config.keyList + i * BLEMESH_KEY_ENTRY_SIZE;
        if (e[0] != MESH_MGR_KEY_DEVICE || uint16_t(e[18] | e[19] << 8) != address) continue;
        MESH_LOGI("Found device key address for node: %d", address);
        std::memcpy(key, e + 2, 16);
        found = true;
    }
    std::free(config.keyList);
    if (!found) MESH_LOGE("Could not find key info from stack as well");
    return found;
}

void freeList(mesh_mgr_prov_node *list, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) blemeshOsal_heapFree(list[i].models);
    blemeshOsal_heapFree(list);
}

}  // namespace

extern "C" {

void init_node_mgr(void) {
    std::memset(node_list, 0, sizeof node_list);
    num_nodes = 0;
}

int is_address_available(void) { return mesh_cdb_api_check_sufficient_unicast_addr_in_range() == 0 ? 1 : 0; }

int mesh_node_mgr_allocate_node_addr(uint16_t *address) {
    if (!address) return -1;
    if (mesh_cdb_api_get_next_node_address(address) != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to allocate node address\n");
        return -1;
    }
    MESH_LOGI("Allocated node address: %d", *address);
    return 0;
}

int mesh_node_mgr_release_node_addr(uint16_t address) {
    mesh_cdb_api_remove_node(address);
    return 0;
}

int mesh_node_mgr_add_provsioning_details(uint16_t address, const uint8_t *uuid, uint8_t, uint16_t net_key_index,
                                          const uint8_t *device_key, uint16_t elements) {
    if (!uuid) return -1;
    uint8_t key[16];
    if (device_key) {
        std::memcpy(key, device_key, 16);
    } else {
        MESH_LOGE("Did not get a valid device key for node: %d from callback", address);
        MESH_LOGI("Trying to fetch device key info explicitly from stack");
        if (!deviceKeyFromStack(address, key)) return -1;
    }
    if (mesh_cdb_api_add_provisioned_node(address, uuid, net_key_index, key, elements) != MESH_CDB_SUCCESS) return -1;
    if (mesh_cdb_api_save_with_timestamp_update() != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to save CDB");
        return -1;
    }
    return 0;
}

void get_provisioned_nodes_list(mesh_mgr_prov_node **list, uint16_t *count) {
    mesh_cdb *cdb = nullptr;
    mesh_cdb_get(&cdb);
    if (!cdb || !list || !count) {
        MESH_LOGE("Failed to get CDB, is it initialized?");
        return;
    }
    *list = nullptr;
    *count = 0;
    uint16_t total = 0;
    if (mesh_cdb_api_get_num_provisioned_nodes(&total) != MESH_CDB_SUCCESS || total == 0) return;
    auto *nodes = static_cast<mesh_mgr_prov_node *>(blemeshOsal_heapCalloc(total, sizeof(mesh_mgr_prov_node)));
    if (!nodes) {
        MESH_LOGE("Failed to allocate memory for nodes list");
        return;
    }
    uint16_t filled = 0;
    for (const mesh_cdb_node *n = cdb->nodes.first; n && filled < total; n = n->next) {
        if (!n->config_complete || n->blacklisted || !n->elements.first) continue;
        uint16_t elements = 0;
        mesh_cdb_api_get_num_elements(n, &elements);
        MESH_LOGD("addr = %u, element num = %u", n->unicast_address, elements);
        mesh_mgr_prov_node &out = nodes[filled++];
        out.address = n->unicast_address;
        std::memcpy(out.uuid, n->uuid, 16);
        uint16_t *models = nullptr;
        uint16_t modelCount = 0;
        if (mesh_cdb_api_get_node_model_list(n, &models, &modelCount) != MESH_CDB_SUCCESS) {
            MESH_LOGE("Failed to get node supported model list");
            freeList(nodes, filled);
            return;
        }
        if (modelCount) {
            out.models = static_cast<uint16_t *>(blemeshOsal_heapMalloc(modelCount * sizeof(uint16_t)));
            if (!out.models) {
                MESH_LOGE("Failed to allocate model lists");
                blemeshOsal_heapFree(models);
                freeList(nodes, filled);
                return;
            }
            std::memcpy(out.models, models, modelCount * sizeof(uint16_t));
            out.model_count = modelCount;
        }
        blemeshOsal_heapFree(models);
    }
    *list = nodes;
    *count = filled;
}

int mesh_node_mgr_get_node_data(uint16_t address, mesh_mgr_node_entry **out) {
    if (!out) {
        MESH_LOGE("invalid input parameter");
        return -1;
    }
    for (unsigned i = 0; i < MESH_MGR_MAX_NODES; ++i) {
        if (node_list[i].in_use && node_list[i].address == address) {
            MESH_LOGD("found node data at spot %u", i);
            *out = &node_list[i];
            return 0;
        }
    }
    return -1;
}

int mesh_node_mgr_add_model(uint16_t address, const uint8_t *info, uint16_t model_id) {
    if (!info) return -1;
    mesh_mgr_node_entry *e = entryFor(address);
    if (!e) {
        MESH_LOGE("not able to find node");
        return -1;
    }
    for (unsigned i = 0; i < MESH_MGR_MAX_MODELS; ++i) {
        mesh_mgr_model_slot &slot = e->models[i];
        if (slot.in_use) continue;
        MESH_LOGD("adding model info to spot 0x%04x", i);
        slot.model_id = model_id;
        slot.in_use = 1;
        std::memcpy(slot.info, info, MESH_MGR_MODEL_INFO_SIZE);
        ++e->model_count;
        return 0;
    }
    MESH_LOGE("not able to find an empty spot for storing model info");
    return -1;
}

int mesh_node_mgr_get_model_info(uint16_t address, mesh_mgr_model_slot **slots, uint16_t *count) {
    if (!slots || !count) {
        MESH_LOGE("invalid parameters");
        return -1;
    }
    mesh_mgr_node_entry *e = entryFor(address);
    if (!e || !e->has_models) {
        MESH_LOGE("not able to find node");
        return -1;
    }
    *slots = e->models;
    *count = e->model_count;
    return 0;
}

int mesh_node_mgr_get_model_info_node(mesh_mgr_node_entry *entry, uint16_t model_id, uint8_t **info) {
    if (entry && info) {
        for (unsigned i = 0; i < entry->model_count && i < MESH_MGR_MAX_MODELS; ++i) {
            if (entry->models[i].in_use && entry->models[i].model_id == model_id) {
                *info = entry->models[i].info;
                return 0;
            }
        }
    }
    MESH_LOGE("not able to find model");
    return -1;
}

int mesh_node_mgr_get_app_key_idx(const uint8_t *info) {
    if (!info) return -1;
    uint16_t index = 0;
    std::memcpy(&index, info + 2, sizeof index);  // the record's second 16-bit word, in host order
    return index;
}

int mesh_node_mgr_get_appkey_id(uint16_t model_id, uint16_t address) {
    mesh_mgr_node_entry *e = entryFor(address);
    if (!e) {
        MESH_LOGE("not able to find node");
        return -1;
    }
    for (const mesh_mgr_model_slot &slot : e->models)
        if (slot.in_use && slot.model_id == model_id) return mesh_node_mgr_get_app_key_idx(slot.info);
    MESH_LOGE("not able to find an empty spot for storing model info");
    return -1;
}

int mesh_node_mgr_assign_model(uint16_t model_id, uint16_t address) {
    mesh_mgr_node_entry *e = entryFor(address);
    if (!e) {
        MESH_LOGE("not able to find node");
        return -1;
    }
    for (int i = 0; i < MESH_MGR_MAX_MODELS; ++i) {
        if (e->models[i].in_use && e->models[i].model_id == MESH_MGR_MODEL_UNASSIGNED) {
            e->models[i].model_id = model_id;
            return i;
        }
    }
    MESH_LOGE("not able to find an empty spot for storing model info");
    return -1;
}

void update_model_time(uint16_t address, uint32_t time, int kind, uint16_t model_id, int all) {
    for (mesh_mgr_node_entry &e : node_list) {
        if (!e.in_use || !e.provisioned || (!all && e.address != address)) continue;
        for (mesh_mgr_model_slot &slot : e.models) {
            if (!slot.in_use || slot.model_id != model_id) continue;
            if (kind == kKindSent && all) slot.sent_all_time = time;
            else if (kind == kKindSent) slot.sent_node_time = time;
            else slot.ack_time = time;
        }
    }
}

void dump_gen_on_off_model_state(void) {
    std::printf("\033[2J\033[H");
    std::printf("+---------+--------+------------+\n");
    std::printf("| address | on/off | ack time   |\n");
    std::printf("+---------+--------+------------+\n");
    for (const mesh_mgr_node_entry &e : node_list) {
        if (!e.in_use || !e.provisioned) continue;
        for (const mesh_mgr_model_slot &slot : e.models) {
            if (!slot.in_use || slot.model_id != kGenericOnOffServer) continue;
            const uint32_t fromAll = slot.ack_time - slot.sent_all_time;
            const uint32_t fromNode = slot.ack_time - slot.sent_node_time;
            std::printf("| %04x    | %s%u\033[0m      | %10u |\n", e.address, slot.onoff_state ? "\033[32m" : "\033[31m",
                        slot.onoff_state, fromAll > fromNode ? fromAll : fromNode);
        }
    }
    std::printf("+---------+--------+------------+\n");
}

void block_address_for_elements(void) {}
void deinit_message_queue(void) {}

}  // extern "C"
