/* The provisioning database: the stack's counters and the provisioner UUID
 * under which this speaker last took its configuration database. */
#ifndef MESHMGR_MESH_PDB_H
#define MESHMGR_MESH_PDB_H

#include <stdint.h>

#include "meshmgr/mesh_cdb.h"
#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the record of sequence number, IV state, default TTL and last provisioner UUID, with
   the calls that read and write it. Results use the codes of the configuration database. Reading,
   saving and both UUID calls come in two forms with the same arguments, one of them with `_api_`
   in its name. */
#define MESH_PDB_DEFAULT_PATH "/data/misc/blemesh/mesh_pdb.json"
#define MESH_PDB_SEQ_OFFSET 500

typedef struct mesh_pdb {
    uint32_t seq_number;
    uint32_t iv_index;
    uint32_t default_ttl;
    uint8_t iv_update;
    uint8_t iv_duration;
    int32_t iv_time;
    /* A separate flag is needed because any 16 bytes fit in the array, so the array cannot show by
       itself that no UUID is stored. */
    uint8_t has_last_prov_uuid;
    uint8_t last_prov_uuid[16];
} mesh_pdb;

MESHMGR_API mesh_cdb_result mesh_pdb_api_create_temp_db(void);
MESHMGR_API mesh_cdb_result mesh_pdb_save(const mesh_pdb *pdb);
MESHMGR_API mesh_cdb_result mesh_pdb_api_save(const mesh_pdb *pdb);
MESHMGR_API mesh_cdb_result mesh_pdb_read(mesh_pdb *pdb);
MESHMGR_API mesh_cdb_result mesh_pdb_api_read(mesh_pdb *pdb);
/* The caller must supply room for 16 bytes, since the size in an array parameter is not enforced
   by the language. */
MESHMGR_API mesh_cdb_result mesh_pdb_get_last_prov_uuid(uint8_t uuid[16]);
MESHMGR_API mesh_cdb_result mesh_pdb_api_get_last_prov_uuid(uint8_t uuid[16]);
MESHMGR_API mesh_cdb_result mesh_pdb_set_last_prov_uuid(const uint8_t uuid[16]);
MESHMGR_API mesh_cdb_result mesh_pdb_api_set_last_prov_uuid(const uint8_t uuid[16]);
MESHMGR_API mesh_cdb_result mesh_pdb_api_save_reachability_table(void);
MESHMGR_API mesh_cdb_result mesh_pdb_api_generate_reachability_table(void);
MESHMGR_API mesh_cdb_result mesh_pdb_api_release_reachability_table(void);
MESHMGR_API mesh_cdb_result mesh_pdb_api_save_node_list(void);
MESHMGR_API mesh_cdb_result mesh_pdb_api_generate_node_list(void);
MESHMGR_API mesh_cdb_result mesh_pdb_api_release_node_list(void);
/* The file, under PORT_ROOT when set. */
MESHMGR_API const char *mesh_pdb_default_path(void);

#ifdef __cplusplus
}
#endif

#endif
