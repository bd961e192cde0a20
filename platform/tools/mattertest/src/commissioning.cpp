#include "commissioning.h"

#include "callbacks.h"
#include "input.h"
#include "paired_nodes.h"
#include "session.h"
#include "steps.h"

#include <cstring>
#include <functional>

namespace mattertest {

namespace {

constexpr uint16_t kDefaultVendorId = 0xFFF1;
constexpr uint16_t kDefaultProductId = 0x8001;
constexpr uint16_t kFailSafeExpirySeconds = 60;
constexpr uint64_t kFailSafeBreadcrumb = 1;
constexpr uint64_t kRegulatoryBreadcrumb = 2;
constexpr uint16_t kGeneralCommissioning = 0x30;
constexpr uint16_t kCommissioningComplete = 0x04;
constexpr const char *kInvalidSsid = "test-wifi-ssid-invalid";
constexpr const char *kInvalidPassword = "wrongly-keyx";

struct Values {
    uint64_t node = 0;
    uint32_t passcode = 0;
    uint16_t discriminator = 0;
    std::string ssid, password, countryCode, ip;
    uint8_t location = 0;
    uint16_t port = 0;
    uint16_t vendorId = kDefaultVendorId;
    uint16_t productId = kDefaultProductId;
    bool attestation = true;
    bool scan = false;
    ThreadValues thread;
};

Session &s() { return session(); }

double &duration(const char *label) { return s().durations[label]; }

// A request answered through a commissioning status: its signal, the
// request, its confirmation line and the wait for `expected`, timed under
// `label` (when given).
int statusStep(Signal signal, int expected, const char *name, const char *confirmation, const char *label,
               const std::function<int()> &request) {
    ScopedSignal scoped(s().signals, signal);
    const double start = now();
    int rc = request();
    if (rc != 0) {
        std::fprintf(s().out, "%s() failed with error(%d)\r\n", name, rc);
        return rc;
    }
    if (confirmation) std::fprintf(s().out, confirmation, s().confirmationId);
    rc = waitStatus(signal, expected, kStepWaitSeconds);
    if (label) duration(label) = now() - start;
    return rc;
}

int pase(const Values &v, int transport) {
    std::fprintf(s().out, "remote_node_id=%llu\r\n", static_cast<unsigned long long>(v.node));
    std::fprintf(s().out, "discriminator=%d\r\n", v.discriminator);
    if (transport == UJO_CHIP_TRANSPORT_IP) std::fprintf(s().out, "Remote_ip=%s, Remote_port=%d\r\n", v.ip.c_str(), v.port);
    s().remoteNode = v.node;
    const ujoChip_secureChannelParams_t params{transport, v.node, v.passcode, v.discriminator,
                                               v.ip.empty() ? nullptr : v.ip.c_str(), v.ip.size(), v.port};
    const int rc = statusStep(Signal::kPase, UJO_CHIP_STATUS_PASE_SUCCESS, "ujoChip_commissionerSetupSecureChannel",
                              nullptr, "setup_secure_channel", [&] {
                                  return ujoChip_commissionerSetupSecureChannel(s().handle, &params,
                                                                                &s().confirmationId, &s().context);
                              });
    return rc == 0 ? 0 : rc == -1 || rc == -2 ? kPaseFailed : rc;
}

int armFailSafe(const Values &v) {
    const ujoChip_armFailSafeParams_t params{kFailSafeExpirySeconds, kFailSafeBreadcrumb};
    return statusStep(Signal::kArmFailSafe, UJO_CHIP_STATUS_ARM_FAIL_SAFE_SUCCESS, "qcsChip_armFailSafe",
                      "qcsChip_armFailSafe() confirmation_id = %d\r\n", "arm_fail_safe", [&] {
                          return qcsChip_armFailSafe(s().handle, &params, v.node, 0, &s().confirmationId, &s().context);
                      });
}

int readRegulatoryConfig(const Values &v) {
    return statusStep(Signal::kReadRegulatoryConfig, UJO_CHIP_STATUS_READ_REGULATORY_SUCCESS,
                      "qcsChip_readRegulatoryConfig", "qcsChip_readRegulatoryConfig() confirmation_id = %d\r\n",
                      nullptr, [&] {
                          return qcsChip_readRegulatoryConfig(s().handle, v.node, 0, &s().confirmationId, &s().context);
                      });
}

int readLocationCapability(const Values &v) {
    return statusStep(Signal::kReadLocationCapability, UJO_CHIP_STATUS_READ_LOCATION_SUCCESS,
                      "qcsChip_readLocationCapability", "qcsChip_readLocationCapability() confirmation_id = %d\r\n",
                      nullptr, [&] {
                          return qcsChip_readLocationCapability(s().handle, v.node, 0, &s().confirmationId,
                                                                &s().context);
                      });
}

int setRegulatoryConfig(const Values &v) {
    const ujoChip_regulatoryParams_t params{v.location, v.countryCode.c_str(), kRegulatoryBreadcrumb};
    return statusStep(Signal::kSetRegulatoryConfig, UJO_CHIP_STATUS_SET_REGULATORY_SUCCESS,
                      "qcsChip_setRegulatoryConfig", "qcsChip_setRegulatoryConfig() confirmation_id = %d\r\n",
                      "set_regulatory_config", [&] {
                          return qcsChip_setRegulatoryConfig(s().handle, &params, v.node, 0, &s().confirmationId,
                                                             &s().context);
                      });
}

int dacChain(const Values &v, int type) {
    const bool dac = type == UJO_CHIP_CHAIN_DAC;
    std::fputs(dac ? "Requesting DAC Chain\r\n" : "Requesting PAI Chain\r\n", s().out);
    const ujoChip_dacRequest_t request{v.node, type, 0, nullptr, 0};
    return statusStep(dac ? Signal::kDacChain : Signal::kPaiChain,
                      dac ? UJO_CHIP_STATUS_DAC_SUCCESS : UJO_CHIP_STATUS_PAI_SUCCESS, "ujoChip_commissionerRequestDac",
                      "ujoChip_commissionerRequestDacChain() confirmation_id = %d\r\n",
                      dac ? "request_dac_chain" : "request_pai_chain", [&] {
                          return ujoChip_commissionerRequestDac(s().handle, &request, &s().confirmationId,
                                                                &s().context);
                      });
}

int attestation(const Values &v) {
    std::fputs("Requesting Attestation Info\r\n", s().out);
    ujoRand_get(s().attestationNonce, sizeof s().attestationNonce, 0);
    const ujoChip_dacRequest_t request{v.node, 0, 1, s().attestationNonce, sizeof s().attestationNonce};
    return statusStep(Signal::kAttestation, UJO_CHIP_STATUS_ATTESTATION_SUCCESS, "ujoChip_commissionerRequestDac",
                      "ujoChip_commissionerRequestAttestation() confirmation_id = %d\r\n", "request_attestation", [&] {
                          return ujoChip_commissionerRequestDac(s().handle, &request, &s().confirmationId,
                                                                &s().context);
                      });
}

int dacVerify(const Values &v) {
    std::fputs("Verifying DAC Info\r\n", s().out);
    const double start = now();
    int rc = 0;
    {
        std::lock_guard<std::mutex> lock(s().materialMutex);
        const ujoChip_dacVerifyParams_t params{v.node,
                                               s().attestationElements.data(),
                                               s().attestationElements.size(),
                                               s().attestationSignature.data(),
                                               s().attestationSignature.size(),
                                               s().paiChain.data(),
                                               s().paiChain.size(),
                                               s().dacChain.data(),
                                               s().dacChain.size(),
                                               s().attestationNonce,
                                               sizeof s().attestationNonce,
                                               v.vendorId,
                                               v.productId};
        rc = ujoChip_commissionerDacVerifyInfo(s().handle, &params, &s().confirmationId, &s().context);
    }
    if (rc != 0) {
        std::fprintf(s().out, "ujoChip_commissionerDacVerifyInfo() failed with error(%d)\r\n", rc);
        return rc;
    }
    std::fprintf(s().out, "ujoChip_commissionerDacVerifyInfo() confirmation_id = %d\r\n", s().confirmationId);
    duration("dac_verify") = now() - start;
    return 0;
}

int requestCsr() {
    uint8_t nonce[32];
    ujoRand_get(nonce, sizeof nonce, 0);
    return statusStep(Signal::kCsr, UJO_CHIP_STATUS_CSR_SUCCESS, "ujoChip_commissionerRequestCsr",
                      "ujoChip_commissionerRequestCsr() confirmation_id = %d\r\n", "request_csr", [&] {
                          return ujoChip_commissionerRequestCsr(s().handle, nonce, sizeof nonce, 0, &s().confirmationId,
                                                                &s().context);
                      });
}

int sendRootCertificate(const Values &v) {
    Bytes root;
    {
        std::lock_guard<std::mutex> lock(s().materialMutex);
        root = s().rootCert;
    }
    std::fprintf(s().out, "Root certificate_length = %d\r\n", static_cast<int>(root.size()));
    const ujoChip_rootCertParams_t params{v.node, root.data(), root.size()};
    return statusStep(Signal::kRootCertificate, UJO_CHIP_STATUS_ROOT_CERT_SUCCESS,
                      "qcsChip_commissionerSendRootCertificate",
                      "qcsChip_commissionerSendRootCertificate() confirmation_id = %d\r\n", "send_root_cert", [&] {
                          return qcsChip_commissionerSendRootCertificate(s().handle, &params, &s().confirmationId,
                                                                         &s().context);
                      });
}

int sendOpCerts(const Values &v) {
    Bytes noc, icac;
    uint8_t ipk[16];
    {
        std::lock_guard<std::mutex> lock(s().materialMutex);
        noc = s().noc;
        icac = s().icac;
        std::memcpy(ipk, s().ipk, sizeof ipk);
    }
    std::fprintf(s().out, "Op certificate_length = %d\r\n", static_cast<int>(noc.size()));
    const ujoChip_opCertParams_t params{v.node, noc.data(), noc.size(), icac.data(), icac.size(), ipk, 0};
    const int rc = statusStep(Signal::kOperationalCertificate, UJO_CHIP_STATUS_OPCERT_SUCCESS,
                              "ujoChip_commissionerSendOpCerts",
                              "ujoChip_commissionerSendOpCerts() confirmation_id = %d\r\n", "send_op_certs", [&] {
                                  return ujoChip_commissionerSendOpCerts(s().handle, &params, &s().confirmationId,
                                                                         &s().context);
                              });
    // A pairing status that overtook the certificate's own still means it was taken.
    const int last = s().lastStatus;
    const bool accepted = last == UJO_CHIP_STATUS_OPCERT_SUCCESS || last == UJO_CHIP_STATUS_PAIRING_SUCCESS ||
                          last == UJO_CHIP_STATUS_PAIRING_COMPLETED;
    if (!accepted) return rc;
    if (!addPairedNode(s().pairedNodeFile, v.node, s().out))
        std::fputs("Error adding remote id to paired devices list\r\n", s().out);
    return 0;
}

int scanNetworks(const Values &v, bool thread) {
    const ujoChip_scanParams_t params{thread ? "dummy" : nullptr};
    s().threadScan = thread;
    return statusStep(Signal::kNetworkScan, UJO_CHIP_STATUS_SCAN_NETWORKS_SUCCESS, "qcsChip_scanNetworks",
                      "qcsChip_scanNetworks() confirmation_id = %d\r\n", "scan_networks", [&] {
                          return qcsChip_scanNetworks(s().handle, &params, v.node, 0, &s().confirmationId, &s().context);
                      });
}

int addWifiNetwork(const Values &v, const std::string &ssid, const std::string &password) {
    std::fprintf(s().out, "ssid=%s\r\n", ssid.c_str());
    const ujoChip_wifiNetworkParams_t params{s().identity.fabricId, v.node, ssid.c_str(), password.c_str()};
    return statusStep(Signal::kAddNetwork, UJO_CHIP_STATUS_ADD_NETWORK_SUCCESS, "ujoChip_addWiFiNetwork",
                      "ujoChip_addWiFiNetwork() confirmation_id = %d\r\n", "add_wifi_network", [&] {
                          return ujoChip_addWiFiNetwork(s().handle, &params, &s().confirmationId, &s().context);
                      });
}

int enableWifiNetwork(const Values &v, const std::string &ssid) {
    const ujoChip_wifiNetworkParams_t params{s().identity.fabricId, v.node, ssid.c_str(), nullptr};
    return statusStep(Signal::kEnableNetwork, UJO_CHIP_STATUS_ENABLE_NETWORK_SUCCESS, "qcsChip_enableWiFiNetwork",
                      "qcsChip_enableWiFiNetwork() confirmation_id = %d\r\n", "enable_wifi_network", [&] {
                          return qcsChip_enableWiFiNetwork(s().handle, &params, &s().confirmationId, &s().context);
                      });
}

int removeWifi(const Values &v, const std::string &ssid) {
    const std::string copy = ssid;
    const ujoChip_removeWifiParams_t params{v.node, copy.c_str()};
    ScopedSignal scoped(s().signals, Signal::kRemoveNetwork);
    const int rc = ujoChip_removeWiFiNetwork(s().handle, &params, &s().confirmationId, &s().context);
    if (rc != 0) {
        std::fputs("Failed to call remove network\r\n", s().out);
        return rc;
    }
    return waitStatus(Signal::kRemoveNetwork, UJO_CHIP_STATUS_REMOVE_NETWORK_SUCCESS, kStepWaitSeconds);
}

int commissioningComplete(const Values &v) {
    ujoChip_clusterRequest_t request{};
    request.remoteNodeId = v.node;
    request.localFabricId = s().identity.fabricId;
    request.endpoint = 0;
    request.clusterId = kGeneralCommissioning;
    request.id = kCommissioningComplete;
    s().clusterStatus = 1;
    return sendCommand(request, "ujoChip_clusterSendCommand(), confirmation_id=%d\r\n");
}

// The values of the BLE and IP commands.
bool readCommon(Input &in, Values &v) {
    return in.number(5, "> Enter remote node id: ", Base::kAny, v.node) &&
           in.number(6, "> Enter passcode: ", Base::kDecimal, v.passcode) &&
           in.number(7, "> Enter discriminator: ", Base::kDecimal, v.discriminator);
}

bool readRegulatory(Input &in, int word, Values &v) {
    return in.text(word, "> Enter Country Code: ", false, v.countryCode) &&
           in.number(word + 1, "> Enter Location: ", Base::kDecimal, v.location);
}

// Vendor and product ids, taken from the command line only when both are given.
bool readIds(Input &in, int word, const char *vendorPrompt, const char *productPrompt, Values &v, bool &given) {
    given = false;
    if (!in.interactive() && in.words() < word + 2) return true;
    given = true;
    return in.number(word, vendorPrompt, Base::kHex, v.vendorId) &&
           in.number(word + 1, productPrompt, Base::kHex, v.productId);
}

bool readWifiValues(Input &in, Values &v) {
    bool given = false;
    const bool ok = readCommon(in, v) && in.text(8, "> Enter Wifi SSID: ", true, v.ssid) &&
                    in.text(9, "> Enter Wifi Password: ", true, v.password) && readRegulatory(in, 10, v) &&
                    readIds(in, 12, "> Enter vendor id (fff1 for devkit): ", "> Enter product id (8001 for devkit): ",
                            v, given);
    in.endPrompts();
    return ok;
}

// Runs the steps in order, stopping at the first failure.
int run(std::initializer_list<std::function<int()>> steps) {
    for (const auto &step : steps)
        if (int rc = step()) return rc;
    return 0;
}

void stopPairingAfter(int rc, const Values &v) {
    if (rc != 0 && rc != kPaseFailed) ujoChip_stopPairing(s().handle, v.node);
}

// The attestation steps: DAC and PAI chains, attestation, verification.
int attest(const Values &v) {
    return run({[&] { return dacChain(v, UJO_CHIP_CHAIN_DAC); }, [&] { return dacChain(v, UJO_CHIP_CHAIN_PAI); },
                [&] { return attestation(v); }, [&] { return dacVerify(v); }});
}

// The certificate steps: CSR, root certificate, operational certificates.
int certify(const Values &v) {
    return run({[] { return requestCsr(); }, [&] { return sendRootCertificate(v); }, [&] { return sendOpCerts(v); }});
}

// The steps common to the Wi-Fi commands up to the operational certificates.
int wifiPreamble(const Values &v) {
    return run({[&] { return pase(v, UJO_CHIP_TRANSPORT_BLE); }, [&] { return armFailSafe(v); },
                [&] { return readRegulatoryConfig(v); }, [&] { return readLocationCapability(v); },
                [&] { return setRegulatoryConfig(v); }, [&] { return attest(v); }, [&] { return certify(v); }});
}

void printWifiDurations(const Input &in) {
    in.printTimesHeading();
    std::fprintf(s().out,
                 "\tsetup_secure_channel\t%f\r\n\trequest_dac_chain\t%f\r\n\trequest_pai_chain\t%f\r\n"
                 "\trequest_attestation\t%f\r\n\tdac_verify\t%f\r\n\trequest_csr\t%f\r\n\tsend_root_cert\t%f\r\n"
                 "\tsend_op_certs\t%f\r\n\tadd_wifi_network\t%f\r\n\tenable_wifi_network\t%f\r\n",
                 duration("setup_secure_channel"), duration("request_dac_chain"), duration("request_pai_chain"),
                 duration("request_attestation"), duration("dac_verify"), duration("request_csr"),
                 duration("send_root_cert"), duration("send_op_certs"), duration("add_wifi_network"),
                 duration("enable_wifi_network"));
}

// Two pauses of a second after a commissioning that succeeded.
void settle(double start) {
    ujoThread_delay(1000);
    ujoThread_delay(1000);
    s().effectiveTime = now() - start;
}

int wifiCommand(int argc, char **argv, bool removalTest) {
    Input in(argc, argv);
    Values v;
    if (!readWifiValues(in, v)) return -1;
    const double start = now();
    int rc = wifiPreamble(v);
    if (rc == 0 && removalTest)
        rc = run({[&] { return addWifiNetwork(v, kInvalidSsid, kInvalidPassword); },
                  [&] { return enableWifiNetwork(v, v.ssid); }, [&] { return removeWifi(v, kInvalidSsid); }});
    if (rc == 0)
        rc = run({[&] { return addWifiNetwork(v, v.ssid, v.password); }, [&] { return enableWifiNetwork(v, v.ssid); },
                  [&] { return commissioningComplete(v); }});
    if (rc == 0) settle(start);
    printWifiDurations(in);
    stopPairingAfter(rc, v);
    return rc;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
uint8_t nibble(char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); }

bool appendHex(std::string &out, const std::string &hex) {
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (!isHex(hex[i]) || !isHex(hex[i + 1])) return false;
        out.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return true;
}

}  // namespace

bool threadDataset(const ThreadValues &t, std::string &dataset) {
    dataset.clear();
    dataset += std::string("\x02\x08", 2);
    if (!appendHex(dataset, t.extendedPanId)) return false;
    dataset += std::string("\x01\x02", 2);
    if (!appendHex(dataset, t.panId)) return false;
    dataset += std::string("\x05\x10", 2);
    if (!appendHex(dataset, t.networkKey)) return false;
    dataset += std::string("\x00\x03\x00", 3);
    dataset.push_back(static_cast<char>(t.channel >> 8));
    dataset.push_back(static_cast<char>(t.channel & 0xFF));
    dataset.push_back('\x03');
    dataset.push_back(static_cast<char>(t.networkName.size()));
    dataset += t.networkName;
    return true;
}

int paseBle(int argc, char **argv) {
    Input in(argc, argv);
    Values v;
    const bool ok = readCommon(in, v);
    in.endPrompts();
    if (!ok) return -1;
    const double start = now();
    const int rc = pase(v, UJO_CHIP_TRANSPORT_BLE);
    if (rc == 0) s().effectiveTime = now() - start;
    in.printTimesHeading();
    std::fprintf(s().out, "\tsetup_secure_channel\t%f\r\n", duration("setup_secure_channel"));
    return rc;
}

int provBleWifi(int argc, char **argv) { return wifiCommand(argc, argv, false); }
int removeWifiNetwork(int argc, char **argv) { return wifiCommand(argc, argv, true); }

int provOnNetwork(int argc, char **argv) {
    Input in(argc, argv);
    Values v;
    bool ok = readCommon(in, v) && in.text(8, "> Enter Remote IP: ", false, v.ip) &&
              in.number(9, "> Enter Remote Port: ", Base::kDecimal, v.port) && readRegulatory(in, 10, v);
    in.endPrompts();
    if (!ok) return -1;
    ScopedSignal caseSignal(s().signals, Signal::kCase);
    const double start = now();
    const int rc = run({[&] { return pase(v, UJO_CHIP_TRANSPORT_IP); }, [&] { return armFailSafe(v); },
                        [&] { return readRegulatoryConfig(v); }, [&] { return readLocationCapability(v); },
                        [&] { return setRegulatoryConfig(v); }, [&] { return certify(v); },
                        [&] { return commissioningComplete(v); }});
    if (rc == 0) s().effectiveTime = now() - start;
    in.printTimesHeading();
    std::fprintf(s().out, "\tsetup_secure_channel\t%f\r\n\trequest_csr\t%f\r\n\tsend_root_cert\t%f\r\n\tsend_op_certs\t%f\r\n",
                 duration("setup_secure_channel"), duration("request_csr"), duration("send_root_cert"),
                 duration("send_op_certs"));
    stopPairingAfter(rc, v);
    return rc;
}

int provOperational(int argc, char **argv) {
    Input in(argc, argv);
    uint64_t node = 0;
    const bool ok = in.number(5, "> Enter remote node id: ", Base::kAny, node);
    in.endPrompts();
    if (!ok) return -1;
    ScopedSignal caseSignal(s().signals, Signal::kCase);
    const double start = now();
    const int rc = ujoChip_pairCommissionedDevice(s().handle, node);
    if (rc != 0) {
        std::fprintf(s().out, "%s failed with error(%d)\r\n", "ujoChip_pairCommissionedDevice(mChipHandle, remote_node_id)",
                     rc);
        return rc;
    }
    duration("pair_commissioned_device") = now() - start;
    s().effectiveTime = now() - start;
    in.printTimesHeading();
    std::fprintf(s().out, "\tpair_commissioned_device\t%f\r\n\tsetup_case_channel\t%f\r\n",
                 duration("pair_commissioned_device"), 0.0);
    return 0;
}

namespace {

bool readThreadValues(Input &in, Values &v) {
    bool given = false;
    ThreadValues &t = v.thread;
    bool ok = readCommon(in, v) && in.text(8, "> Enter Thread PanId: ", false, t.panId) &&
              in.text(9, "> Enter Thread extPanId: ", false, t.extendedPanId) &&
              in.text(10, "> Enter Thread netname: ", true, t.networkName) &&
              in.text(11, "> Enter Thread netkey: ", false, t.networkKey) &&
              in.number(12, "> Enter Thread Channel (11 - 26): ", Base::kDecimal, t.channel) &&
              readRegulatory(in, 13, v) &&
              readIds(in, 15, "> Enter vendor id (fff1 default): ",
                      "> Enter product id (8005 default, 0 turns off attestation): ", v, given);
    if (ok && in.interactive()) {
        uint32_t scan = 0;
        ok = in.number(0, "> ScanNetworks (1 = enabled, 0 = disabled): ", Base::kDecimal, scan);
        v.scan = scan == 1;
        v.attestation = v.productId != 0;
    } else {
        v.attestation = given;
    }
    in.endPrompts();
    return ok;
}

bool threadLengthsValid(const ThreadValues &t) {
    constexpr size_t kPanId = 4, kExtendedPanId = 16, kMaxName = 16, kKey = 32;
    if (t.panId.size() == kPanId && t.extendedPanId.size() == kExtendedPanId && t.networkName.size() <= kMaxName &&
        t.networkKey.size() == kKey)
        return true;
    std::fputs("Incorrect parameter length. Required parameter lengths:\r\n", s().out);
    std::fprintf(s().out, "thread_panId length = %d \r\n", static_cast<int>(kPanId));
    std::fprintf(s().out, "thread_extpanId length = %d \r\n", static_cast<int>(kExtendedPanId));
    std::fprintf(s().out, "thread_netname length <= %d \r\n", static_cast<int>(kMaxName));
    std::fprintf(s().out, "thread_netkey length = %d \r\n", static_cast<int>(kKey));
    return false;
}

int addThreadNetwork(const Values &v, const std::string &dataset) {
    std::fputs("TLV array:", s().out);
    for (unsigned char byte : dataset) std::fprintf(s().out, " 0x%02x", byte);
    std::fputs("\r\n", s().out);
    const ujoChip_threadNetworkParams_t params{v.node, s().identity.fabricId,
                                               reinterpret_cast<const uint8_t *>(dataset.data()), dataset.size()};
    const double start = now();
    const int rc = ujoChip_addThreadNetwork(s().handle, &params, &s().confirmationId, &s().context);
    if (rc != 0) {
        std::fprintf(s().out, "ujoChip_addThreadNetwork() failed with error(%d)\r\n", rc);
        return rc;
    }
    std::fprintf(s().out, "ujoChip_addThreadNetwork() confirmation_id = %d\r\n", s().confirmationId);
    const int result = waitStatus(Signal::kAddNetwork, UJO_CHIP_STATUS_ADD_NETWORK_SUCCESS, kStepWaitSeconds);
    duration("add_thread_network") = now() - start;
    return result;
}

// Enabling the network; a refused request sets `early`: the command ends
// at once, without stopping the pairing.
int enableThreadNetwork(const Values &v, const std::string &dataset, bool &early) {
    ujoChip_enableThreadParams_t params{s().identity.fabricId, v.node, {}};
    std::memcpy(params.networkId, dataset.data() + 2, sizeof params.networkId);
    const double start = now();
    const int rc = qcsChip_enableThreadNetwork(s().handle, &params, &s().confirmationId, &s().context);
    if (rc != 0) {
        std::fprintf(s().out, "%s failed with error(%d)\r\n",
                     "qcsChip_enableThreadNetwork( mChipHandle, &enableThreadNetworkParams, &mConfirmation_id, &mCtx)",
                     rc);
        early = true;
        return rc;
    }
    std::fprintf(s().out, "qcsChip_enableThreadNetwork() confirmation_id = %d\r\n", s().confirmationId);
    const int result = waitStatus(Signal::kEnableNetwork, UJO_CHIP_STATUS_ENABLE_NETWORK_SUCCESS, kStepWaitSeconds);
    duration("enable_thread_network") = now() - start;
    return result;
}

}  // namespace

int provBleThread(int argc, char **argv) {
    Input in(argc, argv);
    Values v;
    if (!readThreadValues(in, v)) return -1;
    const ThreadValues &t = v.thread;
    if (!in.interactive() && !v.attestation) std::fputs("attestation verification: not requested by user\r\n", s().out);
    if (!threadLengthsValid(t)) return kBadThreadParameters;
    constexpr uint32_t kMinChannel = 11, kMaxChannel = 26;
    if (t.channel < kMinChannel || t.channel > kMaxChannel) {
        std::fprintf(s().out, "Incorrect parameter %d: valid thread_channel from 11 to 26 \r\n", static_cast<int>(t.channel));
        return kBadThreadParameters;
    }
    std::fprintf(s().out, "thread_panid=%s\r\n", t.panId.c_str());
    std::fprintf(s().out, "thread_extpanid=%s\r\n", t.extendedPanId.c_str());
    std::fprintf(s().out, "thread_netName=%s\r\n", t.networkName.c_str());
    std::fprintf(s().out, "thread_channel=%d\r\n", static_cast<int>(t.channel));
    if (v.attestation) {
        std::fprintf(s().out, "vendor_id=%04x\r\n", v.vendorId);
        std::fprintf(s().out, "product_id=%04x\r\n", v.productId);
    }
    ScopedSignal addSignal(s().signals, Signal::kAddNetwork);
    ScopedSignal enableSignal(s().signals, Signal::kEnableNetwork);
    const double start = now();
    int rc = run({[&] { return pase(v, UJO_CHIP_TRANSPORT_BLE); }, [&] { return armFailSafe(v); },
                  [&] { return setRegulatoryConfig(v); }, [&] { return v.attestation ? attest(v) : 0; },
                  [&] { return certify(v); }, [&] { return v.scan ? scanNetworks(v, true) : 0; }});
    bool early = false;
    std::string dataset;
    if (rc == 0 && !threadDataset(t, dataset)) {
        std::fputs("Invalid ASCII character\r\n", s().out);
        rc = kBadThreadParameters;
    }
    if (rc == 0)
        rc = run({[&] { return addThreadNetwork(v, dataset); }, [&] { return enableThreadNetwork(v, dataset, early); }});
    if (early) return rc;
    if (rc == 0) rc = commissioningComplete(v);
    if (rc == 0) s().effectiveTime = now() - start;
    in.printTimesHeading();
    std::fprintf(s().out,
                 "\tsetup_secure_channel\t%f\r\n\tarm_fail_safe\t%f\r\n\tset_regulatory_config\t%f\r\n"
                 "\trequest_dac_chain\t%f\r\n\trequest_pai_chain\t%f\r\n\trequest_attestation\t%f\r\n"
                 "\tdac_verify\t%f\r\n\trequest_csr\t%f\r\n\tsend_root_cert\t%f\r\n\tsend_op_certs\t%f\r\n"
                 "\tscan_networks\t%f\r\n\tadd_thread_network\t%f\r\n\tenable_thread_network\t%f\r\n",
                 duration("setup_secure_channel"), duration("arm_fail_safe"), duration("set_regulatory_config"),
                 duration("request_dac_chain"), duration("request_pai_chain"), duration("request_attestation"),
                 duration("dac_verify"), duration("request_csr"), duration("send_root_cert"),
                 duration("send_op_certs"), duration("scan_networks"), duration("add_thread_network"),
                 duration("enable_thread_network"));
    stopPairingAfter(rc, v);
    return rc;
}

}  // namespace mattertest
