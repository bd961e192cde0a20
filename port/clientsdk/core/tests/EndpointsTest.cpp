/*
 * Drives endpoint building, registration, update and removal through the library's directive
 * sequencer, with the delegate, context manager and message sender replaced by recorders. The
 * fixture wires these up for each test; a test builds an endpoint, passes it to the manager, waits
 * on the returned future and then compares the text logs kept by the delegate and the observer.
 * Directives enter as JSON through the sequencer, and their effect is polled for in handler
 * counters or sent messages, because acceptance and handling are separate steps. The logout test
 * reuses that sequencer to see that directives are refused while customer data is wiped.
 */
#include <gtest/gtest.h>

#include "Fakes.h"
#include "clientsdk/core/Endpoints.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"

using namespace clientsdk_core_tests;
using namespace orlinClientSDK::endpoints;
using orlinClientSDK::capabilityAgents::orlin::OrlinInterfaceCapabilityAgent;
using orlinClientSDK::capabilityAgents::orlin::OrlinInterfaceMessageSender;
using orlinClientSDK::qvxCommon::qvx::CapabilityConfiguration;
using orlinClientSDK::qvxCommon::qvx::DirectiveHandlerConfiguration;
using orlinClientSDK::qvxCommon::qvx::QVXDirective;
using orlinClientSDK::qvxCommon::qvx::QVXDiscoveryEndpointAttributes;
using orlinClientSDK::registrationManager::RegistrationManager;
using port::testing::eventually;
using port::testing::LogCapture;
using Result = sdk::endpoints::EndpointRegistrationManagerInterface::RegistrationResult;
using UpdateResult = sdk::endpoints::EndpointRegistrationManagerInterface::UpdateResult;
using DeregistrationResult = sdk::endpoints::EndpointRegistrationManagerInterface::DeregistrationResult;

namespace {

// Turns each add and delete into one line of text, so a test can compare the whole call sequence,
// including the order of the capabilities. The log has no lock; tests read it after the manager's
// future is ready.
class RecordingDelegate : public sdk::CapabilitiesDelegateInterface {
public:
    bool addOrUpdateEndpoint(const QVXDiscoveryEndpointAttributes& attributes,
                             const Capabilities& capabilities) override {
        // Logged before the answer is given, so a refused call leaves an entry too. names() puts a
        // space before each interface, which is why no separator follows the friendly name.
        log.push_back("add " + attributes.endpointId + " " + attributes.friendlyName + names(capabilities));
        return accepts;
    }
    bool deleteEndpoint(const QVXDiscoveryEndpointAttributes& attributes, const Capabilities& capabilities) override {
        // The friendly name is left out here, so a removal reads "delete <id> Orlin
        // ColorController".
        log.push_back("delete " + attributes.endpointId + names(capabilities));
        return accepts;
    }
    void addCapabilitiesObserver(std::shared_ptr<sdk::CapabilitiesObserverInterface>) override {}
    void removeCapabilitiesObserver(std::shared_ptr<sdk::CapabilitiesObserverInterface>) override {}
    void invalidateCapabilities() override {}
    void setMessageSender(const std::shared_ptr<sdk::MessageSenderInterface>&) override {}
    void onOrlinEventProcessedReceived(const std::string&) override {}
    static std::string names(const Capabilities& capabilities) {
        std::string text;
        for (const auto& capability : capabilities) text += " " + capability.interfaceName;
        return text;
    }
    std::vector<std::string> log;
    // The answer to both add and delete. Setting it to false makes a registration fail at the
    // delegate, after the endpoint itself was built successfully.
    bool accepts = true;
};

/* Takes one directive name of one namespace on one endpoint. */
class Handler : public sdk::DirectiveHandlerInterface {
public:
    // The route is claimed for the endpoint id given here, whichever endpoint the handler is later
    // attached to. Tests use this to make two endpoints collide on one route.
    Handler(std::string endpointId, std::string nameSpace)
            : endpointId_(std::move(endpointId)), namespace_(std::move(nameSpace)) {}
    void handleDirectiveImmediately(std::shared_ptr<QVXDirective> directive) override { ++handled; }
    void preHandleDirective(std::shared_ptr<QVXDirective>, std::unique_ptr<sdk::DirectiveHandlerResultInterface>) override {}
    bool handleDirective(const std::string&) override { return true; }
    void cancelDirective(const std::string&) override {}
    void onDeregistered() override { ++deregistered; }
    DirectiveHandlerConfiguration getConfiguration() const override {
        // One route with a policy that claims no medium, so a directive delivered in these tests
        // does not have to wait for another one's medium.
        return {{{endpointId_, namespace_, "TurnOn"},
                 orlinClientSDK::qvxCommon::qvx::BlockingPolicy(
                     orlinClientSDK::qvxCommon::qvx::BlockingPolicy::MEDIUMS_NONE, false)}};
    }
    // Atomic because tests poll it through eventually() while the sequencer may be delivering on
    // another thread.
    std::atomic<int> handled{0};
    // A plain int is enough: it is read after waiting for the future of the update or
    // deregistration that raises it.
    int deregistered = 0;

private:
    std::string endpointId_, namespace_;
};

// Logs results as enum numbers, so the expected texts depend on the enumerators' values: 0 is
// SUCCEEDED in all three, while 6 is ALREADY_REGISTERED for a registration and NOT_REGISTERED for
// an update or a deregistration.
class Observer : public sdk::endpoints::EndpointRegistrationObserverInterface {
public:
    void onEndpointRegistration(const EndpointIdentifier& id, const QVXDiscoveryEndpointAttributes&,
                                Result result) override {
        log.push_back("registered " + id + " " + std::to_string(static_cast<int>(result)));
    }
    void onEndpointUpdate(const EndpointIdentifier& id, const QVXDiscoveryEndpointAttributes& attributes,
                          UpdateResult result) override {
        // For an unknown endpoint the friendly name comes in empty, which leaves two spaces in a
        // row: "updated <id>  6".
        log.push_back("updated " + id + " " + attributes.friendlyName + " " + std::to_string(static_cast<int>(result)));
    }
    void onEndpointDeregistration(const EndpointIdentifier& id, DeregistrationResult result) override {
        log.push_back("deregistered " + id + " " + std::to_string(static_cast<int>(result)));
    }
    std::vector<std::string> log;
};

// Every call builds a fresh configuration of version "3", so tests that name the same interface
// twice rely on comparison by content, not on object identity.
CapabilityConfiguration interface(const std::string& name) {
    return CapabilityConfiguration(CapabilityConfiguration::QVX_INTERFACE_TYPE, name, "3");
}

class SdkEndpointsTest : public ::testing::Test {
protected:
    // The order follows the dependencies: the recorder comes before the exception sender and the
    // Orlin sender that write to it, and the sequencer and delegate come before the manager that
    // is created from them.
    void SetUp() override {
        deviceInfo_ = std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo>(
            orlinClientSDK::qvxCommon::utils::DeviceInfo::create("client", "product", "serial", "Maker", "A speaker",
                                                                 "Kitchen", "SPEAKER", "", "key", "productKey"));
        messages_ = std::make_shared<RecordingSender>();
        exceptions_ = orlinClientSDK::qvxCommon::qvx::ExceptionEncounteredSender::create(messages_);
        contextManager_ = std::make_shared<AnsweringContextManager>();
        orlinSender_ = OrlinInterfaceMessageSender::createOrlinInterfaceMessageSender(
            contextManager_, messages_,
            orlinClientSDK::ocsdkShutdownManager::ShutdownNotifier::createShutdownNotifierInterface());
        sequencer_ = orlinClientSDK::qvxCommon::qvx::DirectiveSequencer::create(exceptions_);
        delegate_ = std::make_shared<RecordingDelegate>();
        // The id passed last marks the default endpoint, the one that deregisterEndpoint answers
        // with CONFIGURATION_ERROR.
        manager_ = EndpointRegistrationManager::create(sequencer_, delegate_, deviceInfo_->getDefaultEndpointId());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use manager_
        // without checking it.
        ASSERT_TRUE(manager_);
        observer_ = std::make_shared<Observer>();
        manager_->addObserver(observer_);
    }
    // Shuts the sequencer down while the manager, the handlers' owner and the recorders still
    // exist; the fixture's members are destroyed only after this.
    void TearDown() override { sequencer_->shutdown(); }
    std::unique_ptr<EndpointBuilder> builder() {
        return EndpointBuilder::create(deviceInfo_, contextManager_, exceptions_, orlinSender_);
    }
    // Returns whether the sequencer accepted the directive, not whether a handler has seen it.
    // Callers therefore poll a counter or the sent messages afterwards.
    bool deliver(const std::string& text) {
        return sequencer_->onDirective(std::shared_ptr<QVXDirective>(QVXDirective::create(text, nullptr, "").first));
    }

    std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo> deviceInfo_;
    std::shared_ptr<RecordingSender> messages_;
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptions_;
    std::shared_ptr<AnsweringContextManager> contextManager_;
    std::shared_ptr<OrlinInterfaceMessageSender> orlinSender_;
    std::shared_ptr<sdk::DirectiveSequencerInterface> sequencer_;
    std::shared_ptr<RecordingDelegate> delegate_;
    // Declared after the sequencer and the delegate, so it is destroyed before the fixture lets go
    // of them.
    std::unique_ptr<EndpointRegistrationManager> manager_;
    std::shared_ptr<Observer> observer_;
};

// Covers the default endpoint from its builder to a StateReport: attributes come from the device
// info, the Orlin capability from its agent, and the report from a directive that names no
// endpoint.
TEST_F(SdkEndpointsTest, DefaultEndpointComesFromTheDeviceAndAnswersReportStateOnceRegistered) {
    auto builder = DefaultEndpointBuilder::createDefaultEndpointBuilderInterface(deviceInfo_, contextManager_,
                                                                                 exceptions_, orlinSender_);
    ASSERT_TRUE(builder);
    // The registrar works on the same builder. The agent created next adds its capability through
    // it, which is why the built endpoint lists "Orlin" although withCapability is not called
    // here.
    auto registrar = DefaultEndpointBuilder::createDefaultEndpointCapabilitiesRegistrarInterface(builder);
    ASSERT_TRUE(OrlinInterfaceCapabilityAgent::createDefaultOrlinInterfaceCapabilityAgent(
        deviceInfo_, exceptions_, orlinSender_,
        std::make_shared<orlinClientSDK::notifier::Notifier<sdk::OrlinEventProcessedObserverInterface>>(), registrar));
    builder->withEndpointId("other");  // the default endpoint keeps its id

    std::shared_ptr<sdk::endpoints::EndpointInterface> endpoint = builder->build();
    ASSERT_TRUE(endpoint);
    // A builder yields one endpoint; a second build() returns null.
    EXPECT_FALSE(builder->build());
    const auto attributes = endpoint->getAttributes();
    // The id is the client id, product id and serial number joined by "::", here "client",
    // "product" and "serial". The earlier withEndpointId("other") has left no trace.
    EXPECT_EQ(attributes.endpointId, "client::product::serial");
    EXPECT_EQ(attributes.friendlyName, "Kitchen");
    EXPECT_EQ(attributes.manufacturerName, "Maker");
    EXPECT_EQ(attributes.registration.value().registrationKey, "key");
    ASSERT_EQ(endpoint->getCapabilityConfigurations().size(), 1u);
    EXPECT_EQ(endpoint->getCapabilityConfigurations()[0].interfaceName, "Orlin");

    EXPECT_EQ(manager_->registerEndpoint(endpoint).get(), Result::SUCCEEDED);
    // The repeat is answered before it gets to the delegate, whose log stays at one entry, but the
    // observer is told about both attempts.
    EXPECT_EQ(manager_->registerEndpoint(endpoint).get(), Result::ALREADY_REGISTERED);
    EXPECT_EQ(delegate_->log, std::vector<std::string>{"add client::product::serial Kitchen Orlin"});
    EXPECT_EQ(observer_->log, (std::vector<std::string>{"registered client::product::serial 0",
                                                        "registered client::product::serial 6"}));

    // Without an "endpoint" object the directive goes to the default endpoint. The context manager
    // answers inside getContext, so nothing else has to happen for the report to be sent.
    ASSERT_TRUE(deliver(R"({"directive":{"header":{"namespace":"Orlin","name":"ReportState","messageId":"m1",)"
                        R"("correlationToken":"c1"},"payload":{}}})"));
    // The exception sender writes to the same recorder, so a count of one alone could also mean an
    // error message. The check of the content below tells the two apart.
    ASSERT_TRUE(eventually([&] { return messages_->count() == 1; }));
    EXPECT_NE(messages_->contents()[0].find("\"StateReport\""), std::string::npos) << messages_->contents()[0];
    EXPECT_EQ(manager_->deregisterEndpoint(attributes.endpointId).get(), DeregistrationResult::CONFIGURATION_ERROR);
}

// Takes one endpoint through registration, update and removal, then checks the full history in
// both logs at the end.
TEST_F(SdkEndpointsTest, OtherEndpointIsUpdatedAndRemovedWithItsHandlers) {
    // withDerivedEndpointId("lamp") appends "::lamp" to the device's default id. The handlers need
    // this full id up front, since their routes are matched against the endpoint id in the
    // directive.
    const std::string id = "client::product::serial::lamp";
    auto power = std::make_shared<Handler>(id, "PowerController");
    auto color = std::make_shared<Handler>(id, "ColorController");
    auto endpointBuilder = builder();
    endpointBuilder->withDerivedEndpointId("lamp").withFriendlyName("Lamp").withDescription("A lamp")
        .withManufacturerName("Maker").withCapability(interface("PowerController"), power);
    std::shared_ptr<sdk::endpoints::EndpointInterface> endpoint = endpointBuilder->build();
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->getEndpointId(), id);
    EXPECT_EQ(manager_->registerEndpoint(endpoint).get(), Result::SUCCEEDED);
    ASSERT_TRUE(deliver(R"({"directive":{"header":{"namespace":"PowerController","name":"TurnOn","messageId":"m1"},)"
                        R"("endpoint":{"endpointId":")" + id + R"("},"payload":{}}})"));
    ASSERT_TRUE(eventually([&] { return power->handled == 1; }));

    // Renames the endpoint and swaps one interface for another in a single update. The delegate
    // sees this as one more "add" carrying the complete new set, not as a delete followed by an
    // add.
    auto modification = std::make_shared<sdk::endpoints::EndpointModificationData>();
    modification->friendlyName.set("Hall lamp");
    // Matches the registered capability by content, since this configuration is a new object.
    modification->capabilitiesToRemove = {interface("PowerController")};
    modification->capabilitiesToAdd = {{interface("ColorController"), color}};
    EXPECT_EQ(manager_->updateEndpoint(id, modification).get(), UpdateResult::SUCCEEDED);
    EXPECT_EQ(power->deregistered, 1);  // serves nothing any more

    // The first removal succeeds and calls the remaining handler's onDeregistered. The two calls
    // after it find no endpoint, so they reach the observer but not the delegate.
    EXPECT_EQ(manager_->deregisterEndpoint(id).get(), DeregistrationResult::SUCCEEDED);
    EXPECT_EQ(manager_->deregisterEndpoint(id).get(), DeregistrationResult::NOT_REGISTERED);
    EXPECT_EQ(manager_->updateEndpoint(id, modification).get(), UpdateResult::NOT_REGISTERED);
    EXPECT_EQ(color->deregistered, 1);
    // The build adds Orlin after the interfaces the test asked for. Once PowerController is
    // removed, Orlin comes first and the new ColorController goes to the end.
    EXPECT_EQ(delegate_->log, (std::vector<std::string>{"add " + id + " Lamp PowerController Orlin",
                                                        "add " + id + " Hall lamp Orlin ColorController",
                                                        "delete " + id + " Orlin ColorController"}));
    EXPECT_EQ(observer_->log, (std::vector<std::string>{"registered " + id + " 0", "updated " + id + " Hall lamp 0",
                                                        "deregistered " + id + " 0", "deregistered " + id + " 6",
                                                        "updated " + id + "  6"}));
}

// Keeps name and version of each reported configuration, so a test sees both which interface
// changed and what it changed to.
class ChangeObserver : public sdk::CapabilityConfigurationChangeObserverInterface {
public:
    void onCapabilityConfigurationChanged(const CapabilityConfiguration& configuration) override {
        changed.push_back(configuration.interfaceName + " " + configuration.version);
    }
    std::vector<std::string> changed;
};

// Checks that a new configuration for an existing interface replaces the old one without touching
// its handler, and that an update naming an interface the endpoint lacks is refused as a whole.
TEST_F(SdkEndpointsTest, UpdatedConfigurationsKeepTheirHandlers) {
    // The empty endpoint id matches the directive below, which carries no "endpoint" object.
    auto speech = std::make_shared<Handler>("", "SpeechRecognizer");
    auto builder = EndpointBuilder::createDefaultEndpointBuilder(deviceInfo_, contextManager_, exceptions_,
                                                                 orlinSender_);
    builder->withCapability(interface("SpeechRecognizer"), speech);
    std::shared_ptr<sdk::endpoints::EndpointInterface> endpoint = builder->build();
    ASSERT_EQ(manager_->registerEndpoint(endpoint).get(), Result::SUCCEEDED);

    auto changes = std::make_shared<ChangeObserver>();
    auto modification = std::make_shared<sdk::endpoints::EndpointModificationData>();
    // Same interface name with version "4" instead of "3": the name finds the existing capability,
    // and the version is what changes.
    auto wakeWords = interface("SpeechRecognizer");
    wakeWords.version = "4";
    modification->capabilitiesToUpdate = {wakeWords};
    // The observers travel inside the modification. The same object is reused for the refused
    // update below, so a wrong notification would show up as a second entry.
    modification->capabilityConfigurationChangeObservers = {changes};
    EXPECT_EQ(manager_->updateEndpoint(endpoint->getEndpointId(), modification).get(), UpdateResult::SUCCEEDED);
    EXPECT_EQ(changes->changed, std::vector<std::string>{"SpeechRecognizer 4"});
    EXPECT_EQ(speech->deregistered, 0);  // still routed
    ASSERT_TRUE(deliver(R"({"directive":{"header":{"namespace":"SpeechRecognizer","name":"TurnOn","messageId":"m"},)"
                        R"("payload":{}}})"));
    ASSERT_TRUE(eventually([&] { return speech->handled == 1; }));

    modification->capabilitiesToUpdate = {interface("Unknown")};
    EXPECT_EQ(manager_->updateEndpoint(endpoint->getEndpointId(), modification).get(),
              UpdateResult::CONFIGURATION_ERROR);
    EXPECT_EQ(changes->changed.size(), 1u);
    // The two entries are the registration and the first update.
    EXPECT_EQ(delegate_->log.size(), 2u);  // the refused update never reached the delegate
}

// Goes through the ways an endpoint can be refused, in the builder, at the delegate and on a route
// conflict, and checks that a failed registration does not block a later one.
TEST_F(SdkEndpointsTest, RefusedEndpointsLeaveNoRouteBehind) {
    LogCapture capture;
    // Attributes that do not pass the checks, a duplicate interface.
    auto bad = builder();
    // The other attributes have the same values as in the endpoints that build below, so the id
    // with its space and "!" is what fails the check.
    bad->withEndpointId("bad id!").withFriendlyName("x").withDescription("y").withManufacturerName("z");
    EXPECT_FALSE(bad->build());
    auto twice = builder();
    twice->withEndpointId("twice").withFriendlyName("x").withDescription("y").withManufacturerName("z")
        .withCapability(interface("PowerController"), std::make_shared<Handler>("twice", "PowerController"))
        .withCapability(interface("PowerController"), std::make_shared<Handler>("twice", "PowerController"));
    EXPECT_FALSE(twice->build());
    EXPECT_TRUE(capture.contains("EndpointBuilder:buildFailed:reason=invalidEndpointAttributes"));
    EXPECT_TRUE(capture.contains("EndpointBuilder:buildFailed:reason=duplicateInterface"));

    // Every handler made here claims the route of "shared", whatever id the endpoint has, so any
    // two of these endpoints compete for the same route.
    const auto make = [&](const std::string& id) {
        auto endpointBuilder = builder();
        endpointBuilder->withEndpointId(id).withFriendlyName("x").withDescription("y").withManufacturerName("z")
            .withCapability(interface("PowerController"), std::make_shared<Handler>("shared", "PowerController"));
        return std::shared_ptr<sdk::endpoints::EndpointInterface>(endpointBuilder->build());
    };
    // The delegate's refusal comes back as CONFIGURATION_ERROR. The route for "shared" has to be
    // given up again at that point, or the second attempt at "one" would collide with what the
    // first one left.
    delegate_->accepts = false;
    EXPECT_EQ(manager_->registerEndpoint(make("one")).get(), Result::CONFIGURATION_ERROR);
    delegate_->accepts = true;
    EXPECT_EQ(manager_->registerEndpoint(make("one")).get(), Result::SUCCEEDED);  // its routes were freed
    // A second endpoint whose handler claims the same route.
    EXPECT_EQ(manager_->registerEndpoint(make("two")).get(), Result::CONFIGURATION_ERROR);
    // Null input is answered through the future like any other refusal, while the factories below
    // return null when a required collaborator is missing.
    EXPECT_EQ(manager_->registerEndpoint(nullptr).get(), Result::CONFIGURATION_ERROR);
    EXPECT_EQ(manager_->updateEndpoint("one", nullptr).get(), UpdateResult::CONFIGURATION_ERROR);
    EXPECT_FALSE(EndpointRegistrationManager::create(sequencer_, nullptr, "default"));
    EXPECT_FALSE(EndpointBuilder::create(deviceInfo_, nullptr, exceptions_, orlinSender_));
}

// Counts the disable() calls that the base class ignores.
class CountingConnection : public FakeConnectionManager {
public:
    void disable() override { ++disabled; }
    int disabled = 0;
};

// Hooks into the customer data wipe: clearData runs the probe at that very moment and keeps its
// answer, which could not be observed from outside once logout() has returned.
class DirectiveProbe : public orlinClientSDK::registrationManager::CustomerDataHandler {
public:
    DirectiveProbe(std::shared_ptr<orlinClientSDK::registrationManager::CustomerDataManagerInterface> manager,
                   std::function<bool()> probe)
            : CustomerDataHandler(std::move(manager)), probe_(std::move(probe)) {}
    void clearData() override { acceptedDuringWipe = probe_(); ++wiped; }
    std::function<bool()> probe_;
    // Starts as true so that a wipe that never ran the probe fails the EXPECT_FALSE in the test.
    bool acceptedDuringWipe = true;
    int wiped = 0;
};

// Logout has to turn directives off, wipe the data and turn directives on again. The probe looks
// at the middle step, the deliver() after logout at the last one.
TEST_F(SdkEndpointsTest, LogoutStopsDirectivesAndConnectionWhileDataIsWiped) {
    auto connection = std::make_shared<CountingConnection>();
    auto data = std::make_shared<orlinClientSDK::registrationManager::CustomerDataManager>();
    // No handler is registered for this namespace, so the result of deliver() speaks only of
    // whether the sequencer takes directives at all.
    const std::string directive = R"({"directive":{"header":{"namespace":"X","name":"Y","messageId":"m"},"payload":{}}})";
    DirectiveProbe probe(data, [&] { return deliver(directive); });
    auto registration = RegistrationManager::create(sequencer_, connection, data);
    ASSERT_TRUE(registration);
    registration->logout();
    EXPECT_EQ(probe.wiped, 1);
    EXPECT_FALSE(probe.acceptedDuringWipe);
    EXPECT_EQ(connection->disabled, 1);
    EXPECT_TRUE(deliver(directive));  // directives flow again
    // A revoked authorization wipes the data just as a logout does, raising the count from 1 to 2.
    registration->onRevokeAuthorization();
    EXPECT_EQ(probe.wiped, 2);
    EXPECT_FALSE(RegistrationManager::create(sequencer_, nullptr, data));
}

}  // namespace
