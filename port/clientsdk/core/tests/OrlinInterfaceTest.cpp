/*
 * Checks how responses and state reports become outgoing events, and how incoming directives lead
 * to them. The sender asks a fake context manager for state, builds the event and hands it to a
 * recording message sender, whose messages the tests read by index with jq. The agent is reached
 * through the handler it registers: directives go in, and events, observer calls or exception
 * reports come out. Messages may leave after the call returns, so a test waits for the index it
 * needs before it reads. Shutdown reaches the sender through the notifier it was created with.
 */
#include <gtest/gtest.h>

#include "Fakes.h"
#include "clientsdk/core/OrlinInterface.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"

using namespace clientsdk_core_tests;
using namespace orlinClientSDK::capabilityAgents::orlin;
using orlinClientSDK::qvxCommon::qvx::CapabilityConfiguration;
using orlinClientSDK::qvxCommon::qvx::QVXDirective;
using orlinClientSDK::qvxCommon::qvx::QVXMessageEndpoint;
using port::testing::eventually;
using port::testing::LogCapture;
using port::testing::runProgram;
using ErrorType = sdk::OrlinInterfaceMessageSenderInterface::ErrorResponseType;

namespace {

// Stores the name of the error, a space and the raw directive as one text, so that a test can
// match its beginning. The description is ignored.
class RecordingExceptionSender : public sdk::ExceptionEncounteredSenderInterface {
public:
    void sendExceptionEncountered(const std::string& unparsedDirective, ExceptionErrorType error,
                                  const std::string&) override {
        std::lock_guard<std::mutex> lock(mutex);
        exceptions.push_back(std::string(sdk::exceptionErrorTypeToString(error)) + " " + unparsedDirective);
    }
    std::mutex mutex;
    std::vector<std::string> exceptions;
};

class RecordingObserver : public sdk::OrlinEventProcessedObserverInterface {
public:
    void onOrlinEventProcessedReceived(const std::string& token) override { tokens.push_back(token); }
    std::vector<std::string> tokens;
};

// Keeps what the agent registers. The overload for a single configuration records nothing, so a
// registration made that way would show up as an empty list.
class RecordingRegistrar : public sdk::endpoints::EndpointCapabilitiesRegistrarInterface {
public:
    EndpointCapabilitiesRegistrarInterface& withCapability(
        const std::shared_ptr<sdk::CapabilityConfigurationInterface>& configuration,
        std::shared_ptr<sdk::DirectiveHandlerInterface> handler) override {
        // One object may carry several configurations; they are stored as JSON text so that they
        // can be compared without the original objects.
        for (const auto& entry : configuration->getCapabilityConfigurations()) registered.push_back(entry->toJson());
        handlers.push_back(handler);
        // Returning the registrar lets calls be chained, as the interface expects.
        return *this;
    }
    EndpointCapabilitiesRegistrarInterface& withCapability(const CapabilityConfiguration&,
                                                           std::shared_ptr<sdk::DirectiveHandlerInterface>) override {
        return *this;
    }
    std::vector<std::string> registered;
    std::vector<std::shared_ptr<sdk::DirectiveHandlerInterface>> handlers;
};

using DefaultRegistrar =
    orlinClientSDK::ocsdkManufactory::Annotated<orlinClientSDK::ocsdkManufactory::DefaultEndpointAnnotation,
                                                sdk::endpoints::EndpointCapabilitiesRegistrarInterface>;

// Leaves jq's final newline in place, so expected texts compared with a literal end in "\n".
std::string jq(const std::string& filter, const std::string& json) {
    return runProgram("/usr/bin/jq", {"-c", filter}, json, true).output;
}

class SdkOrlinInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        contextManager_ = std::make_shared<AnsweringContextManager>();
        messages_ = std::make_shared<RecordingSender>();
        shutdown_ = orlinClientSDK::ocsdkShutdownManager::ShutdownNotifier::createShutdownNotifierInterface();
        // The other three objects must exist first, because the sender takes them at creation.
        sender_ = OrlinInterfaceMessageSender::createOrlinInterfaceMessageSender(contextManager_, messages_, shutdown_);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // sender without checking it.
        ASSERT_TRUE(sender_);
        endpoint_.endpointId = "lamp-1";
        endpoint_.cookies = {{"room", "hall"}};
    }
    std::string sent(size_t index, const std::string& filter) {
        // Message n exists once the count is above n. If it never comes, the word "missing" makes
        // the comparison fail instead of reading past the end of the list.
        if (!eventually([&] { return messages_->count() > index; })) return "missing";
        return jq(filter, messages_->contents()[index]);
    }

    std::shared_ptr<AnsweringContextManager> contextManager_;
    std::shared_ptr<RecordingSender> messages_;
    std::shared_ptr<orlinClientSDK::ocsdkShutdownManager::ShutdownNotifierInterface> shutdown_;
    std::shared_ptr<OrlinInterfaceMessageSender> sender_;
    QVXMessageEndpoint endpoint_;
};

TEST_F(SdkOrlinInterfaceTest, EachResponseFormGoesOutWithItsHeaderEndpointAndContext) {
    // With no namespace and name given, the event goes out as Orlin and Response, and the caller's
    // payload is taken over unchanged.
    EXPECT_TRUE(sender_->sendResponseEvent("", "token-1", endpoint_, R"({"done":true})"));
    // Reading a message before sending the next keeps the indexes predictable. A raw string cannot
    // hold an escape, so the newline is joined on as a separate literal.
    EXPECT_EQ(sent(0, "[.event.header.namespace,.event.header.name,.event.header.correlationToken,"
                      ".event.header.payloadVersion,.event.endpoint,.event.payload,.context.properties[0].value]"),
              R"(["Orlin","Response","token-1","3",{"endpointId":"lamp-1","cookie":{"room":"hall"}},{"done":true},"ON"])"
              "\n");
    // This overload names its own namespace and event name, and the non-empty instance appears in
    // the header.
    EXPECT_TRUE(sender_->sendResponseEvent("inst", "token-2", endpoint_, "Orlin.Custom", "Answer", "{}"));
    EXPECT_EQ(sent(1, "[.event.header.namespace,.event.header.name,.event.header.instance,"
                      ".context.properties[0].namespace]"),
              R"(["Orlin.Custom","Answer","inst","PowerController"])" "\n");
    // The error type goes into the payload by its name, beside the message. Error responses carry
    // no context, so the context key must be absent.
    EXPECT_TRUE(sender_->sendErrorResponseEvent("", "token-3", endpoint_, ErrorType::ENDPOINT_BUSY, "busy"));
    EXPECT_EQ(sent(2, "[.event.header.name,.event.payload,has(\"context\")]"),
              R"(["ErrorResponse",{"type":"ENDPOINT_BUSY","message":"busy"},false])" "\n");
    // With a namespace of its own, an error response takes its whole payload from the caller
    // instead of a type and a message.
    EXPECT_TRUE(sender_->sendErrorResponseEvent("", "token-4", endpoint_, "Orlin.Custom", R"({"code":7})"));
    EXPECT_EQ(sent(3, "[.event.header.namespace,.event.header.name,.event.payload]"),
              R"(["Orlin.Custom","ErrorResponse",{"code":7}])" "\n");
    EXPECT_TRUE(sender_->sendDeferredResponseEvent("", "token-5", 20));
    // A negative deferral means that no estimate is known: 20 gives a payload with the estimate,
    // -1 gives an empty object. Both are sent before either is read, so the sending order has to
    // hold.
    EXPECT_TRUE(sender_->sendDeferredResponseEvent("", "token-6", -1));
    EXPECT_EQ(sent(4, "[.event.header.name,.event.payload,has(\"context\"),(.event|has(\"endpoint\"))]"),
              R"(["DeferredResponse",{"estimatedDeferralInSeconds":20},false,false])" "\n");
    EXPECT_EQ(sent(5, ".event.payload"), "{}\n");
}

TEST_F(SdkOrlinInterfaceTest, BadArgumentsAndShutdownAreRefusedAndNothingGoesOut) {
    // The capture has to be in place before the calls, since their log lines are checked
    // afterwards.
    LogCapture capture;
    // An array is valid JSON but no object, so it is refused like plain text. The later calls try
    // an empty namespace, an error type without a name and a payload that is a JSON string.
    EXPECT_FALSE(sender_->sendResponseEvent("", "t", endpoint_, "[1]"));
    EXPECT_FALSE(sender_->sendResponseEvent("", "t", endpoint_, "not json"));
    EXPECT_FALSE(sender_->sendResponseEvent("", "t", endpoint_, "", "Name", "{}"));
    EXPECT_FALSE(sender_->sendErrorResponseEvent("", "t", endpoint_, static_cast<ErrorType>(99), ""));
    EXPECT_FALSE(sender_->sendErrorResponseEvent("", "t", endpoint_, "Ns", "\"text\""));
    EXPECT_TRUE(capture.contains("OrlinInterfaceMessageSender:sendResponseEventFailed:reason=invalidPayload"));
    EXPECT_TRUE(capture.contains("OrlinInterfaceMessageSender:sendErrorResponseEventFailed:reason=unknownErrorType"));

    // The test never adds the sender to this notifier, so creating the sender must have done it;
    // otherwise shutdown would not reach it.
    shutdown_->notifyObservers([](const std::shared_ptr<orlinClientSDK::qvxCommon::utils::RequiresShutdown>& object) {
        object->shutdown();
    });
    EXPECT_TRUE(sender_->isShutdown());
    // These arguments were good enough before shutdown, so the refusal comes from the shutdown
    // alone.
    EXPECT_FALSE(sender_->sendDeferredResponseEvent("", "t", 1));
    // The count covers the whole test: neither the bad arguments nor the late call may have
    // produced a message.
    EXPECT_EQ(messages_->count(), 0u);
    EXPECT_FALSE(OrlinInterfaceMessageSender::createOrlinInterfaceMessageSender(nullptr, messages_, shutdown_));
    EXPECT_TRUE(capture.contains("OrlinInterfaceMessageSender:createFailed:reason=nullContextManager"));
}

TEST_F(SdkOrlinInterfaceTest, StateReportWithoutStateBecomesAnErrorResponse) {
    // An unreachable endpoint keeps its own error name, while a state provider that timed out is
    // reported as a general internal error.
    const std::vector<std::pair<sdk::ContextRequestError, std::string>> cases{
        {sdk::ContextRequestError::ENDPOINT_UNREACHABLE, "ENDPOINT_UNREACHABLE"},
        {sdk::ContextRequestError::STATE_PROVIDER_TIMEDOUT, "INTERNAL_ERROR"}};
    for (size_t i = 0; i < cases.size(); ++i) {
        // Set before the request, because the fake answers with the failure it holds at that time.
        contextManager_->failure = cases[i].first;
        // True means that the request was accepted. The missing state shows up later, as the error
        // response read below.
        EXPECT_TRUE(sender_->sendStateReportEvent("", "report", "lamp-1"));
        EXPECT_EQ(sent(i, "[.event.header.name,.event.payload.type,.event.endpoint.endpointId]"),
                  "[\"ErrorResponse\",\"" + cases[i].second + "\",\"lamp-1\"]\n");
    }
    // A plain response still goes, without context.
    EXPECT_TRUE(sender_->sendResponseEvent("", "t", endpoint_));
    // The failure of the last case is still set, so no state is available here either. The loop
    // used the indexes 0 and 1, which makes this message 2.
    EXPECT_EQ(sent(2, "[.event.header.name,has(\"context\")]"), "[\"Response\",false]\n");
}

// Assembles the JSON by joining text, so the pieces must bring their own commas: headerExtra
// starts with one and endpoint ends with one. For "ReportState" the message id becomes
// "m-ReportState".
std::shared_ptr<QVXDirective> directive(const std::string& name, const std::string& headerExtra,
                                        const std::string& endpoint = "") {
    const std::string text = R"({"directive":{"header":{"namespace":"Orlin","name":")" + name +
                             R"(","messageId":"m-)" + name + "\"" + headerExtra + "}," + endpoint +
                             R"("payload":{}}})";
    auto parsed = QVXDirective::create(text, nullptr, "");
    // Prints the assembled text on failure, since a misplaced comma in one of the pieces is the
    // likeliest cause.
    EXPECT_TRUE(parsed.first) << text;
    return std::move(parsed.first);
}

TEST_F(SdkOrlinInterfaceTest, DefaultAgentReportsStatePassesEventProcessedOnAndRefusesTheRest) {
    auto deviceInfo = orlinClientSDK::qvxCommon::utils::DeviceInfo::create("client", "product", "serial", "maker",
                                                                           "speaker", "Kitchen", "SPEAKER", "", "", "");
    auto exceptions = std::make_shared<RecordingExceptionSender>();
    auto notifier = std::make_shared<orlinClientSDK::notifier::Notifier<sdk::OrlinEventProcessedObserverInterface>>();
    auto observer = std::make_shared<RecordingObserver>();
    notifier->addObserver(observer);
    auto registrar = std::make_shared<RecordingRegistrar>();

    auto configuration = OrlinInterfaceCapabilityAgent::createDefaultOrlinInterfaceCapabilityAgent(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo>(std::move(deviceInfo)), exceptions,
        OrlinInterfaceMessageSender::createOrlinInterfaceMessageSenderInternalInterface(sender_), notifier,
        DefaultRegistrar(registrar));
    ASSERT_TRUE(configuration);
    // The first entry is read right below, so the test must stop if nothing was registered.
    ASSERT_EQ(registrar->registered.size(), 1u);
    // Passing both sides through jq evens out the white space before they are compared.
    EXPECT_EQ(jq(".", registrar->registered[0]), jq(".", R"({"type":"OrlinInterface","interface":"Orlin","version":"3"})"));
    auto agent = registrar->handlers[0];
    EXPECT_EQ(agent->getConfiguration().size(), 2u);

    // The directive names no endpoint, so the report uses the default one, whose id joins the
    // client, product and serial values with "::".
    agent->handleDirectiveImmediately(directive("ReportState", R"(,"correlationToken":"c-1")"));
    EXPECT_EQ(sent(0, "[.event.header.name,.event.header.correlationToken,.event.endpoint.endpointId,"
                      ".context.properties[0].value]"),
              R"(["StateReport","c-1","client::product::serial","ON"])" "\n");
    // An endpoint named in the directive takes the place of the default.
    agent->handleDirectiveImmediately(
        directive("ReportState", R"(,"correlationToken":"c-2")", R"("endpoint":{"endpointId":"lamp-1"},)"));
    EXPECT_EQ(sent(1, ".event.endpoint.endpointId"), "\"lamp-1\"\n");

    // The event correlation token is what the observers receive.
    agent->handleDirectiveImmediately(directive("EventProcessed", R"(,"eventCorrelationToken":"e-9")"));
    EXPECT_EQ(observer->tokens, std::vector<std::string>{"e-9"});
    // Without its token the directive cannot be passed on, so it ends as an exception. An unknown
    // name ends the same way but with another error type.
    agent->handleDirectiveImmediately(directive("EventProcessed", ""));
    agent->handleDirectiveImmediately(directive("Unknown", ""));
    ASSERT_EQ(exceptions->exceptions.size(), 2u);
    // rfind with position 0 tests whether the text starts with the prefix: the error name, a space
    // and the start of the raw directive.
    EXPECT_EQ(exceptions->exceptions[0].rfind("UNEXPECTED_INFORMATION_RECEIVED {\"directive\"", 0), 0u)
        << exceptions->exceptions[0];
    EXPECT_EQ(exceptions->exceptions[1].rfind("UNSUPPORTED_OPERATION {\"directive\"", 0), 0u)
        << exceptions->exceptions[1];
    // Still the one token from before, so the directive without a token did not reach the
    // observer.
    EXPECT_EQ(observer->tokens.size(), 1u);

    // Both factories refuse a missing identity: null device info here, and an empty string below.
    EXPECT_FALSE(OrlinInterfaceCapabilityAgent::createDefaultOrlinInterfaceCapabilityAgent(nullptr, exceptions, sender_,
                                                                                          notifier, DefaultRegistrar(registrar)));
    EXPECT_FALSE(OrlinInterfaceCapabilityAgent::create("", exceptions, sender_, notifier));
}

}  // namespace
