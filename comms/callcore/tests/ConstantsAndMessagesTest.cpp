// The shared texts, the deployment's two settings and the message kinds
// the SIP layer adds.
#include <gtest/gtest.h>

#include "callcore/CallingConstants.h"
#include "callcore/SignalingMessages.h"
#include "cutils/properties.h"
#include "port/testing/temp_root.h"

namespace {

using namespace commsPackage;
using namespace commsPackage::callCore;

TEST(CallingConstants, HangupReasonsHaveTheirTextsAndOthersNone) {
    const std::pair<int, const char *> cases[] = {
        {0, "Rejected"}, {3, "Answered_Elsewhere"}, {6, "Busy"}, {9, "Not_Provisioned"},
        {11, "Missing_Mic_Permission"}, {12, ""}, {-1, ""}, {1000, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hangupReasonText(c.first), c.second) << c.first;
    }
}

class DeploymentSettings : public port::testing::PortRootTest {};

TEST_F(DeploymentSettings, AreReadFromTheirPropertiesWithDefaults) {
    loadDeploymentSettings();
    EXPECT_EQ(fallbackDnsNameServer(), kDefaultFallbackDns);
    EXPECT_EQ(defaultCallProvider(), kDefaultCallProvider);
    ASSERT_EQ(property_set(kFallbackDnsProperty, "192.0.2.53"), 0);
    ASSERT_EQ(property_set(kDefaultProviderProperty, "VESPERA"), 0);
    loadDeploymentSettings();
    EXPECT_EQ(fallbackDnsNameServer(), "192.0.2.53");
    EXPECT_EQ(defaultCallProvider(), "VESPERA");
    // Set to nothing, a setting is its default again.
    ASSERT_EQ(property_set(kDefaultProviderProperty, ""), 0);
    loadDeploymentSettings();
    EXPECT_EQ(defaultCallProvider(), kDefaultCallProvider);
    property_set(kFallbackDnsProperty, "");
    loadDeploymentSettings();
}

// Counts its references going.
class WatchedSdp : public Sdp {
public:
    explicit WatchedSdp(bool &gone) : Sdp("a=candidate:1 1 UDP 1 192.0.2.1 5000 typ host\r\n"), m_gone(gone) {}
    ~WatchedSdp() override { m_gone = true; }

private:
    bool &m_gone;
};

TEST(SignalingMessages, TheSipLayersKindsStartEmptyAndCopyWhole) {
    HangupMessage hangup;
    EXPECT_EQ(hangup.messageId, HANGUP);
    EXPECT_EQ(hangup.requestType, CallInterface::EVERYWHERE);
    EXPECT_FALSE(hangup.isReconnecting);
    SipInfoMessage info;
    EXPECT_EQ(info.messageId, SIP_INFO);
    EXPECT_EQ(info.statusCode, 0);
    EXPECT_TRUE(info.dtmfTones.empty());
    EXPECT_EQ(CallerIdInfoMessage().messageId, CALLER_ID_INFO);
    EXPECT_FALSE(CallerIdInfoMessage().isSecondCall);

    info.dtmfSignals = {{"1", 100}, {"2", 200}};
    SipInfoMessage infoCopy(info);
    info.dtmfSignals[0].signal = "9";
    EXPECT_EQ(infoCopy.dtmfSignals[0].signal, "1") << "its own list";

    bool gone = false;
    auto *ice = new IceCandidateMessage();
    ice->candidates = SharedPtr<Sdp>(new WatchedSdp(gone));
    IceCandidateMessage copy(*ice);
    delete static_cast<SignalingMessage *>(ice);
    EXPECT_FALSE(gone) << "the copy holds a reference";
    copy.candidates = SharedPtr<Sdp>();
    EXPECT_TRUE(gone);

    SignalingMessageError error;
    error.errorCode = SIP_INFO_FAILURE;
    error.internalErrorCode = 486;
    error.errorMessage = "Busy Here";
    SignalingMessageError errorCopy = error;
    EXPECT_EQ(errorCopy.errorCode, 800);
    EXPECT_EQ(errorCopy.errorMessage, "Busy Here");
}

}  // namespace
