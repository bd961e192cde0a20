#include "ota_provider.h"

namespace mattertest {

QueryImageResponse OtaProvider::onQueryImage(uint16_t vendorId, uint16_t productId, uint32_t currentVersion) {
    std::fputs("Received queryImage from OTA Requestor\r\n", out_);
    queryReceived_ = true;
    QueryImageResponse response;
    response.vendorId = vendorId;
    response.productId = productId;
    response.newVersion = currentVersion + 1;
    response.versionText = "Example-Image-V0.1";
    response.userConsentNeeded = true;
    response.delayedActionSupported = true;
    response.minApplicableVersion = currentVersion;
    response.maxApplicableVersion = currentVersion;
    response.imagePath = imagePath_;
    return response;
}

void OtaProvider::onApplyUpdateRequest() {
    std::fputs("Received applyUpdateRequest from OTA Requestor\r\n", out_);
    transferInProgress_ = false;
}

void OtaProvider::onNotifyUpdateApplied() { std::fputs("Received notifyUpdateApplied from OTA Requestor\r\n", out_); }

void OtaProvider::onBdxEvent(int type) {
    std::fputs("Received Bdx Protocol Event Cb\r\n", out_);
    if (type == kBdxInternalError) std::fputs("OTA Failure, Bdx Transfer Internal Error\r\n", out_);
    if (type != kBdxTimeout) return;
    std::fputs("OTA Failure, Bdx Transfer Timeout\r\n", out_);
    transferInProgress_ = false;
}

}  // namespace mattertest
