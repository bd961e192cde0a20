// Stand-ins around the calling service: a signalling engine that records
// what the service asks of it, a listener and a power observer that write
// down what they heard, and the fixture that installs them.
#ifndef CALLCORE_TESTS_SERVICE_FAKES_H
#define CALLCORE_TESTS_SERVICE_FAKES_H

#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include <atomic>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "DeviceCallingService.h"
#include "PjsipSignalingChannel.h"
#include "callcore/CallingConstants.h"
#include "ManualTimer.h"
#include "SipFakes.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "statpush/MetricsManager.h"
#include "talkutil/Logger.h"
#include "talkutil/Timer.h"

namespace callcore_test {

using Service = DeviceCallingServiceInterface;
using Registrar = DeviceCallingServiceInterface::RegistrarConfiguration;
using Update = DeviceCallingServiceInterface::RegistrarUpdateParams;
using Lines = std::vector<std::string>;

using Published = port::metrics::QmetEvent;

std::string describe(const Registrar &config);
std::string describe(const Update &update);

// The engine the service makes; its answers are the test's.
class FakeEngine : public SignalingInterface {
public:
    FakeEngine(Journal &journal, SignalingListenerInterface &listener, Executor &executor)
        : m_journal(journal), m_listener(listener), m_executor(executor) {}
    // The engine's reports, on the service executor as the SIP engine
    // makes them.
    void reportRegistered() { m_executor.submit("fake", this, &FakeEngine::deliverRegistered); }
    void reportFailure(int code, const std::string &reason, bool newCredentials) {
        m_executor.submit("fake", this, &FakeEngine::deliverFailure, code, reason, newCredentials);
    }
    bool init(const DeviceCallingServiceInterface::SignalingParams &params) override {
        std::string servers;
        for (const auto &server : params.nameServers.ipv4NameServers) servers += " " + server;
        for (const auto &server : params.nameServers.ipv6NameServers) servers += " " + server;
        m_journal.add("init" + servers);
        return initResult;
    }
    // Closes the SIP calls, as the stack's shut-down does.
    void exit() override {
        m_journal.add("exit");
        for (auto &sip : sipCalls()) {
            for (auto *observer : sip->observers) observer->onDisconnected(SharedPtr<PjsipCallInterface>(sip.get()));
        }
    }
    bool connect(const DeviceCallingServiceInterface::RegistrarConfiguration &config) override {
        m_journal.add("connect " + describe(config));
        configured = configured || connectResult;
        return connectResult;
    }
    // A real channel over a recording SIP call (none when `makeChannels`
    // is off).
    SharedPtr<SignalingChannelInterface> createChannel(const std::string &callId,
                                                       SharedPtr<spanTrace::SpanTrace>) override {
        m_journal.add("channel " + callId);
        if (!makeChannels) return SharedPtr<SignalingChannelInterface>();
        return newChannel(callId);
    }
    // An incoming INVITE on a new active channel, as the engine reports it.
    void reportIncoming(const std::string &callId, SharedPtr<CallInfo> info) {
        SharedPtr<SignalingChannelInterface> channel = newChannel(callId);
        channel->activate();
        m_executor.submit("fake", this, &FakeEngine::deliverIncoming, callId, channel, info);
    }
    // The SIP calls under the channels made, in order.
    std::vector<SharedPtr<FakePjsipCall>> sipCalls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sipCalls;
    }
    bool updateRegistrar(const DeviceCallingServiceInterface::RegistrarUpdateParams &params) override {
        m_journal.add("update " + describe(params));
        return updateResult;
    }
    bool isConfigured() override { return configured; }

    std::atomic<bool> initResult{true};
    std::atomic<bool> connectResult{true};
    std::atomic<bool> updateResult{true};
    std::atomic<bool> configured{false};
    std::atomic<bool> makeChannels{true};
    // The stack refuses the first operation on each new SIP call.
    std::atomic<bool> refuseFirstOperation{false};

private:
    SharedPtr<SignalingChannelInterface> newChannel(const std::string &callId) {
        SharedPtr<FakePjsipCall> sip(new FakePjsipCall());
        sip->orlinCallId = callId;
        if (refuseFirstOperation) sip->throwAt = 1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sipCalls.push_back(sip);
        }
        return SharedPtr<SignalingChannelInterface>(
            new PjsipSignalingChannel(callId, SharedPtr<PjsipCallInterface>(sip.get()), m_executor));
    }
    void deliverIncoming(const std::string &callId, SharedPtr<SignalingChannelInterface> &channel,
                         SharedPtr<CallInfo> &info) {
        CallMessage invite;
        invite.callInfo = info;
        m_listener.onNewChannel(callId, channel, invite, SharedPtr<spanTrace::SpanTrace>());
    }
    void deliverRegistered() { m_listener.onRegistered(); }
    void deliverFailure(int code, const std::string &reason, bool newCredentials) {
        m_listener.onRegistrationFailure(code, reason, newCredentials);
    }
    Journal &m_journal;
    SignalingListenerInterface &m_listener;
    Executor &m_executor;
    std::mutex m_mutex;
    std::vector<SharedPtr<FakePjsipCall>> m_sipCalls;
};

class RecordingServiceListener : public DeviceCallingServiceListenerInterface {
public:
    void onStateChanged(const DeviceCallingServiceState &state) override {
        static const char *const kNames[] = {"Uninitialized", "Unregistered", "Registered"};
        journal.add(std::string("state ") + kNames[state]);
    }
    void onCallAdded(SharedPtr<CallInterface> call) override { journal.add("added " + call->getCallId()); }
    void onCallRemoved(SharedPtr<CallInterface> call) override { journal.add("removed " + call->getCallId()); }
    void onAuthTokenExpiring(long timeLeftInSecs) override {
        journal.add("expiring " + std::to_string(timeLeftInSecs));
    }
    void onError(const std::string &callId, ErrorCode errorCode, int internalErrorCode,
                 const std::string &message) override {
        journal.add("error " + callId + " " + std::to_string(errorCode) + "/" + std::to_string(internalErrorCode) +
                    " " + message);
    }
    Journal journal;
};

// What a call's listener heard, one line per notification.
class RecordingCallListener : public CallListenerInterface {
public:
    void onRinging(SharedPtr<CallInterface>) override { journal.add("ringing"); }
    void onEarlyMedia(SharedPtr<CallInterface>) override { journal.add("early media"); }
    void onAccepted(SharedPtr<CallInterface>) override { journal.add("accepted"); }
    void onSignalingDtmfResponse(SharedPtr<CallInterface>, int status, std::string reason) override {
        journal.add("dtmf response " + std::to_string(status) + " " + reason);
    }
    void onMediaDtmfSuccess(SharedPtr<CallInterface>) override { journal.add("media dtmf"); }
    void onHangup(SharedPtr<CallInterface> call, HangupReason reason, int status, const std::string &text) override {
        journal.add("hangup " + hangupReasonText(reason) + " " + std::to_string(status) + " " + text +
                    " state " + std::to_string(call->getState()));
    }
    void onError(SharedPtr<CallInterface>, ErrorCode code, int internal, const std::string &text) override {
        journal.add("error " + std::to_string(code) + "/" + std::to_string(internal) + " " + text);
    }
    void onNonFatalError(SharedPtr<CallInterface>, ErrorCode code, int internal, const std::string &text) override {
        journal.add("non-fatal " + std::to_string(code) + "/" + std::to_string(internal) + " " + text);
    }
    void onRemoteParticipantUpdated(SharedPtr<CallInterface> call) override {
        journal.add("participant " + call->getRemoteParticipant()->getName());
    }
    void onReconnectAttempted(SharedPtr<CallInterface>, bool initiator, bool succeeded,
                              const std::string &reason) override {
        journal.add(std::string("reconnect ") + (initiator ? "1 " : "0 ") + (succeeded ? "1 " : "0 ") + reason);
    }
    void onDtmfTonesSent(SharedPtr<CallInterface>, const std::string &tones) override {
        journal.add("tones sent " + tones);
    }
    Journal journal;
};

class RecordingPowerObserver : public CommsPowerResourceManagerObserverInterface {
public:
    void acquireWakeLock(const std::string &component, unsigned timeoutMs) override {
        journal.add("acquire " + component + " " + std::to_string(timeoutMs));
    }
    void releaseWakeLock(const std::string &component) override { journal.add("release " + component); }
    Journal journal;
};

// Every metric event published so far through the manager (which it
// stops).
std::vector<Published> publishedMetrics();

// The service singleton on the fake engine, the test's timer and wall
// clock, and the real metrics manager writing the platform metrics file.
class ServiceTest : public port::testing::PortRootTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Initialises and waits until the engine was initialised.
    void initialize();
    // Initialised, configured with `config` and registered at the fake
    // engine.
    void initializeRegistered(const Registrar &config = Registrar());
    // The fake engine's INVITE for `info` ("in-1"), made a call heard by
    // `callListener` and accepted, reconnection allowed or not.
    SharedPtr<CallInterface> acceptIncoming(SharedPtr<CallInfo> info, CallListenerInterface &callListener,
                                            bool reconnect);
    // Waits until the executor has run everything posted so far and what
    // that posted in turn: the listener hears each barrier's expiry figure
    // once the tasks before it are done.
    void settle();
    // What the listener heard, the barriers left out.
    Lines heard();
    // Every metric event published so far (stops the manager).
    std::vector<Published> published();
    static time_t wallClock() { return s_now; }

    port::testing::LogCapture log;
    sipshim_test::ManualTimer timer;
    Journal engineJournal;
    FakeEngine *engine = nullptr;  // the last one made; the service holds it
    std::vector<SharedPtr<FakeEngine>> engines;
    RecordingServiceListener listener;
    RecordingPowerObserver power;
    DeviceCallingServiceInterface *service = nullptr;
    int barriers = 0;
    static std::atomic<time_t> s_now;
    qzmp::XQZMConfiguration platform_;
    bool managerStopped = false;
};

}  // namespace callcore_test

#endif
