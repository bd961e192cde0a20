// The four router calls as both sides configure them, and the field check
// that refuses a call of the wrong shape before it is sent.
#include <gtest/gtest.h>

#include "orlincomm/DremlRemoteCalls.h"

namespace orlincomm {
namespace {

using ipc::IPCField;
using ipc::IPCType;
using ipc::IPCValue;

// Joins each parameter's name and type name with one space, in declared order, so that a single
// vector comparison covers count, order, names and types. A call without parameters gives an empty
// vector, as the dreml_getInitState case expects.
std::vector<std::string> shape(const ipc::IPCConfig& config) {
    std::vector<std::string> parameters;
    for (const auto& parameter : config.getParameters()) {
        parameters.push_back(parameter.name + " " + ipc::toString(parameter.type));
    }
    return parameters;
}

TEST(DremlRemoteCallsTest, TheFourCalls) {
    struct Case {
        ipc::IPCConfig config;
        const char* nameSpace;
        const char* name;
        std::vector<std::string> parameters;
        // Three of the calls fail with a false BOOL; dreml_sendEventResult has no answer, so its
        // value is built from the type VOID alone.
        IPCValue onFail;
    };
    const std::vector<Case> cases = {
        {sendMessageToCloudConfig(), "com.corvane.dremlca", "dreml_sendMessageToCloud",
         {"eventSender STRING", "namespace STRING", "name STRING", "instance STRING", "payload STRING",
          "payloadVersion STRING", "eventCorrelationToken STRING", "uri STRING", "messageId STRING",
          "guaranteeDelivery BOOL", "endpointId STRING"},
         IPCValue(false)},
        {getInitStateConfig(), "com.corvane.dremlca", "dreml_getInitState", {}, IPCValue(false)},
        {sendEventResultConfig(), "com.corvane.dreml", "dreml_sendEventResult",
         {"eventResultCode UINT64", "messageId STRING"}, IPCValue(IPCType::VOID)},
        {handleDirectiveConfig(), "com.corvane.dreml", "dreml_handleDirective",
         {"namespace STRING", "name STRING", "instance STRING", "payload STRING", "payloadVersion STRING",
          "eventCorrelationToken STRING"},
         IPCValue(false)},
    };
    for (const Case& test : cases) {
        // The expectations below are shared by the four cases, so the trace is what tells which
        // call a failure belongs to.
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.config.getRpcNamespace(), test.nameSpace);
        EXPECT_EQ(test.config.getRpcName(), test.name);
        EXPECT_EQ(test.config.getVersion(), ipc::IPCVersion(1, 0));
        EXPECT_EQ(shape(test.config), test.parameters);
        EXPECT_EQ(test.config.getValueOnFail(), test.onFail);
        // The time limit is not a column of the table: a call given another limit than 600 ms
        // fails here until the table carries it.
        EXPECT_EQ(test.config.getTimeout(), std::chrono::milliseconds(600));
    }
}

TEST(DremlRemoteCallsTest, ACallOfTheWrongShapeIsRefused) {
    const auto config = sendMessageToCloudConfig();
    std::vector<IPCField> fields;
    // The nine leading texts fill indexes 0 to 8 in declared order; the last two fields are added
    // one by one to check the count at ten and at eleven.
    for (const char* name : {"eventSender", "namespace", "name", "instance", "payload", "payloadVersion",
                             "eventCorrelationToken", "uri", "messageId"}) {
        fields.emplace_back(name, IPCValue(std::string("x")));
    }
    fields.emplace_back("guaranteeDelivery", IPCValue(false));
    EXPECT_FALSE(config.validateFields(fields));  // ten fields
    // An empty text still counts as a field: its presence and type complete the call, not its
    // content.
    fields.emplace_back("endpointId", IPCValue(std::string()));
    EXPECT_TRUE(config.validateFields(fields));
    // Index 9 is guaranteeDelivery. Name and count stay right, so the type alone causes the
    // refusal.
    fields[9] = IPCField("guaranteeDelivery", IPCValue(std::string("false")));
    EXPECT_FALSE(config.validateFields(fields));  // a text where a bool goes
    EXPECT_TRUE(sendEventResultConfig().validateFields(
        {IPCField("eventResultCode", IPCValue(uint64_t{14})), IPCField("messageId", IPCValue("m-1"))}));
    // The same 14 under the same name, but signed: the type must match exactly, even where the
    // value would fit a UINT64.
    EXPECT_FALSE(sendEventResultConfig().validateFields(
        {IPCField("eventResultCode", IPCValue(int64_t{14})), IPCField("messageId", IPCValue("m-1"))}));
}

}  // namespace
}  // namespace orlincomm
