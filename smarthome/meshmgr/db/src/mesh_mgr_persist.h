// The stack's configuration restored from the two databases and its
// counters backed up to the provisioning database.
#ifndef MESHMGR_MESH_MGR_PERSIST_H
#define MESHMGR_MESH_MGR_PERSIST_H

#include <stdint.h>

#include "blemesh_stack.h"
#include "meshmgr/mesh_pdb.h"
#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

MESHMGR_API extern blemesh_config_t pxConfig;

enum {
    MESH_MGR_KEY_APP = 1,
    MESH_MGR_KEY_NET = 2,
    MESH_MGR_KEY_DEVICE = 3,
};

int mesh_mgr_persist_init(void);
int mesh_mgr_persist_restore_stack_config_from_cdb_pdb(const uint8_t *prov_uuid, const mesh_pdb *pdb);
int mesh_mgr_persist_backup_cdb(void);
int mesh_mgr_persist_backup_pdb(void);
int mesh_mgr_persist_IV_backup(void);

#ifdef __cplusplus
}
#endif

#endif
