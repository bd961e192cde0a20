#include "mesh_mgr_persist.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "mesh_cdb_internal.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_log.h"
#include "port/port_fs.h"
#include "port/port_path.h"

extern "C" {
blemesh_config_t pxConfig = {};
}

namespace {

constexpr char kFolder[] = "/data/misc/blemesh";
constexpr mode_t kFolderMode = 0775;
constexpr uint32_t kReserved = 500;

void putU16(uint8_t *at, uint16_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

void resetConfig() {
    pxConfig = blemesh_config_t{};
    pxConfig.reserved500 = kReserved;
}

void freeKeyList() {
    std::free(pxConfig.keyList);
    pxConfig.keyList = nullptr;
    pxConfig.keyCount = 0;
}

uint16_t countOr0(mesh_cdb_result (*get)(uint16_t *), const char *what) {
    uint16_t n = 0;
    if (get(&n) != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to get number of %s from CDB", what);
        return 0;
    }
    return n;
}

// One 40-byte entry per network key, application key and node, in that order.
void fillKeys(const mesh_cdb *cdb, uint8_t *list) {
    uint8_t *e = list;
    for (const mesh_cdb_netkey *k = cdb->net_keys.first; k; k = k->next, e += BLEMESH_KEY_ENTRY_SIZE) {
        e[0] = MESH_MGR_KEY_NET;
        e[3] = k->phase;
        std::memcpy(e + 4, k->key, 16);
        putU16(e + 36, k->index);
    }
    for (const mesh_cdb_appkey *k = cdb->app_keys.first; k; k = k->next, e += BLEMESH_KEY_ENTRY_SIZE) {
        e[0] = MESH_MGR_KEY_APP;
        putU16(e + 2, k->index);
        putU16(e + 4, k->bound_net_key);
        std::memcpy(e + 7, k->key, 16);
    }
    for (const mesh_cdb_node *n = cdb->nodes.first; n; n = n->next, e += BLEMESH_KEY_ENTRY_SIZE) {
        e[0] = MESH_MGR_KEY_DEVICE;
        std::memcpy(e + 2, n->device_key, 16);
        putU16(e + 18, n->unicast_address);
    }
}

// Reads the stack's configuration into pxConfig (its key list freed first).
bool readStack() {
    freeKeyList();
    return mesh_gateway && mesh_gateway->pxGetNetworkConfig(&pxConfig) == 0;
}

int backup(bool logIv) {
    mesh_pdb pdb{};
    mesh_pdb_read(&pdb);  // the last provisioner UUID survives when the file reads
    if (!readStack()) {
        MESH_LOGE("Failed to save PDB data");
        return -1;
    }
    pdb.seq_number = pxConfig.sequenceNumber;
    pdb.iv_index = pxConfig.ivIndex;
    pdb.default_ttl = pxConfig.defaultTtl;
    pdb.iv_update = pxConfig.ivUpdateFlag;
    pdb.iv_duration = pxConfig.ivUpdateHours;
    pdb.iv_time = pxConfig.ivUpdateTime;
    if (logIv)
        MESH_LOGI("IV Index 0x%04x (IV Update Flag %u) duration %u hours IVU time %f", pdb.iv_index, pdb.iv_update,
                  pdb.iv_duration, double(pdb.iv_time));
    if (mesh_pdb_api_save(&pdb) != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to save PDB data");
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

int mesh_mgr_persist_init(void) {
    freeKeyList();  // a key list an earlier manager read back
    resetConfig();
    const std::string folder = port::path(kFolder);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        if (!port::makeFolders(folder, kFolderMode)) {
            MESH_LOGE("Failed to create %s", folder.c_str());
            return -1;
        }
        MESH_LOGI("created %s", folder.c_str());
    }
    if (chmod(folder.c_str(), kFolderMode) != 0) {
        MESH_LOGE("Failed to set permissions for %s", folder.c_str());
        return -1;
    }
    if (stat(mesh_pdb_default_path(), &st) == 0) return 0;
    MESH_LOGI("PDB file path does not exist, creating temporary one\n");
    if (mesh_pdb_api_create_temp_db() != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to create temporary PDB");
        return -1;
    }
    return 0;
}

int mesh_mgr_persist_restore_stack_config_from_cdb_pdb(const uint8_t *prov_uuid, const mesh_pdb *pdb) {
    if (!pdb) {
        MESH_LOGE("Invalid PDB data reference");
        return 1;
    }
    mesh_cdb *cdb = nullptr;
    mesh_cdb_get(&cdb);
    if (!cdb) {
        MESH_LOGE("Failed to get CDB, is it initialized?");
        return 1;
    }
    if (!mesh_gateway) return -1;
    uint16_t address = 0;
    uint8_t count = 0;
    if (mesh_cdb_api_get_tessel_src_address_from_prov_uuid(prov_uuid, &address, &count) != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to get tessel src address");
        return -1;
    }
    if (!address || !count) {
        MESH_LOGE("Invalid tessel src address: addr 0x%04x num_addr %u", address, count);
        return -1;
    }
    const uint32_t total = uint32_t(countOr0(mesh_cdb_api_get_num_net_keys, "net keys")) +
                           countOr0(mesh_cdb_api_get_num_app_keys, "app keys") +
                           countOr0(mesh_cdb_api_get_num_device_keys, "device keys");
    if (total == 0 || total > UINT16_MAX) {
        MESH_LOGE("No keys found: %d", int(total));
        return -1;
    }
    auto *keys = static_cast<uint8_t *>(std::calloc(total, BLEMESH_KEY_ENTRY_SIZE));
    if (!keys) {
        MESH_LOGE("Failed to allocate memory for stack keys");
        return -1;
    }
    fillKeys(cdb, keys);
    freeKeyList();
    pxConfig.sourceAddress = address;
    pxConfig.addressCount = count;
    pxConfig.keyList = keys;
    pxConfig.keyCount = uint16_t(total);
    MESH_LOGI("Restoring pdb with seq number: %d", int(pdb->seq_number));
    pxConfig.sequenceNumber = pdb->seq_number;
    pxConfig.ivIndex = pdb->iv_index;
    pxConfig.ivUpdateFlag = pdb->iv_update;
    pxConfig.ivUpdateHours = pdb->iv_duration;
    pxConfig.ivUpdateTime = pdb->iv_time;
    pxConfig.defaultTtl = uint8_t(pdb->default_ttl);
    pxConfig.reserved500 = kReserved;
    mesh_gateway->pxSetNetworkConfig(&pxConfig);
    std::free(keys);
    pxConfig.keyList = nullptr;
    resetConfig();
    const bool read = mesh_gateway->pxGetNetworkConfig(&pxConfig) == 0;
    const uint16_t gotAddress = pxConfig.sourceAddress;
    const uint8_t gotCount = pxConfig.addressCount;
    freeKeyList();
    resetConfig();
    if (!read || gotAddress == 0 || gotCount < 1 || gotCount > count) {
        MESH_LOGE("Invalid tessel src address: addr 0x%04x num_addr %u", gotAddress, gotCount);
        return -1;
    }
    mesh_cdb_api_set_num_tessel_addresses(gotCount);
    return 0;
}

int mesh_mgr_persist_backup_cdb(void) {
    if (mesh_cdb_api_save() != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to save to CDB\n");
        return -1;
    }
    return 0;
}

int mesh_mgr_persist_backup_pdb(void) { return backup(false); }

int mesh_mgr_persist_IV_backup(void) { return backup(true); }

}  // extern "C"
