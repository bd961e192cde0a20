/* The Matter client: a commissioner that brings accessories into the local
 * fabric and talks to their clusters. Requests return at once (0, or a
 * negative error) with a confirmation id; their outcome comes later on the
 * client's own answer thread through the callbacks given, never inside the
 * request. Answers are delivered in request order.
 *
 * This is the stand-in of the platform's client: the accessories are the
 * nodes of its model (port/matter/fake.h), which tests script. */
#ifndef UJO_CHIP_H
#define UJO_CHIP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UJO_CHIP_API __attribute__((visibility("default")))

/* Request errors. */
enum {
    UJO_CHIP_ERROR = -1,
    UJO_CHIP_INVALID = -3,     /* bad argument or unknown handle */
    UJO_CHIP_STATE = -4,       /* not open, commissioner not initialised, or already so */
    UJO_CHIP_NO_SESSION = -5,  /* no secure session to the node */
    UJO_CHIP_UNKNOWN_NODE = -7,
};

/* Commissioning statuses of onStatusUpdate. */
enum {
    UJO_CHIP_STATUS_INIT_SUCCESS = 0,
    UJO_CHIP_STATUS_PASE_SUCCESS = 2,
    UJO_CHIP_STATUS_PASE_FAILED = 3,
    UJO_CHIP_STATUS_DAC_SUCCESS = 4,
    UJO_CHIP_STATUS_DAC_FAILED = 5,
    UJO_CHIP_STATUS_PAI_SUCCESS = 6,
    UJO_CHIP_STATUS_PAI_FAILED = 7,
    UJO_CHIP_STATUS_ATTESTATION_SUCCESS = 8,
    UJO_CHIP_STATUS_ATTESTATION_FAILED = 9,
    UJO_CHIP_STATUS_CSR_SUCCESS = 10,
    UJO_CHIP_STATUS_CSR_FAILED = 11,
    UJO_CHIP_STATUS_OPCERT_SUCCESS = 12,
    UJO_CHIP_STATUS_OPCERT_FAILED = 13,
    UJO_CHIP_STATUS_ROOT_CERT_SUCCESS = 14,
    UJO_CHIP_STATUS_ROOT_CERT_FAILED = 15,
    UJO_CHIP_STATUS_PAIRING_SUCCESS = 16,
    UJO_CHIP_STATUS_PAIRING_FAILED = 17,
    UJO_CHIP_STATUS_PAIRING_COMPLETED = 18,
    UJO_CHIP_STATUS_UNPAIRING_SUCCESS = 19,
    UJO_CHIP_STATUS_UNPAIRING_FAILED = 20,
    UJO_CHIP_STATUS_ADD_NETWORK_SUCCESS = 21,
    UJO_CHIP_STATUS_ADD_NETWORK_FAILED = 22,
    UJO_CHIP_STATUS_ENABLE_NETWORK_SUCCESS = 23,
    UJO_CHIP_STATUS_ENABLE_NETWORK_FAILED = 24,
    UJO_CHIP_STATUS_DEINIT_SUCCESS = 29,
    UJO_CHIP_STATUS_CASE_SUCCESS = 31,
    UJO_CHIP_STATUS_CASE_FAILED = 32,
    UJO_CHIP_STATUS_SCAN_NETWORKS_SUCCESS = 34,
    UJO_CHIP_STATUS_ARM_FAIL_SAFE_SUCCESS = 35,
    UJO_CHIP_STATUS_SET_REGULATORY_SUCCESS = 36,
    UJO_CHIP_STATUS_REMOVE_NETWORK_SUCCESS = 37,
    UJO_CHIP_STATUS_REMOVE_NETWORK_FAILED = 38,
    UJO_CHIP_STATUS_READ_REGULATORY_SUCCESS = 39,
    UJO_CHIP_STATUS_READ_LOCATION_SUCCESS = 40,
};

/* Stack events of the open callback. */
enum { UJO_CHIP_EVENT_STARTED = 1, UJO_CHIP_EVENT_STOPPED = 2 };

typedef struct ujoChip_s *ujoChip_handle_t;

typedef struct {
    uint32_t role;
} ujoChip_config_t;

typedef struct {
    uint64_t localNodeId;
    uint64_t localFabricId;
} ujoChip_nwConfig_t;

typedef struct {
    uint64_t reserved;
    uint64_t localFabricId;
} ujoChip_initParams_t;

/* ---- commissioner callbacks ---- */
enum { UJO_CHIP_CHAIN_DAC = 1, UJO_CHIP_CHAIN_PAI = 2 };

typedef struct {
    uint64_t nodeId;
    int chainType; /* 0 with attestation data */
    const uint8_t *chain;
    size_t chainLength;
    const uint8_t *attestationElements;
    size_t attestationElementsLength;
    const uint8_t *attestationSignature;
    size_t attestationSignatureLength;
} ujoChip_dac_t;

typedef struct {
    uint64_t nodeId;
    const uint8_t *csrElements;
    size_t csrElementsLength;
    const uint8_t *signature;
    size_t signatureLength;
} ujoChip_csr_t;

typedef struct {
    uint64_t nodeId;
    const uint8_t *rootCert;
    size_t rootCertLength;
    const uint8_t *noc;
    size_t nocLength;
    const uint8_t *icac;
    size_t icacLength;
    uint8_t ipk[16];
} ujoChip_noc_t;

typedef struct {
    uint8_t security;
    uint8_t ssid[32];
    size_t ssidLength;
    uint8_t bssid[6];
    uint16_t channel;
    uint8_t band;
    int8_t rssi;
} ujoChip_wifiScanResult_t;

typedef struct {
    uint16_t panId;
    uint64_t extendedPanId;
    char networkName[17];
    size_t networkNameLength;
    uint16_t channel;
    uint8_t version;
    uint8_t extendedAddress[8];
    int8_t rssi;
    uint8_t lqi;
} ujoChip_threadScanResult_t;

typedef struct {
    uint64_t nodeId;
} ujoChip_commissioningInfo_t;

typedef struct {
    uint16_t discriminator;
    uint16_t vendorId;
    uint16_t productId;
} ujoChip_discoveredNode_t;

typedef struct {
    void (*onStatusUpdate)(int status, int confirmationId);
    void (*onDacReceive)(const ujoChip_dac_t *dac, int confirmationId);
    void (*onDacVerifyInfo)(int result);
    void (*onCsrReceive)(const ujoChip_csr_t *csr, int confirmationId);
    void (*onReadFeatureMapNetwork)(uint32_t featureMap, int confirmationId);
    void (*onScanNetworks)(const ujoChip_wifiScanResult_t *wifi, const ujoChip_threadScanResult_t *thread, int count);
    void (*onArmFailSafe)(uint32_t result, int confirmationId);
    void (*onSetRegulatoryConfig)(uint32_t result, int confirmationId);
    void (*onReadRegulatoryConfig)(uint32_t result, int confirmationId);
    void (*onReadLocationCapability)(uint32_t result, int confirmationId);
    void (*onNodeReachabilityStatus)(uint32_t status, uint64_t nodeId, int confirmationId);
    void (*onReadCommissioningInfo)(const ujoChip_commissioningInfo_t *info);
} ujoChip_commissionCallbacks_t;

typedef void (*ujoChip_stateEventHandler_t)(int event);
typedef void (*ujoChip_nocCallback_t)(const ujoChip_noc_t *noc);
typedef void (*ujoChip_discoveryCallback_t)(const ujoChip_discoveredNode_t *node);

/* ---- client ---- */
UJO_CHIP_API int ujoChip_open(ujoChip_handle_t *handle, const ujoChip_config_t *config,
                              ujoChip_stateEventHandler_t handler);
/* Ends the client; waits for its answer thread (-4 from inside a callback). */
UJO_CHIP_API int ujoChip_close(ujoChip_handle_t handle);
UJO_CHIP_API int ujoChip_setOperationalIDConfig(ujoChip_handle_t handle, ujoChip_nwConfig_t config);
UJO_CHIP_API int ujoChip_commissionerInit(ujoChip_handle_t handle, const ujoChip_commissionCallbacks_t *callbacks,
                                          const ujoChip_initParams_t *params);
UJO_CHIP_API int ujoChip_commissionerDeinit(ujoChip_handle_t handle);

/* ---- commissioning (statuses through onStatusUpdate) ---- */
enum { UJO_CHIP_TRANSPORT_BLE = 0, UJO_CHIP_TRANSPORT_IP = 1 };

typedef struct {
    int transport;
    uint64_t nodeId;
    uint32_t passcode;
    uint16_t discriminator;
    const char *ip; /* IP transport */
    size_t ipLength;
    uint16_t port;
} ujoChip_secureChannelParams_t;

typedef struct {
    uint16_t expirySeconds;
    uint64_t breadcrumb;
} ujoChip_armFailSafeParams_t;

typedef struct {
    uint8_t location;
    const char *countryCode;
    uint64_t breadcrumb;
} ujoChip_regulatoryParams_t;

typedef struct {
    uint64_t nodeId;
    int chainType;           /* with attestation 0 */
    int attestation;         /* 1: attestation elements and signature over the nonce */
    const uint8_t *nonce;
    size_t nonceLength;
} ujoChip_dacRequest_t;

typedef struct {
    uint64_t nodeId;
    const uint8_t *attestationElements;
    size_t attestationElementsLength;
    const uint8_t *attestationSignature;
    size_t attestationSignatureLength;
    const uint8_t *paiChain;
    size_t paiChainLength;
    const uint8_t *dacChain;
    size_t dacChainLength;
    const uint8_t *nonce;
    size_t nonceLength;
    uint16_t vendorId;
    uint16_t productId;
} ujoChip_dacVerifyParams_t;

typedef struct {
    uint64_t nodeId;
    const uint8_t *rootCert;
    size_t rootCertLength;
} ujoChip_rootCertParams_t;

typedef struct {
    uint64_t nodeId;
    const uint8_t *noc;
    size_t nocLength;
    const uint8_t *icac;
    size_t icacLength;
    const uint8_t *ipk; /* 16 bytes */
    uint64_t adminSubject;
} ujoChip_opCertParams_t;

typedef struct {
    const char *ssid; /* null: Wi-Fi scan of every network */
} ujoChip_scanParams_t;

typedef struct {
    uint64_t localFabricId;
    uint64_t nodeId;
    const char *ssid;
    const char *password;
} ujoChip_wifiNetworkParams_t;

typedef struct {
    uint64_t nodeId;
    const char *ssid;
} ujoChip_removeWifiParams_t;

typedef struct {
    uint64_t nodeId;
    uint64_t localFabricId;
    const uint8_t *dataset;
    size_t datasetLength;
} ujoChip_threadNetworkParams_t;

typedef struct {
    uint64_t localFabricId;
    uint64_t nodeId;
    uint8_t networkId[8]; /* the extended PAN ID */
} ujoChip_enableThreadParams_t;

UJO_CHIP_API int ujoChip_commissionerSetupSecureChannel(ujoChip_handle_t handle,
                                                        const ujoChip_secureChannelParams_t *params,
                                                        int *confirmationId, void *context);
UJO_CHIP_API int qcsChip_armFailSafe(ujoChip_handle_t handle, const ujoChip_armFailSafeParams_t *params,
                                     uint64_t nodeId, uint64_t flags, int *confirmationId, void *context);
UJO_CHIP_API int qcsChip_readRegulatoryConfig(ujoChip_handle_t handle, uint64_t nodeId, uint64_t flags,
                                              int *confirmationId, void *context);
UJO_CHIP_API int qcsChip_readLocationCapability(ujoChip_handle_t handle, uint64_t nodeId, uint64_t flags,
                                                int *confirmationId, void *context);
UJO_CHIP_API int qcsChip_setRegulatoryConfig(ujoChip_handle_t handle, const ujoChip_regulatoryParams_t *params,
                                             uint64_t nodeId, uint64_t flags, int *confirmationId, void *context);
UJO_CHIP_API int ujoChip_commissionerRequestDac(ujoChip_handle_t handle, const ujoChip_dacRequest_t *request,
                                                int *confirmationId, void *context);
/* The result (0 verified, 1 refused) comes through onDacVerifyInfo. */
UJO_CHIP_API int ujoChip_commissionerDacVerifyInfo(ujoChip_handle_t handle, const ujoChip_dacVerifyParams_t *params,
                                                   int *confirmationId, void *context);
UJO_CHIP_API int ujoChip_commissionerRequestCsr(ujoChip_handle_t handle, const uint8_t *nonce, size_t nonceLength,
                                                uint64_t flags, int *confirmationId, void *context);
/* Signs the node's request with the fabric's authority; the certificates
 * (or null for a request that does not verify) come through `callback` on
 * the answer thread: before this call returns when called from a callback,
 * so that they are there for the step after the signing request's status. */
UJO_CHIP_API int qcsChip_verifyAndSignCSR(ujoChip_handle_t handle, uint64_t nodeId, const uint8_t *csrElements,
                                          size_t csrElementsLength, const uint8_t *signature, size_t signatureLength,
                                          ujoChip_nocCallback_t callback);
UJO_CHIP_API int qcsChip_commissionerSendRootCertificate(ujoChip_handle_t handle,
                                                         const ujoChip_rootCertParams_t *params, int *confirmationId,
                                                         void *context);
UJO_CHIP_API int ujoChip_commissionerSendOpCerts(ujoChip_handle_t handle, const ujoChip_opCertParams_t *params,
                                                 int *confirmationId, void *context);
UJO_CHIP_API int qcsChip_scanNetworks(ujoChip_handle_t handle, const ujoChip_scanParams_t *params, uint64_t nodeId,
                                      uint64_t flags, int *confirmationId, void *context);
UJO_CHIP_API int ujoChip_addWiFiNetwork(ujoChip_handle_t handle, const ujoChip_wifiNetworkParams_t *params,
                                        int *confirmationId, void *context);
UJO_CHIP_API int qcsChip_enableWiFiNetwork(ujoChip_handle_t handle, const ujoChip_wifiNetworkParams_t *params,
                                           int *confirmationId, void *context);
UJO_CHIP_API int ujoChip_removeWiFiNetwork(ujoChip_handle_t handle, const ujoChip_removeWifiParams_t *params,
                                           int *confirmationId, void *context);
UJO_CHIP_API int ujoChip_addThreadNetwork(ujoChip_handle_t handle, const ujoChip_threadNetworkParams_t *params,
                                          int *confirmationId, void *context);
UJO_CHIP_API int qcsChip_enableThreadNetwork(ujoChip_handle_t handle, const ujoChip_enableThreadParams_t *params,
                                             int *confirmationId, void *context);
/* Ends a commissioning begun for the node and drops its session. */
UJO_CHIP_API int ujoChip_stopPairing(ujoChip_handle_t handle, uint64_t nodeId);
/* Opens a CASE session to a node of the fabric: synchronous (0 when the node
 * answers); the CASE status follows through onStatusUpdate. */
UJO_CHIP_API int ujoChip_pairCommissionedDevice(ujoChip_handle_t handle, uint64_t nodeId);
UJO_CHIP_API int ujoChip_unpairDevice(ujoChip_handle_t handle, uint64_t nodeId);
/* Drops the session to the node; the next request opens a new one. */
UJO_CHIP_API int ujoChip_disconnectFromDevice(ujoChip_handle_t handle, uint64_t nodeId);
/* Reachability (0 reachable, 1 not) through onNodeReachabilityStatus. */
UJO_CHIP_API int ujoChip_commissionerCheckNodeReachability(ujoChip_handle_t handle, uint64_t nodeId,
                                                           int *confirmationId);
UJO_CHIP_API int ujoChip_registerNodeDiscoveryCb(ujoChip_handle_t handle, ujoChip_discoveryCallback_t callback);
/* One discovery callback per commissionable node in range. */
UJO_CHIP_API int ujoChip_commissionerDiscoverCommissionableNodes(ujoChip_handle_t handle);

/* ---- clusters (outcomes as cluster events) ---- */
enum {
    UJO_CHIP_EVENT_RESPONSE = 0,
    UJO_CHIP_EVENT_CLUSTER_EVENT = 1,
    UJO_CHIP_EVENT_WRITE = 2,
    UJO_CHIP_EVENT_SUBSCRIPTION_ESTABLISHED = 3,
    UJO_CHIP_EVENT_SUBSCRIPTION_FAILURE = 4,
};

/* Argument type codes. */
enum {
    UJO_CHIP_TYPE_UINT8 = 0,
    UJO_CHIP_TYPE_UINT16 = 1,
    UJO_CHIP_TYPE_UINT32 = 2,
    UJO_CHIP_TYPE_UINT64 = 3,
    UJO_CHIP_TYPE_BOOL = 8,
    UJO_CHIP_TYPE_STRING = 9,
    UJO_CHIP_TYPE_BYTES = 11, /* size holds the length minus one */
    UJO_CHIP_TYPE_DEVICE_TYPE = 13,
    UJO_CHIP_TYPE_FABRIC_DESCRIPTOR = 16,
    UJO_CHIP_TYPE_TRUSTED_ROOT = 17, /* bytes; size holds the length minus one */
    UJO_CHIP_TYPE_NOC_RESPONSE = 18,
    UJO_CHIP_TYPE_WIFI_SCAN_RESULT = 19,
    UJO_CHIP_TYPE_THREAD_SCAN_RESULT = 20,
    UJO_CHIP_TYPE_NETWORK_INFO = 21,
    UJO_CHIP_TYPE_ACL_ENTRY = 22,
    UJO_CHIP_TYPE_EXTENSION_ENTRY = 23,
    UJO_CHIP_TYPE_OTA_PROVIDER_LOCATION = 27,
    UJO_CHIP_TYPE_LOCK_USER_CHANGE = 29,
    UJO_CHIP_TYPE_LOCK_OPERATION = 30,
    UJO_CHIP_TYPE_LOCK_OPERATION_ERROR = 31,
    UJO_CHIP_TYPE_GET_USER_RESPONSE = 32,
    UJO_CHIP_TYPE_SET_CREDENTIAL_RESPONSE = 33,
    UJO_CHIP_TYPE_CREDENTIAL_STATUS_RESPONSE = 34,
    UJO_CHIP_TYPE_CAPABILITY_MINIMA = 35,
};

/* The values of the structured argument types. */
typedef struct {
    uint8_t fabricIndex;
    uint8_t rootPublicKey[65];
    uint16_t vendorId;
    uint64_t fabricId;
    uint64_t nodeId;
    char label[33];
} ujoChip_fabricDescriptor_t;

typedef struct {
    uint8_t networkId[32];
    size_t networkIdLength;
    uint8_t connected;
} ujoChip_networkInfo_t;

enum { UJO_CHIP_ACL_TARGET_NONE = 0, UJO_CHIP_ACL_TARGET_ENDPOINT = 1, UJO_CHIP_ACL_TARGET_DEVICE_TYPE = 2 };
#define UJO_CHIP_ACL_MAX_SUBJECTS 4
#define UJO_CHIP_ACL_MAX_TARGETS 3
typedef struct {
    uint8_t fabricIndex;
    int32_t privilege;
    int32_t authMode;
    uint64_t subjects[UJO_CHIP_ACL_MAX_SUBJECTS];
    uint8_t subjectCount;
    struct {
        uint32_t cluster;
        uint8_t clusterIsNull;
        int32_t type;
        uint32_t value; /* the endpoint or device type */
    } targets[UJO_CHIP_ACL_MAX_TARGETS];
    uint8_t targetCount;
} ujoChip_aclEntry_t;

typedef struct {
    uint8_t fabricIndex;
    const uint8_t *data;
    size_t length;
} ujoChip_extensionEntry_t;

typedef struct {
    uint8_t fabricIndex;
    uint64_t providerNodeId;
    uint16_t endpoint;
} ujoChip_otaProviderLocation_t;

typedef struct {
    uint16_t caseSessionsPerFabric;
    uint16_t subscriptionsPerFabric;
} ujoChip_capabilityMinima_t;

typedef struct {
    uint32_t deviceType;
    uint16_t revision;
} ujoChip_deviceType_t;

/* Door lock events and responses. */
typedef struct {
    int32_t lockDataType;
    int32_t dataOperationType;
    int32_t operationSource;
    uint16_t userIndex;
    uint8_t fabricIndex;
    uint64_t sourceNodeId;
    uint16_t dataIndex;
} ujoChip_lockUserChange_t;

typedef struct {
    int32_t operationType;
    int32_t operationSource;
    int32_t operationError; /* of an operation error only */
    uint16_t userIndex;
    uint8_t fabricIndex;
    uint64_t sourceNodeId;
} ujoChip_lockOperation_t;

typedef struct {
    uint16_t userIndex;
    char userName[11];
    uint32_t userUniqueId;
    uint8_t userStatus;
    uint8_t userType;
    uint8_t credentialRule;
    uint8_t credentialType;
    uint16_t credentialIndex;
    uint8_t creatorFabricIndex;
    uint8_t lastModifiedFabricIndex;
    uint16_t nextUserIndex;
} ujoChip_getUserResponse_t;

typedef struct {
    uint8_t status;
    uint16_t userIndex;
    uint16_t nextCredentialIndex;
} ujoChip_setCredentialResponse_t;

typedef struct {
    uint8_t credentialExists;
    uint16_t userIndex;
    uint8_t creatorFabricIndex;
    uint8_t lastModifiedFabricIndex;
    uint16_t nextCredentialIndex;
} ujoChip_credentialStatusResponse_t;

#define UJO_CHIP_MAX_ARGUMENTS 200

typedef struct {
    int32_t type;
    const void *value;
    uint64_t size;
} ujoChip_argument_t;

/* Interaction statuses of a response: 0 success, 2 the session was stale
 * (drop it and ask again), others the accessory's refusal. */
typedef struct {
    uint16_t confirmationId;
    uint16_t clusterId;
    uint8_t status;
    uint64_t remoteNodeId;
    uint8_t remoteEndpointId;
    int32_t kind;
    uint16_t id; /* attribute or event */
    ujoChip_argument_t arguments[UJO_CHIP_MAX_ARGUMENTS];
    int32_t numArguments;
    void *context; /* the request's */
} ujoChip_clusterEvent_t;

typedef void (*ujoChip_clusterEventCallback_t)(ujoChip_clusterEvent_t *event);
typedef uint32_t (*ujoChip_resubscribeCallback_t)(ujoChip_clusterEvent_t *event);

typedef struct {
    ujoChip_clusterEventCallback_t onEvent;
    ujoChip_resubscribeCallback_t onResubscribe; /* the delay in ms before the next try */
    ujoChip_clusterEventCallback_t onTermination;
} ujoChip_subscriptionCallbacks_t;

typedef struct {
    uint64_t remoteNodeId;
    uint64_t localFabricId;
    uint8_t endpoint;
    uint16_t clusterId;
    uint16_t id; /* command or attribute */
    const void *payload;
    size_t payloadLength;
    uint16_t minInterval;
    uint16_t maxInterval;
} ujoChip_clusterRequest_t;

UJO_CHIP_API int ujoChip_clusterSendCommand(ujoChip_handle_t handle, const ujoChip_clusterRequest_t *request,
                                            ujoChip_clusterEventCallback_t callback, int *confirmationId,
                                            void *context);
/* The value comes as the response's first argument. */
UJO_CHIP_API int ujoChip_clusterReadAttribute(ujoChip_handle_t handle, const ujoChip_clusterRequest_t *request,
                                              ujoChip_clusterEventCallback_t callback, int *confirmationId,
                                              void *context);
/* A payload length of 0 writes the attribute's own size from `payload`. */
UJO_CHIP_API int ujoChip_clusterWriteAttribute(ujoChip_handle_t handle, const ujoChip_clusterRequest_t *request,
                                               ujoChip_clusterEventCallback_t callback, int *confirmationId,
                                               void *context);
UJO_CHIP_API int ujoChip_clusterSubscribeAttributes(ujoChip_handle_t handle, const ujoChip_clusterRequest_t *request,
                                                    const ujoChip_subscriptionCallbacks_t *callbacks,
                                                    int *confirmationId, void *context);
UJO_CHIP_API int ujoChip_clusterSubscribeAttribute(ujoChip_handle_t handle, const ujoChip_clusterRequest_t *request,
                                                   ujoChip_clusterEventCallback_t callback, int *confirmationId,
                                                   void *context);
UJO_CHIP_API int ujoChip_clusterShutdownSubscriptions(ujoChip_handle_t handle, uint64_t nodeId);
/* Every subscription of the open client. */
UJO_CHIP_API int ujoChip_clusterShutdownAllSubscriptions(void);

typedef struct {
    uint16_t timeoutSeconds;
    uint32_t iterations;
    const char *salt;
    uint32_t setupPin;
    uint16_t discriminator;
} ujoChip_commissioningWindowParams_t;

/* The node answers on cluster 0x3C through `callback`. */
UJO_CHIP_API int ujoChip_openCommissioningWindow(ujoChip_handle_t handle, uint64_t localFabricId, uint64_t nodeId,
                                                 const ujoChip_commissioningWindowParams_t *params,
                                                 ujoChip_clusterEventCallback_t callback, int *confirmationId);

/* ---- OTA provider ---- */
typedef struct {
    uint16_t vendorId;
    uint16_t productId;
    uint32_t newVersion;
    const char *versionText;
    uint8_t userConsentNeeded;
    uint8_t delayedActionSupported;
    uint32_t minApplicableVersion;
    uint32_t maxApplicableVersion;
    const char *imagePath;
} ujoChip_queryImageResponse_t;

enum { UJO_CHIP_BDX_TIMEOUT = 1, UJO_CHIP_BDX_INTERNAL_ERROR = 2 };

typedef struct {
    void (*onQueryImage)(uint64_t requestorNodeId, uint16_t vendorId, uint16_t productId, uint32_t currentVersion);
    void (*onApplyUpdateRequest)(uint64_t requestorNodeId);
    void (*onNotifyUpdateApplied)(uint64_t requestorNodeId);
    void (*onBdxEvent)(int type);
} ujoChip_otaProviderCallbacks_t;

UJO_CHIP_API int ujoChip_otaProviderRegister(ujoChip_handle_t handle, const ujoChip_otaProviderCallbacks_t *callbacks);
/* The answer to a node's query: the node fetches the image file, then asks
 * to apply it. */
UJO_CHIP_API int ujoChip_otaProviderNotifyUpdateAvailability(ujoChip_handle_t handle,
                                                             const ujoChip_queryImageResponse_t *response,
                                                             uint64_t requestorNodeId);

#ifdef __cplusplus
}
#endif

#endif
