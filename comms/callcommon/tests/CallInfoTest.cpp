#include "callcommon/CallInfo.h"

#include <gtest/gtest.h>

#include <functional>

#include "talkutil/CommsException.h"

namespace {

using commsPackage::CommsException;
using commsPackage::SharedPtr;
using commsPackage::SipUserAgentHelper;
using commsPackage::callCore::CallInfo;
using commsPackage::callCore::Participant;

std::string failureOf(const std::function<void()> &body) {
    try {
        body();
    } catch (const CommsException &error) {
        return error.what();
    }
    return "no exception";
}

TEST(CallNames, StatesAndCallTypesRoundTrip) {
    const char *names[] = {"UNREGISTERED", "IDLE",    "TRYING",          "OUTBOUND_LOCAL_RINGING",
                           "OUTBOUND_PROVIDER_RINGING", "ACTIVE", "INVITED", "INBOUND_RINGING",
                           "STOPPING"};
    for (int value = 1; value <= 9; ++value) {
        auto state = static_cast<SipUserAgentState>(value);
        EXPECT_EQ(SipUserAgentHelper::getSipUserAgentStateAsString(state), names[value - 1]);
        EXPECT_EQ(SipUserAgentHelper::getSipUserAgentStateAsEnum(names[value - 1]), state);
    }
    EXPECT_EQ(SipUserAgentHelper::getCallTypeAsEnum("NO_CALL"), NO_CALL);
    EXPECT_EQ(SipUserAgentHelper::getCallTypeAsString(NO_CALL), "NO_CALL");
    EXPECT_EQ(SipUserAgentHelper::getCallTypeAsEnum("SIP"), SIP);
    EXPECT_EQ(SipUserAgentHelper::getCallTypeAsString(SIP), "SIP");
}

TEST(CallNames, UnknownValuesAndNamesRaise) {
    struct Case {
        std::function<void()> body;
        std::string text;
    };
    Case cases[] = {
        {[] { SipUserAgentHelper::getSipUserAgentStateAsString(static_cast<SipUserAgentState>(0)); },
         "getSipUserAgentStateAsString: no match found, state: 0"},
        {[] { SipUserAgentHelper::getSipUserAgentStateAsString(static_cast<SipUserAgentState>(10)); },
         "getSipUserAgentStateAsString: no match found, state: 10"},
        {[] { SipUserAgentHelper::getSipUserAgentStateAsEnum("active"); },
         "getSipUserAgentStateAsEnum: no match found, state: active"},
        {[] { SipUserAgentHelper::getSipUserAgentStateAsEnum(""); },
         "getSipUserAgentStateAsEnum: no match found, state: "},
        {[] { SipUserAgentHelper::getCallTypeAsString(static_cast<CallType>(2)); },
         "getCallTypeAsString: no match found, callType: 2"},
        {[] { SipUserAgentHelper::getCallTypeAsEnum("sip"); }, "getCallTypeAsEnum: no match found, callType: sip"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(failureOf(c.body), c.text);
    }
}

TEST(CallRecords, CallInfoHoldsItsParticipantsAndLearnedValues) {
    SharedPtr<Participant> local(new Participant("Kitchen", "sip:local@example.net", "amzn1.local"));
    SharedPtr<Participant> remote;
    commsPackage::callCore::MediaRelayInfo relay{{"turn:relay.example.net", "user", "secret"},
                                                 {"turn:callee.example.net", "callee", "callee-secret"}};
    {
        SharedPtr<CallInfo> call(new CallInfo("ORLIN_CALLING", commsPackage::callCore::CallInterface::CALLER, local,
                                              remote, relay, {{"X-One", "1"}}, {}, true, false, "DTLS", {}, true,
                                              commsPackage::callCore::RTCP_MUX_REQUIRE,
                                              commsPackage::callCore::MAXBUNDLE));
        EXPECT_EQ(call->getRemoteGruu(), "");
        EXPECT_EQ(call->getSipCallId(), "");
        EXPECT_EQ(call->getRemoteSessionName(), "");
        EXPECT_FALSE(call->getRemoteParticipant());
        EXPECT_EQ(call->getMediaRelayInfo().callerRelay.credential, "secret");
        EXPECT_EQ(call->getMediaRelayInfo().calleeRelay.server, "turn:callee.example.net");
        EXPECT_EQ(call->getMediaRelayInfo().calleeRelay.user, "callee");
        EXPECT_EQ(call->getHeadersToSend().at("X-One"), "1");
        EXPECT_TRUE(call->isDropIn());
        EXPECT_EQ(call->getBundlePolicy(), commsPackage::callCore::MAXBUNDLE);
        call->setSipCallId("abc@host");
        call->setRemoteGruu("sip:gruu");
        EXPECT_EQ(call->getSipCallId(), "abc@host");

        {
            SharedPtr<Participant> again = call->getLocalParticipant();
            EXPECT_EQ(again.get(), local.get());
            again->setName("Den");
            EXPECT_EQ(local->getName(), "Den");
        }
    }
    // The record is gone; the test's reference alone keeps the participant.
    local->setProviderSpecifiedId("id-2");
    EXPECT_EQ(local->getProviderSpecifiedId(), "id-2");
    EXPECT_EQ(local->getUri(), "sip:local@example.net");
}

}  // namespace
