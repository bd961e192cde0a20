/*
 * Turns what the stack does into lines of text that a test can wait for. TestAccount, TestCall and
 * TestLogWriter are called by the stack and add lines to Events objects, while the test counts
 * those lines or blocks on them by prefix or contained text. StackTest opens an endpoint with a
 * UDP and a TCP transport on loopback. Things must end from the inside out: calls, their account,
 * the endpoint, then the temporary folder.
 */
#include "stack_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port/testing/eventually.h"

namespace pjsipx_test {

void Events::add(const std::string &line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
}

std::vector<std::string> Events::all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

// With "reg 200 300 OK" and "reg 200 0 OK" recorded, the prefix "reg 200" counts 2 and "reg 200 0"
// counts 1.
size_t Events::count(const std::string &prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto &line : lines_) n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// Recounts the whole list at each wake, so lines added before the call count too and an early
// event is not missed. `n` is therefore a total since the last clear(). False means the scaled
// limit passed first.
bool Events::waitFor(const std::string &prefix, size_t n, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + port::testing::scaled(limit);
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] {
        size_t found = 0;
        for (const auto &line : lines_) found += line.compare(0, prefix.size(), prefix) == 0;
        return found >= n;
    });
}

bool Events::waitForText(const std::string &needle, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + port::testing::scaled(limit);
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] {
        for (const auto &line : lines_) {
            if (line.find(needle) != std::string::npos) return true;
        }
        return false;
    });
}

std::string Events::dump() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto &line : lines_) out += line + "\n";
    return out;
}

void Events::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

void TestLogWriter::write(const pj::LogEntry &entry) {
    // PJSIPX_TEST_LOG=1 shows the stack's log while debugging a test.
    static const bool echo = getenv("PJSIPX_TEST_LOG") != nullptr;
    // The message goes through "%s" because a percent sign in it would otherwise be read as a
    // format.
    if (echo) fprintf(stderr, "%s", entry.msg.c_str());
    log_.add(entry.msg);
}

// Calls go before the account they belong to.
TestAccount::~TestAccount() { releaseIncoming(); }

void TestAccount::releaseIncoming() {
    std::vector<std::unique_ptr<TestCall>> calls;
    {
        // Not held while waiting: the stack's thread takes it for a new call.
        std::lock_guard<std::mutex> lock(mutex);
        // The swap empties `incoming` under the lock, so the calls are ended and destroyed without
        // it.
        calls.swap(incoming);
    }
    releaseCalls(calls);
}

// Hangs up and waits for one call after another, then destroys them together. `ended` is set by
// onCallState(), so the caller must hold no lock that the stack's thread needs to get there.
void releaseCalls(std::vector<std::unique_ptr<TestCall>> &calls) {
    for (auto &call : calls) {
        if (call->getId() == PJSUA_INVALID_ID || call->ended) continue;
        try {
            call->hangup(pj::CallOpParam());
        } catch (const pj::Error &) {
            // ending already
        }
        port::testing::eventually([&] { return call->ended.load(); });
    }
    calls.clear();
}

void TestAccount::onRegState(pj::OnRegStateParam &prm) {
    events.add("reg " + std::to_string(prm.code) + " " + std::to_string(prm.expiration) + " " + prm.reason);
}

void TestAccount::onRegStarted(pj::OnRegStartedParam &prm) { events.add(std::string("regstarted ") + (prm.renew ? "1" : "0")); }

void TestAccount::onIncomingCall(pj::OnIncomingCallParam &prm) {
    auto *rdata = static_cast<pjsip_rx_data *>(prm.rdata.pjRxData);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Stored before the "incoming" line is added, so a test woken by that line finds the
        // message.
        lastIncomingMessage = prm.rdata.wholeMsg;
    }
    events.add("incoming " + std::to_string(prm.callId) + (rdata && rdata->msg_info.msg ? " msg" : " nomsg"));
    if (!takeCalls) return;
    auto call = std::make_unique<TestCall>(*this, events, prm.callId);
    std::lock_guard<std::mutex> lock(mutex);
    incoming.push_back(std::move(call));
}

// The account keeps ownership; the pointer holds until releaseIncoming(). Further calls only move
// the unique_ptrs, not the calls.
TestCall *TestAccount::lastIncoming() {
    std::lock_guard<std::mutex> lock(mutex);
    return incoming.empty() ? nullptr : incoming.back().get();
}

void TestCall::onCallState(pj::OnCallStateParam &prm) {
    pj::CallInfo ci = getInfo();
    // The object may go once its end is told (`ended`, or the "state 6" a
    // test waits for): nothing of it is touched after.
    Events &log = events;
    // Set before the line is added, so a test that wakes on "state 6" already sees the call as
    // ended.
    if (ci.state == PJSIP_INV_STATE_DISCONNECTED) ended = true;
    log.add("state " + std::to_string(ci.state) + " " + std::to_string(ci.lastStatusCode) + " " + ci.stateText);
}

void TestCall::onCallTsxState(pj::OnCallTsxStateParam &prm) {
    auto *event = static_cast<pjsip_event *>(prm.e.pjEvent);
    if (!event || event->type != PJSIP_EVENT_TSX_STATE) return;
    pjsip_event_id_e source = event->body.tsx_state.type;
    // A timeout or transport error carries no message, so it is reported with the transaction's
    // method and returns before a message is looked up.
    if (source == PJSIP_EVENT_TRANSPORT_ERROR || source == PJSIP_EVENT_TIMER) {
        events.add(std::string("tsx ") + (source == PJSIP_EVENT_TIMER ? "timeout " : "err ") + prm.e.body.tsxState.tsx.method);
        return;
    }
    pjsip_msg *msg = source == PJSIP_EVENT_RX_MSG ? event->body.tsx_state.src.rdata->msg_info.msg
                                                  : event->body.tsx_state.src.tdata->msg;
    // A response has no method in its status line, but its CSeq names one. A received BYE gives
    // "tsx rx BYE 0" and the 200 sent for it "tsx tx BYE 200".
    auto *cseq = static_cast<pjsip_cseq_hdr *>(pjsip_msg_find_hdr(msg, PJSIP_H_CSEQ, nullptr));
    std::string method = cseq ? std::string(cseq->method.name.ptr, size_t(cseq->method.name.slen)) : "?";
    int code = msg->type == PJSIP_RESPONSE_MSG ? msg->line.status.code : 0;
    events.add(std::string("tsx ") + (source == PJSIP_EVENT_RX_MSG ? "rx " : "tx ") + method + " " + std::to_string(code));
    if (source == PJSIP_EVENT_RX_MSG) {
        std::lock_guard<std::mutex> lock(mutex);
        receivedMessages.push_back(prm.e.body.tsxState.src.rdata.wholeMsg);
    }
}

void TestCall::onCallMediaState(pj::OnCallMediaStateParam &prm) {
    events.add("media");
    if (onMedia) onMedia(*this);
}

int TestCall::onCallSipInfo(pj::OnCallSipInfoParam &prm) {
    // Chosen before the event is added, so a test that changes the answer on seeing the line
    // affects only later INFOs.
    int answer = prm.contentType == "application/dtmf-relay" ? dtmfInfoAnswer.load() : infoAnswer.load();
    events.add("info " + prm.contentType + " " + prm.body);
    return answer;
}

void TestCall::onCallSipInfoResponse(pj::OnCallSipInfoResponseParam &prm) {
    events.add("info-response " + std::to_string(prm.statusCode) + " " + std::to_string(prm.cseq) + " " +
               prm.contentType);
}

void TestCall::onIceComplete(pj::OnIceCompleteParam &prm) { events.add(std::string("ice ") + (prm.success ? "1" : "0")); }

void TestCall::onDtmfDigit(pj::OnDtmfDigitParam &prm) {
    events.add(std::string("dtmf ") + (prm.method == PJSUA_DTMF_METHOD_SIP_INFO ? "info " : "rtp ") + prm.digit);
}

void connectAudio(TestCall &c) {
    pj::AudioMedia *media = pj::AudioMedia::typecastFromMedia(c.getMedia(0));
    if (!media) return;
    pj::AudDevManager &devices = pj::Endpoint::instance().audDevManager();
    // Two one-way links: the peer's audio to the playback device, and the capture device to the
    // peer.
    media->startTransmit(devices.getPlaybackDevMedia());
    devices.getCaptureDevMedia().startTransmit(*media);
}

void StackTest::SetUp() { root.reset(new port::testing::TempRoot("pjsipx")); }

void StackTest::TearDown() {
    // The endpoint closes before its folder goes; this does nothing if the test already stopped
    // it.
    stopEndpoint();
    root.reset();
}

void StackTest::startEndpoint(const std::function<void(pj::EpConfig &)> &adjust) {
    ep.reset(new pj::Endpoint());
    ep->libCreate();
    pj::EpConfig cfg;
    cfg.uaConfig.threadCnt = 1;
    cfg.uaConfig.userAgent = "pjsipx-test";
    cfg.logConfig.level = 5;
    // The endpoint takes ownership of the writer and deletes it.
    cfg.logConfig.writer = new TestLogWriter(log);
    cfg.medConfig.sndAutoCloseTime = 0;
    // Runs after the defaults, so a test can override them, and before libInit(), which reads
    // them.
    if (adjust) adjust(cfg);
    ep->libInit(cfg);
    pj::TransportConfig tc;
    tc.boundAddress = "127.0.0.1";
    // No port is set, so the system picks one; localUdp() and localTcp() look it up through the
    // ids.
    udpId = ep->transportCreate(PJSIP_TRANSPORT_UDP, tc);
    tcpId = ep->transportCreate(PJSIP_TRANSPORT_TCP, tc);
    ep->libStart();
}

void StackTest::stopEndpoint(unsigned flags) {
    if (!ep) return;
    ep->libDestroy(flags);
    ep.reset();
}

pj::AccountConfig StackTest::accountConfig(const std::string &registrar) const {
    pj::AccountConfig cfg;
    cfg.idUri = "sip:device@127.0.0.1";
    cfg.regConfig.registrarUri = registrar;
    // Zero disables automatic retries, so a refused registration stays refused unless a test sets
    // an interval.
    cfg.regConfig.retryIntervalSec = 0;
    cfg.regConfig.randomRetryIntervalSec = 0;
    cfg.regConfig.unregWaitMsec = 1000;
    return cfg;
}

std::string StackTest::localUdp() const { return ep->transportGetInfo(udpId).localAddress; }
std::string StackTest::localTcp() const { return ep->transportGetInfo(tcpId).localAddress; }

}  // namespace pjsipx_test
