#include "ujo_qzplite.h"

#include <gtest/gtest.h>

#include <ujo_eventmgr.h>
#include <fstream>
#include <vector>

#include <atomic>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/deep_input.h"
#include "port/testing/temp_root.h"

namespace {

class Qzplite : public port::testing::PortRootTest {};

std::atomic<int> gLastEvent{0};

void onEvent(ujoEventMgr_eventParams_s *params, void *) {
    if (params->moduleId == UJO_QZPLITE_EVENT_MODULE && params->groupId == UJO_QZPLITE_EVENT_GROUP) {
        gLastEvent = static_cast<int>(params->eventId);
    }
}

TEST_F(Qzplite, CommandChangesTheStateAndPublishesIt) {
    char account[128];
    uint32_t length = sizeof(account);
    EXPECT_EQ(ujoQzplite_getRegistrationState(), UJO_QZPLITE_NOT_REGISTERED);
    EXPECT_EQ(ujoQzplite_getAccount(account, &length), -1);

    ujoEventMgr_subscriberParams_t params{UJO_EVENTMGR_CALLBACK_KIND, &onEvent, nullptr};
    ujoEventMgr_subscriberHandle_t handle = nullptr;
    ASSERT_EQ(ujoEventMgr_registerSubscriber(UJO_QZPLITE_EVENT_MODULE, &params, &handle), 0);
    ASSERT_EQ(ujoEventMgr_subscribe(&handle, UJO_QZPLITE_EVENT_GROUP, 0), 0);

    ASSERT_EQ(port::testing::runProgram(UJO_QZPLITE, {"register", "amzn1.account.X", "Kitchen"}).code, 0);
    EXPECT_TRUE(port::testing::eventually([] { return gLastEvent.load() == UJO_QZPLITE_EVENT_REGISTERED; }));
    EXPECT_EQ(ujoQzplite_getRegistrationState(), UJO_QZPLITE_REGISTERED);
    length = sizeof(account);
    ASSERT_EQ(ujoQzplite_getAccount(account, &length), 0);
    EXPECT_STREQ(account, "amzn1.account.X");
    char small[4];
    length = sizeof(small);
    EXPECT_EQ(ujoQzplite_getDeviceName(small, &length), -3);
    EXPECT_EQ(length, 8u);

    ASSERT_EQ(port::testing::runProgram(UJO_QZPLITE, {"deregister"}).code, 0);
    EXPECT_TRUE(port::testing::eventually([] { return gLastEvent.load() == UJO_QZPLITE_EVENT_DEREGISTERED; }));
    EXPECT_EQ(ujoQzplite_getRegistrationState(), UJO_QZPLITE_NOT_REGISTERED);
    ujoEventMgr_deregisterSubscriber(&handle);
}

// A state file nested far past the JSON limit reads as nothing stored,
// unparsed; the command writes a good one over it.
TEST_F(Qzplite, StateFileNestedPastTheLimitReadsAsNothingStored) {
    std::ofstream(root_ + "/qzplite.json") << port::testing::nestedJsonObjects(port::testing::kHostileDepth);
    char account[128];
    uint32_t length = sizeof(account);
    EXPECT_EQ(ujoQzplite_getAccount(account, &length), -1);
    EXPECT_EQ(ujoQzplite_getRegistrationState(), UJO_QZPLITE_NOT_REGISTERED);
    ASSERT_EQ(port::testing::runProgram(UJO_QZPLITE, {"register", "amzn1.account.X", "Kitchen"}).code, 0);
    length = sizeof(account);
    ASSERT_EQ(ujoQzplite_getAccount(account, &length), 0);
    EXPECT_STREQ(account, "amzn1.account.X");
}

// The token the voice service checks: set by the command, kept across
// registration changes, refused for a buffer one byte short.
TEST_F(Qzplite, TheAccessTokenIsSetByTheCommandAndSurvivesRegistrationChanges) {
    char token[2049] = {};
    EXPECT_EQ(ujoQzplite_getAccessToken(token, 2048), -1);
    EXPECT_EQ(ujoQzplite_getAccessToken(nullptr, 2048), -2);
    ASSERT_EQ(port::testing::runProgram(UJO_QZPLITE, {"token", "tok-123"}).code, 0);
    ASSERT_EQ(ujoQzplite_getAccessToken(token, 2048), 0);
    EXPECT_STREQ(token, "tok-123");
    ASSERT_EQ(port::testing::runProgram(UJO_QZPLITE, {"register", "amzn1.account.X", "Kitchen"}).code, 0);
    ASSERT_EQ(port::testing::runProgram(UJO_QZPLITE, {"deregister"}).code, 0);
    ASSERT_EQ(ujoQzplite_getAccessToken(token, 2048), 0);
    EXPECT_STREQ(token, "tok-123");
    char shortBuffer[7];
    EXPECT_EQ(ujoQzplite_getAccessToken(shortBuffer, sizeof shortBuffer), -3);
    char exact[8];
    EXPECT_EQ(ujoQzplite_getAccessToken(exact, sizeof exact), 0);
    EXPECT_STREQ(exact, "tok-123");
    EXPECT_EQ(port::testing::runProgram(UJO_QZPLITE, {"token"}).code, 2);
}

// Scripted failures: a status instead of the token, or a byte written past
// the size told.
TEST_F(Qzplite, TokenFailuresAreScripted) {
    char token[2049] = {};
    std::ofstream(root_ + "/qzplite.json") << R"({"accessToken":"t","tokenError":7})";
    EXPECT_EQ(ujoQzplite_getAccessToken(token, 2048), 7);
    std::ofstream(root_ + "/qzplite.json") << R"({"accessToken":"t","tokenOverrun":true})";
    EXPECT_EQ(ujoQzplite_getAccessToken(token, 2048), 0);
    EXPECT_STREQ(token, "t");
    EXPECT_EQ(token[2048], 'x');
    // Scripted as the device's library: a full buffer without its NUL.
    std::ofstream(root_ + "/qzplite.json") << R"({"accessToken":"abc","tokenUnterminated":true})";
    char exact[4] = {0, 0, 0, 'z'};
    EXPECT_EQ(ujoQzplite_getAccessToken(exact, 3), 0);
    EXPECT_EQ(std::string(exact, 4), "abcz");
}

// The transfer's scripted answers, one per call, the last kept; a taken
// transfer moves the registration to its account.
TEST_F(Qzplite, TransferredCredentialsAnswerAsScripted) {
    EXPECT_EQ(ujoQzplite_getTransferredDeviceCredentials(0), -1);
    std::ofstream(root_ + "/qzplite.json")
        << R"({"state":2,"account":"old","transferOutcomes":[5,-7,0],"transferredAccount":"new"})";
    const std::vector<int> answers = {5, -7, 0, 0};
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(ujoQzplite_getTransferredDeviceCredentials(0), answers[i]) << i;
        char account[32];
        uint32_t length = sizeof account;
        ASSERT_EQ(ujoQzplite_getAccount(account, &length), 0);
        EXPECT_STREQ(account, answers[i] == 0 ? "new" : "old") << i;
    }
    EXPECT_EQ(ujoQzplite_getRegistrationState(), 2);
}

}  // namespace
