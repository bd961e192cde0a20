// The System components, start-up and the detector bases, on their own.
#include <gtest/gtest.h>

#include <functional>

#include "ClientSdkAgents.h"

namespace {

using namespace orlinClientSDK;
namespace sdk = qvxCommon::sdkInterfaces;
using std::chrono::milliseconds;
using Stream = qvxCommon::utils::sds::SharedDataStream<qvx_core::sds::InterProcessSDSTraits>;

class RecordingSender : public sdk::MessageSenderInterface {
public:
    void sendMessage(std::shared_ptr<qvxCommon::qvx::MessageRequest> request) override {
        contents.push_back(request->getJsonContent());
        request->sendCompleted(sdk::MessageRequestObserverInterface::Status::SUCCESS);
    }
    std::vector<std::string> contents;
};

class NoExceptions : public sdk::ExceptionEncounteredSenderInterface {
public:
    void sendExceptionEncountered(const std::string&, ExceptionErrorType, const std::string& description) override {
        sent.push_back(description);
    }
    std::vector<std::string> sent;
};

std::shared_ptr<qvxCommon::qvx::QVXDirective> directive(const std::string& nameSpace, const std::string& name) {
    auto header = std::make_shared<qvxCommon::qvx::QVXMessageHeader>(nameSpace, name, "m-" + name);
    return qvxCommon::qvx::QVXDirective::create("{}", header, "{}", nullptr, "");
}

TEST(UserInactivityMonitorTest, ReportsTheInactiveTimeEachPeriodAndResetsOnActivity) {
    auto sender = std::make_shared<RecordingSender>();
    auto exceptions = std::make_shared<NoExceptions>();
    auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(5);
    std::vector<std::pair<milliseconds, std::function<void()>>> scheduled;
    auto monitor = capabilityAgents::system::UserInactivityMonitor::create(
        sender, exceptions, milliseconds(3600000), [&] { return now; },
        [&](milliseconds delay, std::function<void()> task) { scheduled.emplace_back(delay, std::move(task)); });
    ASSERT_TRUE(monitor);
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].first, milliseconds(3600000));

    now += std::chrono::seconds(3600);
    auto report = scheduled[0].second;
    report();
    ASSERT_EQ(sender->contents.size(), 1u);
    EXPECT_NE(sender->contents[0].find(R"("name":"UserInactivityReport")"), std::string::npos);
    EXPECT_NE(sender->contents[0].find(R"("inactiveTimeInSeconds":3600)"), std::string::npos);
    EXPECT_EQ(scheduled.size(), 2u);  // the next period

    monitor->handleDirectiveImmediately(directive("System", "ResetUserInactivity"));
    now += std::chrono::seconds(42);
    EXPECT_EQ(monitor->timeSinceUserActivity(), std::chrono::seconds(42));
    monitor->handleDirectiveImmediately(directive("System", "Other"));
    EXPECT_EQ(exceptions->sent.size(), 1u);
    monitor->shutdown();
    scheduled[1].second();
    EXPECT_EQ(sender->contents.size(), 1u);  // no report after shutdown
}

class Startup : public sdk::RequiresStartupInterface {
public:
    explicit Startup(std::vector<int>* order, int id) : m_order(order), m_id(id) {}
    void startup() override { m_order->push_back(m_id); }

private:
    std::vector<int>* m_order;
    int m_id;
};

class Revoked : public sdk::RevokeAuthorizationObserverInterface {
public:
    void onRevokeAuthorization() override { ++count; }
    int count = 0;
};

TEST(SystemComponentsTest, StartupOnceInOrderRevocationAndTheSystemCapability) {
    std::vector<int> order;
    auto notifier = ocsdkStartupManager::StartupNotifier::createStartupNotifierInterface();
    notifier->addObserver(std::make_shared<Startup>(&order, 1));
    notifier->addObserver(std::make_shared<Startup>(&order, 2));
    auto manager = ocsdkStartupManager::StartupManager::createStartupManager(notifier);
    EXPECT_TRUE(manager->startup());
    EXPECT_FALSE(manager->startup());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(ocsdkStartupManager::StartupManager::createStartupManager(nullptr));

    auto handler = capabilityAgents::system::RevokeAuthorizationHandler::create(std::make_shared<NoExceptions>());
    auto revoked = std::make_shared<Revoked>();
    EXPECT_TRUE(handler->addObserver(revoked));
    EXPECT_FALSE(handler->addObserver(revoked));
    handler->handleDirectiveImmediately(directive("System", "RevokeAuthorization"));
    EXPECT_EQ(revoked->count, 1);
    EXPECT_TRUE(handler->removeObserver(revoked));

    auto system = capabilityAgents::system::SystemCapabilityProvider::create({"en-US", "de-DE"});
    const auto configurations = system->getCapabilityConfigurations();
    ASSERT_EQ(configurations.size(), 1u);
    EXPECT_EQ((*configurations.begin())->interfaceName, "System");
    EXPECT_EQ((*configurations.begin())->additionalConfigurations.at("configurations"), R"({"locales":["en-US","de-DE"]})");

    auto encoder = speechencoder::LpcmEncoder::create();
    qvxCommon::utils::AudioFormat opus;
    opus.encoding = qvxCommon::utils::AudioFormat::Encoding::OPUS;
    EXPECT_FALSE(encoder->init(opus));
    EXPECT_TRUE(encoder->init(qvxCommon::utils::AudioFormat()));
    EXPECT_EQ(encoder->encode("pcm"), "pcm");
}

// A detector that exposes the base's reads and notifications.
class Detector : public ocsdkKWDImplementations::AbstractKeywordDetector {
public:
    Detector(std::shared_ptr<ocsdkKWDImplementations::KeywordNotifierInterface> keywords,
             std::shared_ptr<ocsdkKWDImplementations::KeywordDetectorStateNotifierInterface> states)
            : AbstractKeywordDetector(std::move(keywords), std::move(states)) {}
    using AbstractKeywordDetector::notifyKeyWordDetectorStateObservers;
    using AbstractKeywordDetector::notifyKeyWordObservers;
    using AbstractKeywordDetector::readFromStream;
};

class Heard : public sdk::KeyWordObserverInterface, public sdk::KeyWordDetectorStateObserverInterface {
public:
    void onKeyWordDetected(std::shared_ptr<sdk::AudioInputStream>, std::string keyword, uint64_t begin, uint64_t end,
                           std::shared_ptr<const std::vector<char>>) override {
        events.push_back(keyword + " " + std::to_string(begin) + "-" + std::to_string(end));
    }
    void onStateChanged(KeyWordDetectorState state) override {
        events.push_back("state " + std::to_string(static_cast<int>(state)));
    }
    std::vector<std::string> events;
};

TEST(KeywordDetectorBaseTest, ReadsTellsClosingAndOverrunsAndNotifiesOnce) {
    std::vector<uint64_t> storage(Stream::calculateBufferSize(64, 2, 2) / 8 + 1);
    auto stream = std::shared_ptr<Stream>(Stream::create(
        std::make_shared<qvx_core::sds::Buffer>(Stream::calculateBufferSize(64, 2, 2), reinterpret_cast<uint8_t*>(storage.data())),
        2, 2, 2));
    auto writer = stream->createWriter(Stream::WriterPolicy::OVERWRITING);
    std::shared_ptr<Stream::Reader> reader = stream->createReader(Stream::ReaderPolicy::NONBLOCKING);
    auto keywords = ocsdkKWDImplementations::KWDNotifierFactories::createKeywordNotifier();
    auto states = ocsdkKWDImplementations::KWDNotifierFactories::createKeywordDetectorStateNotifier();
    auto heard = std::make_shared<Heard>();
    keywords->addObserver(heard);
    states->addObserver(heard);
    Detector detector(keywords, states);

    uint16_t buffer[64];
    bool error = true;
    EXPECT_EQ(detector.readFromStream(reader, stream, buffer, 64, milliseconds(0), &error), 0);
    EXPECT_FALSE(error);  // nothing yet
    std::vector<uint16_t> words(100, 3);
    writer->write(words.data(), 64);
    writer->write(words.data(), 10);  // overruns the reader
    EXPECT_EQ(detector.readFromStream(reader, stream, buffer, 64, milliseconds(0), &error), 0);
    EXPECT_FALSE(error);
    writer->write(words.data(), 5);
    EXPECT_EQ(detector.readFromStream(reader, stream, buffer, 64, milliseconds(0), &error), 5);
    detector.notifyKeyWordObservers(stream, "ALEXA", 100, 200);
    writer->close();
    EXPECT_EQ(detector.readFromStream(reader, stream, buffer, 64, milliseconds(0), &error), 0);
    EXPECT_TRUE(error);
    detector.notifyKeyWordDetectorStateObservers(Detector::KeyWordDetectorState::STREAM_CLOSED);
    EXPECT_EQ(heard->events, (std::vector<std::string>{"ALEXA 100-200", "state 1"}));
    qvxCommon::utils::AudioFormat bigEndian;
    bigEndian.endianness = qvxCommon::utils::AudioFormat::Endianness::BIG;
    EXPECT_TRUE(Detector::isByteswappingRequired(bigEndian));
    EXPECT_FALSE(Detector::isByteswappingRequired(qvxCommon::utils::AudioFormat()));
}

}  // namespace

namespace {

class Gadgets : public orlinClientSDK::interfaces::gadgetManager::GadgetManagerInterface {
public:
    void handleDirective(std::shared_ptr<orlinClientSDK::qvxCommon::qvx::QVXDirective> directive) override {
        names.push_back(directive->getName());
    }
    void setMessageSender(std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::MessageSenderInterface>) override {}
    std::vector<std::string> names;
};

TEST(OtherAgentsTest, EachBuildsPublishesItsInterfaceAndTakesItsDirectives) {
    using namespace orlinClientSDK::capabilityAgents;
    auto exceptions = std::make_shared<NoExceptions>();
    auto gadgets = std::make_shared<Gadgets>();
    auto gadgetAgent = gadgetManager::GadgetManagerCapabilityAgent::create(exceptions, gadgets);
    ASSERT_TRUE(gadgetAgent);
    gadgetAgent->handleDirectiveImmediately(directive("Gadget", "SetIndicator"));
    gadgetAgent->handleDirectiveImmediately(directive("Gadget", "Unknown"));
    EXPECT_EQ(gadgets->names, std::vector<std::string>{"SetIndicator"});
    EXPECT_EQ(exceptions->sent.size(), 1u);
    EXPECT_FALSE(gadgetManager::GadgetManagerCapabilityAgent::create(exceptions, nullptr));

    auto artifacts = deviceArtifactManager::DeviceArtifactManagerCapabilityAgent::create(exceptions);
    ASSERT_TRUE(artifacts);
    EXPECT_EQ((*artifacts->getCapabilityConfigurations().begin())->interfaceName, "DeviceArtifactManager");
    EXPECT_EQ(artifacts->getConfiguration().size(), 1u);
    EXPECT_EQ((*legacyFlags::LegacyFlagsCapabilityProvider().getCapabilityConfigurations().begin())->interfaceName,
              "LegacyFlags");

    auto sender = std::make_shared<RecordingSender>();
    auto events = endpointDetector::EndpointDetectorEventSender::create(sender);
    EXPECT_TRUE(events->sendEndpointsDetected(R"({"endpoints":[]})"));
    EXPECT_NE(sender->contents.at(0).find(R"("name":"EndpointsDetected")"), std::string::npos);
    const auto metadata = endpointDetector::EndpointDetector::getProactiveDetectionSettingEventMetadata();
    EXPECT_EQ(metadata.eventNamespace, "EndpointDetector");
    EXPECT_FALSE(endpointDetector::EndpointDetector::create(exceptions, nullptr, nullptr, events));
}

}  // namespace

namespace {

// Runs its tasks when the test says.
class StepTimer : public orlinClientSDK::qvxCommon::utils::timing::MultiTimer {
public:
    Token submitTask(std::chrono::milliseconds delay, std::function<void()> task) override {
        delays.push_back(delay);
        tasks.push_back(std::move(task));
        return tasks.size();
    }
    void cancelTask(Token) override {}
    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::function<void()>> tasks;
};

TEST(DuckingControllerTest, ADuckingEndsWhenStoppedAtItsTimeOutOrWhenTheDialogIsIdle) {
    using orlinClientSDK::capabilityAgents::duckingController::DuckingControllerCapabilityAgent;
    auto timer = std::make_shared<StepTimer>();
    auto focus = std::make_shared<orlinClientSDK::qvxCommon::focusManager::FocusManager>(
        orlinClientSDK::qvxCommon::focusManager::FocusManager::getDefaultAudioChannels());
    auto agent = DuckingControllerCapabilityAgent::create(std::make_shared<NoExceptions>(), focus, std::chrono::seconds(30),
                                                          timer);
    ASSERT_TRUE(agent);
    agent->handleDirectiveImmediately(directive("DuckingController", "StartDucking"));
    EXPECT_TRUE(agent->isDucking());
    ASSERT_EQ(timer->delays, std::vector<std::chrono::milliseconds>{std::chrono::seconds(30)});
    agent->handleDirectiveImmediately(directive("DuckingController", "StartDucking"));
    timer->tasks[0]();  // the first start's time-out: the second holds
    EXPECT_TRUE(agent->isDucking());
    timer->tasks[1]();
    EXPECT_FALSE(agent->isDucking());

    agent->handleDirectiveImmediately(directive("DuckingController", "StartDucking"));
    agent->handleDirectiveImmediately(directive("DuckingController", "StopDucking"));
    EXPECT_FALSE(agent->isDucking());
    agent->handleDirectiveImmediately(directive("DuckingController", "StartDucking"));
    agent->onDialogUXStateChanged(orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface::DialogUXState::IDLE);
    EXPECT_FALSE(agent->isDucking());
    // A time-out after the agent is gone reaches nothing.
    agent.reset();
    timer->tasks.back()();
}

}  // namespace
