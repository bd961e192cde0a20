/*
 * Runs the update client against a temporary root: one test writes offers files and checks the
 * counts, the other checks the recorded calls and the refusal of destroyed or null contexts.
 */
#include "ujo_ota.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "port/testing/temp_root.h"

namespace {

class OtaClient : public ::testing::Test {
protected:
    // Each test gets its own fixture object and so its own root, which is why the first query
    // finds no file.
    port::testing::TempRoot root_{"ota"};
};

TEST_F(OtaClient, OffersCountedFromTheFile) {
    ujoOta_clientContext_t context = nullptr;
    ASSERT_EQ(ujoOta_createClientContext(&context), 0);
    // Starts at 99, so a 0 afterwards shows that the call wrote it.
    uint32_t count = 99;
    EXPECT_EQ(ujoOta_getAvailableUpdatesCount(context, &count), 0);  // no file: none offered
    EXPECT_EQ(count, 0u);
    const struct {
        const char *file;
        int status;
        uint32_t count;
    } cases[] = {
        {R"([{"version":"2"},{"version":"3"}])", 0, 2},
        {R"({"offers":[{"version":"2"}]})", 0, 1},
        {R"({"offers":[]})", 0, 0},
        {R"({"offers":7})", -1, 0},
        {"not json", -1, 0},
        {nullptr, -1, 0},  // nested beyond the limit
    };
    for (const auto &c : cases) {
        // A null file stands for 100000 nested arrays, well-formed JSON that is refused for its
        // depth alone.
        const std::string text = c.file ? c.file : std::string(100000, '[') + std::string(100000, ']');
        root_.writeFile("/ota/offers.json", text);
        count = 0;
        EXPECT_EQ(ujoOta_getAvailableUpdatesCount(context, &count), c.status) << text.substr(0, 40);
        // The count is compared only on success, since a failed call does not set it.
        if (c.status == 0) EXPECT_EQ(count, c.count) << text;
    }
    EXPECT_EQ(ujoOta_destroyClientContext(context), 0);
}

TEST_F(OtaClient, ForcedUpdatesRecordedAndUnknownContextsRefused) {
    ujoOta_clientContext_t context = nullptr;
    ASSERT_EQ(ujoOta_createClientContext(&context), 0);
    EXPECT_EQ(ujoOta_forceUpdate(context), 0);
    EXPECT_EQ(ujoOta_forceUpdate(context), 0);
    std::ifstream in(root_.at("/ota/calls"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "forceUpdate\nforceUpdate\n");
    ASSERT_EQ(ujoOta_destroyClientContext(context), 0);
    uint32_t count = 0;
    // The destroyed handle is only looked up by address, so using it again gives -11.
    EXPECT_EQ(ujoOta_destroyClientContext(context), -11);
    EXPECT_EQ(ujoOta_forceUpdate(context), -11);
    EXPECT_EQ(ujoOta_getAvailableUpdatesCount(context, &count), -11);
    EXPECT_EQ(ujoOta_createClientContext(nullptr), -9);
    EXPECT_EQ(ujoOta_forceUpdate(nullptr), -9);
}

}  // namespace
