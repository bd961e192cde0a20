// Cloud commands published on the command topics run analyses and actions;
// their results land in the messaging outbox as gzip JSON, read back with
// xxd, zcat and jq.
#include "lurex_cloud.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "lurex.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "ujo_messaging_control.h"
#include "ujo_qzp_provision.h"
#include "ujohal_kv_storage.h"

using port::testing::eventually;

namespace {

lurexInference_t verdict(uint32_t code, uint32_t resource) {
    lurexInference_t r;
    std::memset(&r, 0, sizeof(r));
    r.code = code;
    r.resource = resource;
    return r;
}
void runWifi(const lurexAnalysisContext_t *context) {
    lurexInference_t a = verdict(0, LUREX_RESOURCE_NETWORK);
    lurexReportInference("Wifi", context, &a);
    lurexReportCompletion("Wifi", context);
}
void runSystem(const lurexAnalysisContext_t *context) {
    lurexInference_t a = verdict(14, LUREX_RESOURCE_SYSTEM_INFO);
    lurexReportInference("System", context, &a);
    lurexReportCompletion("System", context);
}
const lurexAnalyzer_t kTable[] = {
    {LUREX_RESOURCE_NETWORK, "Wifi", runWifi, nullptr, nullptr, nullptr, nullptr, 0},
    {LUREX_RESOURCE_SYSTEM_INFO, "System", runSystem, nullptr, nullptr, nullptr, nullptr, 0},
};

std::string sh(const std::string &command) { return port::testing::runProgram("/bin/sh", {"-c", command}).output; }

class LurexCloud : public ::testing::Test {
protected:
    void SetUp() override {
        root_.writeFile("/devinfo.json", R"({"10":"SER123","11":"A1B2C3"})");
        ASSERT_EQ(ujoQzpProvision_setRegistered("acct-7", "US"), 0);
        ASSERT_EQ(ujoDispatcher_init(), 0);
        ASSERT_EQ(ujoDispatcher_create(&dispatcher_, "lurex_cloud", 20, 2048, 0), 0);
        ASSERT_EQ(lurexModule_register(dispatcher_, kTable, 2), 0);
        ASSERT_TRUE(eventually([] {
            const lurexAnalyzer_t *table = nullptr;
            size_t count = 0;
            return lurexRegistry_get(&table, &count) == 0 && count == 2;
        }));
        ASSERT_EQ(lurexMessaging_init(), 0);
    }
    void TearDown() override {
        lurexModule_deregister();
        ujoDispatcher_destroy(dispatcher_);
    }
    int publish(const std::string &topic, const std::string &payload) {
        return ujoMessagingControl_publish(topic.c_str(), payload.c_str(), uint32_t(payload.size()));
    }
    std::string outbox() const { return root_.at("/messaging/outbox.jsonl"); }
    size_t uploads() const { return size_t(std::stoul(sh("cat " + outbox() + " 2>/dev/null | wc -l"))); }
    // jq `filter` over the document of upload `n` (from 0).
    std::string upload(size_t n, const std::string &filter) const {
        return sh("sed -n " + std::to_string(n + 1) + "p " + outbox() + " | jq -r .data | xxd -r -p | zcat | jq -c '" +
                  filter + "'");
    }
    std::string topicOf(size_t n) const {
        return sh("sed -n " + std::to_string(n + 1) + "p " + outbox() + " | jq -r .topic");
    }

    port::testing::TempRoot root_{"lcl"};
    ujoDispatcher_t dispatcher_ = nullptr;
};

TEST_F(LurexCloud, AnalyzeOnEveryCommandTopicUploadsTheEnvelope) {
    const char *topics[] = {"lurex/command/na/prod",  "lurex/command/eu/prod",  "lurex/command/jp/prod",
                            "lurex/command/na/gamma", "lurex/command/eu/gamma", "lurex/command/jp/gamma"};
    size_t n = 0;
    for (const char *topic : topics) {
        ASSERT_EQ(publish(topic, R"({"requestId":"r)" + std::to_string(n) + R"(","command":"ANALYZE"})"), 1);
        ASSERT_TRUE(eventually([&] { return uploads() == n + 1; })) << topic;
        EXPECT_EQ(topicOf(n), "lurex/result/na/prod\n") << topic;
        EXPECT_EQ(upload(n, ".requestId"), "\"r" + std::to_string(n) + "\"\n");
        ++n;
    }
    EXPECT_EQ(upload(0, "keys_unsorted"),
              "[\"inferenceResults\",\"supportedResources\",\"deviceTypeId\",\"dsn\",\"triggerType\",\"requestId\","
              "\"directedId\",\"analyzerType\",\"errorCode\",\"responseType\",\"txTimestamp\",\"rxTimestamp\"]\n");
    EXPECT_EQ(upload(0, "[.deviceTypeId,.dsn,.triggerType,.directedId,.analyzerType,.errorCode,.responseType]"),
              "[\"A1B2C3\",\"SER123\",\"ON_DEMAND\",\"acct-7\",\"Device\",0,\"Analysis\"]\n");
    EXPECT_EQ(upload(0, ".txTimestamp >= .rxTimestamp and .rxTimestamp > 1600000000000"), "true\n");
    // Without args every resource is analyzed.
    EXPECT_EQ(upload(0, ".inferenceResults | keys"), "[\"System\",\"Wifi\"]\n");
    EXPECT_EQ(sh("jq -c '[.length,.persistent,.expirySeconds]' " + outbox() + " | sed -n 1p | jq -c '.[1:]'"),
              "[1,604800]\n");
}

TEST_F(LurexCloud, ResourcesAndReplyTopicOfTheCommand) {
    ASSERT_EQ(publish("lurex/command/eu/prod",
                      R"({"requestId":"a","command":"ANALYZE","args":{"resources":["SystemInfo","Bogus"],)"
                      R"("replyTopic":["reply/here",3]}})"),
              1);
    ASSERT_TRUE(eventually([&] { return uploads() == 1; }));
    EXPECT_EQ(topicOf(0), "reply/here\n");
    EXPECT_EQ(upload(0, ".inferenceResults | keys"), "[\"System\"]\n");
    // Names outside the three leave the mask empty: nothing runs, nothing is
    // sent; the next command's upload shows none came in between.
    publish("lurex/command/eu/prod", R"({"requestId":"b","command":"ANALYZE","args":{"resources":["Bogus"]}})");
    publish("lurex/command/eu/prod", R"({"requestId":"c","command":"ANALYZE","args":{"resources":["Network"]}})");
    ASSERT_TRUE(eventually([&] { return uploads() == 2; }));
    EXPECT_EQ(upload(1, "[.requestId, (.inferenceResults | keys)]"), "[\"c\",[\"Wifi\"]]\n");
}

TEST_F(LurexCloud, MalformedCommandsAndOtherCommandsUploadNothing) {
    const char *refused[] = {
        "not json",
        R"({"command":"ANALYZE"})",
        R"({"requestId":5,"command":"ANALYZE"})",
        R"({"requestId":"x","command":null})",
        R"({"requestId":"x","command":"IDENTIFY"})",
        R"({"requestId":"x","command":"FLY"})",
        R"({"requestId":"x","command":"ACTION","actionType":"DANCE"})",
        R"({"requestId":"x","command":"ACTION"})",
    };
    for (const char *payload : refused) publish("lurex/command/na/prod", payload);
    const ujoMessaging_received_t empty{"lurex/command/na/prod", 0, ""};
    EXPECT_EQ(lurexCommandReceive(&empty, nullptr), -11);
    EXPECT_EQ(lurexCommandReceive(nullptr, nullptr), -11);
    publish("lurex/command/na/prod", R"({"requestId":"last","command":"ANALYZE"})");
    ASSERT_TRUE(eventually([&] { return uploads() == 1; }));
    EXPECT_EQ(upload(0, ".requestId"), "\"last\"\n");
}

TEST_F(LurexCloud, CompressedSizeLimit) {
    std::vector<uint8_t> data(LUREX_MAX_UPLOAD, 'z');
    EXPECT_EQ(lurexQueueUpload("t", data.data(), LUREX_MAX_UPLOAD), -17);
    EXPECT_EQ(uploads(), 0u);
    EXPECT_EQ(lurexQueueUpload("t", data.data(), LUREX_MAX_UPLOAD - 1), 0);
    EXPECT_EQ(sh("jq .length " + outbox()), "65535\n");
}

TEST_F(LurexCloud, CompressedDocumentsReadBackWithZcat) {
    const std::string text(100000, 'q');
    uint8_t *out = nullptr;
    size_t length = 0;
    ASSERT_EQ(lurexCompress(text.data(), text.size(), &out, &length), 0);
    ASSERT_EQ(lurexQueueUpload("t", out, length), 0);
    free(out);
    EXPECT_EQ(sh("jq -r .data " + outbox() + " | xxd -r -p | zcat | wc -c"), "100000\n");
}

// The proactive topic comes from the preferred marketplace through the
// marketplace table setting; each process resolves it once.
TEST_F(LurexCloud, ProactiveUploadOnTheMarketplacesRegion) {
    setenv("LUREX_MARKETPLACES", "MPNA1:NA,MPEU3:EU,MPJP2:JP", 1);
    ASSERT_EQ(ujoKeyValueDsHal_set("qzp.preferred_marketplace", "MPEU3", 5), 0);
    lurexInference_t a = verdict(14, LUREX_RESOURCE_SYSTEM_INFO);
    lurexUpload("System", &a, 0);
    lurexUpload("System", nullptr, 0);
    ASSERT_EQ(uploads(), 1u);
    EXPECT_EQ(topicOf(0), "lurex/proactive/eu/prod\n");
    EXPECT_EQ(upload(0, "[.triggerType, (.requestId | test(\"^SER123_[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}.000Z$\")),"
                        " has(\"rxTimestamp\")]"),
              "[\"EVENT\",true,false]\n");
}

TEST_F(LurexCloud, ProactiveUploadOfAnUnknownMarketplaceGoesToNa) {
    setenv("LUREX_MARKETPLACES", "MPEU3:EU", 1);
    ASSERT_EQ(ujoKeyValueDsHal_set("qzp.preferred_marketplace", "MPXX9", 5), 0);
    lurexUpload("System", nullptr, 0);
    ASSERT_EQ(uploads(), 1u);
    EXPECT_EQ(topicOf(0), "lurex/proactive/na/prod\n");
}

TEST(LurexCloudParts, ProactiveRequestIdAndResourceMask) {
    char id[64];
    ASSERT_EQ(lurexProactiveRequestId("SERIAL", 1614834367, id, sizeof id), 0);
    EXPECT_STREQ(id, "SERIAL_2021-03-04T05:06:07.000Z");
    EXPECT_EQ(lurexProactiveRequestId("SERIAL", 0, id, 63), -11);
    EXPECT_EQ(lurexProactiveRequestId("", 0, id, sizeof id), -1);
    const struct {
        const char *args;
        uint32_t mask;
    } cases[] = {
        {"[]", 0xFFFFFFFF},
        {"{}", 0xFFFFFFFF},
        {R"({"resources":[]})", 0xFFFFFFFF},
        {R"({"resources":"TTS"})", 0xFFFFFFFF},
        {R"({"resources":["TTS","Network"]})", 5},
        {R"({"resources":["SystemInfo",7,"TTS"]})", 0xFFFFFFFF},
        {R"({"resources":["Other"]})", 0},
    };
    for (const auto &c : cases) {
        cJSON *args = cJSON_Parse(c.args);
        EXPECT_EQ(lurexCommandMask(args), c.mask) << c.args;
        cJSON_Delete(args);
    }
    EXPECT_EQ(lurexCommandMask(nullptr), 0xFFFFFFFFu);
}

}  // namespace
