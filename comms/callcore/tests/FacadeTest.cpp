// The calling-service facade: the singleton, the listener registry, the
// executor every operation posts to, initialisation and shut-down, volume
// and the error report with its metrics.
#include <gtest/gtest.h>

#include <algorithm>

#include "ServiceFakes.h"

namespace callcore_test {
namespace {

using FacadeTest = ServiceTest;

TEST_F(FacadeTest, OneInstanceUntilDestroyedThenAFreshOne) {
    EXPECT_EQ(DeviceCallingServiceInterface::getInstance(), service);
    initialize();
    service->shutdown();
    service->unregisterListener(&listener);
    DeviceCallingServiceInterface::destroyInstance();
    DeviceCallingServiceInterface::destroyInstance();
    EXPECT_EQ(log.count("DeviceCallingService already destroyed"), 1u);
    service = DeviceCallingServiceInterface::getInstance();
    EXPECT_EQ(service->getState(), Uninitialized);
    EXPECT_EQ(log.count("Created DeviceCallingService"), 2u);
}

TEST_F(FacadeTest, TheRegistryRefusesNullAndDuplicatesAndKeepsOrder) {
    RecordingServiceListener second;
    Journal order;
    service->registerListener(nullptr);
    service->registerListener(&listener);
    service->registerListener(&second);
    service->unregisterListener(&second);
    service->registerListener(&second);
    RecordingServiceListener stranger;
    service->unregisterListener(&stranger);
    service->unregisterListener(nullptr);
    EXPECT_TRUE(log.contains("registerListener: listener is null"));
    EXPECT_TRUE(log.contains("registerListener: duplicate listener"));
    EXPECT_TRUE(log.contains("unregisterListener: listener is null"));
    EXPECT_EQ(log.count("unregisterListener: removed listener"), 1u) << "a stranger is ignored silently";
    initialize();
    // Each listener hears the state once: the duplicate was not added.
    EXPECT_EQ(heard(), Lines{"state Unregistered"});
    Lines secondHeard = second.journal.lines();
    ASSERT_FALSE(secondHeard.empty());
    EXPECT_EQ(secondHeard[0], "state Unregistered");
    EXPECT_EQ(std::count(secondHeard.begin(), secondHeard.end(), std::string("state Unregistered")), 1);
    service->unregisterListener(&second);
}

TEST_F(FacadeTest, InitialisationPublishesUnregisteredOnceAndASecondOnlyLogs) {
    initialize();
    EXPECT_EQ(service->getState(), Unregistered);
    DeviceCallingServiceInterface::InitializationParams again;
    service->initialize(again);
    settle();
    EXPECT_TRUE(log.contains("executeInitialize: already initialized"));
    EXPECT_EQ(heard(), Lines{"state Unregistered"});
    EXPECT_EQ(engineJournal.lines(), Lines{"init 127.0.0.53"});
}

TEST_F(FacadeTest, AnEngineThatCannotStartLeavesTheServiceUninitialised) {
    DeviceCallingService::setSignalingFactoryForTesting([this](SignalingListenerInterface &owner, Executor &executor) {
        SharedPtr<FakeEngine> made(new FakeEngine(engineJournal, owner, executor));
        made->initResult = false;
        engines.push_back(made);
        return SharedPtr<SignalingInterface>(made);
    });
    initialize();
    EXPECT_TRUE(log.contains("initSignalingInterface: signaling init failed"));
    EXPECT_TRUE(log.contains("executeInitialize:signalingInterface initialization failed"));
    EXPECT_EQ(engineJournal.lines(), Lines({"init 127.0.0.53", "exit"}));
    service->configureRegistrar(Registrar());
    settle();
    EXPECT_EQ(heard(), Lines({"state Uninitialized",
                              "error  906/906 Attempted configuring without initializing CallCore"}));
}

TEST_F(FacadeTest, WithoutAnExecutorEveryPostedOperationOnlyLogs) {
    service->shutdown();
    EXPECT_TRUE(log.contains("shutdown: executor is null"));
    WarmupParams warmup;
    service->configureRegistrar(Registrar());
    service->updateRegistrar(Update());
    service->warmup(warmup);
    service->beginCall(BeginCallParams());
    service->updateConnectivityState(DeviceCallingServiceInterface::NetworkConnectivityParams());
    service->reconnectCall(DeviceCallingServiceInterface::ReconnectParams());
    service->setMediaFrameworkConfig(MediaFrameworkConfig());
    service->setVolume(0.5);
    static_cast<DeviceCallingService *>(service)->onAuthTokenExpiry(3);
    static_cast<DeviceCallingService *>(service)->postCallPendingSignalingExit();
    for (const char *operation : {"configureRegistrar", "updateRegistrar", "warmup", "beginCall",
                                  "updateConnectivityState", "reconnectCall", "setMediaFrameworkConfig", "setVolume",
                                  "onAuthTokenExpiry", "postCallPendingSignalingExit"}) {
        EXPECT_TRUE(log.contains(std::string(operation) + ": executor is null")) << operation;
    }
    // The synchronous parts still answer.
    EXPECT_EQ(service->getState(), Uninitialized);
    EXPECT_FALSE(service->getCallByCallId("c1"));
    EXPECT_TRUE(service->getCalls().empty());
    EXPECT_TRUE(listener.journal.lines().empty());
}

TEST_F(FacadeTest, ShutdownTearsDownAndTheServiceInitialisesAgain) {
    initialize();
    service->configureRegistrar(Registrar());
    settle();
    service->shutdown();
    EXPECT_TRUE(log.contains("shutdown: Waiting for possible calls to finish hanging up. Calls remaining = 0"));
    EXPECT_TRUE(log.contains("shutdown: proceeding with shut down"));
    EXPECT_EQ(service->getState(), Uninitialized);
    service->configureRegistrar(Registrar());
    EXPECT_TRUE(log.contains("configureRegistrar: executor is null"));
    initialize();
    EXPECT_EQ(service->getState(), Unregistered);
    EXPECT_EQ(engines.size(), 2u) << "a new engine";
    EXPECT_EQ(heard(), Lines({"state Unregistered", "state Uninitialized", "state Unregistered"}));
    EXPECT_EQ(engineJournal.lines(), Lines({"init 127.0.0.53", "connect   0 ", "exit", "init 127.0.0.53"}));
    // The alarm of the first configuration was cancelled at shut-down.
    EXPECT_EQ(timer.pending(), 0u);
}

TEST_F(FacadeTest, APostedRecordIsTheServicesOwnCopy) {
    initialize();
    {
        auto config = std::make_unique<Registrar>();
        config->requestUri = "sip:registrar.example.net";
        config->authToken = "t-1";
        config->headers = {{"A", "1"}};
        service->configureRegistrar(*config);
        // The caller's record goes away (and its memory is overwritten)
        // before the executor may have run the task.
        config->requestUri.assign(64, 'x');
    }
    settle();
    EXPECT_EQ(engineJournal.lines(), Lines({"init 127.0.0.53", "connect sip:registrar.example.net  0 t-1 A=1"}));
    EXPECT_TRUE(log.contains("Submitted Task DeviceCallingService::configureRegistrar"));
}

TEST_F(FacadeTest, TheVolumeIsClampedAndTheRequestLogged) {
    initialize();
    struct Case {
        double requested;
        const char *requestedText;
        const char *givenText;
    };
    for (const Case &c : {Case{1.7, "1.7", "1"}, Case{-0.3, "-0.3", "0"}, Case{0.25, "0.25", "0.25"}}) {
        log.clear();
        service->setVolume(c.requested);
        settle();
        EXPECT_TRUE(log.contains(std::string("setVolume: volume - ") + c.requestedText)) << c.requested;
        EXPECT_TRUE(log.contains(std::string("executeSetVolume : volume - ") + c.givenText)) << log.dump();
    }
}

TEST_F(FacadeTest, AMediaFrameworkConfigurationWithoutAManagerChangesNothing) {
    initialize();
    service->setMediaFrameworkConfig(MediaFrameworkConfig{"a", "b", "c"});
    settle();
    EXPECT_TRUE(log.contains("executeSetMediaFrameworkConfig"));
    EXPECT_EQ(heard(), Lines{"state Unregistered"});
}

TEST_F(FacadeTest, ErrorsReachTheListenersAndTheirMetric) {
    // Without a call id the service's own counter; with one the call
    // summary of that call.
    service->configureRegistrar(Registrar());  // no executor: nothing
    initialize();
    service->configureRegistrar(Registrar());
    settle();
    engine->connectResult = false;
    Registrar changed;
    changed.requestUri = "sip:other";
    service->configureRegistrar(changed);
    BeginCallParams call;
    call.callId = "call-1";
    service->beginCall(call);
    settle();
    EXPECT_EQ(heard(), Lines({"state Unregistered", "error  906/906 Registration attempt failed.",
                              "error call-1 905/905 Call attempted when device is not registered"}));
    bool counter = false;
    bool summary = false;
    for (const Published &event : published()) {
        if (event.source == "DeviceCallingServiceError") {
            counter = event.counters.count("906") == 1 && event.counters.at("906") == 1;
        }
        if (event.counters.count("CallError_905") == 1) {
            summary = true;
        }
    }
    EXPECT_TRUE(counter);
    EXPECT_TRUE(summary);
}

}  // namespace
}  // namespace callcore_test
