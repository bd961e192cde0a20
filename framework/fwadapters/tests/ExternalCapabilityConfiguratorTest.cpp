#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Fakes.h"
#include "clientsdk/core/Messaging.h"
#include "clientsdk/core/OrlinInterface.h"
#include "port/testing/log_capture.h"
#include "vantorapp/CommunicationsController.h"
#include "vantorapp/ExternalCapabilityConfigurator.h"

using namespace orlinClientSDK;
using corvane::vantorApp::externalCA::ExternalCapabilityConfigurator;
using port::testing::LogCapture;
namespace sdk = qvxCommon::sdkInterfaces;

namespace {

// Refuses every endpoint.
class NoRegistrations : public sdk::endpoints::EndpointRegistrationManagerInterface {
public:
    std::future<RegistrationResult> registerEndpoint(std::shared_ptr<sdk::endpoints::EndpointInterface>) override {
        return {};
    }
    std::future<UpdateResult> updateEndpoint(const sdk::endpoints::EndpointIdentifier&,
                                             const std::shared_ptr<sdk::endpoints::EndpointModificationData>&) override {
        return {};
    }
    std::future<DeregistrationResult> deregisterEndpoint(const sdk::endpoints::EndpointIdentifier&) override {
        return {};
    }
    void addObserver(std::shared_ptr<sdk::endpoints::EndpointRegistrationObserverInterface>) override {}
    void removeObserver(const std::shared_ptr<sdk::endpoints::EndpointRegistrationObserverInterface>&) override {}
};

class ExternalCapabilityConfiguratorTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (orlinSender_) orlinSender_->shutdown();
    }
    std::shared_ptr<ExternalCapabilityConfigurator> create(bool deviceInfo, bool sender, bool exceptions,
                                                           bool registrations) {
        return ExternalCapabilityConfigurator::create(deviceInfo ? deviceInfo_ : nullptr, context_, nullptr,
                                                      sender ? sender_ : nullptr, exceptions ? exceptions_ : nullptr,
                                                      nullptr, registrations ? registrations_ : nullptr);
    }
    std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo_{
        qvxCommon::utils::DeviceInfo::create("client", "product", "serial", "maker", "d", "f", "SPEAKER", "", "", "")};
    std::shared_ptr<clientsdk_core_tests::RecordingSender> sender_ =
        std::make_shared<clientsdk_core_tests::RecordingSender>();
    std::shared_ptr<clientsdk_core_tests::FakeConnectionManager> connection_ =
        std::make_shared<clientsdk_core_tests::FakeConnectionManager>();
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptions_ =
        qvxCommon::qvx::ExceptionEncounteredSender::createExceptionEncounteredSenderInterface(connection_);
    std::shared_ptr<clientsdk_core_tests::AnsweringContextManager> context_ =
        std::make_shared<clientsdk_core_tests::AnsweringContextManager>();
    std::shared_ptr<NoRegistrations> registrations_ = std::make_shared<NoRegistrations>();
    std::shared_ptr<ocsdkShutdownManager::ShutdownNotifier> notifier_ =
        std::make_shared<ocsdkShutdownManager::ShutdownNotifier>();
    std::shared_ptr<capabilityAgents::orlin::OrlinInterfaceMessageSender> orlinSender_ =
        capabilityAgents::orlin::OrlinInterfaceMessageSender::createOrlinInterfaceMessageSender(context_, sender_,
                                                                                               notifier_);
};

TEST_F(ExternalCapabilityConfiguratorTest, CreationNamesTheFirstMissingInput) {
    struct Case {
        bool deviceInfo, sender, exceptions, registrations;
        const char* reason;
    };
    for (const Case& c : std::vector<Case>{{false, false, false, false, "nullDeviceInfo"},
                                           {true, false, false, false, "nullMessageSender"},
                                           {true, true, false, false, "nullExceptionSender"},
                                           {true, true, true, false, "nullEndpointRegistrationManager"}}) {
        LogCapture log;
        EXPECT_FALSE(create(c.deviceInfo, c.sender, c.exceptions, c.registrations)) << c.reason;
        EXPECT_TRUE(log.containsAll({"ExternalCapabilityConfigurator", "createFailed", c.reason})) << log.dump();
        EXPECT_EQ(log.count("createFailed"), 1u) << c.reason;
    }
}

TEST_F(ExternalCapabilityConfiguratorTest, BuildsOneManagerOnceItHasTheInterfaceSender) {
    auto configurator = create(true, true, true, true);
    ASSERT_TRUE(configurator);
    ASSERT_TRUE(orlinSender_);
    LogCapture log;
    EXPECT_FALSE(configurator->buildExternalCapabilities());
    EXPECT_TRUE(log.containsAll({"buildExternalCapabilitiesFailed", "nullOrlinInterfaceMessageSender"})) << log.dump();
    EXPECT_FALSE(configurator->getExternalCapabilityManager());

    configurator->setOrlinInterfaceMessageSender(orlinSender_);
    ASSERT_TRUE(configurator->buildExternalCapabilities());
    auto manager = configurator->getExternalCapabilityManager();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(configurator->buildExternalCapabilities());
    EXPECT_EQ(configurator->getExternalCapabilityManager(), manager) << "built once";
    EXPECT_EQ(configurator->getEndpointRegistrationManager(), registrations_);
    EXPECT_TRUE(manager->getExternalCapabilityAgents("").empty());

    // Shut down with the client, the manager starts no more.
    manager->shutdown();
    manager->start();
    EXPECT_FALSE(manager->isStarted());
}

TEST(CommunicationsControllerTest, NeedsTheSipUserAgentAndRecordsEachStatusInOrder) {
    using corvane::vantorApp::RegistrationStatus;
    using corvane::vantorApp::callManager::CommunicationsController;
    LogCapture log;
    EXPECT_FALSE(CommunicationsController::create(nullptr));
    EXPECT_TRUE(log.containsAll({"CommunicationsController", "createFailed", "nullSipUserAgent"})) << log.dump();
    auto agent = std::make_shared<orlinSipUserAgent::SipUserAgent>();
    auto controller = CommunicationsController::create(agent);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->getSipUserAgent(), agent);
    for (auto status : {RegistrationStatus::REGISTERED, RegistrationStatus::UNREGISTERED, RegistrationStatus::UNKNOWN}) {
        controller->onRegistrationStatusChanged(status);
    }
    EXPECT_EQ(controller->getStatuses(), (std::vector<RegistrationStatus>{RegistrationStatus::REGISTERED,
                                                                          RegistrationStatus::UNREGISTERED,
                                                                          RegistrationStatus::UNKNOWN}));
}

}  // namespace
