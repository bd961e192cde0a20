/*
 * Tests the provider side of a firmware update: the answer to an image query, and which events end
 * a running transfer. The provider writes its messages to the stream it is given, which the tests
 * capture in memory and compare exactly.
 */
#include "ota_provider.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace mattertest {
namespace {

class OtaProviderTest : public ::testing::Test {
protected:
    void SetUp() override { out_ = open_memstream(&buffer_, &size_); }
    void TearDown() override {
        std::fclose(out_);
        std::free(buffer_);
    }
    std::string printed() {
        std::fflush(out_);
        return std::string(buffer_, size_);
    }
    char *buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE *out_ = nullptr;
};

TEST_F(OtaProviderTest, OffersTheNextVersionOfWhatTheNodeRuns) {
    OtaProvider provider("/data/misc/otaFile", out_);
    EXPECT_FALSE(provider.queryReceived());
    // The offer is derived from the query: vendor and product are returned as received, and the
    // version is one above the node's own, 41 + 1 = 42.
    const QueryImageResponse r = provider.onQueryImage(0xFFF1, 0x8001, 41);
    EXPECT_TRUE(provider.queryReceived());
    EXPECT_EQ(r.vendorId, 0xFFF1);
    EXPECT_EQ(r.productId, 0x8001);
    EXPECT_EQ(r.newVersion, 42u);
    EXPECT_EQ(r.versionText, "Example-Image-V0.1");
    EXPECT_TRUE(r.userConsentNeeded && r.delayedActionSupported);
    // Both limits equal the running version, so the offered image applies to version 41 alone.
    EXPECT_EQ(r.minApplicableVersion, 41u);
    EXPECT_EQ(r.maxApplicableVersion, 41u);
    EXPECT_EQ(r.imagePath, "/data/misc/otaFile");
    EXPECT_EQ(printed(), "Received queryImage from OTA Requestor\r\n");
}

// An apply request and a timeout clear the running state. The notice of an applied update and an
// internal transfer error leave it set, although the error is also reported as a failure.
TEST_F(OtaProviderTest, TheTransferEndsOnApplyOrTimeoutOnly) {
    struct Case {
        // A plain function pointer suffices because the lambdas below capture nothing.
        void (*event)(OtaProvider &);
        bool stillRunning;
        const char *text;
    };
    for (const Case &c : {Case{[](OtaProvider &p) { p.onApplyUpdateRequest(); }, false,
                               "Received applyUpdateRequest from OTA Requestor\r\n"},
                          Case{[](OtaProvider &p) { p.onNotifyUpdateApplied(); }, true,
                               "Received notifyUpdateApplied from OTA Requestor\r\n"},
                          Case{[](OtaProvider &p) { p.onBdxEvent(kBdxTimeout); }, false,
                               "Received Bdx Protocol Event Cb\r\nOTA Failure, Bdx Transfer Timeout\r\n"},
                          Case{[](OtaProvider &p) { p.onBdxEvent(kBdxInternalError); }, true,
                               "Received Bdx Protocol Event Cb\r\nOTA Failure, Bdx Transfer Internal Error\r\n"},
                          Case{[](OtaProvider &p) { p.onBdxEvent(0); }, true, "Received Bdx Protocol Event Cb\r\n"}}) {
        // Each row has its own stream, so its text can be compared whole instead of searched.
        char *buffer = nullptr;
        size_t size = 0;
        std::FILE *out = open_memstream(&buffer, &size);
        OtaProvider provider("f", out);
        // Needed before the event: without a running transfer, the state afterwards would not show
        // what the event did.
        provider.startTransfer();
        c.event(provider);
        EXPECT_EQ(provider.transferInProgress(), c.stillRunning) << c.text;
        // Closing completes buffer and size, which are read on the next line and freed after that.
        std::fclose(out);
        EXPECT_EQ(std::string(buffer, size), c.text);
        std::free(buffer);
    }
}

}  // namespace
}  // namespace mattertest
