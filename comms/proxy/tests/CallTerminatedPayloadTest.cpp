/*
 * Checks the JSON that MultiProcessClientJsonHelper builds for a terminated call, and the call id
 * it extracts from event payloads. The payload's opening is compared as raw text, so member order
 * counts as well as content. The two clock readings that follow differ on each run, so they are
 * parsed out and held against clocks read before and after the build.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <time.h>

#include <memory>

#include "talkproxy/MultiProcessClientJsonHelper.h"

using commsPackage::talkClientProxy::MultiProcessClientJsonHelper;

namespace {

// Owns the parsed document, so it is freed even when an ASSERT leaves the test early. Text that
// does not parse gives a null root, which cJSON_Delete accepts.
struct Tree {
    explicit Tree(const std::string &text) : root(cJSON_Parse(text.c_str())) {}
    ~Tree() { cJSON_Delete(root); }
    cJSON *root;
};

// A missing member, a null object and a non-string value all give "<missing>", so a lookup chain
// that breaks halfway ends here without a crash.
std::string text(const cJSON *object, const char *key) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : "<missing>";
}

TEST(CallTerminatedPayloadTest, MembersInOrderWithTheCallIdAndClockReadings) {
    timespec before{};
    clock_gettime(CLOCK_REALTIME, &before);
    std::string payload = MultiProcessClientJsonHelper::buildCallTerminatedEventPayload("call-7");
    Tree tree(payload);
    ASSERT_NE(tree.root, nullptr) << payload;
    EXPECT_EQ(text(tree.root, "callId"), "call-7");
    // With a start position of 0, rfind can match only at the very beginning, so a result of 0
    // means the payload has this prefix. The prefix stops just before the first digit of the
    // timestamp.
    EXPECT_EQ(payload.rfind("{\"callId\":\"call-7\",\"deprecated\":{\"state\":{\"callId\":\"call-7\","
                            "\"callProvider\":\"\",\"isDropIn\":false,\"side\":\"\",\"callState\":\"INACTIVE\","
                            "\"previousCallState\":\"INACTIVE\",\"statusCode\":\"\",\"reason\":\"\","
                            "\"callee\":{\"name\":\"\",\"uri\":\"\",\"id\":\"\"},"
                            "\"caller\":{\"name\":\"\",\"uri\":\"\",\"id\":\"\"},"
                            "\"callActive\":{\"name\":\"\",\"uri\":\"\",\"id\":\"\"},"
                            "\"metrics\":{\"timestamp\":{\"deviceSentAbsoluteTimestamp\":\"",
                            0),
              0u)
        << payload;
    const cJSON *timestamp = cJSON_GetObjectItem(
        cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(tree.root, "deprecated"), "state"), "metrics"),
        "timestamp");
    long long absolute = std::stoll(text(timestamp, "deviceSentAbsoluteTimestamp"));
    EXPECT_GE(absolute, static_cast<long long>(before.tv_sec));
    EXPECT_LE(absolute, static_cast<long long>(before.tv_sec) + 5);
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    long long relative = std::stoll(text(timestamp, "deviceSentRelativeTimestamp"));
    // Whole milliseconds: 12 s and 345678901 ns give 12345. This clock is read after the payload
    // was built, so the payload's value cannot be larger.
    long long nowMs = static_cast<long long>(mono.tv_sec) * 1000 + mono.tv_nsec / 1000000;
    EXPECT_LE(relative, nowMs);
    EXPECT_GT(relative, nowMs - 5000);
}

TEST(CallTerminatedPayloadTest, CallIdIsReadFromEventPayloads) {
    EXPECT_EQ(MultiProcessClientJsonHelper::extractCallIdFromEventPayload("{\"callId\":\"abc\"}"), "abc");
    EXPECT_EQ(MultiProcessClientJsonHelper::extractCallIdFromEventPayload("{\"other\":1}"), "");
    EXPECT_EQ(MultiProcessClientJsonHelper::extractCallIdFromEventPayload("not json"), "");
    // A callId that is a number is treated like a missing one, not converted to "5".
    EXPECT_EQ(MultiProcessClientJsonHelper::extractCallIdFromEventPayload("{\"callId\":5}"), "");
}

}  // namespace
