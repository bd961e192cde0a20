// Hex text, printable UUIDs, addresses and keys, opcode pairs and the
// provisioning service data of an advertisement.
#ifndef MESHMGR_MESH_MGR_UTIL_H
#define MESHMGR_MESH_MGR_UTIL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Filled by get_prov_uuid, which sets uuid_len to 16 and leaves the whole record alone when it
// finds nothing.
typedef struct mesh_mgr_prov_uuid {
    uint8_t uuid[16];
    uint8_t uuid_len;
    uint16_t oob_info;
} mesh_mgr_prov_uuid;

char *bytes_to_hex(const uint8_t *data, size_t length, char *buffer, size_t buffer_size);
// Returns 1 on success and -1 for bad parameters, with at most two digits accepted.
int hexstr_to_byte(const char *text, uint32_t text_length, uint8_t *out);
// Returns the number of bytes written, or -1 when the buffer is too small for the whole text.
int hexstr_to_bytearr(const char *text, uint32_t text_length, uint8_t *buffer, uint32_t buffer_size);
int hex_to_bytes(const char *text, size_t text_length, uint8_t *buffer, size_t buffer_size);
void print_uuid(char *buffer, const uint8_t *uuid, size_t buffer_size);
void get_bd_addr_as_string(const uint8_t *address, char *buffer);
void get_key_as_string(const uint8_t *key, char *buffer);
uint8_t *get_random_number(uint8_t *buffer);
// Returns 1 when found and 0 otherwise, including for null arguments.
int get_prov_uuid(const uint8_t *adv_data, mesh_mgr_prov_uuid *out);
uint32_t get_opcode_nodereset_cmd(void);
uint32_t get_opcode_nodereset_status(void);
uint32_t get_status_op_code(uint32_t request);
uint32_t get_query_op_code(uint32_t status);

#ifdef __cplusplus
}
#endif

#endif
