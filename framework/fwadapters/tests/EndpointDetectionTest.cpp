#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Fakes.h"
#include "clientsdk/Json.h"
#include "port/testing/log_capture.h"
#include "vantorapp/EndpointDetection.h"

using corvane::vantorApp::detection::EndpointDetectionProvider;
using corvane::vantorApp::detection::EndpointDetectionReportObserver;
using orlinClientSDK::capabilityAgents::endpointDetector::EndpointDetectorEventSender;
using port::testing::LogCapture;

namespace {

class EndpointDetectionTest : public ::testing::Test {
protected:
    std::shared_ptr<EndpointDetectionReportObserver> observer() {
        return EndpointDetectionReportObserver::create(EndpointDetectorEventSender::create(sender_));
    }
    std::shared_ptr<clientsdk_core_tests::RecordingSender> sender_ =
        std::make_shared<clientsdk_core_tests::RecordingSender>();
};

TEST_F(EndpointDetectionTest, EachDetectionReachesTheCloudAsOneEndpointsDetectedEvent) {
    struct Case {
        EndpointDetectionProvider::DetectFunction detect;
        std::string expectedEndpoints;
    };
    const std::vector<Case> cases{
        {nullptr, "[]"},
        {[](const std::string& payload) { return R"({"endpoints":[{"id":"lamp"}],"asked":)" + payload + "}"; },
         R"([{"id":"lamp"}])"},
    };
    for (const auto& c : cases) {
        sender_ = std::make_shared<clientsdk_core_tests::RecordingSender>();
        EndpointDetectionProvider provider(c.detect);
        auto reportObserver = observer();
        ASSERT_TRUE(reportObserver);
        provider.addReportObserver(reportObserver);
        provider.addReportObserver(reportObserver);  // kept once
        provider.detect(R"({"scope":"all"})");
        const auto events = sender_->contents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_NE(events[0].find(R"("namespace":"EndpointDetector")"), std::string::npos) << events[0];
        EXPECT_NE(events[0].find(R"("name":"EndpointsDetected")"), std::string::npos) << events[0];
        EXPECT_NE(events[0].find(R"("endpoints":)" + c.expectedEndpoints), std::string::npos) << events[0];
    }
}

TEST_F(EndpointDetectionTest, RefusalsAreLoggedAndSendNothing) {
    LogCapture log;
    EXPECT_FALSE(EndpointDetectionReportObserver::create(nullptr));
    EXPECT_TRUE(log.containsAll({"EndpointDetectionReportObserver", "createFailed", "nullEventSender"})) << log.dump();

    EndpointDetectionProvider provider([](const std::string&) { return std::string("not json"); });
    provider.addReportObserver(nullptr);
    EXPECT_TRUE(log.containsAll({"addReportObserverFailed", "nullObserver"})) << log.dump();
    provider.addReportObserver(observer());
    provider.detect("{}");
    EXPECT_TRUE(log.containsAll({"onEndpointsDetectedFailed", "invalidReport"})) << log.dump();
    EXPECT_EQ(sender_->count(), 0u);
}

}  // namespace
