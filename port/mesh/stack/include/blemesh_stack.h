/* Mesh stack: the interface and gateway operation tables that the mesh
 * manager drives. The stack has no thread of its own: every call comes from
 * the manager's thread, and the stack reports through `gateway_cb` and sends
 * through `adapter_cb` synchronously inside those calls (or inside the timer
 * callbacks it created through `adapter_cb`).
 *
 * Operations return 0 when accepted, BLEMESH_STACK_ERR_* otherwise.
 *
 * Buffers: what the caller passes is only read during the call. A
 * composition record handed to `mesh_node_comp_data_cb` is on the heap
 * (malloc); the receiver frees its model lists and element array, the stack
 * frees the record itself after the callback. A key list that
 * `pxGetNetworkConfig` returns belongs to the caller (free()). */
#ifndef BLEMESH_STACK_H
#define BLEMESH_STACK_H

#include <stdint.h>

#include "blemesh_stack_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLEMESH_STACK_ERR_PARAM 1       /* bad argument */
#define BLEMESH_STACK_ERR_STATE 2       /* not initialised or not configured */
#define BLEMESH_STACK_ERR_UNSUPPORTED 3 /* operation not built into this stack */
#define BLEMESH_STACK_ERR_SEND 4        /* unknown key, too long, or sequence numbers exhausted */

/* User contexts: 46-byte records, read and written by explicit offsets.
 * Transmit: bearer type (u32 LE at 0: 1 advertising, 2 GATT proxy, 3 GATT
 * retransmission), GATT handle (u16 LE at 4), application context length
 * (u8 at 10, 0..32) and bytes (at 11), source address offset (u16 LE at 43).
 * Receive: bearer type (u32 LE at 0: 1 advertising, 2 GATT proxy), sender
 * address (6 bytes at 4) or GATT handle (u16 LE at 4), application context
 * (length at 10, bytes at 11), RSSI (i8 at 43). */
#define BLEMESH_USER_CTX_SIZE 46
#define BLEMESH_BEARER_ADV 1
#define BLEMESH_BEARER_GATT 2
#define BLEMESH_BEARER_GATT_RETRANSMIT 3

/* The stack's network configuration. Key list entries are 40 bytes each:
 * type 1 application key: index u16 at 2, bound network key index u16 at 4,
 * key at 7; type 2 network key: key refresh phase u8 at 3, key at 4, index
 * u16 at 36; type 3 device key: key at 2, node address u16 at 18. */
#define BLEMESH_KEY_ENTRY_SIZE 40
typedef struct blemesh_config {
    uint16_t sourceAddress;
    uint8_t addressCount;
    uint8_t defaultTtl;
    uint8_t *keyList;
    uint16_t keyCount;
    uint32_t sequenceNumber;
    uint32_t ivIndex;
    uint8_t ivUpdateFlag;
    uint8_t ivUpdateHours;
    int32_t ivUpdateTime;
    uint32_t reserved500; /* how far past a stored sequence number a restart resumes */
} blemesh_config_t;

/* Composition data page 0 as handed to `mesh_node_comp_data_cb`. */
typedef struct blemesh_vendor_model {
    uint16_t companyId;
    uint16_t modelId;
} blemesh_vendor_model_t;
typedef struct blemesh_element {
    uint8_t location;
    uint16_t sigModelCount;
    uint16_t vendorModelCount;
    uint16_t *sigModels;
    blemesh_vendor_model_t *vendorModels;
} blemesh_element_t;
typedef struct blemesh_comp_data {
    uint8_t page;
    uint16_t companyId, productId, versionId, replayListSize, features;
    uint16_t elementCount;
    blemesh_element_t *elements;
    uint16_t nodeAddress;
} blemesh_comp_data_t;

/* Publication parameters of `pxCfgCliModelPubSet`. */
typedef struct blemesh_pub_params {
    uint16_t publishAddress;
    uint16_t appKeyIndex;
    uint8_t credentialFlag;
    uint8_t ttl;
    uint8_t periodSteps;
    uint8_t stepResolution;
    uint8_t retransmitCount;
    uint8_t retransmitInterval;
} blemesh_pub_params_t;

/* A company identifier of 0xFFFF marks a SIG model in the configuration
 * client calls. */
#define BLEMESH_SIG_COMPANY 0xffff

#define BLEMESH_FW_ENTRY_SIZE 365

typedef void (*blemesh_timer_fn)(void *userData);

/* What the manager gives the stack: packet output and timers. `txCtx` is
 * the transmit user context of the message being sent (46 bytes). */
typedef struct adapter_cb {
    int (*adv_send_cb)(const uint8_t *data, uint16_t length, const uint8_t *txCtx, void *word1, void *word2);
    int (*gatt_send_data_cb)(uint16_t gattHandle, const uint8_t *data, uint16_t length, const uint8_t *txCtx);
    int (*create_timer_cb)(void **timer, blemesh_timer_fn callback, void *userData);
    int (*stop_timer_cb)(void *timer);
    int (*start_timer_cb)(void *timer, uint32_t milliseconds);
    uint32_t (*remaining_ticks_cb)(void *timer, uint32_t value);
} adapter_cb;

typedef void (*blemesh_cb_not_emitted)(void);

/* The stack's reports, 40 slots. Slots typed blemesh_cb_not_emitted are
 * never called by this stack. */
typedef struct gateway_cb {
    blemesh_cb_not_emitted mesh_prov_cli_link_open_cb;  /* 0: PB-ADV links are not offered */
    blemesh_cb_not_emitted mesh_prov_cli_link_close_cb; /* 1 */
    /* The device's capabilities; the stack waits for pxProvCliSetAuth. */
    void (*mesh_remote_cap_cb)(uint8_t elements, uint16_t algorithms, uint8_t publicKeyType, uint8_t staticOobType,
                               uint8_t outputOobSize, uint16_t outputOobAction, uint8_t inputOobSize,
                               uint16_t inputOobAction);
    /* Static OOB was chosen: the stack waits for pxProvCliSetOobValue. */
    int (*mesh_oob_val_cb)(uint8_t method, uint8_t action, uint8_t size);
    blemesh_cb_not_emitted mesh_oob_pub_key_cb; /* 4 */
    /* Provisioning ended: status 0 and the device key, or a failure (the
     * provisioning failure reason, or 0xff for a local error) and no key.
     * The address word holds the unicast address in its low and the network
     * key index in its high half. */
    void (*mesh_prov_status_cb)(uint8_t status, uint32_t addressWord, uint32_t elements, const uint8_t *deviceKey);
    /* Remote provisioning servers' answers (states as the server reports
     * them: scan 0 idle, 1 scanning; link 0 idle, 1 opening, 2 active). */
    void (*mesh_remote_prov_cli_scan_status_cb)(uint16_t netKeyIndex, uint16_t server, uint8_t status, uint8_t state,
                                                uint8_t itemsLimit, uint8_t timeoutSeconds);
    void (*mesh_remote_prov_cli_scan_report_cb)(uint16_t netKeyIndex, uint16_t server, uint8_t rssi,
                                                const uint8_t uuid[16], uint16_t oobInformation);
    void (*mesh_remote_prov_cli_link_status_cb)(uint16_t netKeyIndex, uint16_t server, uint8_t status, uint8_t state);
    void (*mesh_remote_prov_cli_link_report_cb)(uint16_t netKeyIndex, uint16_t server, uint8_t status, uint8_t state,
                                                uint8_t reason);
    void (*mesh_node_comp_data_cb)(int unused, uint16_t nodeAddress, blemesh_comp_data_t *composition);
    void (*mesh_app_key_added_cb)(uint8_t status, uint16_t source, uint16_t appKeyIndex);
    void (*mesh_bind_confim_cb)(uint16_t netKeyIndex, uint16_t source, uint8_t status, uint16_t elementAddress,
                                uint16_t modelId, uint16_t appKeyIndex);
    void (*mesh_model_sub_cb)(uint8_t status, uint16_t elementAddress, uint32_t modelId, uint16_t subscription);
    blemesh_cb_not_emitted mesh_model_msg_send_confirm_cb; /* 14 */
    blemesh_cb_not_emitted slot15;
    blemesh_cb_not_emitted mesh_rand_num_cb; /* 16: the stack draws from OpenSSL itself */
    void (*mesh_relay_status_cb)(uint16_t netKeyIndex, uint16_t source, uint8_t relay, uint8_t retransmitCount,
                                 uint8_t retransmitInterval);
    void (*mesh_node_identity_status_cb)(uint16_t netKeyIndex, uint16_t source, uint8_t status,
                                         uint16_t identityNetKeyIndex, uint8_t identity);
    void (*mesh_node_cfg_client_status_cb)(uint8_t keyByte, uint16_t source, uint32_t opcode, uint16_t length,
                                           const uint8_t *payload, const uint8_t *rxCtx);
    void (*mesh_proxy_filter_status_cb)(uint16_t gattHandle, uint8_t filterType, uint16_t listSize);
    blemesh_cb_not_emitted mesh_health_current_status_cb; /* 21: not reported */
    /* A Health Fault Status: the registered faults of `companyId`. */
    void (*mesh_health_fault_status_cb)(uint16_t source, uint8_t testId, uint16_t companyId, const uint8_t *faults,
                                        uint16_t faultCount, const uint8_t *rxCtx);
    blemesh_cb_not_emitted slot23;
    blemesh_cb_not_emitted slot24;
    /* The sequence number moved far enough to be backed up (read it with
     * pxGetNetworkConfig). With a non-zero `reserved500` in the configuration
     * it runs once per block of that many numbers, before the block's first
     * number is used, from inside the call that sends; the caller resumes a
     * restarted stack that many numbers past what it stored. With 0 it runs
     * after every call that moved the number. */
    void (*bt_mesh_config_sequence_cb)(void);
    /* Firmware update (the platform's vendor model 0xFE00). Information
     * entries are BLEMESH_FW_ENTRY_SIZE bytes each, valid during the call:
     * firmware ID length at 0 and bytes from 1, update URI length at 109 and
     * bytes from 110. Update phases: 0 idle, 2 transfer active, 4 verified,
     * 6 applying. */
    void (*mesh_fw_update_info_status_cb)(uint16_t netKeyIndex, uint16_t node, uint8_t entryCount,
                                          uint8_t firstIndex, const uint8_t *entries);
    void (*mesh_fw_update_metadata_status_cb)(uint16_t netKeyIndex, uint16_t node, uint8_t status,
                                              uint8_t additionalInfo, uint8_t imageIndex);
    void (*mesh_fw_update_status_cb)(uint16_t netKeyIndex, uint16_t node, uint8_t status, uint8_t phase, uint8_t ttl,
                                     uint8_t additionalInfo, uint16_t timeoutBase, const uint8_t blobId[8],
                                     uint8_t imageIndex);
    void (*bt_mesh_config_IV_cb)(void);
    blemesh_cb_not_emitted slot30;
    /* BLOB transfer (the platform's vendor model 0xFF00). Phases: 1 waiting
     * for the start, 2 receiving blocks, 4 complete. Block status formats:
     * 0 all chunks missing, 1 none, 2 some (one bit per chunk, lowest bit
     * first, in `missing`), 3 encoded (the missing chunk numbers, 16 bits
     * little-endian each, in `missing`). */
    void (*mesh_blob_xfer_status_cb)(uint16_t node, uint8_t status, uint8_t mode, uint8_t phase, uint8_t hasBlobId,
                                     uint64_t blobId, uint8_t hasSize, uint32_t size, uint8_t blockSizeLog,
                                     uint16_t mtu, const uint8_t *blocksNotReceived, uint16_t listLength);
    void (*mesh_blob_info_status_cb)(uint16_t node, uint8_t minBlockSizeLog, uint8_t maxBlockSizeLog,
                                     uint16_t maxChunksPerBlock, uint16_t maxChunkSize, uint32_t maxBlobSize,
                                     uint16_t serverMtu, uint8_t supportedModes);
    void (*mesh_blob_block_status_cb)(uint16_t node, uint8_t status, uint8_t format, uint16_t block,
                                      uint16_t chunkSize, const uint8_t *missing, uint16_t missingLength);
    void (*mesh_cfg_net_trans_cb)(uint16_t netKeyIndex, uint16_t source, uint8_t count, uint8_t intervalSteps);
    blemesh_cb_not_emitted mesh_cfg_DSN_status_cb; /* 35 */
    void (*mesh_cfg_beacon_status_cb)(uint16_t netKeyIndex, uint16_t source, uint8_t beacon);
    void (*mesh_cfg_gatt_proxy_status_cb)(uint16_t netKeyIndex, uint16_t source, uint8_t proxy);
    void (*mesh_model_pub_cb)(uint8_t status, uint16_t source, uint16_t elementAddress, uint32_t modelId,
                              uint16_t publishAddress, uint16_t appKeyIndex, uint8_t credentialFlag, uint8_t ttl,
                              uint8_t periodSteps, uint8_t stepResolution, uint8_t retransmitCount,
                              uint8_t retransmitInterval);
    void (*mesh_model_status_cb)(uint16_t source, uint16_t destination, uint8_t netKeyIndexByte,
                                 uint8_t appKeyIndexByte, const uint8_t *payload, uint16_t length, uint32_t opcode,
                                 const uint8_t *rxCtx);
    /* A proxy filter status with the proxy node's address (the source of the
     * proxy configuration PDU) and the network key index it came under. When
     * set, it is called instead of mesh_proxy_filter_status_cb. */
    void (*mesh_proxy_filter_status_src_cb)(uint16_t netKeyIndex, uint16_t source, uint16_t gattHandle,
                                            uint8_t filterType, uint16_t listSize);
} gateway_cb;

typedef int (*blemesh_op_not_built)(void);

/* The gateway operations. Configuration client calls take (network key
 * index, node address) first and the transmit user context last. */
typedef struct BLEMesh_Gateway {
    int (*pxRegisterCallbacks)(const gateway_cb *callbacks);
    int (*pxGatewayDeinit)(void);
    int (*pxGetNetworkConfig)(blemesh_config_t *config);
    int (*pxSetNetworkConfig)(const blemesh_config_t *config);
    int (*pxSecureBeaconEnable)(uint8_t enable);

    /* Provisioning. One session at a time. pxProvCliStart: bearer 1 (PB-GATT;
     * `link` is the provisioning GATT handle) or 3 (remote; `link` holds
     * the network key index low and the server address high, and
     * `proxyHandle` the GATT proxy connection that reaches the server, 0
     * for advertising); the device is given `address`. pxProvCliSetAuth
     * accepts no OOB (method 0) or static OOB (method 1, whose 16-byte value
     * pxProvCliSetOobValue then gives); other methods are not offered. */
    int (*pxProvCliReset)(void);
    blemesh_op_not_built pxProvCliLinkOpen, pxProvCliLinkClose; /* PB-ADV from this node: not offered */
    int (*pxProvCliStart)(uint8_t bearer, uint32_t link, uint8_t attentionSeconds, uint16_t proxyHandle,
                          uint16_t address);
    int (*pxProvCliSetAuth)(uint8_t algorithm, uint8_t publicKeyType, uint8_t method, uint8_t action, uint8_t size);
    int (*pxProvCliSetOobValue)(const uint8_t *value, uint8_t length);
    /* Remote provisioning client: requests to the server node `server`
     * (with its device key). `uuid` of a scan may be NULL (any device). A
     * link reset forgets the client's session with that server. */
    int (*pxRemoteProvCliScanStart)(uint16_t netKeyIndex, uint16_t server, uint8_t itemsLimit, uint8_t timeoutSeconds,
                                    const uint8_t *uuid, const uint8_t *txCtx);
    int (*pxRemoteProvCliLinkOpen)(uint16_t netKeyIndex, uint16_t server, const uint8_t uuid[16],
                                   uint8_t timeoutSeconds, const uint8_t *txCtx);
    int (*pxRemoteProvCliLinkClose)(uint16_t netKeyIndex, uint16_t server, uint8_t reason, const uint8_t *txCtx);
    int (*pxRemoteProvCliLinkReset)(uint16_t netKeyIndex, uint16_t server);

    int (*pxSendModelMessage)(uint16_t elementAddress, uint8_t netKeyIndex, uint16_t appKeyIndex, uint32_t opcode,
                              const uint8_t *payload, uint16_t length, const uint8_t *txCtx);
    int (*pxCfgCliSendMessage)(uint16_t netKeyIndex, uint16_t destination, uint32_t opcode, uint16_t length,
                               const uint8_t *payload, const uint8_t *txCtx);

    int (*pxCfgCliCompDataGet)(uint16_t netKeyIndex, uint16_t node, uint8_t page, const uint8_t *txCtx);
    int (*pxCfgCliBeaconSet)(uint16_t netKeyIndex, uint16_t node, uint8_t beacon, const uint8_t *txCtx);
    int (*pxCfgCliGattProxySet)(uint16_t netKeyIndex, uint16_t node, uint8_t proxy, const uint8_t *txCtx);
    int (*pxCfgCliRelaySet)(uint16_t netKeyIndex, uint16_t node, uint8_t relay, uint8_t retransmitCount,
                            uint8_t retransmitInterval, const uint8_t *txCtx);
    int (*pxCfgCliNetTransmitSet)(uint16_t netKeyIndex, uint16_t node, uint8_t count, uint8_t intervalSteps,
                                  const uint8_t *txCtx);
    blemesh_op_not_built pxCfgCliDsnGet;
    int (*pxCfgCliAppKeyAdd)(uint16_t netKeyIndex, uint16_t node, uint16_t boundNetKeyIndex, uint16_t appKeyIndex,
                             const uint8_t key[16], const uint8_t *txCtx);
    int (*pxCfgCliModelAppBind)(uint16_t netKeyIndex, uint16_t node, uint16_t elementAddress,
                                uint16_t appKeyIndex, uint16_t modelId, uint16_t companyId, const uint8_t *txCtx);
    int (*pxCfgCliNodeIdentitySet)(uint16_t netKeyIndex, uint16_t node, uint16_t identityNetKeyIndex,
                                   uint8_t identity, const uint8_t *txCtx);
    int (*pxCfgCliModelPubSet)(uint16_t netKeyIndex, uint16_t node, uint16_t elementAddress, uint16_t modelId,
                               const blemesh_pub_params_t *params, const uint8_t *txCtx);
    int (*pxCfgCliModelSubAdd)(uint16_t netKeyIndex, uint16_t node, uint16_t elementAddress,
                               uint16_t subscription, uint16_t modelId, const uint8_t *txCtx);

    int (*pxGattBearerStatus)(uint16_t gattHandle, uint16_t mtu, uint8_t connected);
    int (*pxNetworkIdMatch)(const uint8_t networkId[8]);
    int (*pxNodeIdentityMatch)(const uint8_t hash[8], const uint8_t random[8], uint16_t address);
    int (*pxProxyFilterAddAddr)(uint16_t gattHandle, uint16_t netKeyIndex, const uint16_t *addresses,
                                uint16_t count);

    int (*pxAdvSendStarted)(void *word1, void *word2);
    int (*pxAdvSendEnd)(void *word1, void *word2);

    /* Health client: (network key index, destination, app key index,
     * company id); each is answered with a Fault Status. */
    int (*pxHealthCliFaultGet)(uint16_t netKeyIndex, uint16_t destination, uint16_t appKeyIndex, uint16_t companyId,
                               const uint8_t *txCtx);
    int (*pxHealthCliFaultClear)(uint16_t netKeyIndex, uint16_t destination, uint16_t appKeyIndex,
                                 uint16_t companyId, const uint8_t *txCtx);
    int (*pxHealthCliFaultTest)(uint16_t netKeyIndex, uint16_t destination, uint16_t appKeyIndex, uint16_t companyId,
                                uint8_t testId, const uint8_t *txCtx);
    /* Firmware update client, with (network key index, app key index, node)
     * first; sent in order with the BLOB client's requests. */
    int (*pxFwUpdateCliGet)(uint16_t netKeyIndex, uint16_t appKeyIndex, uint16_t node, uint8_t firstIndex,
                            uint8_t entriesLimit, const uint8_t *txCtx);
    int (*pxFwUpdateCliMetadataCheck)(uint16_t netKeyIndex, uint16_t appKeyIndex, uint16_t node, uint8_t imageIndex,
                                      const uint8_t *metadata, uint8_t length, const uint8_t *txCtx);
    int (*pxFwUpdateCliStart)(uint16_t netKeyIndex, uint16_t appKeyIndex, uint16_t node, uint8_t ttl,
                              uint16_t timeoutBase, const uint8_t blobId[8], uint8_t imageIndex,
                              const uint8_t *metadata, uint8_t length, const uint8_t *txCtx);
    int (*pxFwUpdateCliUpdateGet)(uint16_t netKeyIndex, uint16_t appKeyIndex, uint16_t node, const uint8_t *txCtx);
    int (*pxFwUpdateCliApply)(uint16_t netKeyIndex, uint16_t appKeyIndex, uint16_t node, const uint8_t *txCtx);
    int (*pxFwUpdateCliCancel)(uint16_t netKeyIndex, uint16_t appKeyIndex, uint16_t node, const uint8_t *txCtx);
    /* BLOB transfer client, with (network key index, app key index, node)
     * first. The block a Block Get asks about is the last one started for
     * that node. The requests go out in order, each once the segmented
     * message before it is acknowledged (or given up), so chunks can be
     * handed over a block at a time. */
    int (*pxBlobCliXferGet)(uint16_t netKeyIndex, uint16_t appKeyIndex, uint16_t node, const uint8_t *txCtx);
    int (*pxBlobCliInfoGet)(uint16_t netKeyIndex, uint16_t appKeyIndex, uint16_t node, const uint8_t *txCtx);
    int (*pxBlobCliXferStart)(uint16_t netKeyIndex, uint16_t appKeyIndex, uint16_t node, uint8_t mode,
                              uint64_t blobId, uint32_t size, uint8_t blockSizeLog, uint16_t chunkSize,
                              const uint8_t *txCtx);
    int (*pxBlobCliXferCancel)(uint16_t netKeyIndex, uint16_t appKeyIndex, uint16_t node, uint64_t blobId,
                               const uint8_t *txCtx);
    int (*pxBlobCliBlockStart)(uint16_t netKeyIndex, uint16_t appKeyIndex, uint16_t node, uint16_t block,
                               uint16_t chunkSize, const uint8_t *txCtx);
    int (*pxBlobCliChunkSend)(uint16_t netKeyIndex, uint16_t appKeyIndex, uint16_t node, uint16_t chunk,
                              uint16_t length, const uint8_t *data, const uint8_t *txCtx);
    int (*pxBlobCliBlockGet)(uint16_t netKeyIndex, uint16_t appKeyIndex, uint16_t node, const uint8_t *txCtx);
} BLEMesh_Gateway;

typedef struct BLEMesh_Interface {
    int (*pxInit)(const adapter_cb *adapter);
    const BLEMesh_Gateway *(*pxGetGateway)(void);
    /* rxCtx: the receive user context (46 bytes). Advertising data comes as
     * the 32 bytes of a scan record; GATT data as one proxy PDU segment. */
    int (*pxRecvData)(const uint8_t *rxCtx, const uint8_t *data, uint16_t length);
    int (*pxDeinit)(void);
} BLEMesh_Interface;

BLEMESH_STACK_API const BLEMesh_Interface *BLEMesh_GetMeshInterface(void);

#ifdef __cplusplus
}
#endif

#endif
