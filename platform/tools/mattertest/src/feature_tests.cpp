#include "feature_tests.h"

#include "callbacks.h"
#include "input.h"
#include "ota_provider.h"
#include "session.h"
#include "steps.h"

#include <memory>

namespace mattertest {

namespace {

constexpr uint16_t kAdministratorCommissioning = 0x3C;
constexpr uint16_t kOtaRequestor = 0x2A;
constexpr uint16_t kAnnounceOtaProvider = 0;
constexpr uint16_t kProviderVendorId = 0xFFF1;
constexpr uint16_t kProviderEndpoint = 1;
constexpr uint32_t kPollMs = 1000;
constexpr double kReannounceAfterSeconds = 30;
constexpr uint32_t kReannouncePauseMs = 10000;

Session &s() { return session(); }

// The provider of the running OTA test, for the client's callbacks.
OtaProvider *gProvider = nullptr;

void onQueryImage(uint64_t requestor, uint16_t vendorId, uint16_t productId, uint32_t currentVersion) {
    if (!gProvider) return;
    const QueryImageResponse r = gProvider->onQueryImage(vendorId, productId, currentVersion);
    const ujoChip_queryImageResponse_t response{r.vendorId,
                                                r.productId,
                                                r.newVersion,
                                                r.versionText.c_str(),
                                                static_cast<uint8_t>(r.userConsentNeeded),
                                                static_cast<uint8_t>(r.delayedActionSupported),
                                                r.minApplicableVersion,
                                                r.maxApplicableVersion,
                                                r.imagePath.c_str()};
    ujoChip_otaProviderNotifyUpdateAvailability(s().handle, &response, requestor);
}
void onApplyUpdateRequest(uint64_t) {
    if (gProvider) gProvider->onApplyUpdateRequest();
}
void onNotifyUpdateApplied(uint64_t) {
    if (gProvider) gProvider->onNotifyUpdateApplied();
}
void onBdxEvent(int type) {
    if (gProvider) gProvider->onBdxEvent(type);
}

// The AnnounceOTAProvider payload: provider node id, vendor id, reason,
// metadata (empty) and provider endpoint, laid out as the client's record.
std::vector<uint8_t> announcement(uint64_t provider) {
    std::vector<uint8_t> p(24, 0);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(provider >> (8 * i));
    p[8] = kProviderVendorId & 0xFF;
    p[9] = kProviderVendorId >> 8;
    p[10] = 0;  // simple announcement
    p[16] = kProviderEndpoint;
    return p;
}

}  // namespace

int openCommissioningWindow(int argc, char **argv) {
    Input in(argc, argv);
    uint64_t node = 0;
    ujoChip_commissioningWindowParams_t window{};
    std::string salt;
    const bool ok = in.number(5, "> Enter remote node id: ", Base::kAny, node) &&
                    in.number(6, "> Enter commissioning timeout: ", Base::kDecimal, window.timeoutSeconds) &&
                    in.number(7, "> Enter iterations: ", Base::kDecimal, window.iterations) &&
                    in.text(8, "> Enter salt: ", false, salt) &&
                    in.number(9, "> Enter setup pincode: ", Base::kDecimal, window.setupPin) &&
                    in.number(10, "> Enter discriminator: ", Base::kDecimal, window.discriminator);
    in.endPrompts();
    if (!ok) return -1;
    window.salt = salt.c_str();
    std::fprintf(s().out, "dest_node_id=%llu\r\n", static_cast<unsigned long long>(node));
    std::fprintf(s().out, "commissioningTimeout=%d\r\n", window.timeoutSeconds);
    std::fprintf(s().out, "iterations=%d\r\n", static_cast<int>(window.iterations));
    std::fprintf(s().out, "salt=%s\r\n", salt.c_str());
    std::fprintf(s().out, "discriminator=%d\r\n", window.discriminator);
    s().clusterStatus = 1;  // before the signal: a late event's post then always comes with its status
    ScopedSignal response(s().signals, Signal::kClusterResponse);
    s().awaitedCluster = kAdministratorCommissioning;
    const double start = now();
    int rc = ujoChip_openCommissioningWindow(s().handle, s().identity.fabricId, node, &window,
                                             localClusterEventHandler, &s().confirmationId);
    if (rc != 0) {
        std::fprintf(s().out, "ujoChip_openCommissioningWindow() failed with error(%d)\r\n", rc);
    } else {
        std::fprintf(s().out, "ujoChip_openCommissioningWindow() confirmation_id=%d\r\n", s().confirmationId);
        rc = waitResponse(Signal::kClusterResponse, kStepWaitSeconds);
        if (rc == 0) s().effectiveTime = now() - start;
    }
    in.printTimesHeading();
    std::fprintf(s().out, "\tsetup_case_channel\t%f\r\n\tocw_sec\t%f\r\n", 0.0, now() - start);
    return rc;
}

int testOtaProvider(int argc, char **argv) {
    Input in(argc, argv);
    uint64_t node = 0;
    uint8_t endpoint = 0;
    std::string path;
    const bool ok = in.number(5, "> Enter remote node id: ", Base::kAny, node) &&
                    in.number(6, "> Enter endpoint id: (0)", Base::kDecimal, endpoint) &&
                    in.text(7, "> Enter filepath: ", false, path);
    in.endPrompts();
    if (!ok) return -1;
    const uint64_t provider = s().identity.nodeId;
    std::fprintf(s().out, "provider_node_id=%llu\r\n", static_cast<unsigned long long>(provider));
    std::fprintf(s().out, "vendor_id=0x%x\r\n", kProviderVendorId);
    std::fprintf(s().out, "announcement_reason=%d\r\n", 0);
    std::fprintf(s().out, "metadata=%s\r\n", "");
    std::fprintf(s().out, "provider_endpoint_id=%hu\r\n", kProviderEndpoint);
    std::fprintf(s().out, "dest_node_id=%llu\r\n", static_cast<unsigned long long>(node));
    std::fprintf(s().out, "dest_endpoint_id=%d\r\n", endpoint);
    std::fprintf(s().out, "cluster_id=%d\r\n", kOtaRequestor);
    std::fprintf(s().out, "command_id=%d\r\n", kAnnounceOtaProvider);

    auto otaProvider = std::make_unique<OtaProvider>(path, s().out);
    gProvider = otaProvider.get();
    const ujoChip_otaProviderCallbacks_t callbacks{onQueryImage, onApplyUpdateRequest, onNotifyUpdateApplied,
                                                   onBdxEvent};
    ujoChip_otaProviderRegister(s().handle, &callbacks);
    otaProvider->startTransfer();

    const std::vector<uint8_t> payload = announcement(provider);
    ujoChip_clusterRequest_t request{};
    request.remoteNodeId = node;
    request.localFabricId = s().identity.fabricId;
    request.endpoint = endpoint;
    request.clusterId = kOtaRequestor;
    request.id = kAnnounceOtaProvider;
    request.payload = payload.data();
    request.payloadLength = payload.size();
    const double start = now();
    s().clusterStatus = 1;
    int rc = sendCommand(request);
    const double announced = now() - start;
    if (rc == 0) {
        double since = now();
        while (otaProvider->transferInProgress()) {
            ujoThread_delay(kPollMs);
            if (now() - since <= kReannounceAfterSeconds || otaProvider->queryReceived()) continue;
            std::fputs("Reinvoke AnnounceOTAProvider to force new CASE session\r\n", s().out);
            s().clusterStatus = 1;
            sendCommand(request);
            ujoThread_delay(kReannouncePauseMs);
            since = now();
        }
        s().effectiveTime = now() - start;
        if (in.interactive()) ujoChip_disconnectFromDevice(s().handle, node);
    }
    in.printTimesHeading();
    std::fprintf(s().out, "\tsetup_case_channel\t%f\r\n\tcluster_send_command\t%f\r\n", 0.0, announced);
    otaProvider->clearQueryReceived();
    // Callbacks of a late answer find no provider.
    const ujoChip_otaProviderCallbacks_t none{};
    ujoChip_otaProviderRegister(s().handle, &none);
    gProvider = nullptr;
    return rc;
}

int testNodeReachability(int argc, char **argv) {
    Input in(argc, argv);
    uint64_t node = 0;
    const bool ok = in.number(5, "> Enter remote node id: ", Base::kAny, node);
    in.endPrompts();
    if (!ok) return -1;
    ScopedSignal reachability(s().signals, Signal::kNodeReachability);
    const double start = now();
    int rc = ujoChip_commissionerCheckNodeReachability(s().handle, node, &s().confirmationId);
    if (rc != 0) {
        std::fputs("Error checking node reachability status\r\n", s().out);
        return rc;
    }
    rc = waitStatus(Signal::kNodeReachability, 0, kStepWaitSeconds);
    if (rc == 0) s().effectiveTime = now() - start;
    return rc;
}

int testDiscoverCommissionable(int, char **) {
    ScopedSignal discovered(s().signals, Signal::kCommissionableDiscovered);
    const double start = now();
    int rc = ujoChip_registerNodeDiscoveryCb(s().handle, onCommissionableNodeDiscovered);
    if (rc == 0) rc = ujoChip_commissionerDiscoverCommissionableNodes(s().handle);
    if (rc != 0) return rc;
    rc = waitStatus(Signal::kCommissionableDiscovered, 0, kStepWaitSeconds);
    if (rc == 0) s().effectiveTime = now() - start;
    return rc;
}

}  // namespace mattertest
