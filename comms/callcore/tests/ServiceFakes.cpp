#include "ServiceFakes.h"

namespace callcore_test {

std::atomic<time_t> ServiceTest::s_now{1700000000};

namespace {
constexpr long kBarrierBase = -1000;

std::string headers(const std::map<std::string, std::string> &map) {
    std::string text;
    for (const auto &entry : map) text += " " + entry.first + "=" + entry.second;
    return text;
}
}  // namespace

std::string describe(const Registrar &config) {
    return config.requestUri + " " + config.idUri + " " + std::to_string(config.proxyPort) + " " + config.authToken +
           headers(config.headers);
}

std::string describe(const Update &update) {
    return update.authToken + " " + std::to_string(update.authTokenIntervalInSecs) + " " +
           (update.forceRegistration ? "forced" : "unforced") + headers(update.headers);
}

void ServiceTest::SetUp() {
    PortRootTest::SetUp();
    Logger::setLogger(LoggerProvider::getLogger());
    qzmp::MetricsManagerInterface::getInstance()->init({&platform_}, nullptr);
    Timer::setTimerForTesting(&timer);
    s_now = 1700000000;
    AuthTokenManager::setWallClockForTesting(&ServiceTest::wallClock);
    DeviceCallingService::setSignalingFactoryForTesting([this](SignalingListenerInterface &owner, Executor &executor) {
        SharedPtr<FakeEngine> made(new FakeEngine(engineJournal, owner, executor));
        engines.push_back(made);
        engine = made.get();
        return SharedPtr<SignalingInterface>(made);
    });
    service = DeviceCallingServiceInterface::getInstance();
    service->registerListener(&listener);
}

void ServiceTest::TearDown() {
    service->shutdown();
    service->unregisterListener(&listener);
    DeviceCallingServiceInterface::destroyInstance();
    DeviceCallingService::setSignalingFactoryForTesting(nullptr);
    AuthTokenManager::setWallClockForTesting(nullptr);
    Timer::setTimerForTesting(nullptr);
    engines.clear();
    if (!managerStopped) {
        qzmp::MetricsManagerInterface::getInstance()->shutdown();
    }
    qzmp::MetricsManagerInterface::destroyInstance();
    Logger::setLogger(nullptr);
    PortRootTest::TearDown();
}

void ServiceTest::initialize() {
    DeviceCallingServiceInterface::InitializationParams params;
    params.signalingParams.userAgent = "Calling/1";
    params.signalingParams.nameServers.ipv4NameServers = {"127.0.0.53"};
    params.powerResourceObserver = &power;
    service->initialize(params);
    settle();
}

void ServiceTest::initializeRegistered(const Registrar &config) {
    initialize();
    service->configureRegistrar(config);
    settle();
    engine->reportRegistered();
    settle();
}

SharedPtr<CallInterface> ServiceTest::acceptIncoming(SharedPtr<CallInfo> info, CallListenerInterface &callListener,
                                                     bool reconnect) {
    engine->reportIncoming("in-1", info);
    settle();
    SharedPtr<CallInterface> call = service->getCallByCallId("in-1");
    EXPECT_TRUE(call);
    if (!call) return call;
    call->registerCallListener(&callListener);
    CallInterface::AcceptParams params;
    params.reconnectCallEnabled = reconnect;
    call->accept(params);
    settle();
    return call;
}

void ServiceTest::settle() {
    // Work on the executor may post more work (a registration failure
    // posts the token expiry, a finished call the pending exit, which may
    // post the expiry in turn): each round waits for what the one before
    // queued.
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        long mark = kBarrierBase - barriers++;
        static_cast<DeviceCallingService *>(service)->onAuthTokenExpiry(mark);
        std::string line = "expiring " + std::to_string(mark);
        ASSERT_TRUE(port::testing::eventually([&] {
            for (const auto &heard : listener.journal.lines()) {
                if (heard == line) return true;
            }
            return false;
        })) << log.dump();
    }
}

Lines ServiceTest::heard() {
    Lines lines;
    for (const auto &line : listener.journal.lines()) {
        if (line.rfind("expiring -1", 0) != 0) lines.push_back(line);
    }
    return lines;
}

std::vector<Published> ServiceTest::published() {
    managerStopped = true;
    return publishedMetrics();
}

std::vector<Published> publishedMetrics() {
    qzmp::MetricsManagerInterface::getInstance()->shutdown();
    return port::metrics::readQmetEvents();
}

}  // namespace callcore_test
