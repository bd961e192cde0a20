// Counter metrics through the OS layer, unless switched off.
#ifndef MESHMGR_MESH_MGR_METRICS_H
#define MESHMGR_MESH_MGR_METRICS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MESH_MGR_METRIC_PROGRAM "du15jna9"
#define MESH_MGR_METRIC_COMPONENT "conn_ble_mesh"

extern const char *const MESH_MGR_STATUS[17];
extern const char *const provisionMode;
extern const char *const provisioneeDeviceModel;
extern const char *const provisioneeManufacturer;
extern const char *const provisioneeFirmwareVersion;
extern const char *const provisioneeUUID;
extern const char *const provisionErrorCode;

void mesh_mlogc(const char *tag, const char *program, const char *source, const char *component, const char *key,
                const char *name, int count, const char *unit, const char *dimension);
int mesh_mgr_metrics_get_cmd_type(uint32_t opcode, uint8_t *out_class);
void mesh_mgr_metrics_emit_control_metrics(uint8_t status, uint32_t opcode, uint16_t node_address);
void mesh_mgr_metrics_emit_prov_metrics(int ignored, const char *key, const char *name, const uint8_t *uuid,
                                        uint8_t discover_mode, const char *error_text);
int base64_encode(const uint8_t *data, size_t length, char *out, size_t *out_length, int url_safe);

#ifdef __cplusplus
}
#endif

#endif
