#include "vantor/app/AppCallables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

#include "port/testing/temp_root.h"
#include "vantorapp/DeviceProp.h"
#include "vantorutil/System.h"

using namespace corvane::vantorApp;
using orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface;

namespace {

// The parts of the default client the encoder callables reach.
struct FakeClient {
    using Encoding = int;
    using EncodingFormatRequest = std::map<std::string, int>;
    using EncodingFormatResponse = std::map<std::string, std::pair<int, int>>;
    bool accept = true;
    std::vector<int> encodings;
    bool setEncodingAudioFormat(Encoding encoding) {
        encodings.push_back(encoding);
        return accept;
    }
    EncodingFormatResponse requestEncodingAudioFormats(const EncodingFormatRequest& request) {
        EncodingFormatResponse response;
        for (const auto& entry : request) response[entry.first] = {entry.second, entry.second + 1};
        return response;
    }
    std::shared_ptr<int> getDeviceSettingsManager() const { return manager; }
    std::shared_ptr<int> manager = std::make_shared<int>(7);
};

struct Observer : ConnectionStatusObserverInterface {
    void onConnectionStatusChanged(Status, ChangedReason) override {}
};

struct FakeBuilder {
    std::shared_ptr<Observer> agent;
    std::shared_ptr<Observer> getLocalExecutionFlowAgent() const { return agent; }
};

struct FakeAuth {
    bool registered = false;
    bool isRegistered() { return registered; }
    std::string getDeviceAccountId() { return "amzn1.account.X"; }
};

std::vector<ConnectionStatusObserverInterface*> pointers(const ConnectionObservers& observers) {
    std::vector<ConnectionStatusObserverInterface*> out;
    for (const auto& weak : observers) out.push_back(weak.lock().get());
    return out;
}

}  // namespace

TEST(AppCallablesTest, RegionFromTheEndpointText) {
    const RegionHosts hosts{"fe.example", "eu.example"};
    // endpoint, region, region code
    const std::vector<std::tuple<std::string, int, int>> cases = {
        {"https://qvx.fe.example/v1", 2, 3},
        {"https://qvx.eu.example/v1", 1, 2},
        {"https://eu.example/fe.example", 2, 3},  // both: Far-East wins
        {"https://qvx.example", 0, 1},
        {"https://QVX.FE.EXAMPLE", 0, 1},  // case-sensitive
        {"", 0, 1},
    };
    for (const auto& [endpoint, region, code] : cases) {
        EXPECT_EQ(endpointRegion(endpoint, hosts), region) << endpoint;
        EXPECT_EQ(regionCode(endpointRegion(endpoint, hosts)), code) << endpoint;
    }
    // A host name left empty marks nothing.
    EXPECT_EQ(endpointRegion("https://anything", RegionHosts{"", ""}), 0);
    EXPECT_EQ(regionCode(3), 0);
}

TEST(AppCallablesTest, CurrentEndpointAndHostProperties) {
    port::testing::TempRoot root;
    QVXEndpoint::s_currentQVXEndpoint = "https://qvx-eu.corvane.com";
    EXPECT_EQ(getEndpointRegion(), 1);
    EXPECT_EQ(getUploadRegion(), 1);
    EXPECT_EQ(makeRegionCode()(), 2);
    ASSERT_TRUE(corvane::util::System::setProperty("persist.vantor.endpoint.FarEastHost", "eu.corvane"));
    EXPECT_EQ(getEndpointRegion(), 2);
    QVXEndpoint::s_currentQVXEndpoint.clear();
    EXPECT_EQ(makeRegionCode()(), 1);
}

TEST(AppCallablesTest, EncoderCallablesReachTheClientOnceItExists) {
    std::shared_ptr<FakeClient> member;
    auto setEncoding = makeSetEncoding(&member);
    auto requestEncodings = makeRequestEncodings(&member);
    auto settings = makeDeviceSettingsProvider(&member);
    EXPECT_EQ(setEncoding(4), kNoDefaultClient);
    EXPECT_TRUE(requestEncodings({{"wake", 1}}).empty());
    EXPECT_EQ(settings(), nullptr);

    member = std::make_shared<FakeClient>();
    EXPECT_EQ(setEncoding(4), kEncodingSet);
    member->accept = false;
    EXPECT_EQ(setEncoding(5), kEncodingRefused);
    EXPECT_EQ(member->encodings, (std::vector<int>{4, 5}));
    EXPECT_EQ(requestEncodings({{"wake", 1}}), (FakeClient::EncodingFormatResponse{{"wake", {1, 2}}}));
    EXPECT_EQ(settings(), member->manager);
}

TEST(AppCallablesTest, RouterObserversReadTheBuilderEachCall) {
    auto builder = std::make_shared<FakeBuilder>();
    auto selected = std::make_shared<Observer>();
    EXPECT_TRUE(makeRouterObservers(builder, nullptr)().empty());
    auto observers = makeRouterObservers(builder, selected);
    EXPECT_EQ(pointers(observers()), (std::vector<ConnectionStatusObserverInterface*>{selected.get()}));
    builder->agent = std::make_shared<Observer>();
    EXPECT_EQ(pointers(observers()),
              (std::vector<ConnectionStatusObserverInterface*>{builder->agent.get(), selected.get()}));
}

TEST(AppCallablesTest, AccountCallablesAskTheAuthDelegate) {
    auto auth = std::make_shared<FakeAuth>();
    auto registered = makeRegisteredCheck(auth);
    EXPECT_FALSE(registered());
    auth->registered = true;
    EXPECT_TRUE(registered());
    EXPECT_EQ(makeAccountId(auth)(), "amzn1.account.X");
    EXPECT_FALSE(makeRegisteredCheck(std::shared_ptr<FakeAuth>())());
}

TEST(AppCallablesTest, StreamMemoryReleases) {
    std::vector<std::tuple<std::string, void*, size_t>> closed;
    int block = 0;
    {
        std::shared_ptr<void> memory(
            &block, makeSharedMemoryRelease([&](const std::string& name, void* address,
                                                size_t size) { closed.emplace_back(name, address, size); },
                                            "vantor-micStream", 4096));
        EXPECT_TRUE(closed.empty());
    }
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], std::make_tuple(std::string("vantor-micStream"), static_cast<void*>(&block), size_t(4096)));
    // The heap release frees what malloc gave (the sanitizer sees a leak or
    // a bad free otherwise).
    std::shared_ptr<void> heap(std::malloc(64), makeHeapRelease());
}
