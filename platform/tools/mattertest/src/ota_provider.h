// This program as OTA software provider for one node: the answers to the
// node's OTA requests and the flags the waiting command watches. The
// callbacks come on the Matter client's thread.
#ifndef MATTERTEST_OTA_PROVIDER_H
#define MATTERTEST_OTA_PROVIDER_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace mattertest {

struct QueryImageResponse {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint32_t newVersion = 0;
    std::string versionText;
    bool userConsentNeeded = false;
    bool delayedActionSupported = false;
    uint32_t minApplicableVersion = 0;
    uint32_t maxApplicableVersion = 0;
    std::string imagePath;
};

// The transfer-failure event types of the block transfer.
enum BdxEvent : int { kBdxTimeout = 1, kBdxInternalError = 2 };

class OtaProvider {
public:
    OtaProvider(std::string imagePath, std::FILE *out) : imagePath_(std::move(imagePath)), out_(out) {}

    void startTransfer() { transferInProgress_ = true; }
    bool transferInProgress() const { return transferInProgress_; }
    bool queryReceived() const { return queryReceived_; }
    void clearQueryReceived() { queryReceived_ = false; }

    // The offer of the next version of what the node runs.
    QueryImageResponse onQueryImage(uint16_t vendorId, uint16_t productId, uint32_t currentVersion);
    void onApplyUpdateRequest();
    void onNotifyUpdateApplied();
    void onBdxEvent(int type);

private:
    const std::string imagePath_;
    std::FILE *const out_;
    std::atomic<bool> transferInProgress_{false};
    std::atomic<bool> queryReceived_{false};
};

}  // namespace mattertest

#endif
