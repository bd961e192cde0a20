#include "callbacks.h"

#include "session.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace mattertest {

namespace {

struct StatusEntry {
    const char *text;
    int signal;  // a Signal, or -1
};

constexpr int kNone = -1;
#define SIG(s) static_cast<int>(Signal::s)

// By status code; 25, 26 and codes above 40 are unknown.
const StatusEntry kStatuses[] = {
    {"COMMISSION_STATUS_INIT_SUCCESS", kNone},
    {"COMMISSION_STATUS_INIT_FAILED", kNone},
    {"COMMISSION_STATUS_PASE_SUCCESS", SIG(kPase)},
    {"COMMISSION_STATUS_PASE_FAILED", SIG(kPase)},
    {"COMMISSION_STATUS_DAC_REQUEST_SUCCESS", SIG(kDacChain)},
    {"COMMISSION_STATUS_DAC_REQUEST_FAILED", SIG(kDacChain)},
    {"COMMISSION_STATUS_PAI_REQUEST_SUCCESS", SIG(kPaiChain)},
    {"COMMISSION_STATUS_PAI_REQUEST_FAILED", SIG(kPaiChain)},
    {"COMMISSION_STATUS_ATTESTATION_REQUEST_SUCCESS", SIG(kAttestation)},
    {"COMMISSION_STATUS_ATTESTATION_REQUEST_FAILED", SIG(kAttestation)},
    {"COMMISSION_STATUS_CSR_REQUEST_SUCCESS", SIG(kCsr)},
    {"COMMISSION_STATUS_CSR_REQUEST_FAILED", SIG(kCsr)},
    {"COMMISSION_STATUS_OPCERT_ADD_SUCCESS", SIG(kOperationalCertificate)},
    {"COMMISSION_STATUS_OPCERT_ADD_FAILED", SIG(kOperationalCertificate)},
    {"COMMISSION_STATUS_ROOT_CERT_ADD_SUCCESS", SIG(kRootCertificate)},
    {"COMMISSION_STATUS_ROOT_CERT_ADD_FAILED", SIG(kRootCertificate)},
    {"COMMISSION_STATUS_PAIRING_SUCCESS", kNone},
    {"COMMISSION_STATUS_PAIRING_FAILED", kNone},
    {"COMMISSION_STATUS_PAIRING_COMPLETED", kNone},
    {"COMMISSION_STATUS_UNPAIRING_SUCCESS", kNone},
    {"COMMISSION_STATUS_UNPAIRING_FAILED", kNone},
    {"COMMISSION_STATUS_ADD_NETWORK_SUCCESS", SIG(kAddNetwork)},
    {"COMMISSION_STATUS_ADD_NETWORK_FAILED", SIG(kAddNetwork)},
    {"COMMISSION_STATUS_ENABLE_NETWORK_SUCCESS", SIG(kEnableNetwork)},
    {"COMMISSION_STATUS_ENABLE_NETWORK_FAILED", SIG(kEnableNetwork)},
    {nullptr, kNone},
    {nullptr, kNone},
    {"COMMISSION_STATUS_DEFAULT_RESPONSE_SUCCESS", kNone},
    {"COMMISSION_STATUS_DEFAULT_RESPONSE_FAILED", kNone},
    {"COMMISSION_STATUS_DEINIT_SUCCESS", kNone},
    {"COMMISSION_STATUS_DEINIT_FAILED", kNone},
    {"COMMISSION_STATUS_CASE_SUCCESS", SIG(kCase)},
    {"COMMISSION_STATUS_CASE_FAILED", SIG(kCase)},
    {"COMMISSION_STATUS_READ_FEATURE_MAP_NW_SUCCESS", kNone},
    {"COMMISSION_STATUS_SCAN_NETWORKS_SUCCESS", SIG(kNetworkScan)},
    {"COMMISSION_STATUS_ARM_FAIL_SAFE_SUCCESS", SIG(kArmFailSafe)},
    {"COMMISSION_STATUS_SET_REGULATORY_CONFIG_SUCCESS", SIG(kSetRegulatoryConfig)},
    {"COMMISSION_STATUS_REMOVE_NETWORK_SUCCESS", SIG(kRemoveNetwork)},
    {"COMMISSION_STATUS_REMOVE_NETWORK_FAILED", SIG(kRemoveNetwork)},
    {"COMMISSION_STATUS_READ_REGULATORY_CONFIG_SUCCESS", SIG(kReadRegulatoryConfig)},
    {"COMMISSION_STATUS_READ_LOCATION_CAPABILITY_SUCCESS", SIG(kReadLocationCapability)},
};
#undef SIG

constexpr int kCaseSuccess = 31, kCaseFailed = 32;

const StatusEntry *entryOf(int status) {
    if (status < 0 || status >= static_cast<int>(sizeof kStatuses / sizeof kStatuses[0])) return nullptr;
    return kStatuses[status].text ? &kStatuses[status] : nullptr;
}

// Heap copy of a byte string, or false when it cannot be made.
bool keep(Bytes &to, const uint8_t *data, size_t length) {
    try {
        to.assign(data, data + length);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void onDacReceive(const ujoChip_dac_t *dac, int confirmationId) {
    Session &s = session();
    if (!dac) {
        std::fputs("qcsChip_onDacReceive dac is NULL\r\n", s.out);
        return;
    }
    std::fputs("qcsChip_onDacReceive\r\n", s.out);
    {
        std::lock_guard<std::mutex> lock(s.materialMutex);
        if (dac->attestationElements && s.attestationElements.empty() &&
            !keep(s.attestationElements, dac->attestationElements, dac->attestationElementsLength)) {
            std::fputs("attestation_elements calloc failed\r\n", s.out);
            return;
        }
        if (dac->attestationSignature && s.attestationSignature.empty() &&
            !keep(s.attestationSignature, dac->attestationSignature, dac->attestationSignatureLength)) {
            std::fputs("attestation_signature calloc failed\r\n", s.out);
            return;
        }
        if (dac->chain && dac->chainType == UJO_CHIP_CHAIN_DAC && !keep(s.dacChain, dac->chain, dac->chainLength)) {
            std::fputs("dac_chain calloc failed\r\n", s.out);
            return;
        }
        if (dac->chain && dac->chainType == UJO_CHIP_CHAIN_PAI && !keep(s.paiChain, dac->chain, dac->chainLength)) {
            std::fputs("pai_chain calloc failed\r\n", s.out);
            return;
        }
    }
    std::fprintf(s.out, "qcsChip_onDacReceive with confirmation id=%d\r\n", confirmationId);
}

void onDacVerifyInfo(int result) { std::fprintf(session().out, "qcsChip_onDacVerifyInfo: result=%d\r\n", result); }

void onCsrReceive(const ujoChip_csr_t *csr, int confirmationId) {
    Session &s = session();
    if (!csr) {
        std::fputs("qcsChip_onCsrReceive csr is NULL\r\n", s.out);
        return;
    }
    std::fprintf(s.out, "qcsChip_onCsrReceive with confirmation if = %d\r\n", confirmationId);
    qcsChip_verifyAndSignCSR(s.handle, s.remoteNode, csr->csrElements, csr->csrElementsLength, csr->signature,
                             csr->signatureLength, onNocGenerated);
}

void onReadFeatureMapNetwork(uint32_t featureMap, int confirmationId) {
    std::fprintf(session().out, "qcsChip_onReadFeatureMapNetwork with confirmation id = %d, feature_map = %u\r\n",
                 confirmationId, featureMap);
}

void printWifiResult(const ujoChip_wifiScanResult_t &r, std::FILE *out) {
    std::fprintf(out, "security=%u\r\n", r.security);
    std::fputs("SSID = ", out);
    printByteArray(r.ssid, r.ssidLength, out);
    std::fputs("BSSID = ", out);
    printByteArray(r.bssid, sizeof r.bssid, out);
    std::fprintf(out, "channel=%u\r\n", r.channel);
    std::fprintf(out, "wifi_band=%u\r\n", r.band);
    std::fprintf(out, "rssi=%d\r\n", r.rssi);
}

void onScanNetworks(const ujoChip_wifiScanResult_t *wifi, const ujoChip_threadScanResult_t *thread, int count) {
    std::FILE *out = session().out;
    if (count == 0) {
        std::fputs("qcsChip_onScanNetworks no scan results returned\r\n", out);
        return;
    }
    const bool threadScan = session().threadScan;
    if ((threadScan && !thread) || (!threadScan && !wifi)) return;
    for (int n = 0; n < count; ++n) {
        std::fprintf(out, "Interface %u\r\n", static_cast<unsigned>(n));
        if (!threadScan) {
            printWifiResult(wifi[n], out);
            continue;
        }
        const ujoChip_threadScanResult_t &r = thread[n];
        std::fprintf(out, "pan_id=0x%04x\r\n", r.panId);
        std::fprintf(out, "extended_pan_id=0x%08llx\r\n", static_cast<unsigned long long>(r.extendedPanId));
        std::fprintf(out, "network_name_len= %d\r\n", static_cast<int>(r.networkNameLength));
        std::fputs("network_name= ", out);
        printCharArray(r.networkName, std::min(r.networkNameLength, sizeof r.networkName), out);
        std::fprintf(out, "channel=%u\r\n", r.channel);
        std::fprintf(out, "version=%u\r\n", r.version);
        std::fputs("extended_address= ", out);
        printByteArray(r.extendedAddress, sizeof r.extendedAddress, out);
        std::fprintf(out, "rssi=%d\r\n", r.rssi);
        std::fprintf(out, "lqi=%u\r\n", r.lqi);
    }
}

void onArmFailSafe(uint32_t result, int id) {
    std::fprintf(session().out, "qcsChip_onArmFailSafe with confirmation id = %d, result = %u\r\n", id, result);
}
void onSetRegulatoryConfig(uint32_t result, int id) {
    std::fprintf(session().out, "qcsChip_onSetRegulatoryConfig with confirmation id = %d, result = %u\r\n", id,
                 result);
}
void onReadRegulatoryConfig(uint32_t result, int id) {
    std::fprintf(session().out, "qcsChip_onReadRegulatoryConfig with confirmation id = %d, result = %u\r\n", id,
                 result);
}
void onReadLocationCapability(uint32_t result, int id) {
    std::fprintf(session().out, "qcsChip_onReadLocationCapability with confirmation id = %d, result = %u\r\n", id,
                 result);
}

void onNodeReachabilityStatus(uint32_t status, uint64_t node, int id) {
    Session &s = session();
    std::fprintf(s.out, "qcsChip_onNodeReachabilityStatus with confirmation id = %d, node_id = %llu, status = %u\r\n",
                 id, static_cast<unsigned long long>(node), status);
    s.lastStatus = static_cast<int>(status);
    s.signals.post(Signal::kNodeReachability);
}

void onReadCommissioningInfo(const ujoChip_commissioningInfo_t *info) {
    Session &s = session();
    std::fprintf(s.out, "qcsChip_onReadCommissioningInfo, node_id = %llu\r\n",
                 static_cast<unsigned long long>(info ? info->nodeId : 0));
    s.signals.post(Signal::kCommissioningInfo);
}

const ujoChip_commissionCallbacks_t kCallbacks = {
    onStatusUpdate,        onDacReceive,           onDacVerifyInfo,          onCsrReceive,
    onReadFeatureMapNetwork, onScanNetworks,       onArmFailSafe,            onSetRegulatoryConfig,
    onReadRegulatoryConfig, onReadLocationCapability, onNodeReachabilityStatus, onReadCommissioningInfo,
};

// The detail lines shared by the subscription handlers.
void printDetails(const ujoChip_clusterEvent_t &e, std::FILE *out) {
    std::fputs("cluster event details:\r\n", out);
    std::fprintf(out, "cluster_id=0x%x\r\n", e.clusterId);
    std::fprintf(out, "confimation_id=%d\r\n", e.confirmationId);
    std::fprintf(out, "status=%d\r\n", e.status);
    std::fprintf(out, "remote_node_id=%llu\r\n", static_cast<unsigned long long>(e.remoteNodeId));
    std::fprintf(out, "remote_endpoint_id=%d\r\n", e.remoteEndpointId);
    std::fprintf(out, "number of arguments=%d\r\n", e.numArguments);
}

template <typename T>
T valueOf(const ujoChip_argument_t &a) {
    T v{};
    if (a.value) std::memcpy(&v, a.value, sizeof v);
    return v;
}

void printThreadResult(const ujoChip_threadScanResult_t &r, std::FILE *out) {
    std::fprintf(out, "pan_id=0x%04x\r\n", r.panId);
    std::fprintf(out, "extended_pan_id=0x%08llx\r\n", static_cast<unsigned long long>(r.extendedPanId));
}

void printAclEntry(const ujoChip_aclEntry_t &e, std::FILE *out) {
    std::fputs("type=AclEntry\r\n", out);
    std::fprintf(out, "fabricIndex: %d\n", e.fabricIndex);
    std::fprintf(out, "privilege: %d\n", e.privilege);
    std::fprintf(out, "authMode: %d\n", e.authMode);
    const int subjects = std::min<int>(e.subjectCount, UJO_CHIP_ACL_MAX_SUBJECTS);
    std::fprintf(out, "subjectCount: %d\n", e.subjectCount);
    for (int j = 0; j < subjects; ++j)
        std::fprintf(out, "Subject %d: %llu\n", j, static_cast<unsigned long long>(e.subjects[j]));
    const int targets = std::min<int>(e.targetCount, UJO_CHIP_ACL_MAX_TARGETS);
    std::fprintf(out, "targetCount: %d\n", e.targetCount);
    for (int t = 0; t < targets; ++t) {
        const auto &target = e.targets[t];
        std::fprintf(out, "Target %d:\n", t);
        std::fputs("cluster_id: ", out);
        if (target.clusterIsNull)
            std::fputs("null", out);
        else
            std::fprintf(out, "0x%x\n", target.cluster);
        std::fputs("targetType: ", out);
        if (target.type == UJO_CHIP_ACL_TARGET_DEVICE_TYPE)
            std::fprintf(out, "CHIP_ACL_TARGET_TYPE_DEVICE_TYPE\ndeviceType: %d\n", static_cast<int>(target.value));
        else if (target.type == UJO_CHIP_ACL_TARGET_ENDPOINT)
            std::fprintf(out, "CHIP_ACL_TARGET_TYPE_ENDPOINT\nendpoint: %d\n", static_cast<int>(target.value));
        else
            std::fputs("CHIP_ACL_TARGET_TYPE_NONE", out);
    }
}

// The structured types; false for the others.
bool printRecord(const ujoChip_argument_t &a, int index, std::FILE *out) {
    switch (a.type) {
    case UJO_CHIP_TYPE_FABRIC_DESCRIPTOR: {
        const auto &f = *static_cast<const ujoChip_fabricDescriptor_t *>(a.value);
        std::fprintf(out, "type=FabricsDesc[i]=%u\r\n", static_cast<unsigned>(index));
        std::fprintf(out, "fabricIndex=%u\r\n", f.fabricIndex);
        std::fputs("Root Public Key = ", out);
        printByteArray(f.rootPublicKey, sizeof f.rootPublicKey, out);
        std::fprintf(out, "VendorId=%u\r\n", f.vendorId);
        std::fprintf(out, "FabricId=%llu\r\n", static_cast<unsigned long long>(f.fabricId));
        std::fprintf(out, "NodeId=%llu\r\n", static_cast<unsigned long long>(f.nodeId));
        std::fprintf(out, "Label=%.*s\r\n", static_cast<int>(sizeof f.label), f.label);
        return true;
    }
    case UJO_CHIP_TYPE_TRUSTED_ROOT:
        std::fprintf(out, "type=TrustedRootCertificate[i]=%u, len=%llu\r\n", static_cast<unsigned>(index),
                     static_cast<unsigned long long>(a.size + 1));
        printByteArray(static_cast<const uint8_t *>(a.value), static_cast<size_t>(a.size) + 1, out);
        return true;
    case UJO_CHIP_TYPE_NOC_RESPONSE: std::fputs("type=NOCResponse\r\n", out); return true;
    case UJO_CHIP_TYPE_WIFI_SCAN_RESULT:
        std::fputs("type=WiFiScanResult\r\n", out);
        printWifiResult(*static_cast<const ujoChip_wifiScanResult_t *>(a.value), out);
        return true;
    case UJO_CHIP_TYPE_THREAD_SCAN_RESULT: {
        const auto &r = *static_cast<const ujoChip_threadScanResult_t *>(a.value);
        std::fprintf(out, "Interface %u\r\n", static_cast<unsigned>(index));
        std::fputs("type=Chip_ThreadScanResult\r\n", out);
        printThreadResult(r, out);
        std::fprintf(out, "network_name_len = %d\r\n", static_cast<int>(r.networkNameLength));
        printCharArray(r.networkName, std::min(r.networkNameLength, sizeof r.networkName), out);
        std::fprintf(out, "channel=%u\r\n", r.channel);
        std::fprintf(out, "version=%u\r\n", r.version);
        std::fputs("extended_address= ", out);
        printByteArray(r.extendedAddress, sizeof r.extendedAddress, out);
        std::fprintf(out, "rssi=%d\r\n", r.rssi);
        std::fprintf(out, "lqi=%u\r\n", r.lqi);
        return true;
    }
    case UJO_CHIP_TYPE_NETWORK_INFO: {
        const auto &n = *static_cast<const ujoChip_networkInfo_t *>(a.value);
        std::fputs("type=NetworkInfo\r\n", out);
        std::fputs("Network ID = ", out);
        printByteArray(n.networkId, std::min(n.networkIdLength, sizeof n.networkId), out);
        std::fprintf(out, "Connected=%d\r\n", n.connected);
        return true;
    }
    case UJO_CHIP_TYPE_ACL_ENTRY: printAclEntry(*static_cast<const ujoChip_aclEntry_t *>(a.value), out); return true;
    case UJO_CHIP_TYPE_EXTENSION_ENTRY: {
        const auto &e = *static_cast<const ujoChip_extensionEntry_t *>(a.value);
        std::fputs("type=ExtensionEntry\r\n", out);
        std::fprintf(out, "fabric_index=%u\r\n", e.fabricIndex);
        std::fputs("data = ", out);
        printByteArray(e.data, e.length, out);
        return true;
    }
    case UJO_CHIP_TYPE_OTA_PROVIDER_LOCATION: {
        const auto &l = *static_cast<const ujoChip_otaProviderLocation_t *>(a.value);
        std::fputs("type=OtaProviderLocation\r\n", out);
        std::fprintf(out, "Fabric Index = %d\r\n", l.fabricIndex);
        std::fprintf(out, "Provider Node ID = %llu\r\n", static_cast<unsigned long long>(l.providerNodeId));
        std::fprintf(out, "Endpoint = %d\r\n", l.endpoint);
        return true;
    }
    case UJO_CHIP_TYPE_DEVICE_TYPE: {
        const auto &d = *static_cast<const ujoChip_deviceType_t *>(a.value);
        std::fprintf(out, "type=DeviceType %u revision=%u\r\n", static_cast<unsigned>(d.deviceType), d.revision);
        return true;
    }
    case UJO_CHIP_TYPE_LOCK_USER_CHANGE: {
        const auto &c = *static_cast<const ujoChip_lockUserChange_t *>(a.value);
        std::fputs("type=Chip_DoorLock_LockUserChange\r\n", out);
        std::fprintf(out, "Lock Data Type = %d\r\n", static_cast<int>(c.lockDataType));
        std::fprintf(out, "Data Operation Type = %d\r\n", static_cast<int>(c.dataOperationType));
        std::fprintf(out, "Operation Source = %d\r\n", static_cast<int>(c.operationSource));
        std::fprintf(out, "User Index = %u\r\n", c.userIndex);
        std::fprintf(out, "Fabric Index = %u\r\n", c.fabricIndex);
        std::fprintf(out, "Source Node ID = %llu\r\n", static_cast<unsigned long long>(c.sourceNodeId));
        std::fprintf(out, "Data Index = %u\r\n", c.dataIndex);
        return true;
    }
    case UJO_CHIP_TYPE_LOCK_OPERATION:
    case UJO_CHIP_TYPE_LOCK_OPERATION_ERROR: {
        const auto &o = *static_cast<const ujoChip_lockOperation_t *>(a.value);
        const bool error = a.type == UJO_CHIP_TYPE_LOCK_OPERATION_ERROR;
        std::fputs(error ? "type=Chip_DoorLock_LockOperationError\r\n" : "type=Chip_DoorLock_LockOperation\r\n", out);
        std::fprintf(out, "Lock Operation Type = %d\r\n", static_cast<int>(o.operationType));
        std::fprintf(out, "Operation Source = %d\r\n", static_cast<int>(o.operationSource));
        if (error) std::fprintf(out, "Operation Error = %d\r\n", static_cast<int>(o.operationError));
        std::fprintf(out, "User Index = %u\r\n", o.userIndex);
        std::fprintf(out, "Fabric Index = %u\r\n", o.fabricIndex);
        std::fprintf(out, "Source Node ID = %llu\r\n", static_cast<unsigned long long>(o.sourceNodeId));
        return true;
    }
    case UJO_CHIP_TYPE_GET_USER_RESPONSE: {
        const auto &u = *static_cast<const ujoChip_getUserResponse_t *>(a.value);
        std::fputs("type=Chip_DoorLock_GetUserResponse\r\n", out);
        std::fprintf(out, "User Index = %u\r\n", u.userIndex);
        std::fprintf(out, "User Name = %.*s\r\n", static_cast<int>(sizeof u.userName), u.userName);
        std::fprintf(out, "User Unique ID = %u\r\n", static_cast<unsigned>(u.userUniqueId));
        std::fprintf(out, "User Status = %u\r\n", u.userStatus);
        std::fprintf(out, "User Type = %u\r\n", u.userType);
        std::fprintf(out, "Credential Rule = %u\r\n", u.credentialRule);
        std::fprintf(out, "Credential Type = %u\r\n", u.credentialType);
        std::fprintf(out, "Credential Index = %u\r\n", u.credentialIndex);
        std::fprintf(out, "Creator Fabric Index = %u\r\n", u.creatorFabricIndex);
        std::fprintf(out, "Last Modified Fabric Index = %u\r\n", u.lastModifiedFabricIndex);
        std::fprintf(out, "Next User Index = %u\r\n", u.nextUserIndex);
        return true;
    }
    case UJO_CHIP_TYPE_SET_CREDENTIAL_RESPONSE: {
        const auto &r = *static_cast<const ujoChip_setCredentialResponse_t *>(a.value);
        std::fputs("type=Chip_DoorLock_SetCredentialResponse\r\n", out);
        std::fprintf(out, "Status = %u\r\n", r.status);
        std::fprintf(out, "User Index = %u\r\n", r.userIndex);
        std::fprintf(out, "Next Credential Index = %u\r\n", r.nextCredentialIndex);
        return true;
    }
    case UJO_CHIP_TYPE_CREDENTIAL_STATUS_RESPONSE: {
        const auto &r = *static_cast<const ujoChip_credentialStatusResponse_t *>(a.value);
        std::fputs("type=Chip_DoorLock_GetCredentialStatusResponse\r\n", out);
        std::fprintf(out, "Credential Exists = %d\r\n", r.credentialExists);
        std::fprintf(out, "User Index = %u\r\n", r.userIndex);
        std::fprintf(out, "Creator Fabric Index = %u\r\n", r.creatorFabricIndex);
        std::fprintf(out, "Last Modified Fabric Index = %u\r\n", r.lastModifiedFabricIndex);
        std::fprintf(out, "Next Credential Index = %u\r\n", r.nextCredentialIndex);
        return true;
    }
    case UJO_CHIP_TYPE_CAPABILITY_MINIMA: {
        const auto &c = *static_cast<const ujoChip_capabilityMinima_t *>(a.value);
        std::fputs("type=Chip_Basic_CapabilityMinima\r\n", out);
        std::fprintf(out, "Case Sessions per Fabric = %u\r\n", c.caseSessionsPerFabric);
        std::fprintf(out, "Subscriptions per Fabric = %u\r\n", c.subscriptionsPerFabric);
        return true;
    }
    default: return false;
    }
}

void printArgument(const ujoChip_argument_t &a, int index, std::FILE *out) {
    if (a.value != nullptr && printRecord(a, index, out)) return;
    switch (a.type) {
    case 0: std::fprintf(out, "type=uint8_t argments[i]=%u\r\n", valueOf<uint8_t>(a)); break;
    case 1: std::fprintf(out, "type=uint16_t argments[i]=%u\r\n", valueOf<uint16_t>(a)); break;
    case 2: std::fprintf(out, "type=uint32_t argments[i]=%u\r\n", valueOf<uint32_t>(a)); break;
    case 3:
        std::fprintf(out, "type=uint64_t argments[i]=%llu\r\n", static_cast<unsigned long long>(valueOf<uint64_t>(a)));
        break;
    case 4: std::fprintf(out, "type=int8_t argments[i]=%d\r\n", valueOf<int8_t>(a)); break;
    case 5: std::fprintf(out, "type=int16_t argments[i]=%d\r\n", valueOf<int16_t>(a)); break;
    case 6: std::fprintf(out, "type=int32_t argments[i]=%d\r\n", valueOf<int32_t>(a)); break;
    case 7:
        std::fprintf(out, "type=int64_t argments[i]=%llu\r\n", static_cast<unsigned long long>(valueOf<int64_t>(a)));
        break;
    case 8: std::fprintf(out, "type=bool argments[i]=%d\r\n", valueOf<uint8_t>(a) ? 1 : 0); break;
    case 9: std::fprintf(out, "type=string argments[i]=%s\r\n", a.value ? static_cast<const char *>(a.value) : ""); break;
    case 10: std::fputs("type=address\r\n", out); break;
    case 11:
        std::fputs("type=ByteSpan\r\n", out);
        printByteArray(static_cast<const uint8_t *>(a.value), static_cast<size_t>(a.size) + 1, out);
        break;
    case 14: std::fprintf(out, "type=ClusterId 0x%x\r\n", valueOf<uint32_t>(a)); break;
    case 15: std::fprintf(out, "type=EndpointId %u\r\n", valueOf<uint16_t>(a)); break;
    case 24: {
        const int16_t t = valueOf<int16_t>(a);
        std::fputs("type=Temperature\r\n", out);
        std::fprintf(out, "temperature=%d.%02d C\r\n", t / 100, std::abs(t % 100));
        break;
    }
    case 25:
        std::fputs("type=Percent\r\n", out);
        std::fprintf(out, "percentage=%u%%\r\n", valueOf<uint8_t>(a));
        break;
    case 26:
        std::fputs("type=Percent100ths\r\n", out);
        std::fprintf(out, "percent100ths = %d\r\n", valueOf<uint16_t>(a));
        break;
    case 28: {
        const uint16_t h = valueOf<uint16_t>(a);
        std::fputs("type=Humidity\r\n", out);
        std::fprintf(out, "humidity=%d.%02d percent\r\n", h / 100, h % 100);
        break;
    }
    default: break;  // structured records this client does not send
    }
}

}  // namespace

const ujoChip_commissionCallbacks_t &commissionCallbacks() { return kCallbacks; }

const char *statusText(int status) {
    const StatusEntry *e = entryOf(status);
    return e ? e->text : "COMMISSION_STATUS_UNKNOWN";
}

void onStatusUpdate(int status, int confirmationId) {
    Session &s = session();
    std::fprintf(s.out, "qcsChip_onStatusUpdate(%d) with confirmation id=%d\r\n", status, confirmationId);
    s.lastStatus = status;
    std::fprintf(s.out, "%s\r\n", statusText(status));
    if (status == UJO_CHIP_STATUS_CSR_SUCCESS) std::fputs("we handle the CSR in another callback\r\n", s.out);
    const StatusEntry *e = entryOf(status);
    if (!e || e->signal == kNone) return;
    s.signals.post(static_cast<Signal>(e->signal));
    if ((status == kCaseSuccess || status == kCaseFailed) && s.retryMode) s.signals.post(Signal::kCaseAfterRetry);
}

void onNocGenerated(const ujoChip_noc_t *noc) {
    Session &s = session();
    if (!noc) {
        std::fputs("qcsChip_onNocGenerated noc is NULL\r\n", s.out);
        return;
    }
    std::fputs("qcsChip_onNocGenerated\r\n", s.out);
    std::lock_guard<std::mutex> lock(s.materialMutex);
    if (!keep(s.rootCert, noc->rootCert, noc->rootCertLength)) {
        std::fputs("root_cert calloc failed\r\n", s.out);
        return;
    }
    if (!keep(s.noc, noc->noc, noc->nocLength)) {
        std::fputs("op_cert calloc failed\r\n", s.out);
        return;
    }
    if (!keep(s.icac, noc->icac, noc->icacLength)) {
        std::fputs("ica_cert calloc failed\r\n", s.out);
        return;
    }
    std::memcpy(s.ipk, noc->ipk, sizeof s.ipk);
}

void onCommissionableNodeDiscovered(const ujoChip_discoveredNode_t *) {
    Session &s = session();
    std::fputs("qcsChip_onCommissionableNodeDiscovered\r\n", s.out);
    // Set before the post: the woken step reads it at once.
    s.lastStatus = 0;
    s.signals.post(Signal::kCommissionableDiscovered);
}

void localClusterEventHandler(ujoChip_clusterEvent_t *event) {
    Session &s = session();
    std::FILE *out = s.out;
    if (!event) {
        std::fputs("localClusterEventHandler(NULL pointer)\r\n", out);
        return;
    }
    const ujoChip_clusterEvent_t &e = *event;
    std::fprintf(out, "Handle cluster event %d\r\n", e.status);
    std::fputs("cluster event details:\r\n", out);
    std::fprintf(out, "cluster_id=0x%x\r\n", e.clusterId);
    switch (e.kind) {
    case UJO_CHIP_EVENT_RESPONSE: std::fprintf(out, "Command/Attribute Response: attribute_id=0x%x\r\n", e.id); break;
    case UJO_CHIP_EVENT_CLUSTER_EVENT: std::fprintf(out, "Cluster Event: event_id=0x%x\r\n", e.id); break;
    case UJO_CHIP_EVENT_WRITE: std::fprintf(out, "Write attribute: attribute_id=0x%x\r\n", e.id); break;
    case UJO_CHIP_EVENT_SUBSCRIPTION_ESTABLISHED: std::fputs("Subscription Established\r\n", out); break;
    case UJO_CHIP_EVENT_SUBSCRIPTION_FAILURE: std::fputs("Subscription Failure\r\n", out); break;
    default: break;
    }
    std::fprintf(out, "confimation_id=%d\r\n", e.confirmationId);
    std::fprintf(out, "status=%d\r\n", e.status);
    std::fprintf(out, "remote_node_id=%llu\r\n", static_cast<unsigned long long>(e.remoteNodeId));
    std::fprintf(out, "remote_endpoint_id=%d\r\n", e.remoteEndpointId);
    std::fprintf(out, "number of arguments=%d\r\n", e.numArguments);
    const int count = std::min<int>(std::max<int>(e.numArguments, 0), UJO_CHIP_MAX_ARGUMENTS);
    for (int i = 0; i < count; ++i) printArgument(e.arguments[i], i, out);
    std::fputs("\r\n", out);
    if (e.clusterId == s.awaitedCluster) {
        // The status goes with its post: a late event of an earlier step
        // must not leave its post to a step that has reset the status since.
        std::vector<Signal> signals;
        if (s.retryMode) signals.push_back(Signal::kClusterResponseAfterRetry);
        signals.push_back(Signal::kClusterResponse);
        s.signals.post(signals, [&] {
            s.clusterStatus = e.status;
            ++s.clusterEvents;
        });
    }
    if (s.subscriptionActive && e.status != 0) s.signals.post(Signal::kSubscriptionReport);
}

uint32_t longestResubscribeWait(uint32_t retries) {
    constexpr uint32_t kMaxFibonacciRetries = 14;
    constexpr uint32_t kUnitMs = 10000;
    constexpr uint32_t kCeilingMs = 5538000;
    if (retries > kMaxFibonacciRetries) return kCeilingMs;
    uint32_t a = 0, b = 1;  // Fibonacci(0), Fibonacci(1)
    for (uint32_t i = 0; i < retries; ++i) {
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    return a * kUnitMs;
}

uint32_t mySubscriptionEventHandler(ujoChip_clusterEvent_t *event) {
    std::FILE *out = session().out;
    if (!event) {
        std::fputs("mySubscriptionEventHandler(NULL pointer)\r\n", out);
        return static_cast<uint32_t>(-1);
    }
    std::fputs("Subscription Failed, Trying to resubscribe\r\n", out);
    printDetails(*event, out);
    const uint16_t retries = event->numArguments > 0 ? valueOf<uint16_t>(event->arguments[0]) : 0;
    std::fprintf(out, "type=uint16_t numRetries=%u\r\n", retries);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const uint32_t longest = longestResubscribeWait(retries);
    if (longest == 0) return 0;
    const uint32_t shortest = longest * 30 / 100;
    return shortest + static_cast<uint32_t>(std::rand()) % (longest - shortest);
}

void myTerminationEventHandler(ujoChip_clusterEvent_t *event) {
    std::FILE *out = session().out;
    if (!event) {
        std::fputs("myTerminationEventHandler(NULL pointer)\r\n", out);
        return;
    }
    std::fputs("Subscription terminated.\r\n", out);
    printDetails(*event, out);
}

void myStateEventHandler(int event) { std::fprintf(session().out, "Handle chip stack event %d\r\n", event); }

void printByteArray(const uint8_t *bytes, size_t n, std::FILE *out) {
    if (!bytes) {
        std::fputs("printByteArray array is NULL\r\n", out);
        return;
    }
    for (size_t i = 0; i < n; ++i) std::fprintf(out, "%x ", bytes[i]);
    std::fputs("\r\n", out);
}

void printCharArray(const char *chars, size_t n, std::FILE *out) {
    if (!chars) {
        std::fputs("printCharArray array is NULL\r\n", out);
        return;
    }
    std::fwrite(chars, 1, n, out);
    std::fputs("\r\n", out);
}

}  // namespace mattertest
