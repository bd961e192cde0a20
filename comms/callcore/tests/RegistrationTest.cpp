// Registration as the service drives it over a fake engine: which
// configurations reconfigure and which update, the outcome reports with
// their errors, metrics and states, the token alarm, and the signalling
// torn down and rebuilt around a network loss.
#include <gtest/gtest.h>

#include "ServiceFakes.h"

namespace callcore_test {
namespace {

class RegistrationTest : public ServiceTest {
protected:
    static Registrar config() {
        Registrar c;
        c.requestUri = "sip:reg.example.net";
        c.idUri = "sip:device@example.net";
        c.proxyPort = 5061;
        c.authToken = "t-1";
        c.authTokenIntervalInSecs = 3600;
        return c;
    }
    // Initialised and registered with `config()`.
    void registered() {
        initialize();
        service->configureRegistrar(config());
        settle();
        engine->reportRegistered();
        settle();
        ASSERT_EQ(service->getState(), Registered);
        engineJournal.clear();
        listener.journal.clear();
    }
    std::vector<Published> events(const std::string &source) {
        std::vector<Published> found;
        for (const Published &event : published()) {
            if (event.source == source) found.push_back(event);
        }
        return found;
    }
};

TEST_F(RegistrationTest, WhatCountsAsANewConfiguration) {
    struct Case {
        const char *name;
        void (*change)(Registrar &);
        bool reconfigures;
    };
    const Case cases[] = {
        {"the same", [](Registrar &) {}, false},
        {"a new token", [](Registrar &c) { c.authToken = "t-2"; }, false},
        {"new headers", [](Registrar &c) { c.headers = {{"H", "v"}}; }, false},
        {"a new interval", [](Registrar &c) { c.authTokenIntervalInSecs = 60; }, false},
        {"the proxy port alone", [](Registrar &c) { c.proxyPort = 5062; }, true},
        {"the request URI", [](Registrar &c) { c.requestUri = "sip:other"; }, true},
        {"the expiry", [](Registrar &c) { c.expiresInSeconds = 30; }, true},
        {"the instance", [](Registrar &c) { c.instanceId = "i"; }, true},
    };
    registered();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Registrar next = config();
        c.change(next);
        service->configureRegistrar(next);
        // Back to the reference configuration for the next case.
        service->configureRegistrar(config());
        settle();
        Lines lines = engineJournal.lines();
        ASSERT_EQ(lines.size(), 2u);
        if (c.reconfigures) {
            EXPECT_EQ(lines[0], "connect " + describe(next));
            EXPECT_EQ(lines[1], "connect " + describe(config()));
        } else {
            Update update;
            update.authToken = next.authToken;
            update.authTokenIntervalInSecs = next.authTokenIntervalInSecs;
            update.headers = next.headers;
            EXPECT_EQ(lines[0], "update " + describe(update)) << "registered, no call token: not forced";
        }
        engineJournal.clear();
    }
}

TEST_F(RegistrationTest, TheSameConfigurationWhileUnregisteredForcesARegistration) {
    initialize();
    service->configureRegistrar(config());
    engine->reportFailure(408, "Request Timeout", false);
    service->configureRegistrar(config());
    settle();
    Lines lines = engineJournal.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "update t-1 3600 forced");
    // The forced registration counts as a new request again: its failure is
    // not a repetition of the first.
    engine->reportFailure(408, "Request Timeout", false);
    engine->reportFailure(408, "Request Timeout", false);
    settle();
    std::vector<Published> summaries = events("SipRegSummary");
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].counters.count("SipRegistrationFailure_408"), 1u);
    EXPECT_EQ(summaries[1].counters.count("SipRegistrationFailure_408"), 1u);
    EXPECT_EQ(summaries[2].counters.count("SipRegistrationFailure_408_repetitive"), 1u);
}

TEST_F(RegistrationTest, AnEngineWithoutAnAccountIsReconfiguredEvenForTheSameConfiguration) {
    initialize();
    engine->connectResult = false;
    service->configureRegistrar(config());
    settle();
    engine->connectResult = true;
    service->configureRegistrar(config());
    settle();
    EXPECT_EQ(engineJournal.lines(),
              Lines({"init 127.0.0.53", "connect " + describe(config()), "connect " + describe(config())}));
    EXPECT_EQ(heard(), Lines({"state Unregistered", "error  906/906 Registration attempt failed."}));
}

TEST_F(RegistrationTest, CallTokensAreCountedForcedAndNotKeptAfterRegistering) {
    registered();
    Registrar withToken = config();
    withToken.headers = {{"X-Orlin-CallToken", "ct"}, {"X-Orlin-CallTokenVersion", "2"}, {"K", "k"}};
    service->configureRegistrar(withToken);
    settle();
    EXPECT_EQ(engineJournal.lines(),
              Lines{"update t-1 3600 forced K=k X-Orlin-CallToken=ct X-Orlin-CallTokenVersion=2"});
    engine->reportRegistered();
    // A network loss and its restoration register the stored configuration
    // again: the call token is gone from it.
    DeviceCallingServiceInterface::NetworkConnectivityParams network;
    service->updateConnectivityState(network);
    network.isConnected = true;
    network.nameServers.ipv4NameServers = {"10.0.0.1"};
    service->updateConnectivityState(network);
    settle();
    Registrar stored = config();
    stored.headers = {{"K", "k"}};
    Lines lines = engineJournal.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "exit");
    EXPECT_EQ(lines[2], "init 10.0.0.1") << "the new network's name servers";
    EXPECT_EQ(lines[3], "connect " + describe(stored));
    std::vector<Published> counters = events("CallSummary");
    ASSERT_EQ(counters.size(), 2u);
    EXPECT_EQ(counters[0].counters.count("ReceivedCallToken"), 1u);
    EXPECT_EQ(counters[1].counters.count("ReceivedCallTokenWhenRegistered"), 1u);
}

TEST_F(RegistrationTest, ACallTokenBeforeRegisteringIsCountedOnce) {
    initialize();
    Registrar withToken = config();
    withToken.headers = {{"X-Orlin-CallTokenVersion", "2"}};
    service->configureRegistrar(withToken);
    settle();
    std::vector<Published> counters = events("CallSummary");
    ASSERT_EQ(counters.size(), 1u);
    EXPECT_EQ(counters[0].counters.count("ReceivedCallToken"), 1u);
}

TEST_F(RegistrationTest, ARefusedTokenAsksForNewCredentials) {
    initialize();
    service->configureRegistrar(config());
    settle();
    listener.journal.clear();
    engine->reportFailure(403, "Forbidden", true);
    settle();
    EXPECT_EQ(heard(), Lines({"error  906/403 Failed to register, internalErrorCode: 403", "state Unregistered",
                              "expiring 0"}));
    EXPECT_TRUE(log.contains("onRegistrationFailure code: 403, onRegistrationFailure reason: Forbidden, "
                             "newCredentialsRequired: true"));
}

TEST_F(RegistrationTest, TheMetricReasonOfAFailure) {
    struct Case {
        int code;
        const char *reason;
        const char *counter;
    };
    const Case cases[] = {
        {503, "Service Unavailable (no route to host)", "SipRegistrationFailure_503_no_route_to_host"},
        {503, "Service Unavailable", "SipRegistrationFailure_503_Service_Unavailable"},
        {503, "Broken ()", "SipRegistrationFailure_503_Broken_()"},
        {408, "Request (Timeout)", "SipRegistrationFailure_408"},
    };
    initialize();
    int32_t port = 1;
    for (const Case &c : cases) {
        service->configureRegistrar(config());  // a new request each time
        engine->reportFailure(c.code, c.reason, false);
        Registrar other = config();
        other.proxyPort = port++;
        service->configureRegistrar(other);
    }
    settle();
    std::vector<Published> summaries = events("SipRegSummary");
    ASSERT_EQ(summaries.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(summaries[i].counters.count(cases[i].counter), 1u) << cases[i].reason;
    }
}

TEST_F(RegistrationTest, TheIpv6FlagOfASuccess) {
    // Only IPv6 name servers: the registration went over IPv6.
    DeviceCallingServiceInterface::InitializationParams params;
    params.signalingParams.nameServers.ipv6NameServers = {"fd00::53"};
    service->initialize(params);
    service->configureRegistrar(config());
    settle();
    engine->reportRegistered();
    settle();
    std::vector<Published> summaries = events("SipRegSummary");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].counters.count("SipRegistrationFailure_ipv6_failover_success"), 1u);
    EXPECT_EQ(summaries[0].counters.at("SipRegistrationFailure"), 0);
}

TEST_F(RegistrationTest, UpdatesBeforeInitialisationOrRegistration) {
    DeviceCallingService::setSignalingFactoryForTesting([this](SignalingListenerInterface &owner, Executor &executor) {
        SharedPtr<FakeEngine> made(new FakeEngine(engineJournal, owner, executor));
        made->initResult = false;
        engines.push_back(made);
        return SharedPtr<SignalingInterface>(made);
    });
    initialize();
    listener.journal.clear();
    service->updateRegistrar(Update());
    settle();
    EXPECT_EQ(heard(), Lines{"error  900/900 Attempted configuring without initializing"});
    EXPECT_TRUE(log.contains("Submitted Task DeviceCallingService::executeUpdateRegistrar"));
}

TEST_F(RegistrationTest, AnUpdateWhileUnregisteredIsIgnored) {
    initialize();
    service->updateRegistrar(Update());
    settle();
    EXPECT_TRUE(log.contains("UpdateRegistrar called when registrar is not configured"));
    EXPECT_EQ(engineJournal.lines(), Lines{"init 127.0.0.53"});
}

TEST_F(RegistrationTest, AForcedUpdateThatFailsIsOnlyLogged) {
    registered();
    engine->updateResult = false;
    Update update;
    update.forceRegistration = true;
    service->updateRegistrar(update);
    settle();
    EXPECT_TRUE(log.contains("handleUpdateRegistrar: forced registration attempt failed."));
    EXPECT_TRUE(heard().empty());
}

TEST_F(RegistrationTest, TheAlarmFiresBeforeTheTokenExpiresAndKeepsTheDeviceAwake) {
    struct Case {
        uint32_t lifetime;
        unsigned long lowest;
        unsigned long highest;
    };
    for (const Case &c : {Case{3600, 3300000, 3310000}, Case{300, 300000, 300000}, Case{0, 0, 0}}) {
        SCOPED_TRACE(c.lifetime);
        initialize();
        Registrar next = config();
        next.authTokenIntervalInSecs = c.lifetime;
        service->configureRegistrar(next);
        settle();
        ASSERT_EQ(timer.pending(), 1u);
        EXPECT_GE(timer.lastDelay(), c.lowest);
        EXPECT_LE(timer.lastDelay(), c.highest);
        long expected = c.lifetime - timer.lastDelay() / 1000;  // what is left when it fires
        s_now += timer.lastDelay() / 1000;
        listener.journal.clear();
        timer.fireAll();
        settle();
        EXPECT_EQ(heard(), Lines{"expiring " + std::to_string(expected)});
        EXPECT_EQ(power.journal.lines(), Lines{"acquire CCL-AuthTokenManager 10000"});
        power.journal.clear();
        service->shutdown();
    }
}

TEST_F(RegistrationTest, ANetworkLossWithoutACallExitsAndRestorationRebuilds) {
    registered();
    DeviceCallingServiceInterface::NetworkConnectivityParams network;
    service->updateConnectivityState(network);
    service->updateConnectivityState(network);
    settle();
    EXPECT_EQ(service->getState(), Uninitialized);
    EXPECT_EQ(log.count("executeUpdateConnectivityState:NetworkStateCurrent;NothingToUpdate"), 1u);
    network.isConnected = true;
    service->updateConnectivityState(network);
    settle();
    EXPECT_EQ(engineJournal.lines(), Lines({"exit", "init", "connect " + describe(config())}));
    EXPECT_EQ(heard(), Lines({"state Uninitialized", "state Unregistered"}));
    EXPECT_EQ(engines.size(), 2u);
}

TEST_F(RegistrationTest, RebuildingWithAnExpiredTokenAsksForANewOne) {
    registered();
    DeviceCallingServiceInterface::NetworkConnectivityParams network;
    service->updateConnectivityState(network);
    settle();
    s_now += 3600 - 10;  // ten seconds left: no longer usable
    network.isConnected = true;
    service->updateConnectivityState(network);
    settle();
    EXPECT_EQ(engineJournal.lines(), Lines({"exit", "init"})) << "no registration with the stale token";
    EXPECT_EQ(heard(), Lines({"state Uninitialized", "state Unregistered", "expiring 0"}));
    EXPECT_EQ(timer.pending(), 0u) << "the alarm is cancelled";
}

TEST_F(RegistrationTest, AConfigurationAfterALossRebuildsTheSignalling) {
    registered();
    service->updateConnectivityState(DeviceCallingServiceInterface::NetworkConnectivityParams());
    Registrar next = config();
    next.requestUri = "sip:next";
    service->configureRegistrar(next);
    settle();
    EXPECT_EQ(engineJournal.lines(), Lines({"exit", "init 127.0.0.53", "connect " + describe(next)}));
    EXPECT_TRUE(log.contains("executeConfigureRegistrar: Initializing Signaling"));
    // The network counts as connected again: a later report of a
    // connection changes nothing.
    DeviceCallingServiceInterface::NetworkConnectivityParams up;
    up.isConnected = true;
    service->updateConnectivityState(up);
    settle();
    EXPECT_EQ(log.count("executeUpdateConnectivityState:NetworkStateCurrent;NothingToUpdate"), 1u);
}

}  // namespace
}  // namespace callcore_test
