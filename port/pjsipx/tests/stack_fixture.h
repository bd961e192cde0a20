// An endpoint with loopback transports for the tests, and accounts and
// calls that record what the stack tells them.
#ifndef PJSIPX_TESTS_STACK_FIXTURE_H
#define PJSIPX_TESTS_STACK_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "port/testing/temp_root.h"
#include "pjsua2.hpp"

namespace pjsipx_test {

// Lines the tests wait for, from any thread.
class Events {
public:
    void add(const std::string &line);
    std::vector<std::string> all() const;
    size_t count(const std::string &prefix) const;
    // Waits (scaled) for `n` lines starting with `prefix`.
    bool waitFor(const std::string &prefix, size_t n = 1, std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) const;
    // Waits (scaled) for a line containing `needle`.
    bool waitForText(const std::string &needle, std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) const;
    std::string dump() const;
    void clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

class TestLogWriter : public pj::LogWriter {
public:
    explicit TestLogWriter(Events &log) : log_(log) {}
    void write(const pj::LogEntry &entry) override;

private:
    Events &log_;
};

class TestCall;

class TestAccount : public pj::Account {
public:
    explicit TestAccount(Events &events) : events(events) {}
    ~TestAccount() override;
    void onRegState(pj::OnRegStateParam &prm) override;
    void onRegStarted(pj::OnRegStartedParam &prm) override;
    void onIncomingCall(pj::OnIncomingCallParam &prm) override;
    // Ends and destroys the calls that arrived (releaseCalls).
    void releaseIncoming();

    Events &events;
    // Calls that arrived (kept by the account).
    std::vector<std::unique_ptr<TestCall>> incoming;
    std::mutex mutex;
    // Whether incoming calls get a Call object (and a 180 at once).
    bool takeCalls = true;
    std::string lastIncomingMessage;
    TestCall *lastIncoming();
};

// Events: "state <n> <code>", "tsx <rx|tx|err> <method> <code>", "media",
// "info <ctype> <body>", "info-response <code> <cseq> <ctype>", "ice <0|1>",
// "dtmf <method> <digit>".
class TestCall : public pj::Call {
public:
    TestCall(pj::Account &account, Events &events, int id = PJSUA_INVALID_ID)
        : pj::Call(account, id), events(events) {}
    void onCallState(pj::OnCallStateParam &prm) override;
    void onCallTsxState(pj::OnCallTsxStateParam &prm) override;
    void onCallMediaState(pj::OnCallMediaStateParam &prm) override;
    int onCallSipInfo(pj::OnCallSipInfoParam &prm) override;
    void onCallSipInfoResponse(pj::OnCallSipInfoResponseParam &prm) override;
    void onIceComplete(pj::OnIceCompleteParam &prm) override;
    void onDtmfDigit(pj::OnDtmfDigitParam &prm) override;

    Events &events;
    // Its end (DISCONNECTED) was told to it: the stack calls it no more.
    std::atomic<bool> ended{false};
    // The answer to INFO requests: DTMF ones, and all others.
    std::atomic<int> dtmfInfoAnswer{1};
    std::atomic<int> infoAnswer{1};
    // Run inside onCallMediaState (connecting the sound device, say).
    std::function<void(TestCall &)> onMedia;
    std::vector<std::string> receivedMessages;  // whole messages of RX transaction events
    std::mutex mutex;
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return receivedMessages;
    }
};

// Connects the call's audio both ways to the sound devices.
void connectAudio(TestCall &c);

// Ends `calls`, then destroys them. A call object must not go while the
// stack may still call it: a hang-up of the peer's on its way would reach a
// half-destroyed object. Each one placed is hung up and waited for (bounded)
// until its end was told to it.
void releaseCalls(std::vector<std::unique_ptr<TestCall>> &calls);

class StackTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Makes the endpoint with UDP and TCP transports on 127.0.0.1.
    void startEndpoint(const std::function<void(pj::EpConfig &)> &adjust = {});
    void stopEndpoint(unsigned flags = 0);
    pj::AccountConfig accountConfig(const std::string &registrar = "") const;
    std::string localUdp() const;  // "127.0.0.1:port"
    std::string localTcp() const;

    std::unique_ptr<port::testing::TempRoot> root;
    Events events;
    Events log;
    std::unique_ptr<pj::Endpoint> ep;
    int udpId = -1;
    int tcpId = -1;
};

}  // namespace pjsipx_test

#endif
