/* The configuration database of the mesh network: records, result codes,
 * text encodings, and loading, checking and saving whole files. The JSON
 * layout of mesh_cdb.json is read by the smart-home daemon as well. */
#ifndef MESHMGR_MESH_CDB_H
#define MESHMGR_MESH_CDB_H

#include <stdint.h>

#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the records of the mesh configuration database and the C functions that convert, load,
   query, change and save them. The root record holds singly linked lists, and the deepest path
   runs from a node through its elements to their models and on to key bindings and subscriptions.
   Queries such as mesh_cdb_api_get_num_net_keys and changes such as mesh_cdb_api_remove_node work
   on one current database and return MESH_CDB_FAILURE while there is none. Lookups that return a
   record hand out a pointer into these lists, so it is good only until that record is removed or
   the database is released. */
typedef enum mesh_cdb_result {
    MESH_CDB_SUCCESS = 0,
    MESH_CDB_FAILURE = 1,
    MESH_CDB_INVALID_PARAM = 2,
    MESH_CDB_INVALID_SIZE = 3,
    MESH_CDB_ACCESS_DENIED = 4,
    MESH_CDB_NOT_FOUND = 5,
    MESH_CDB_INVALID_JSON = 6,
    /* The values are written out and 7 is not assigned, so a new code must not shift the numbers
       that follow. */
    MESH_CDB_NOT_SUPPORTED = 8,
    MESH_CDB_MISMATCH = 9,
} mesh_cdb_result;

#define MESH_CDB_DEFAULT_PATH "/data/misc/blemesh/mesh_cdb.json"

/* An ordered list: entries linked by `next`, appended at the tail. */
#define MESH_CDB_LIST(type) \
    struct {                \
        type *first;        \
        type *last;         \
    }

/* Both ends count as inside when an address is tested against the range. The usage calculation
   needs `high` to be greater than `low`, so a range of a single address is refused there. */
typedef struct mesh_cdb_addr_range {
    struct mesh_cdb_addr_range *next;
    uint16_t low;
    uint16_t high;
} mesh_cdb_addr_range;

typedef struct mesh_cdb_scene_range {
    struct mesh_cdb_scene_range *next;
    uint16_t first;
    uint16_t last;
} mesh_cdb_scene_range;

/* Two entries may carry the same UUID. Address allocation and the range tests go through all
   entries that match the speaker's UUID, while mesh_cdb_needs_additional_unicast_range looks at
   the first match only. */
typedef struct mesh_cdb_provisioner {
    struct mesh_cdb_provisioner *next;
    char *name;
    uint8_t uuid[16];
    /* List order matters: mesh_cdb_get_next_node_address takes the first range, in this order,
       that still has a usable address. The range with the smallest `low` also carries the
       speaker's reserved addresses, wherever it stands in the list. */
    MESH_CDB_LIST(mesh_cdb_addr_range) unicast_ranges;
    MESH_CDB_LIST(mesh_cdb_addr_range) group_ranges;
    MESH_CDB_LIST(mesh_cdb_scene_range) scene_ranges;
} mesh_cdb_provisioner;

typedef struct mesh_cdb_netkey {
    struct mesh_cdb_netkey *next;
    char *name;
    /* This is the number the key is known by, not its place in the list.
       mesh_cdb_api_get_net_key_at_index compares against this field, so asking for 5 can return
       the first entry. */
    uint16_t index;
    uint8_t phase;
    uint8_t key[16];
    char *min_security;
    uint8_t has_old_key;
    uint8_t old_key[16];
    char *timestamp;
} mesh_cdb_netkey;

typedef struct mesh_cdb_appkey {
    struct mesh_cdb_appkey *next;
    char *name;
    /* As with network keys, this is a stored number that lookups compare with. Nodes and model
       bindings refer to an application key by this number and do not hold the key bytes. */
    uint16_t index;
    uint16_t bound_net_key;
    uint8_t key[16];
    uint8_t has_old_key;
    uint8_t old_key[16];
} mesh_cdb_appkey;

/* 2 bytes (a 16-bit address, high byte first) or 16 (a label UUID). */
typedef struct mesh_cdb_addr_uuid {
    /* Used only when the record is a list entry, as in a model's subscriptions. The publication
       address and the group addresses embed the record by value and are not linked. */
    struct mesh_cdb_addr_uuid *next;
    /* Points to a separate heap block owned by this record, so releasing or replacing an address
       has to release the block as well as the record. */
    uint8_t *bytes;
    /* Tells the two forms apart. Comparisons with a 16-bit address require a length of 2, so a
       16-byte label never matches through its leading bytes. */
    uint16_t length;
} mesh_cdb_addr_uuid;

/* A plain number in a list. In a model's `bind` list the value is an application key index. */
typedef struct mesh_cdb_u16_entry {
    struct mesh_cdb_u16_entry *next;
    uint16_t value;
} mesh_cdb_u16_entry;

typedef struct mesh_cdb_model {
    struct mesh_cdb_model *next;
    uint16_t model_id;
    /* Set to 1 for models taken from the vendor list of the composition data, where `company_id`
       is filled in too. The lookups by model id compare `model_id` only. */
    uint8_t vendor;
    uint16_t company_id;
    /* Set by mesh_cdb_api_model_pub_add once the publication address has been stored, so a failed
       allocation does not turn it on. */
    uint8_t has_publication;
    mesh_cdb_addr_uuid pub_address;
    uint16_t pub_app_key_index;
    uint16_t pub_ttl;
    /* Holds two values in one number: the step count in the low six bits and the step resolution
       from bit 6 upwards, as packed by mesh_cdb_api_model_pub_add. */
    uint32_t pub_period;
    int32_t pub_credentials;
    uint16_t retransmit_count;
    uint16_t retransmit_interval;
    MESH_CDB_LIST(mesh_cdb_addr_uuid) subscriptions;
    /* The first entry is the one reported when a caller asks which application key a model uses. A
       model with an empty list is left out of mesh_cdb_api_get_node_supported_model_list. */
    MESH_CDB_LIST(mesh_cdb_u16_entry) bind;
} mesh_cdb_model;

typedef struct mesh_cdb_element {
    struct mesh_cdb_element *next;
    char *name;
    /* Offset of the element from the node's unicast address. With a node at 0x0100, the element
       with index 2 answers at 0x0102. */
    uint16_t index;
    uint16_t location;
    MESH_CDB_LIST(mesh_cdb_model) models;
} mesh_cdb_element;

/* Refers to a key by its index. The same record serves a node's network keys and its application
   keys, and which kind is meant depends on the list that holds it. */
typedef struct mesh_cdb_node_key {
    struct mesh_cdb_node_key *next;
    uint16_t index;
    uint8_t updated;
} mesh_cdb_node_key;

/* A node takes a run of consecutive addresses, one for each element, beginning at
   `unicast_address`. Removing a node or changing its elements therefore also changes which
   addresses count as taken when the next one is allocated. */
typedef struct mesh_cdb_node {
    struct mesh_cdb_node *next;
    uint8_t uuid[16];
    /* The address of the first element. Zero means no address: mesh_cdb_add_node refuses such a
       node and mesh_cdb_api_is_node_provisioned answers 0 for it. */
    uint16_t unicast_address;
    uint8_t device_key[16];
    char *security;
    /* The first entry is treated as the node's primary network key, so new keys belong at the
       tail. */
    MESH_CDB_LIST(mesh_cdb_node_key) net_keys;
    /* Set by mesh_cdb_api_set_config_complete. A node without it is left out of
       mesh_cdb_api_get_num_provisioned_nodes, and a lookup by UUID prefers an entry that has it. */
    uint8_t config_complete;
    char *name;
    uint8_t has_name;
    uint16_t cid, pid, vid;
    uint8_t has_composition;
    uint16_t crpl;
    uint8_t has_crpl;
    /* After a composition update these hold the masked feature bit itself, not 0 or 1: relay 1,
       proxy 2, friend 4, low power 8. Test them for non-zero instead of comparing with 1. */
    uint8_t relay, proxy, low_power, friend_feature;
    uint8_t secure_network_beacon;
    uint32_t default_ttl;
    /* The setters keep the low three bits of both transmit counts, which gives a range of 0 to 7. */
    uint8_t network_transmit_count;
    uint32_t network_transmit_interval;
    uint8_t relay_retransmit_count;
    uint32_t relay_retransmit_interval;
    MESH_CDB_LIST(mesh_cdb_node_key) app_keys;
    MESH_CDB_LIST(mesh_cdb_element) elements;
    /* A blacklisted node stays in the list and its addresses stay taken. Some lookups skip it and
       others do not, so check the one in use before relying on either. */
    uint8_t blacklisted;
} mesh_cdb_node;

typedef struct mesh_cdb_group {
    struct mesh_cdb_group *next;
    char *name;
    mesh_cdb_addr_uuid address;
    mesh_cdb_addr_uuid parent_address;
} mesh_cdb_group;

typedef struct mesh_cdb_scene {
    struct mesh_cdb_scene *next;
    char *name;
    uint16_t number;
    MESH_CDB_LIST(mesh_cdb_u16_entry) addresses;
} mesh_cdb_scene;

typedef struct mesh_cdb {
    char *schema;
    char *id;
    char *version;
    uint8_t mesh_uuid[16];
    char *mesh_name;
    char *timestamp;
    MESH_CDB_LIST(mesh_cdb_provisioner) provisioners;
    MESH_CDB_LIST(mesh_cdb_netkey) net_keys;
    MESH_CDB_LIST(mesh_cdb_appkey) app_keys;
    MESH_CDB_LIST(mesh_cdb_node) nodes;
    MESH_CDB_LIST(mesh_cdb_group) groups;
    MESH_CDB_LIST(mesh_cdb_scene) scenes;
} mesh_cdb;

/* The database-update entry handed to clients: 22 bytes, explicit layout. */
#define MESH_CDB_NODE_MISMATCH_SIZE 22
/* Bytes instead of fields keep compiler padding out. mesh_cdb_mismatch_fill takes a 2-byte
   address, a 16-byte UUID and a 4-byte reason, 22 bytes together, while a plain struct in that
   order would usually grow to 24. Read the entry through the accessor functions below. */
typedef struct mesh_cdb_node_mismatch {
    uint8_t bytes[MESH_CDB_NODE_MISMATCH_SIZE];
} mesh_cdb_node_mismatch;

/* Conversions (results on the OS heap; the caller frees them). */
MESHMGR_API char *mesh_cdb_convert_uuid_to_string(const uint8_t *uuid);
MESHMGR_API char *mesh_cdb_convert_key_to_string(const uint8_t *key);
MESHMGR_API uint8_t *mesh_cdb_convert_string_to_uuid(const char *text);
MESHMGR_API uint8_t *mesh_cdb_convert_string_to_netkey(const char *text);
MESHMGR_API char *mesh_cdb_get_uint16_hex_string(uint16_t value);
MESHMGR_API char *mesh_cdb_get_string_from_uint16(uint16_t value);
MESHMGR_API uint16_t mesh_cdb_get_uint16_from_string(const char *text);
MESHMGR_API uint8_t *mesh_cdb_get_addr_or_uuid_as_hex_buffer(const char *text, uint16_t *length);
MESHMGR_API char *mesh_cdb_convert_addr_or_uuid_to_string(const uint8_t *bytes, uint16_t length);
MESHMGR_API uint8_t *mesh_cdb_convert_string_to_group_uuid_or_address(const char *text, int parent, uint16_t *length);
MESHMGR_API int mesh_cdb_fopen_errno_to_cdb_result(int error);

/* The current database and whole files. */
MESHMGR_API mesh_cdb_result mesh_cdb_init(void);
MESHMGR_API mesh_cdb_result mesh_cdb_api_init(void);
MESHMGR_API void mesh_cdb_get(mesh_cdb **out);
MESHMGR_API mesh_cdb_result mesh_cdb_set(mesh_cdb *cdb);
MESHMGR_API mesh_cdb_result mesh_cdb_api_set(mesh_cdb *cdb);
MESHMGR_API mesh_cdb_result mesh_cdb_free(mesh_cdb **cdb);
MESHMGR_API mesh_cdb_result mesh_cdb_load_file(mesh_cdb **out, const char *path, const uint8_t *prov_uuid);
MESHMGR_API mesh_cdb_result mesh_cdb_api_load_file(mesh_cdb **out, const char *path, const uint8_t *prov_uuid);
MESHMGR_API mesh_cdb_result mesh_cdb_save(const char *path);
MESHMGR_API mesh_cdb_result mesh_cdb_api_save_to_file(const char *path);
MESHMGR_API mesh_cdb_result mesh_cdb_api_save(void);
MESHMGR_API mesh_cdb_result mesh_cdb_api_save_with_timestamp_update(void);
MESHMGR_API mesh_cdb_result mesh_cdb_update_timestamp(mesh_cdb *cdb);
MESHMGR_API char *mesh_cdb_get_timestamp_string(void);
MESHMGR_API void mesh_cdb_print_db_file(void);
/* The default file, under PORT_ROOT when set. */
MESHMGR_API const char *mesh_cdb_default_path(void);

/* Composition data as the configuration client hands it on. */
typedef struct mesh_cdb_vendor_model {
    uint16_t company_id;
    uint16_t model_id;
} mesh_cdb_vendor_model;
typedef struct mesh_cdb_comp_element {
    uint8_t location;
    /* The two counts bound the reads from the arrays below. An array pointer is not touched while
       its count is zero. */
    uint16_t sig_model_count;
    uint16_t vendor_model_count;
    /* Both arrays stay with the caller: the model ids are copied into new records, and nothing
       here releases the arrays. */
    uint16_t *sig_models;
    mesh_cdb_vendor_model *vendor_models;
} mesh_cdb_comp_element;
typedef struct mesh_cdb_comp_data {
    uint8_t page;
    /* In `features`, bit 0 is relay, bit 1 proxy, bit 2 friend and bit 3 low power, so 0x0003
       means relay and proxy. */
    uint16_t cid, pid, vid, crpl, features;
    uint16_t element_count;
    mesh_cdb_comp_element *elements;
    uint16_t node_address;
} mesh_cdb_comp_data;

/* The device key of one node, as the stack reports it. */
typedef struct mesh_cdb_device_key {
    uint8_t key[16];
    /* Selects the node whose stored key is compared and, if different, replaced. It has to be the
       node's first address, not that of a later element. */
    uint16_t address;
} mesh_cdb_device_key;

/* Keys. */
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_num_net_keys(uint16_t *count);
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_num_app_keys(uint16_t *count);
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_num_device_keys(uint16_t *count);
/* The result points into the current database. The caller must not free it. */
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_net_key_at_index(uint16_t index, mesh_cdb_netkey **out);
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_app_key_at_index(uint16_t index, mesh_cdb_appkey **out);
/* Adding network or application keys returns MESH_CDB_NOT_SUPPORTED without touching the database. */
MESHMGR_API mesh_cdb_result mesh_cdb_api_add_nw_key(void);
MESHMGR_API mesh_cdb_result mesh_cdb_api_add_app_key(void);
MESHMGR_API mesh_cdb_result mesh_cdb_api_add_device_key(const mesh_cdb_device_key *key);

/* Node settings by unicast address. */
MESHMGR_API mesh_cdb_result mesh_cdb_api_update_default_ttl(uint16_t address, uint32_t ttl);
MESHMGR_API mesh_cdb_result mesh_cdb_api_set_node_relay(uint16_t address, uint8_t count, uint32_t interval);
MESHMGR_API mesh_cdb_result mesh_cdb_api_set_network_trans(uint16_t address, uint8_t count, uint32_t interval);
MESHMGR_API mesh_cdb_result mesh_cdb_api_set_name(uint16_t address, const uint8_t serial[16]);
MESHMGR_API mesh_cdb_result mesh_cdb_api_set_config_complete(uint16_t address);
MESHMGR_API mesh_cdb_result mesh_cdb_api_set_node_blacklisted(uint16_t address, uint8_t flag);
MESHMGR_API mesh_cdb_result mesh_cdb_api_node_add_app_key(uint16_t address, uint16_t app_key_index);
MESHMGR_API mesh_cdb_result mesh_cdb_api_remove_node(uint16_t address);
/* Frees the node with everything in it, so pointers obtained earlier to the node, its elements or
   its models must not be used afterwards. The speaker's own address is refused. */
MESHMGR_API mesh_cdb_result mesh_cdb_remove_node_by_address(mesh_cdb *cdb, uint16_t address);
MESHMGR_API mesh_cdb_result mesh_cdb_api_update_nodes(void);

/* Model settings. */
MESHMGR_API mesh_cdb_result mesh_cdb_api_model_app_bind(uint16_t node, uint16_t element, uint16_t app_key_index,
                                                        uint16_t model_id);
MESHMGR_API mesh_cdb_result mesh_cdb_api_model_sub_add(uint16_t node, uint16_t element, uint16_t subscription,
                                                       uint16_t model_id);
MESHMGR_API mesh_cdb_result mesh_cdb_api_model_pub_add(uint16_t node, uint16_t element, uint16_t model_id,
                                                       uint16_t publish_address, uint16_t app_key_index, uint8_t ttl,
                                                       uint8_t period_steps, uint8_t period_resolution,
                                                       int32_t credentials, uint16_t retransmit_count,
                                                       uint16_t retransmit_interval);

/* Creating and filling nodes. */
MESHMGR_API mesh_cdb_result mesh_cdb_api_add_provisioned_node(uint16_t address, const uint8_t uuid[16],
                                                              uint16_t net_key_index, const uint8_t device_key[16],
                                                              uint16_t elements);
MESHMGR_API mesh_cdb_result mesh_cdb_api_add_empty_elements_for_prov_node(mesh_cdb_node *node, uint16_t count);
MESHMGR_API mesh_cdb_result mesh_cdb_api_node_clear_existing_elements(mesh_cdb_node *node);
/* Resets the name, security, TTL and transmit settings and rebuilds the elements. Call it before
   setting any of these, and before binding or subscribing models. */
MESHMGR_API mesh_cdb_result mesh_cdb_api_update_node_composition_data(mesh_cdb_node *node,
                                                                      const mesh_cdb_comp_data *composition);
MESHMGR_API mesh_cdb_result mesh_cdb_api_populate_elements_from_composition_data(mesh_cdb_node *node,
                                                                                 const mesh_cdb_comp_data *composition);
/* On success the record itself is linked in, not a copy, so it has to come from the OS heap and
   the database owns it from then on. On failure it still belongs to the caller. */
MESHMGR_API mesh_cdb_result mesh_cdb_add_node(mesh_cdb_node *node, mesh_cdb *cdb);

/* Finding nodes and questions about one. */
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_node_reference(mesh_cdb_node **out, uint16_t address);
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_node_reference_by_uuid(mesh_cdb_node **out, const uint8_t uuid[16]);
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_node_address(const mesh_cdb_node *node, uint16_t *out);
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_node_primary_net_key_index(const mesh_cdb_node *node, uint16_t *out);
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_node_primary_app_key_index(const mesh_cdb_node *node, uint16_t *out);
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_num_elements(const mesh_cdb_node *node, uint16_t *out);
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_node_elem_address_for_model(const mesh_cdb_node *node, uint16_t model_id,
                                                                         uint16_t *out);
MESHMGR_API int mesh_cdb_api_does_node_support_model(const mesh_cdb_node *node, uint16_t model_id);
MESHMGR_API int mesh_cdb_api_is_app_key_bound_to_model(const mesh_cdb_model *model, uint16_t app_key_index);
MESHMGR_API int mesh_cdb_api_does_element_has_model_bound(const mesh_cdb_element *element, uint16_t model_id);
/* Read `count` before `models`: when no model is bound the call succeeds with a count of 0 and
   does not write `models`. Otherwise the caller owns the array. */
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_node_supported_model_list(const mesh_cdb_node *node, uint16_t **models,
                                                                       uint16_t *count);
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_node_model_list(const mesh_cdb_node *node, uint16_t **models,
                                                             uint16_t *count);
/* Also answers 1 when there is no current database. */
MESHMGR_API int mesh_cdb_api_is_node_provisioner(const mesh_cdb_node *node);
MESHMGR_API int mesh_cdb_api_is_node_provisioned(const mesh_cdb_node *node);
MESHMGR_API int mesh_cdb_api_is_node_configured(const mesh_cdb_node *node);
MESHMGR_API int mesh_cdb_api_is_node_reprovisioned(const mesh_cdb_node *node);

/* The node list as a whole. */
MESHMGR_API int mesh_cdb_api_is_node_in_network(uint16_t address);
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_node_model_app_key_index(uint16_t address, uint16_t model_id,
                                                                      uint16_t *out);
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_num_provisioned_nodes(uint16_t *out);
/* An empty result is a success with a count of 0 and a null list. A list that was returned goes
   back through mesh_cdb_api_release_all_prov_nodes_list. */
MESHMGR_API mesh_cdb_result mesh_cdb_api_create_all_prov_nodes_list(uint16_t *count, uint16_t **addresses);
MESHMGR_API mesh_cdb_result mesh_cdb_api_release_all_prov_nodes_list(uint16_t *addresses);
MESHMGR_API int mesh_cdb_api_cdb_has_nodes(void);

/* Groups. */
MESHMGR_API int mesh_cdb_api_is_group_addr_in_network(uint16_t group);
MESHMGR_API int mesh_cdb_api_does_group_has_model(uint16_t group, uint16_t model_id);
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_app_key_index_for_group(uint16_t group, uint16_t model_id, uint16_t *out);
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_net_key_index_for_group(uint16_t group, uint16_t *out);

/* This speaker's addresses. */
MESHMGR_API uint16_t mesh_cdb_get_tessel_address(void);
MESHMGR_API uint16_t mesh_cdb_api_get_tessel_address(void);
MESHMGR_API uint8_t mesh_cdb_get_num_tessel_addresses(void);
MESHMGR_API uint8_t mesh_cdb_api_get_num_tessel_addresses(void);
MESHMGR_API void mesh_cdb_set_num_tessel_addresses(uint8_t count);
MESHMGR_API void mesh_cdb_api_set_num_tessel_addresses(uint8_t count);
/* With a null `prov_uuid` this reports the default address 1 and a count of 50. Otherwise it
   reports the values held in memory, and the UUID's bytes are not compared. */
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_tessel_src_address_from_prov_uuid(const uint8_t *prov_uuid,
                                                                               uint16_t *address, uint8_t *count);
/* Returns a heap copy that the caller frees, or null when the speaker's address is not set or
   memory runs out. */
MESHMGR_API uint8_t *mesh_cdb_get_tessel_prov_uuid(void);
MESHMGR_API int mesh_cdb_api_is_unicast_addr_in_tessel_range(uint16_t address);
MESHMGR_API int mesh_cdb_api_is_group_addr_in_tessel_range(uint16_t address);
MESHMGR_API mesh_cdb_result mesh_cdb_unicast_addr_used_percent(uint16_t low, uint16_t high, uint8_t *percent);
MESHMGR_API mesh_cdb_result mesh_cdb_needs_additional_unicast_range(uint8_t *flag);
MESHMGR_API mesh_cdb_result mesh_cdb_api_needs_additional_unicast_range(uint8_t *flag);
MESHMGR_API mesh_cdb_result mesh_cdb_next_address_in_range(uint16_t low, uint16_t high, uint16_t *next);
MESHMGR_API int mesh_cdb_is_range_lowest_for_provisioner(const mesh_cdb_provisioner *provisioner,
                                                         const mesh_cdb_addr_range *range);
MESHMGR_API mesh_cdb_result mesh_cdb_get_next_node_address(uint16_t *out);
MESHMGR_API mesh_cdb_result mesh_cdb_api_get_next_node_address(uint16_t *out);
MESHMGR_API mesh_cdb_result mesh_cdb_api_check_sufficient_unicast_addr_in_range(void);

/* Incoming databases and this speaker's entry. */
MESHMGR_API mesh_cdb_result mesh_cdb_compare_cdb(const mesh_cdb *incoming, const uint8_t *prov_uuid, uint16_t *count,
                                                 mesh_cdb_node_mismatch **entries);
MESHMGR_API mesh_cdb_result mesh_cdb_api_compare_cdb(const mesh_cdb *incoming, const uint8_t *prov_uuid,
                                                     uint16_t *count, mesh_cdb_node_mismatch **entries);
MESHMGR_API int mesh_cdb_is_node_in_prov_address_range(const mesh_cdb_node *node,
                                                       const mesh_cdb_provisioner *provisioner);
MESHMGR_API mesh_cdb_result mesh_cdb_check_duplicate_unicast_address(const mesh_cdb *cdb);
MESHMGR_API mesh_cdb_result mesh_cdb_api_check_duplicate_unicast_address(const mesh_cdb *cdb);
MESHMGR_API mesh_cdb_result mesh_cdb_is_incoming_cdb_older(const mesh_cdb *incoming, uint8_t *older);
MESHMGR_API mesh_cdb_result mesh_cdb_load_tessel_info(const mesh_cdb *cdb, const uint8_t *prov_uuid);
MESHMGR_API mesh_cdb_result mesh_cdb_api_load_tessel_info(const mesh_cdb *cdb, const uint8_t *prov_uuid);
/* Fields of a mismatch entry. */
MESHMGR_API uint16_t mesh_cdb_mismatch_address(const mesh_cdb_node_mismatch *entry);
MESHMGR_API uint32_t mesh_cdb_mismatch_reason(const mesh_cdb_node_mismatch *entry);
MESHMGR_API void mesh_cdb_mismatch_fill(mesh_cdb_node_mismatch *entry, uint16_t address, const uint8_t *uuid,
                                        uint32_t reason);

#ifdef __cplusplus
}
#endif

#endif
