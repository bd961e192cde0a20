/* Mesh Bluetooth layer: Bluetooth LE scanning, advertising and GATT for the
 * mesh manager and the simulated nodes, carried by the meshair broker.
 *
 * A request's result (0 accepted, -1 refused: not initialised, bad
 * argument, broker gone) says only whether it was sent; its outcome arrives
 * through the callback table, on the layer's own thread, with buffers valid
 * only during the call.
 *
 * The broker's socket is the environment variable MESHAIR_SOCKET, else
 * PORT_ROOT's "/run/meshair/meshair.sock"; the device address is
 * BLEMESH_BDADDR ("aa:bb:cc:dd:ee:ff"), else a random static address,
 * unless blemeshBtal_setAddress chose one before init. */
#ifndef BLEMESH_BTAL_H
#define BLEMESH_BTAL_H

#include <stdint.h>

#include "blemesh_btal_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct blemeshBtal_characteristic {
    uint16_t uuid;
    uint8_t notify; /* notifications supported */
} blemeshBtal_characteristic_t;

typedef struct blemeshBtal_service {
    uint16_t uuid;
    uint8_t characteristicCount;
    const blemeshBtal_characteristic_t *characteristics;
} blemeshBtal_service_t;

#define BLEMESH_BTAL_ADV_DATA_SIZE 32

typedef struct blemeshBtal_scanRecord {
    uint8_t address[6];
    uint8_t data[BLEMESH_BTAL_ADV_DATA_SIZE]; /* the advertising data, zero-padded */
    int32_t rssi;
} blemeshBtal_scanRecord_t;

/* The ten callbacks, in this order. Status 0 is success. */
typedef struct blemeshBtal_callbacks {
    void (*adapterState)(int status, uint8_t state); /* state 0: off */
    void (*connState)(int status, uint8_t state, uint16_t handle, const uint8_t address[6]);
    void (*configMtu)(int status, uint16_t handle, uint16_t mtu);
    void (*discoverService)(int status, uint16_t handle);
    void (*getService)(int status, uint16_t handle, const blemeshBtal_service_t *services, uint8_t count);
    void (*setNotification)(int status, uint16_t handle, uint8_t enabled, uint16_t service, uint16_t characteristic);
    void (*notification)(uint16_t handle, uint16_t service, uint16_t characteristic, const uint8_t *data,
                         uint16_t length);
    void (*writeCharacteristic)(int status, uint16_t handle, uint16_t service, uint16_t characteristic);
    void (*scanResult)(const blemeshBtal_scanRecord_t *record, int marker); /* marker is non-zero */
    void (*advState)(int status, uint8_t instance, uint8_t state);          /* 1 started, 0 stopped */
} blemeshBtal_callbacks_t;

BLEMESH_BTAL_API int blemeshBtal_init(const blemeshBtal_callbacks_t *callbacks);
BLEMESH_BTAL_API int blemeshBtal_deinit(void);

BLEMESH_BTAL_API int blemeshBtal_startScan(void);
BLEMESH_BTAL_API int blemeshBtal_stopScan(void);
/* Instance 0 to 3, data 1 to 31 bytes. */
BLEMESH_BTAL_API int blemeshBtal_startAdv(uint8_t instance, uint16_t interval_ms, uint16_t duration_ms,
                                          const uint8_t *data, uint8_t length);

BLEMESH_BTAL_API int blemeshBtal_connect(const uint8_t address[6], int flags);
BLEMESH_BTAL_API int blemeshBtal_cancelConnect(const uint8_t address[6]);
BLEMESH_BTAL_API int blemeshBtal_disconnect(uint16_t handle);
BLEMESH_BTAL_API int blemeshBtal_configMtu(uint16_t handle, uint16_t mtu);
BLEMESH_BTAL_API int blemeshBtal_discoverService(uint16_t handle);
BLEMESH_BTAL_API int blemeshBtal_getService(uint16_t handle);
BLEMESH_BTAL_API int blemeshBtal_setNotification(uint16_t handle, uint8_t enable, uint16_t service,
                                                 uint16_t characteristic);
BLEMESH_BTAL_API int blemeshBtal_connParameterUpdate(uint16_t handle, uint16_t interval, uint16_t timeout);
BLEMESH_BTAL_API int blemeshBtal_writeCharacteristic(uint16_t handle, uint16_t service, uint16_t characteristic,
                                                     const uint8_t *data, uint16_t length);

/* Additions for devices that serve GATT (the simulated nodes). */
typedef struct blemeshBtal_serverCallbacks {
    void (*written)(uint16_t handle, uint16_t service, uint16_t characteristic, const uint8_t *data,
                    uint16_t length);
    void (*notificationEnabled)(uint16_t handle, uint8_t enabled, uint16_t service, uint16_t characteristic);
} blemeshBtal_serverCallbacks_t;

/* Before init: the device address to use. */
BLEMESH_BTAL_API int blemeshBtal_setAddress(const uint8_t address[6]);
BLEMESH_BTAL_API int blemeshBtal_getAddress(uint8_t address[6]);
BLEMESH_BTAL_API int blemeshBtal_setServerCallbacks(const blemeshBtal_serverCallbacks_t *callbacks);
/* The GATT database that centrals discover; a device with services accepts
 * connections. */
BLEMESH_BTAL_API int blemeshBtal_setServices(const blemeshBtal_service_t *services, uint8_t count);
BLEMESH_BTAL_API int blemeshBtal_notify(uint16_t handle, uint16_t service, uint16_t characteristic,
                                        const uint8_t *data, uint16_t length);
/* Advertises connectable (ADV_IND) data such as mesh service data. */
BLEMESH_BTAL_API int blemeshBtal_startConnectableAdv(uint8_t instance, const uint8_t *data, uint8_t length);

#ifdef __cplusplus
}
#endif

#endif
