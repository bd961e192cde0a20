/* The accessory kit client: a client of the accessory gateway service
 * (yqagw_host) on its kit socket. Every call is a stack call of this
 * client; callbacks come on the client's own thread, never inside a call.
 * Calls return 0 on success, a gateway status (1-6) or -1 when the service
 * is gone. */
#ifndef UJO_YQAKIT_H
#define UJO_YQAKIT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UJO_YQAKIT_API __attribute__((visibility("default")))

typedef struct ujoYqaKitClient ujoYqaKitClient_t;
typedef struct ujoYqaKitPeer ujoYqaKitPeer_t;

/* Client states. */
enum { YQAKIT_CLIENT_DISCONNECTED = 0, YQAKIT_CLIENT_CONNECTED = 3 };
/* Peer states. */
enum { YQAKIT_PEER_INVALID = 0, YQAKIT_PEER_AVAILABLE = 1, YQAKIT_PEER_DISCONNECTED = 2, YQAKIT_PEER_CONNECTED = 4 };
/* A peer unknown to the client, or a bad argument. */
#define YQAKIT_STATUS_INVALID_PEER 5

/* A peer's firmware: its package and components. */
#define YQAKIT_FW_MAX_COMPONENTS 16
typedef struct {
    char name[16];
    uint32_t version;
} ujoYqaKitFwComponent_t;
typedef struct {
    uint32_t version;
    char name[16];
    char locale[8];
    uint8_t count;
    ujoYqaKitFwComponent_t components[YQAKIT_FW_MAX_COMPONENTS];
} ujoYqaKitFwInfo_t;

/* An update: the package and its components with their sizes and signatures. */
typedef struct {
    char name[16];
    uint32_t version;
    uint32_t size;
    char signature[65];
} ujoYqaKitFwImage_t;
typedef struct {
    uint32_t version;
    char name[16];
    char locale[8];
    uint8_t count;
    ujoYqaKitFwImage_t components[YQAKIT_FW_MAX_COMPONENTS];
} ujoYqaKitFwUpdate_t;

/* An entry of a peer's bulk data manifest. */
typedef struct {
    uint16_t category;
    uint8_t id[16];
    uint16_t idLength;
    uint32_t index;
    uint32_t count;
    uint8_t metadata[128];
    uint16_t metadataLength;
} ujoYqaKitBulkManifestEntry_t;

/* A metrics event: its key, time and values (each of a value type: 0 bool,
 * 1 text, 2 integer, 3 float, 4 double). */
#define YQAKIT_METRICS_MAX_VALUES 8
enum {
    YQAKIT_METRIC_BOOL = 0,
    YQAKIT_METRIC_TEXT = 1,
    YQAKIT_METRIC_INTEGER = 2,
    YQAKIT_METRIC_FLOAT = 3,
    YQAKIT_METRIC_DOUBLE = 4
};
typedef struct {
    int type;
    union {
        int boolean;
        const char *text;
        uint32_t integer;
        float real;
        double precise;
    } value;
} ujoYqaKitMetricsValue_t;
typedef struct {
    uint32_t key;
    uint32_t timestampHigh;
    uint32_t timestampLow;
    uint16_t valueCount;
    ujoYqaKitMetricsValue_t values[YQAKIT_METRICS_MAX_VALUES];
} ujoYqaKitMetricsEvent_t;
typedef struct {
    uint32_t key;
    uint32_t destination;
    int type;
    char name[32];
} ujoYqaKitMetricsMapEntry_t;

/* The callback table, in slot order; an empty slot is not called. */
typedef struct {
    void (*clientState)(void *context, int state);
    void (*peerState)(void *context, ujoYqaKitPeer_t *peer, int state);
    void (*dataReceived)(void *context, ujoYqaKitPeer_t *peer, uint32_t stream, const uint8_t *data, uint16_t length);
    void (*dataSent)(void *context, ujoYqaKitPeer_t *peer, int status, void *sendContext);
    /* Firmware information and update, then the discovery of an advertising
     * accessory (its 114-byte record). A sent part's result (0 or 1) comes to
     * componentUpdateSent with the part's context; a component or commit
     * finished to the confirmations (1 confirmed, 0 not). */
    void (*firmwareInformation)(void *context, ujoYqaKitPeer_t *peer, const ujoYqaKitFwInfo_t *information);
    void (*componentUpdateSent)(void *context, ujoYqaKitPeer_t *peer, int status, void *updateContext);
    void (*componentUpdateConfirmed)(void *context, ujoYqaKitPeer_t *peer, int confirmed);
    void (*commitConfirmed)(void *context, ujoYqaKitPeer_t *peer, int confirmed);
    /* Status 0 with the components the peer wants, -6 when it takes no
     * preferences (the image then goes as one announced component), others a
     * failure. */
    void (*updatePreferences)(void *context, ujoYqaKitPeer_t *peer, int status, uint8_t count,
                              const char *const *names);
    void (*peerDiscovered)(void *context, const uint8_t *record, uint16_t length);
    /* Status 0 delivered, 1 not. */
    void (*customCommandSent)(void *context, ujoYqaKitPeer_t *peer, int status, void *commandContext);
    void (*customCommandReceived)(void *context, ujoYqaKitPeer_t *peer, uint16_t category, const uint8_t *data,
                                  uint16_t length);
    /* Bulk data: as server (the peer asks for a category this client has
     * no entries of: answer with ujoYqaKit_bulkDataServerSendManifest),
     * then as client; diagnostics (this gateway has none to deliver). */
    void (*bulkManifestRequested)(void *context, ujoYqaKitPeer_t *peer, uint16_t category);
    void (*bulkDataRequested)(void *context, ujoYqaKitPeer_t *peer, uint16_t category, uint16_t transactionLimit,
                              int validate);
    void (*bulkChunkSent)(void *context, ujoYqaKitPeer_t *peer, uint16_t category, uint32_t offset, int status);
    void (*bulkTransferCompleted)(void *context, ujoYqaKitPeer_t *peer, uint16_t category, int status,
                                  const uint8_t *checksum, uint16_t checksumLength);
    /* The peer's manifest (no entries when the request failed); the state of
     * a transfer from it (1 started, 0 completed, 2 failed, 3 stopped, 4
     * disconnected). */
    void (*bulkClientManifestReceived)(void *context, ujoYqaKitPeer_t *peer, const ujoYqaKitBulkManifestEntry_t *entries,
                                       uint16_t count);
    void (*bulkClientTransferState)(void *context, ujoYqaKitPeer_t *peer, uint16_t category, int status);
    /* `blocksReceived` counts this transfer's blocks so far, this one
     * included; the metadata is the transfer's, from its announcement. */
    void (*bulkClientDataReceived)(void *context, ujoYqaKitPeer_t *peer, uint16_t category, uint32_t blocksReceived,
                                   uint32_t blockCount, const uint8_t *data, uint32_t length, const uint8_t *metadata,
                                   uint16_t metadataLength);
    void (*bulkClientDataNotified)(void *context, ujoYqaKitPeer_t *peer, uint16_t category);
    void (*diagnosticsReceived)(void *context, ujoYqaKitPeer_t *peer, const uint8_t *data, uint32_t length);
    void (*diagnosticsAvailable)(void *context, ujoYqaKitPeer_t *peer, int type);
    /* A pairing message from the peer; the result of one sent to it (0, or a
     * negative platform status). */
    void (*cloudPairingMsgReceived)(void *context, ujoYqaKitPeer_t *peer, const uint8_t *data, uint16_t length);
    void (*cloudPairingMsgSent)(void *context, ujoYqaKitPeer_t *peer, int status);
    /* Metrics a peer pushed and its map of metric keys; the fitness answers
     * and notices. This gateway's metrics and fitness modules deliver none. */
    void (*metricsPushed)(void *context, ujoYqaKitPeer_t *peer, const ujoYqaKitMetricsEvent_t *events,
                          uint16_t count);
    void (*metricsMapUpdated)(void *context, ujoYqaKitPeer_t *peer, const ujoYqaKitMetricsMapEntry_t *entries,
                              uint16_t count);
    void (*fitnessDataReceived)(void *context, ujoYqaKitPeer_t *peer, const uint8_t *data, uint32_t length);
    void (*fitnessDataNotified)(void *context, ujoYqaKitPeer_t *peer);
    void (*fitnessDataResponse)(void *context, ujoYqaKitPeer_t *peer, uint32_t totalLength, int format,
                                const uint8_t *checksum, uint16_t checksumLength, const uint8_t *token,
                                uint16_t tokenLength);
    void (*fitnessStopResult)(void *context, ujoYqaKitPeer_t *peer, int status);
    void (*fitnessSyncResult)(void *context, ujoYqaKitPeer_t *peer, int status);
    void (*fitnessSyncReceived)(void *context, ujoYqaKitPeer_t *peer, uint32_t sequenceId, int workoutState);
    void (*fitnessLiveDataReceived)(void *context, ujoYqaKitPeer_t *peer, const uint8_t *data, uint32_t length);
    void (*fitnessLiveStartResult)(void *context, ujoYqaKitPeer_t *peer, int status);
    void (*fitnessLiveStopResult)(void *context, ujoYqaKitPeer_t *peer, int status);
    void (*fitnessLiveStopReceived)(void *context, ujoYqaKitPeer_t *peer, uint8_t categoryCount);
} ujoYqaKitCallbacks_t;

/* NULL when the service cannot be reached or refuses another client. */
UJO_YQAKIT_API ujoYqaKitClient_t *ujoYqaKit_client_init(const ujoYqaKitCallbacks_t *callbacks, void *context);
/* Ends the client and waits for its thread; -1 from inside a callback. */
UJO_YQAKIT_API int ujoYqaKit_client_deinit(ujoYqaKitClient_t *client);

UJO_YQAKIT_API int ujoYqaKit_getPeerCount(ujoYqaKitClient_t *client);
/* Fills up to `max` peers; the count filled, or -1. */
UJO_YQAKIT_API int ujoYqaKit_getPeers(ujoYqaKitClient_t *client, ujoYqaKitPeer_t **peers, int max);

/* The number of this process's clients alive (registered and not yet freed). */
UJO_YQAKIT_API int ujoYqaKit_getNumberOfClients(ujoYqaKitClient_t *client);

/* As getPeers, only the peers of a product type (255: generic). */
UJO_YQAKIT_API int ujoYqaKit_getPeersWithProductType(ujoYqaKitClient_t *client, uint16_t productType,
                                                     ujoYqaKitPeer_t **peers, int max);

UJO_YQAKIT_API int ujoYqaKit_getPeerstate(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, int *state);
UJO_YQAKIT_API int ujoYqaKit_getPeerName(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, char name[16]);
UJO_YQAKIT_API int ujoYqaKit_getPeerserialNumber(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, char serial[20]);
UJO_YQAKIT_API int ujoYqaKit_getPeerType(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, char type[22]);
UJO_YQAKIT_API int ujoYqaKit_getPeerProduct(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint16_t *product);
UJO_YQAKIT_API int ujoYqaKit_getPeerFeatures(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint32_t *features);
/* The word the peer's record keeps beside its features (cleared when they arrive). */
UJO_YQAKIT_API int ujoYqaKit_getPeerAttributes(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint32_t *attributes);
/* The peer's eight (feature, property) pairs, as its features answer gave them. */
#define YQAKIT_FEATURE_PROPERTIES 8
typedef struct {
    uint32_t feature;
    uint32_t property;
} ujoYqaKitFeatureProperty_t;
UJO_YQAKIT_API int ujoYqaKit_getPeerFeatureProperties(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                      ujoYqaKitFeatureProperty_t properties[YQAKIT_FEATURE_PROPERTIES]);
UJO_YQAKIT_API int ujoYqaKit_isAssistantOverrideNeeded(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, int *needed);
UJO_YQAKIT_API int ujoYqaKit_isSetupNeeded(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, int *needed);
/* Whether the peer supports transport 0-3. */
UJO_YQAKIT_API int ujoYqaKit_isPeerTransport(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, int transport,
                                             int *supported);
/* The address the peer is reached at now. */
UJO_YQAKIT_API int ujoYqaKit_getPeerAddress(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint8_t address[6]);
UJO_YQAKIT_API int ujoYqaKit_getPeerTransactionLimit(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                     uint16_t *limit);

/* Offers the accessory at this address on transport 0-3 (with its beacon
 * data, if any) to the gateway; the outcome comes as a peer state. */
UJO_YQAKIT_API int ujoYqaKit_peerAvailable(ujoYqaKitClient_t *client, int transport, const uint8_t address[6],
                                           uint16_t length, const uint8_t *data);

/* The outcome comes as a peer state. */
UJO_YQAKIT_API int ujoYqaKit_connect(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer);
UJO_YQAKIT_API int ujoYqaKit_disconnect(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer);
/* Queues one message (1-65535 bytes) on a stream; its result comes to
 * dataSent with `sendContext`. */
UJO_YQAKIT_API int ujoYqaKit_sendData(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint32_t stream,
                                      const uint8_t *data, uint16_t length, void *sendContext);

/* Custom commands: opaque commands by category. Commands of a subscribed
 * category from any peer come to customCommandReceived. */
UJO_YQAKIT_API int ujoYqaKit_customCommandSubscribe(ujoYqaKitClient_t *client, uint16_t category);
UJO_YQAKIT_API int ujoYqaKit_customCommandUnsubscribe(ujoYqaKitClient_t *client, uint16_t category);
/* At most 128 bytes; with `ack` the result waits for the accessory's
 * acknowledgement. The result comes to customCommandSent with `commandContext`. */
UJO_YQAKIT_API int ujoYqaKit_customCommandSendCommand(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                      uint16_t category, const uint8_t *data, uint16_t length,
                                                      int ack, void *commandContext);

/* Asks the peer for its firmware; it comes to firmwareInformation (of every
 * client). */
UJO_YQAKIT_API int ujoYqaKit_getFirmwareInformation(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer);

/* Firmware update of a peer: the preferences first (their answer comes to
 * updatePreferences); then either the whole component announced and sent in
 * parts, or each part as a segment; then the commit. Parts are at most the
 * peer's transaction limit. */
UJO_YQAKIT_API int ujoYqaKit_getFirmwareUpdatePreferences(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                          const ujoYqaKitFwUpdate_t *update);
UJO_YQAKIT_API int ujoYqaKit_startFirmwareUpdateWithSignature(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                              const char *name, uint32_t size, const char *signature);
UJO_YQAKIT_API int ujoYqaKit_updateFirmwareComponent(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                     const uint8_t *data, uint16_t length, int ack,
                                                     void *updateContext);
UJO_YQAKIT_API int ujoYqaKit_updateFirmwareComponentSegment(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                            const char *name, uint32_t offset, const uint8_t *data,
                                                            uint16_t length, const char *signature,
                                                            void *updateContext);
UJO_YQAKIT_API int ujoYqaKit_commitFirmwareUpdate(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                  const ujoYqaKitFwInfo_t *information);

/* Bulk data this client serves: manifest entries by category (0-240) and
 * identifier (at most 16 bytes, with at most 128 bytes of metadata), and
 * the notice to a peer that an entry's data is there. */
UJO_YQAKIT_API int ujoYqaKit_bulkDataServerAddManifestEntry(ujoYqaKitClient_t *client, uint16_t category,
                                                            const uint8_t *id, uint16_t idLength,
                                                            const uint8_t *metadata, uint16_t metadataLength);
UJO_YQAKIT_API int ujoYqaKit_bulkDataServerRemoveManifestEntry(ujoYqaKitClient_t *client, uint16_t category,
                                                               const uint8_t *id, uint16_t idLength);
/* A transfer the peer asked for (bulkDataRequested): its size and block
 * size (at most the transaction limit), then its data in chunks of whole
 * blocks (the last may be shorter), each reported to bulkChunkSent; the
 * peer's completion comes to bulkTransferCompleted. */
UJO_YQAKIT_API int ujoYqaKit_bulkDataServerStartTransfer(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                         uint16_t category, const uint8_t *id, uint16_t idLength,
                                                         uint32_t size, uint16_t blockSize, const uint8_t *metadata,
                                                         uint16_t metadataLength);
UJO_YQAKIT_API int ujoYqaKit_bulkDataServerTransferChunk(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                         const uint8_t *data, uint32_t length);
/* The manifest of a category the peer asked for when this client had no
 * entries of it (bulkManifestRequested). */
UJO_YQAKIT_API int ujoYqaKit_bulkDataServerSendManifest(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                        uint16_t category, const ujoYqaKitBulkManifestEntry_t *entries,
                                                        uint16_t count);
UJO_YQAKIT_API int ujoYqaKit_bulkDataServerNotifyBulkData(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                          uint16_t category, const uint8_t *id, uint16_t idLength);

/* Bulk data a peer serves: its manifest of a category (entries of one
 * identifier when given), and the end of a transfer from it. */
UJO_YQAKIT_API int ujoYqaKit_bulkDataClientGetManifest(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                       uint16_t category, const uint8_t *id, uint16_t idLength);
UJO_YQAKIT_API int ujoYqaKit_bulkDataClientStopTransfer(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer);
/* Asks for a manifest entry's data from a block on (0 for all of it); the
 * blocks come to bulkClientDataReceived; the transfer ends with the
 * completion (and its checksum, at most 32 bytes). */
UJO_YQAKIT_API int ujoYqaKit_bulkDataClientRequestTransfer(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                           const ujoYqaKitBulkManifestEntry_t *entry,
                                                           uint32_t blockIndex);
UJO_YQAKIT_API int ujoYqaKit_bulkDataClientCompleteTransfer(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                            const ujoYqaKitBulkManifestEntry_t *entry,
                                                            const uint8_t *checksum, uint8_t checksumLength);

/* Diagnostics of a peer (of type 0): this gateway has none, every call
 * answers 2 (unsupported). */
UJO_YQAKIT_API int ujoYqaKit_diagnosticsGet(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, int type);
UJO_YQAKIT_API int ujoYqaKit_diagnosticsStop(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, int type);

/* Fitness data of a peer: this gateway has the feature disabled, so every
 * call answers 2 (unsupported). */
UJO_YQAKIT_API int ujoYqaKit_fitnessSetClient(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer);
UJO_YQAKIT_API int ujoYqaKit_fitnessClientGetData(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                  const char *continuationToken);
UJO_YQAKIT_API int ujoYqaKit_fitnessClientStopData(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer);
UJO_YQAKIT_API int ujoYqaKit_fitnessSyncSession(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                const uint8_t *sessionId, uint16_t sessionIdLength,
                                                uint32_t sequenceId, int workoutState);
UJO_YQAKIT_API int ujoYqaKit_fitnessClientStartLiveData(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                        const uint32_t *categories, uint8_t count);
UJO_YQAKIT_API int ujoYqaKit_fitnessStopLiveData(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                 const uint32_t *categories, uint8_t count);

/* Discovery of advertising accessories, each reported to peerDiscovered;
 * a filter keeps those of an application id (type 1) or product type (2). */
typedef struct {
    uint32_t type;
    uint16_t value;
} ujoYqaKitDiscoveryFilter_t;
UJO_YQAKIT_API int ujoYqaKit_startDiscovery(ujoYqaKitClient_t *client, uint8_t count,
                                            const ujoYqaKitDiscoveryFilter_t *filters);
UJO_YQAKIT_API int ujoYqaKit_stopDiscovery(ujoYqaKitClient_t *client);
/* The peer of a discovered accessory's hash (26 hexadecimal digits). */
UJO_YQAKIT_API int ujoYqaKit_getDiscoveredPeer(ujoYqaKitClient_t *client, const char *hash, ujoYqaKitPeer_t **peer);

/* Cloud pairing: one client relays pairing messages of a peer. Binds this
 * client to the peer's messages. */
UJO_YQAKIT_API int ujoYqaKit_setCloudPairingClient(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer);
/* At most 200 bytes; the result comes to cloudPairingMsgSent. */
UJO_YQAKIT_API int ujoYqaKit_sendCloudPairingMsg(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                                 const uint8_t *data, uint16_t length);

#ifdef __cplusplus
}
#endif

#endif
