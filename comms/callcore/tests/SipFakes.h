// Stand-ins on either side of the SIP layer: a call shim whose reports the
// test makes and whose operations it records, a SIP call for the channel,
// and observers and listeners that write down what they heard.
#ifndef CALLCORE_TESTS_SIP_FAKES_H
#define CALLCORE_TESTS_SIP_FAKES_H

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callcore/PjsipCallInterface.h"
#include "callcore/SignalingChannelInterface.h"
#include "sipshim/PjsipCallShimInterface.h"

namespace callcore_test {

using namespace commsPackage;
using namespace commsPackage::callCore;

// What a fake did, one line per operation, in order.
class Journal {
public:
    void add(const std::string &line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

std::string describe(const SignalingMessage &message);
std::string describe(const SignalingMessageError &error);

class FakeCallShim : public PjsipCallShimInterface {
public:
    void registerObserver(PjsipCallShimObserverInterface *observer) override { this->observer = observer; }
    void unregisterObserver() override { observer = nullptr; }
    int getCallId() override { return callId; }
    pj::CallInfo getCallInfo() override { return info; }
    void setRemoteAudioState(bool enabled) override { journal.add(std::string("audio ") + (enabled ? "1" : "0")); }
    void answerCall(pj::CallOpParam prm) override { journal.add("answer " + std::to_string(prm.statusCode)); }
    void hangupCall(pj::CallOpParam prm) override { journal.add("hangup " + std::to_string(prm.statusCode)); }
    void sendDTMF(int method, const std::string &digits, int durationMs) override {
        journal.add("dtmf " + std::to_string(method) + " " + digits + " " + std::to_string(durationMs));
    }
    bool supportsDtmfOverMediaChannel() override { return true; }
    bool sendDtmfOverMediaChannel(const std::string &digits) override {
        journal.add("media dtmf " + digits);
        return true;
    }
    bool sendMessage(SignalingMessage *message) override {
        journal.add("message " + std::to_string(message->messageId));
        return true;
    }
    // The real shim reports the metrics to its observer from in here.
    void updateCallQualityMetrics(bool final) override {
        journal.add(std::string("metrics ") + (final ? "1" : "0"));
        if (observer != nullptr) {
            observer->onCallQualityMetricsUpdated(CallQualityMetrics());
        }
    }
    // And a client failure comes back as error 400 with the status.
    void handleSipClientFailure(const std::string &text, int sipCode, const std::string &reason) override {
        journal.add("client failure " + text + " " + std::to_string(sipCode));
        if (observer != nullptr) {
            observer->onError(SIP_CLIENT_ERROR, sipCode, reason);
        }
    }
    void sendInfo(int callId, const std::string &contentType, const std::string &body) override {
        journal.add("info " + std::to_string(callId) + " " + contentType + " " + body);
    }

    PjsipCallShimObserverInterface *observer = nullptr;
    int callId = 3;
    pj::CallInfo info;
    Journal journal;
};

// What a SIP call's observer heard.
class RecordingObserver : public PjsipCallObserverInterface {
public:
    explicit RecordingObserver(std::string name, Journal &journal) : m_name(std::move(name)), m_journal(journal) {}
    void onMessageReceived(SignalingMessage &message) override { m_journal.add(m_name + " " + describe(message)); }
    void onMessageError(const SignalingMessageError &error) override {
        m_journal.add(m_name + " " + describe(error));
    }
    void onDisconnected(SharedPtr<PjsipCallInterface>) override { m_journal.add(m_name + " disconnected"); }
    void onNetworkDisconnected() override { m_journal.add(m_name + " network"); }
    void onCallQualityMetricsUpdated(const CallQualityMetrics &) override { m_journal.add(m_name + " metrics"); }

private:
    std::string m_name;
    Journal &m_journal;
};

// A SIP call under a channel: records the channel's operations, throws
// pj::Error from the operation the test names.
class FakePjsipCall : public PjsipCallInterface {
public:
    void registerObserver(PjsipCallObserverInterface *o) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        observers.push_back(o);
    }
    void unregisterObserver(PjsipCallObserverInterface *o) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = observers.begin(); it != observers.end(); ++it) {
            if (*it == o) {
                observers.erase(it);
                return;
            }
        }
    }
    size_t observerCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return observers.size();
    }
    void close() override {}
    PjsipAccount *getPjsipAccount() override { return nullptr; }
    const std::string &getOrlinCallId() override { return orlinCallId; }
    bool supportsDtmfOverMediaChannel() override { return true; }
    bool sendDtmfOverMediaChannel(const std::string &digits) override {
        journal.add("media dtmf " + digits);
        return true;
    }
    void setRemoteAudioState(bool enabled) override { journal.add(std::string("audio ") + (enabled ? "1" : "0")); }
    void configureDynamicAcousticParams(const std::vector<DynamicAcousticParam> &params) override {
        journal.add("acoustic " + std::to_string(params.size()));
    }
    int getCallId() override { return callId; }
    pj::CallInfo getCallInfo() override { return info; }
    void answerCall(pj::CallOpParam prm) override {
        std::string line = "answer " + std::to_string(prm.statusCode);
        for (const pj::SipHeader &header : prm.txOption.headers) {
            line += " " + header.hName + "=" + header.hValue;
        }
        record(line);
    }
    void hangupCall(pj::CallOpParam prm, bool isReconnecting) override {
        record("hangup " + std::to_string(prm.statusCode) + (isReconnecting ? " reconnecting" : ""));
    }
    void sendDTMF(int id, const std::string &signal, int duration) override {
        record("dtmf " + std::to_string(id) + " " + signal + " " + std::to_string(duration));
    }
    bool sendMessage(SignalingMessage *message) override {
        if (message->messageId == CALL) {
            std::lock_guard<std::mutex> lock(m_mutex);
            placed = static_cast<CallMessage *>(message)->callInfo;
        }
        journal.add("message " + std::to_string(message->messageId));
        return acceptMessages;
    }
    void updateCallQualityMetrics(bool isEnding) override {
        journal.add(std::string("metrics ") + (isEnding ? "1" : "0"));
    }
    void sendInfo(int id, const std::string &contentType, const std::string &body) override {
        record("info " + std::to_string(id) + " " + contentType + " " + body);
    }

    std::string orlinCallId = "call-1";
    pj::CallInfo info;
    int callId = 7;
    bool acceptMessages = true;
    // The call record of the INVITE placed on this call, if any.
    SharedPtr<CallInfo> placedCall() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return placed;
    }
    // The n-th recorded SIP operation (counting from 1) throws; 0: none.
    int throwAt = 0;
    Journal journal;
    std::vector<PjsipCallObserverInterface *> observers;
    SharedPtr<CallInfo> placed;

private:
    void record(const std::string &line) {
        if (++m_operations == throwAt) {
            throw pj::Error(PJ_EINVALIDOP, "Call", "refused by the test");
        }
        journal.add(line);
    }
    int m_operations = 0;
    std::mutex m_mutex;
};

// The channel's listener: what it heard and on which thread.
class RecordingListener : public SignalingChannelListenerInterface {
public:
    void onMessageReceived(SignalingMessage &message) override { heard(describe(message)); }
    void onMessageError(const SignalingMessageError &error) override { heard(describe(error)); }
    void onNetworkDisconnected() override { heard("network"); }
    void onCallQualityMetricsUpdated(const CallQualityMetrics &) override { heard("metrics"); }
    // The threads the listener was called on.
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }
    Journal journal;

private:
    void heard(const std::string &line) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_threads.push_back(std::this_thread::get_id());
        }
        journal.add(line);
    }
    std::mutex m_mutex;
    std::vector<std::thread::id> m_threads;
};

}  // namespace callcore_test

#endif
