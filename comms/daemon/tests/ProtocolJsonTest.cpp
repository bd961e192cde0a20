// Both halves of the communications protocol's JSON documents: what talkd
// writes, the proxy reads, and the other way round.
#include <gtest/gtest.h>

#include "port/testing/log_capture.h"
#include "talkd/MultiProcessServiceJsonHelper.h"
#include "talkproxy/MultiProcessClientJsonHelper.h"
#include "talkutil/Logger.h"

namespace {

using commsPackage::MultiProcessServiceJsonHelper;
using commsPackage::talkClientProxy::MultiProcessClientJsonHelper;

class ProtocolJson : public ::testing::Test {
protected:
    void SetUp() override { commsPackage::Logger::setLogger(commsPackage::LoggerProvider::getLogger()); }
    void TearDown() override { commsPackage::Logger::setLogger(nullptr); }
    port::testing::LogCapture capture_;
};

TEST_F(ProtocolJson, DirectivePayloadArrivesByteForByte) {
    std::string payload = R"({"callId":"a\"b","nested":{"x":[1,2]},"path":"C:\\dir","uni":"é"})";
    std::string document = MultiProcessClientJsonHelper::serializeDirective("Invite", payload);
    EXPECT_EQ(document.find('\n'), std::string::npos);
    EXPECT_EQ(document.rfind(R"({"directive_name":"Invite","directive_payload":")", 0), 0u) << document;
    std::string name;
    std::string received;
    ASSERT_TRUE(MultiProcessServiceJsonHelper::deserializeDirective(document, name, received));
    EXPECT_EQ(name, "Invite");
    EXPECT_EQ(received, payload);

    struct Case {
        std::string document;
        std::string failure;
    };
    Case refused[] = {
        {"not json", "deserializeDirective: error parsing json payload"},
        {R"({"directive_payload":"{}"})", "deserializeDirective: error getting directive name"},
        {R"({"directive_name":"Invite","directive_payload":{}})", "deserializeDirective: error getting directive payload"},
    };
    for (const Case &c : refused) {
        EXPECT_FALSE(MultiProcessServiceJsonHelper::deserializeDirective(c.document, name, received)) << c.document;
        EXPECT_TRUE(capture_.contains(c.failure)) << c.failure;
    }
}

TEST_F(ProtocolJson, StateRoundTripsAndKeepsBothFlags) {
    SipUserAgentStateInfo info{SIP,         IDLE,      OUTBOUND_PROVIDER_RINGING, "Alice", "Kitchen", "Bob",
                               "ORLIN_CALLING", "ignored", "https://tones/in", "https://tones/out", "ignored-id",
                               false,       true};
    std::string document = MultiProcessServiceJsonHelper::serializeSipUserAgentState(info);
    EXPECT_EQ(document,
              R"({"call_type":"SIP","previous_state":"IDLE","current_state":"OUTBOUND_PROVIDER_RINGING",)"
              R"("inbound_ringtone_url":"https://tones/in","outbound_ringback_url":"https://tones/out",)"
              R"("is_checkin":false,"is_dropin":true,"display_name":"Alice","endpoint_label":"Kitchen",)"
              R"("inbound_callee_name":"Bob","call_provider":"ORLIN_CALLING"})");
    MultiProcessClientJsonHelper::SipUserAgentStateParams state;
    ASSERT_TRUE(MultiProcessClientJsonHelper::deserializeSipUserAgentStateParams(document, state));
    EXPECT_EQ(state.callType, SIP);
    EXPECT_EQ(state.previousState, IDLE);
    EXPECT_EQ(state.currentState, OUTBOUND_PROVIDER_RINGING);
    EXPECT_FALSE(state.isCheckIn);
    EXPECT_TRUE(state.isDropIn);
    EXPECT_EQ(state.callProvider, "ORLIN_CALLING");
    EXPECT_EQ(state.inboundRingtoneUrl, "https://tones/in");

    SipUserAgentStateInfo unnamed = info;
    unnamed.currentState = static_cast<SipUserAgentState>(0);
    EXPECT_EQ(MultiProcessServiceJsonHelper::serializeSipUserAgentState(unnamed), "");
}

TEST_F(ProtocolJson, BadStateDocumentsAreRefusedWithoutThrowing) {
    std::string good = R"({"call_type":"SIP","previous_state":"IDLE","current_state":"ACTIVE",)"
                       R"("inbound_ringtone_url":"","outbound_ringback_url":"","is_checkin":false,"is_dropin":false,)"
                       R"("display_name":"","endpoint_label":"","inbound_callee_name":"","call_provider":"P"})";
    struct Case {
        std::string from;
        std::string to;
        std::string failure;
    };
    Case cases[] = {
        {R"(,"call_provider":"P")", "", "deserializeSipUserAgentStateInfo: error getting callProviderType"},
        {R"("is_checkin":false)", R"("is_checkin":1)", "deserializeSipUserAgentStateInfo: error getting isCheckIn"},
        {R"("current_state":"ACTIVE")", R"("current_state":"active")", "getSipUserAgentStateAsEnum: no match found"},
        {R"("call_type":"SIP")", R"("call_type":"VOIP")", "getCallTypeAsEnum: no match found, callType: VOIP"},
        {R"("call_type":"SIP",)", "", "deserializeSipUserAgentStateInfo: error getting call type"},
        {"{", "[", "deserializeSipUserAgentStateInfo: error parsing json payload"},
    };
    for (const Case &c : cases) {
        std::string document = good;
        document.replace(document.find(c.from), c.from.size(), c.to);
        MultiProcessClientJsonHelper::SipUserAgentStateParams state;
        EXPECT_FALSE(MultiProcessClientJsonHelper::deserializeSipUserAgentStateParams(document, state)) << document;
        EXPECT_TRUE(capture_.contains(c.failure)) << c.failure;
    }
}

TEST_F(ProtocolJson, EventAndContextRoundTrip) {
    std::string document =
        MultiProcessServiceJsonHelper::serializeSipUserAgentEvent("SipUserAgent", "CallActivated", R"({"a":"b"})");
    EXPECT_EQ(document, R"({"interface_name":"SipUserAgent","event_name":"CallActivated","event_payload":"{\"a\":\"b\"}"})");
    MultiProcessClientJsonHelper::SipUserAgentEvent event;
    ASSERT_TRUE(MultiProcessClientJsonHelper::deserializeSipUserAgentEvent(document, event));
    EXPECT_EQ(event.eventPayload, R"({"a":"b"})");
    EXPECT_FALSE(MultiProcessClientJsonHelper::deserializeSipUserAgentEvent(R"({"interface_name":"x"})", event));
    EXPECT_TRUE(capture_.contains("deserializeSipUserAgentEvent: error getting event name"));

    SipUserAgentStateContext context{"SipUserAgent", "SipUserAgentState", R"({"state":"IDLE"})"};
    document = MultiProcessServiceJsonHelper::serializeSipUserAgentStateContext(context);
    MultiProcessClientJsonHelper::SipUserAgentContextParams params;
    ASSERT_TRUE(MultiProcessClientJsonHelper::deserializeSipUserAgentStateContextParams(document, params));
    EXPECT_EQ(params.contextName, "SipUserAgentState");
    EXPECT_EQ(params.contextPayload, R"({"state":"IDLE"})");
    EXPECT_FALSE(MultiProcessClientJsonHelper::deserializeSipUserAgentStateContextParams("", params));
    EXPECT_TRUE(capture_.contains("deserializeSipUserAgentStateContextParams: error parsing json payload"));
}

}  // namespace
