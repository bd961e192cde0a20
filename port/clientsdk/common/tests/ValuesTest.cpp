/*
 * Checks the SDK's small value types and some helpers: optionals, type identities, device
 * information, MAC addresses, folder creation and one-shot promises. Factories get good and bad
 * arguments, and a bad one must yield an empty result, not an object. The optional test goes
 * through the process-wide log sink: it installs a recording sink, provokes a log line, installs a
 * platform sink and only then compares what was recorded.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <regex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "clientsdk/Logger.h"
#include "clientsdk/Values.h"
#include "port/testing/temp_root.h"

using namespace orlinClientSDK::qvxCommon::utils;

namespace {

// Keeps just the text of each line, so levels and times stay out of comparisons; the lock allows
// lines from several threads.
class TextSink : public logger::Logger {
public:
    TextSink() : Logger(Level::DEBUG9) {}
    void emit(Level, std::chrono::system_clock::time_point, const char*, const char* text) override {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
    }
    std::mutex mutex;
    std::vector<std::string> texts;
};

TEST(SdkOptionalTest, AnEmptyValueLogsAndGivesTheDefault) {
    auto sink = std::make_shared<TextSink>();
    logger::LoggerSinkManager::instance().initialize(sink);
    Optional<std::string> text;
    EXPECT_FALSE(text.hasValue());
    EXPECT_EQ(text.value(), "");
    EXPECT_EQ(text.valueOr("other"), "other");
    text.set("set");
    EXPECT_EQ(text.value(), "set");
    EXPECT_EQ(Optional<int>(3), Optional<int>(3));
    EXPECT_NE(Optional<int>(3), Optional<int>());
    logger::LoggerSinkManager::instance().initialize(std::make_shared<logger::PlatformLogSink>("ClientSdk"));
    // Exactly one line: value() on the empty optional logs, while valueOr() and value() after
    // set() add nothing.
    EXPECT_EQ(sink->texts, (std::vector<std::string>{"Optional:valueFailed:reason=optionalHasNoValue"}));
}

TEST(SdkTypeIndexTest, SameTypeSameIdentityAndBracketedHexName) {
    const auto a = TypeIndex::getTypeIndex<int>();
    EXPECT_EQ(a, TypeIndex::getTypeIndex<int>());
    EXPECT_NE(a, TypeIndex::getTypeIndex<std::string>());
    // The two int entries must collapse into one, which needs the hash to agree with equality.
    std::unordered_set<TypeIndex> set = {a, TypeIndex::getTypeIndex<int>(), TypeIndex::getTypeIndex<double>()};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(std::regex_match(a.getName(), std::regex("\\[[0-9a-f]+\\]"))) << a.getName();
}

TEST(DeviceInfoTest, RequiresTheIdentifiersAndDerivesTheDefaultEndpoint) {
    auto info = DeviceInfo::create("client", "product", "serial", "maker", "desc", "name", "SPEAKER", "", "rk", "pk");
    ASSERT_TRUE(info);
    // An empty endpoint argument makes the id from client, product and serial joined by "::"; a
    // given one is used as it is.
    EXPECT_EQ(info->getDefaultEndpointId(), "client::product::serial");
    EXPECT_EQ(info->getProductIdKey(), "pk");
    EXPECT_EQ(DeviceInfo::create("c", "p", "s", "", "", "", "", "endpoint", "", "")->getDefaultEndpointId(), "endpoint");
    EXPECT_FALSE(DeviceInfo::create("", "p", "s", "", "", "", "", "", "", ""));
    EXPECT_FALSE(DeviceInfo::create("c", "", "s", "", "", "", "", "", "", ""));
    EXPECT_FALSE(DeviceInfo::create("c", "p", "", "", "", "", "", "", "", ""));
}

TEST(MacAddressStringTest, OnlyValidAddressesWithAMaskedForm) {
    auto mac = MacAddressString::create("a0:B1:c2:D3:e4:F5");
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->getString(), "a0:B1:c2:D3:e4:F5");
    EXPECT_EQ(mac->getTruncatedString(), "XX:XX:XX:XX:e4:F5");
    for (const char* bad : {"", "a0:b1:c2:d3:e4", "a0:b1:c2:d3:e4:f5:", "a0-b1-c2-d3-e4-f5", "g0:b1:c2:d3:e4:f5"}) {
        EXPECT_FALSE(MacAddressString::create(bad)) << bad;
    }
}

TEST(SdkFilesystemTest, MakesFoldersWithParents) {
    port::testing::TempRoot root("sdkfs");
    const std::string deep = root.path() + "/a/b/c";
    EXPECT_FALSE(filesystem::exists(deep));
    EXPECT_TRUE(filesystem::makeDirectory(deep));
    EXPECT_TRUE(filesystem::exists(deep));
    struct stat info {};
    ASSERT_EQ(stat(deep.c_str(), &info), 0);
    // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
    // 022, the folder must lack the write bits for group and others.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, filesystem::DEFAULT_DIRECTORY_PERMISSIONS & ~mask);
    EXPECT_TRUE(filesystem::makeDirectory(deep));  // exists already
    root.writeFile("/file", "x");
    // An existing path is accepted only if it is a folder, and a plain file cannot serve as a
    // parent.
    EXPECT_FALSE(filesystem::makeDirectory(root.path() + "/file"));
    EXPECT_FALSE(filesystem::makeDirectory(root.path() + "/file/below"));
    EXPECT_FALSE(filesystem::exists(""));
}

TEST(PromiseResolverTest, SettlesOnceAndNeverThrows) {
    threading::PromiseResolver<std::string> resolver;
    auto future = resolver.getFuture();
    // The join makes resolve() come first for certain, so the reject() below must be refused and
    // leave the value alone.
    std::thread other([&] { EXPECT_TRUE(resolver.resolve("profile")); });
    other.join();
    EXPECT_FALSE(resolver.reject(std::make_error_condition(std::errc::timed_out)));
    EXPECT_TRUE(future.get().succeeded());
    EXPECT_EQ(future.get().value, "profile");

    threading::PromiseResolver<int> rejected;
    EXPECT_TRUE(rejected.reject(std::error_condition(2, std::generic_category())));
    // The future is fetched after the rejection, and twice: each fetch must still see the settled
    // result.
    EXPECT_FALSE(rejected.getFuture().get().succeeded());
    EXPECT_EQ(rejected.getFuture().get().error.value(), 2);
}

}  // namespace
