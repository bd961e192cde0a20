// The node information record handed to provisioner clients, built from a
// node of the configuration database.
#include <cstring>

#include "blemesh_osal.h"
#include "mesh_mgr_if.h"
#include "mesh_mgr_log.h"

namespace {

constexpr char kDsnPrefix[] = "DSN:";
constexpr size_t kDsnPrefixLength = sizeof kDsnPrefix - 1;
constexpr size_t kDsnLength = 16;

struct CapBit {
    uint16_t model;
    uint32_t bit;
};
constexpr CapBit kGeneric[] = {{0x1000, 1u << 0}, {0x1002, 1u << 1}};
constexpr CapBit kLighting[] = {{0x1300, 1u << 0}, {0x1303, 1u << 1}, {0x1307, 1u << 2}, {0x1306, 1u << 5}};
constexpr CapBit kSensor[] = {{0x1100, 1u << 0}, {0x1101, 1u << 1}};
constexpr CapBit kUpdate[] = {{0xFE00, 1u << 0}, {0xFF00, 1u << 1}};

template <size_t N>
uint32_t boundCaps(const mesh_cdb_element *element, const CapBit (&bits)[N]) {
    uint32_t caps = 0;
    for (const CapBit &b : bits)
        if (mesh_cdb_api_does_element_has_model_bound(element, b.model)) caps |= b.bit;
    return caps;
}

template <size_t N>
uint32_t listedCaps(const uint16_t *models, uint16_t count, const CapBit (&bits)[N], size_t used) {
    uint32_t caps = 0;
    for (uint16_t i = 0; models && i < count; ++i)
        for (size_t b = 0; b < used && b < N; ++b)
            if (models[i] == bits[b].model) caps |= bits[b].bit;
    return caps;
}

void takeDsn(mesh_if_node_info *record, const mesh_cdb_node *node) {
    if (!node->has_name || !node->name) return;
    MESH_LOGD("Node has name");
    if (std::strncmp(node->name, kDsnPrefix, kDsnPrefixLength) != 0) return;
    if (std::strlen(node->name) < kDsnPrefixLength + kDsnLength) return;  // never read past a short name
    std::memcpy(record->dsn, node->name + kDsnPrefixLength, kDsnLength);
    record->has_dsn = 1;
}

bool fillElement(mesh_if_element_info *out, const mesh_cdb_node *node, const mesh_cdb_element *element) {
    out->primary = element->index == 0 ? 1 : 0;
    out->address = uint16_t(node->unicast_address + element->index);
    out->generic_caps = boundCaps(element, kGeneric);
    out->lighting_caps = boundCaps(element, kLighting);
    out->sensor_caps = boundCaps(element, kSensor);
    out->update_caps = boundCaps(element, kUpdate);
    for (const mesh_cdb_model *m = element->models.first; m; m = m->next) {
        if (m->vendor) ++out->vendor_model_count;
        else ++out->sig_model_count;
    }
    if (out->sig_model_count) {
        out->sig_models = static_cast<uint16_t *>(blemeshOsal_heapCalloc(out->sig_model_count, sizeof(uint16_t)));
        if (!out->sig_models) {
            MESH_LOGE("Failed to allocate memory for sigModelIdList");
            return false;
        }
    }
    if (out->vendor_model_count) {
        out->vendor_models =
            static_cast<uint32_t *>(blemeshOsal_heapCalloc(out->vendor_model_count, sizeof(uint32_t)));
        if (!out->vendor_models) {
            MESH_LOGE("Failed to allocate memory for vndModelIdList");
            return false;
        }
    }
    uint16_t sig = 0, vendor = 0;
    for (const mesh_cdb_model *m = element->models.first; m; m = m->next) {
        if (m->vendor) out->vendor_models[vendor++] = (uint32_t(m->company_id) << 16) | m->model_id;
        else out->sig_models[sig++] = m->model_id;
    }
    return true;
}

}  // namespace

extern "C" {

uint32_t set_gen_capabilities(const uint16_t *models, uint16_t count) {
    return listedCaps(models, count, kGeneric, 2);
}

uint32_t set_lig_capabilities(const uint16_t *models, uint16_t count) {
    return listedCaps(models, count, kLighting, 3);  // CTL Temperature only counts where bound
}

void free_ujo_node_info(mesh_if_node_info *record) {
    if (!record) return;
    for (uint16_t i = 0; record->elements && i < record->element_count; ++i) {
        blemeshOsal_heapFree(record->elements[i].sig_models);
        blemeshOsal_heapFree(record->elements[i].vendor_models);
    }
    blemeshOsal_heapFree(record->elements);
    record->elements = nullptr;
}

int get_ujo_node_info_from_cdb_node(mesh_if_node_info *record, const mesh_cdb_node *node) {
    if (!record || !node) {
        MESH_LOGE("Invalid node reference provided");
        return 1;
    }
    uint16_t count = 0;
    if (mesh_cdb_api_get_num_elements(node, &count) != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to get num elements for node: %d", node->unicast_address);
        return 1;
    }
    record->kind = 0;
    record->company_id = node->cid;
    record->version_id = node->vid;
    record->product_id = node->pid;
    std::memcpy(record->uuid, node->uuid, sizeof record->uuid);
    takeDsn(record, node);
    record->elements =
        count ? static_cast<mesh_if_element_info *>(blemeshOsal_heapCalloc(count, sizeof(mesh_if_element_info)))
              : nullptr;
    if (count && !record->elements) {
        MESH_LOGE("Failed to allocate elements for prov node callback: %d", node->unicast_address);
        return 1;
    }
    record->element_count = count;
    uint16_t i = 0;
    for (const mesh_cdb_element *e = node->elements.first; e && i < count; e = e->next, ++i) {
        if (!fillElement(&record->elements[i], node, e)) {
            free_ujo_node_info(record);
            return 1;
        }
    }
    return 0;
}

uint8_t mesh_if_map_prov_status(int status) {
    switch (status) {
    case 0: return MESH_IF_STATUS_SUCCESS;
    case 6: return MESH_IF_STATUS_BUSY;
    case 8: return MESH_IF_STATUS_PROV_UNSUPPORTED_BEARER;
    case 13: return MESH_IF_STATUS_PROV_STARTED;
    case 14: return MESH_IF_STATUS_PROV_STOPPED;
    default: return MESH_IF_STATUS_FAILURE;
    }
}

}  // extern "C"
