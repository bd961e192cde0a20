/*
 * Ties the public endpoint calls to one stack thread, where the SIP stack, transports, accounts,
 * calls and media engine live. Public methods that touch these run a job on that thread and wait
 * for it. Requests enter through a listener and go to the call whose dialog they match, to a new
 * call or to a fixed reply, while CANCEL traffic is picked out of the message trace. The library
 * must be created, initialised and started in that order, and destroying it brings the state back
 * to null.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "account.h"
#include "call.h"
#include "core.h"
#include "log.h"
#include "media.h"
#include "re_incl.h"
#include "transport.h"
#include "util.h"

namespace pjsipx {

namespace {

const char *kSender = "pjsua_core";
constexpr const char *kVersion = "1.0.0";
constexpr const char *kAllow = "INVITE, ACK, BYE, CANCEL, INFO, OPTIONS, UPDATE";
constexpr unsigned kStackHashSize = 32;
constexpr unsigned kDestroyPollMs = 10;

std::mutex gInstanceMutex;
EndpointCore *gInstance = nullptr;
// Only the stack thread touches libre's receive path; the trace handler has
// no argument, so it finds the endpoint here.
EndpointCore *gTraceTarget = nullptr;

}  // namespace

// Claims the single place under the mutex. A throw here leaves the first endpoint registered,
// because no destructor runs for an object whose constructor failed.
EndpointCore::EndpointCore(pj::Endpoint &owner) : owner(owner) {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (gInstance) throwError(PJ_EEXISTS, "Endpoint::Endpoint()", "an endpoint already exists");
    gInstance = this;
}

EndpointCore::~EndpointCore() {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (gInstance == this) gInstance = nullptr;
}

EndpointCore *EndpointCore::instance() {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    return gInstance;
}

// Lets work through only in kLibInit and kLibStarted, so transports and codecs can be set up
// before libStart().
EndpointCore &EndpointCore::running(const char *operation) {
    EndpointCore *ep = instance();
    if (!ep || ep->state < kLibInit || ep->state >= kLibClosing || !ep->stack.running()) {
        throwError(PJ_EINVALIDOP, operation, "the library is not initialised");
    }
    return *ep;
}

void onStack(const char *operation, const std::function<void(EndpointCore &)> &job) {
    EndpointCore &ep = EndpointCore::running(operation);
    ep.stack.run([&] {
        // Asked again on the stack thread, as libDestroy() may have begun closing between the
        // first check and this job's turn.
        if (ep.state < kLibInit || ep.state >= kLibClosing) {
            throwError(PJ_EINVALIDOP, operation, "the library is not initialised");
        }
        job(ep);
    });
}

void EndpointCore::create() {
    if (state != kLibNull) throwError(PJ_EINVALIDOP, "Endpoint::libCreate()", "already created");
    stack.start();
    state = kLibCreated;
}

void EndpointCore::deliver(std::function<void()> callback) { stack.post(std::move(callback)); }

std::string EndpointCore::software() const {
    // With no user agent configured this gives "pjsipx-1.0.0".
    return config.uaConfig.userAgent.empty() ? std::string("pjsipx-") + kVersion : config.uaConfig.userAgent;
}

void EndpointCore::init(const pj::EpConfig &cfg) {
    if (state != kLibCreated) throwError(PJ_EINVALIDOP, "Endpoint::libInit()", "create the library first");
    config = cfg;
    logConfigure(&config.logConfig);
    // The writer belongs to the log from here on.
    config.logConfig.writer = nullptr;
    // setUpSip() can fail halfway. tearDownSip() copes with members that are still null, and the
    // state stays kLibCreated, so libInit() can be tried again.
    try {
        setUpSip();
        media.reset(new MediaEngine(*this));
        media->init(config.medConfig);
    } catch (...) {
        tearDownSip();
        media.reset();
        throw;
    }
    state = kLibInit;
    logf(kLogInfo, kSender, "pjsipx %s initialised (libre %s)", kVersion, sys_libre_version_get());
}

void EndpointCore::setUpSip() {
    std::vector<sa> servers;
    for (const std::string &text : config.uaConfig.nameserver) {
        sa server;
        // An entry that carries its own port is decoded as written; one that decoding refuses is
        // tried as a bare address with the DNS port 53.
        if (sa_decode(&server, text.c_str(), text.size()) != 0 && sa_set_str(&server, text.c_str(), 53) != 0) {
            throwError(PJ_EINVAL, "Endpoint::libInit()", "name server \"" + text + "\" is not an address");
        }
        servers.push_back(server);
    }
    if (servers.empty()) {
        char domain[64] = {0};
        sa found[4];
        // `count` goes in as the room in `found` and comes out as the number of servers. If the
        // system gives none, the DNS client is made without any.
        uint32_t count = 4;
        if (dns_srv_get(domain, sizeof domain, found, &count) == 0) servers.assign(found, found + count);
    }
    int err = dnsc_alloc(&dns, nullptr, servers.empty() ? nullptr : servers.data(), uint32_t(servers.size()));
    if (err) throwError(statusOfErrno(err), "Endpoint::libInit()", "DNS client: " + std::string(strerror(err)));
    err = sip_alloc(&sipStack, dns, kStackHashSize, kStackHashSize, kStackHashSize, software().c_str(), nullptr,
                    nullptr);
    if (err) throwError(statusOfErrno(err), "Endpoint::libInit()", "SIP stack: " + std::string(strerror(err)));
    err = sip_listen(&requestListener_, sipStack, true, onRequest, this);
    if (!err) err = sip_listen(&responseListener_, sipStack, false, onResponse, this);
    if (err) throwError(statusOfErrno(err), "Endpoint::libInit()", "SIP listener: " + std::string(strerror(err)));
    gTraceTarget = this;
    sip_set_trace_handler(sipStack, reinterpret_cast<sip_trace_h *>(
                                        +[](bool tx, enum sip_transp tp, const struct sa *src, const struct sa *dst,
                                            const uint8_t *pkt, size_t len, void *) {
                                            onTrace(tx, int(tp), src, dst, pkt, len);
                                        }));
    transports.reset(new Transports(sipStack));
}

// Works after a partial set-up too, since mem_deref() accepts null and returns null. The
// transports go first because they were built on the SIP stack, and the DNS client goes after the
// stack that was given it. The trace target is cleared last, so traffic during the closing can
// still be traced.
void EndpointCore::tearDownSip() {
    transports.reset();
    requestListener_ = static_cast<sip_lsnr *>(mem_deref(requestListener_));
    responseListener_ = static_cast<sip_lsnr *>(mem_deref(responseListener_));
    if (sipStack) sip_close(sipStack, true);
    sipStack = static_cast<struct sip *>(mem_deref(sipStack));
    dns = static_cast<dnsc *>(mem_deref(dns));
    if (gTraceTarget == this) gTraceTarget = nullptr;
}

void EndpointCore::start() {
    if (state != kLibInit) throwError(PJ_EINVALIDOP, "Endpoint::libStart()", "initialise the library first");
    state = kLibStarted;
    // Accounts made before the start register now.
    for (auto &item : accounts) {
        if (item.second->config.regConfig.registerOnAdd) item.second->startRegistration();
    }
}

// The two kinds of object take the flag in opposite senses: shutdown() gets `send`, close() its
// negation. The loop runs over a copy of the map, so a call that leaves `calls` during its
// shutdown neither breaks the iteration nor is freed under it.
void EndpointCore::closeEverything(unsigned flags) {
    bool send = !(flags & PJSUA_DESTROY_NO_TX_MSG);
    auto callsNow = calls;
    for (auto &item : callsNow) item.second->shutdown(send);
    for (auto &item : accounts) item.second->close(!send);
}

void EndpointCore::destroy(unsigned flags) {
    // Set first, so that requests arriving during the goodbyes get 503 and onStack() refuses new
    // work.
    state = kLibClosing;
    closeEverything(flags);
}

// Gives the lowest free number, so the ids of ended calls are used again: with calls 0 and 2
// present the next is 1. A limit of 0 stands for 4, and -1 means that every place is taken.
int EndpointCore::allocCallId() const {
    int limit = int(config.uaConfig.maxCalls ? config.uaConfig.maxCalls : 4);
    for (int id = 0; id < limit; ++id) {
        if (!calls.count(id)) return id;
    }
    return -1;
}

std::shared_ptr<CallCore> EndpointCore::findCall(int id) const {
    auto it = calls.find(id);
    return it == calls.end() ? nullptr : it->second;
}

std::shared_ptr<AccountCore> EndpointCore::findAccount(int id) const {
    auto it = accounts.find(id);
    // A closed account can still be in the map, but lookups treat it as absent.
    return it == accounts.end() || it->second->closed ? nullptr : it->second;
}

void EndpointCore::addCall(const std::shared_ptr<CallCore> &call) {
    calls[call->id()] = call;
    allCalls.erase(std::remove_if(allCalls.begin(), allCalls.end(),
                                  [](const std::weak_ptr<CallCore> &weak) { return weak.expired(); }),
                   allCalls.end());
    allCalls.push_back(call);
}

void EndpointCore::removeCall(int id) { calls.erase(id); }

int EndpointCore::addAccount(const std::shared_ptr<AccountCore> &account) {
    // Account ids only count up, so unlike call ids they are not handed out again during this
    // endpoint's life.
    int id = nextAccountId_++;
    account->id = id;
    accounts[id] = account;
    return id;
}

void EndpointCore::removeAccount(int id) {
    accounts.erase(id);
    if (defaultAccountId == id) defaultAccountId = PJSUA_INVALID_ID;
}

void EndpointCore::hangupAll() {
    auto callsNow = calls;
    for (auto &item : callsNow) {
        if (!item.second->activeCall()) continue;
        // One call's failure must not keep the others from being hung up.
        try {
            item.second->hangup(pj::CallOpParam());
        } catch (const pj::Error &) {
        }
    }
}

// onTrace() stores these by Call-ID as they arrive, a later one replacing an earlier one. Taking
// one moves it out, so asking again gives null until another CANCEL comes.
std::unique_ptr<MsgModel> EndpointCore::takeCancel(const std::string &callId) {
    auto it = cancels_.find(callId);
    if (it == cancels_.end()) return nullptr;
    std::unique_ptr<MsgModel> model = std::move(it->second);
    cancels_.erase(it);
    return model;
}

std::shared_ptr<AccountCore> EndpointCore::accountFor(const sip_msg &msg) const {
    // The account whose user and host match the Request-URI, then one whose
    // user matches, then the default account, then the first one.
    std::string user = toString(msg.uri.user);
    std::string host = toString(msg.uri.host);
    std::shared_ptr<AccountCore> byUser;
    for (const auto &item : accounts) {
        if (item.second->closed) continue;
        if (item.second->user() == user) {
            // The user must match exactly, the host without regard to case. For 100@pbx, an
            // account 0 with 100@lab is only remembered, and an account 1 with 100@pbx is
            // returned; without account 1 the answer is account 0.
            if (equalsNoCase(uriHost(item.second->addressOfRecord()), host)) return item.second;
            if (!byUser) byUser = item.second;
        }
    }
    if (byUser) return byUser;
    std::shared_ptr<AccountCore> fallback = findAccount(defaultAccountId);
    if (fallback) return fallback;
    for (const auto &item : accounts) {
        if (!item.second->closed) return item.second;
    }
    return nullptr;
}

// pl_strcmp() returns 0 on a match. The order matters: OPTIONS and ACK are settled before the To
// tag is looked at, then whatever needs an existing dialog or transaction gets 481, and the rest,
// such as MESSAGE, gets 405.
void EndpointCore::replyOutOfDialog(const sip_msg &msg) {
    if (!pl_strcmp(&msg.met, "OPTIONS")) {
        sip_replyf(sipStack, &msg, 200, "OK", "Allow: %s\r\nAccept: application/sdp\r\nContent-Length: 0\r\n\r\n",
                   kAllow);
    } else if (!pl_strcmp(&msg.met, "ACK")) {
        // Nothing answers an ACK.
    } else if (!pl_strcmp(&msg.met, "BYE") || !pl_strcmp(&msg.met, "CANCEL") || !pl_strcmp(&msg.met, "INFO") ||
               !pl_strcmp(&msg.met, "UPDATE") || pl_isset(&msg.to.tag)) {
        sip_reply(sipStack, &msg, 481, "Call/Transaction Does Not Exist");
    } else {
        sip_replyf(sipStack, &msg, 405, "Method Not Allowed", "Allow: %s\r\nContent-Length: 0\r\n\r\n", kAllow);
    }
}

bool EndpointCore::onRequest(const sip_msg *msg, void *arg) {
    auto *self = static_cast<EndpointCore *>(arg);
    if (self->state != kLibStarted && self->state != kLibInit) {
        if (pl_strcmp(&msg->met, "ACK")) sip_reply(self->sipStack, msg, 503, "Service Unavailable");
        return true;
    }
    // A To tag marks a request inside an existing dialog, so it cannot start a call here: a
    // re-INVITE that matches no call ends with 481.
    if (pl_isset(&msg->to.tag)) {
        // The copy holds a reference to each call, so the one handling a BYE stays alive even if
        // it is removed from `calls` meanwhile.
        auto callsNow = self->calls;
        for (auto &item : callsNow) {
            if (item.second->matches(*msg)) {
                item.second->onRequest(*msg);
                return true;
            }
        }
        self->replyOutOfDialog(*msg);
        return true;
    }
    if (!pl_strcmp(&msg->met, "INVITE")) {
        std::shared_ptr<AccountCore> account = self->accountFor(*msg);
        if (!account) {
            sip_reply(self->sipStack, msg, 404, "Not Found");
            return true;
        }
        CallCore::incoming(*self, account, *msg);
        return true;
    }
    self->replyOutOfDialog(*msg);
    return true;
}

// Offers the response to each call in turn until one claims it; false tells libre that nobody here
// took it.
bool EndpointCore::onResponse(const sip_msg *msg, void *arg) {
    auto *self = static_cast<EndpointCore *>(arg);
    for (auto &item : self->calls) {
        if (item.second->onStrayResponse(*msg)) return true;
    }
    return false;
}

void EndpointCore::onTrace(bool tx, int, const void *, const void *dst, const uint8_t *pkt, size_t len) {
    EndpointCore *self = gTraceTarget;
    if (!self || !pkt || len == 0) return;
    if (logMessages() && logEnabled(kLogTrace)) {
        std::string text(reinterpret_cast<const char *>(pkt), len);
        logf(kLogTrace, "sip_endpoint", "%s %zu bytes %s %s:\n%.*s", tx ? "TX" : "RX", len, tx ? "to" : "from",
             addressText(*static_cast<const sa *>(dst)).c_str(), int(std::min<size_t>(len, 4000)), text.c_str());
    }
    // CANCEL and the answers to ours do not reach the transaction user in
    // libre: they are taken here, for the call's transaction events.
    static const char kCancel[] = "CANCEL";
    // Each traced packet passes here, so a plain byte search spares those without the word the
    // cost of parsing. A hit proves little, since an Allow header names CANCEL too; the parsed
    // method decides.
    if (!memmem(pkt, len, kCancel, sizeof kCancel - 1)) return;
    std::string text(reinterpret_cast<const char *>(pkt), len);
    std::unique_ptr<MsgModel> model = MsgModel::fromText(text);
    if (!model || model->method() != "CANCEL") return;
    const pjsip_cid_hdr *cid = model->rdata()->msg_info.cid;
    if (!cid) return;
    std::string callId(cid->id.ptr, size_t(cid->id.slen));
    if (model->isRequest() && !tx) {
        self->cancels_[callId] = std::move(model);
        return;
    }
    // Our CANCEL going out, or the answer to it coming in.
    if (model->isRequest() != tx) return;
    std::shared_ptr<MsgModel> shared(model.release());
    for (auto &item : self->calls) {
        if (item.second->sipCallId() == callId) {
            item.second->onCancelTraffic(shared, tx);
            break;
        }
    }
}

}  // namespace pjsipx

//------------------------------------------------------------------------------
// pj::LogWriter

namespace pj {

LogWriter::~LogWriter() = default;

//------------------------------------------------------------------------------
// pj::Endpoint

Endpoint::Endpoint() : core(new pjsipx::EndpointCore(*this)) {}

// libDestroy() throws when called on the stack thread, and an exception must not leave a
// destructor.
Endpoint::~Endpoint() {
    try {
        if (core->state != pjsipx::kLibNull) libDestroy();
    } catch (...) {
    }
}

Endpoint &Endpoint::instance() {
    pjsipx::EndpointCore *ep = pjsipx::EndpointCore::instance();
    if (!ep) pjsipx::throwError(PJ_ENOTFOUND, "Endpoint::instance()", "no endpoint has been made");
    return ep->owner;
}

Version Endpoint::libVersion() const {
    Version v;
    v.major = 1;
    v.minor = 0;
    v.rev = 0;
    v.suffix = "-pjsipx";
    v.full = std::string(pjsipx::kVersion) + v.suffix;
    v.numeric = (1u << 24);
    return v;
}

void Endpoint::libCreate() { core->create(); }

void Endpoint::libInit(const EpConfig &prmEpConfig) {
    // Checked here as well as in init(), because before libCreate() there is no stack thread to
    // run the job.
    if (core->state != pjsipx::kLibCreated) {
        pjsipx::throwError(PJ_EINVALIDOP, "Endpoint::libInit()", "create the library first");
    }
    core->stack.run([&] { core->init(prmEpConfig); });
}

void Endpoint::libStart() {
    if (core->state < pjsipx::kLibCreated) pjsipx::throwError(PJ_EINVALIDOP, "Endpoint::libStart()", "not created");
    core->stack.run([&] { core->start(); });
}

int Endpoint::libGetState() const { return core->state; }

// Works in three steps: a job starts the goodbyes, the calling thread polls until nothing is
// waiting or the time is up, and a last job frees the objects before the thread is stopped. In
// kLibNull it returns at once, so it can be repeated.
void Endpoint::libDestroy(unsigned prmFlags) {
    pjsipx::EndpointCore &ep = *core;
    if (ep.state == pjsipx::kLibNull) return;
    // On the stack thread this method would be waiting for itself and then stopping itself.
    if (ep.stack.onStackThread()) {
        pjsipx::throwError(PJ_EINVALIDOP, "Endpoint::libDestroy()", "not from a callback of the library");
    }
    // Either flag drops the wait: with nothing sent there are no answers to expect, and with
    // receiving ruled out none are wanted.
    bool wait = !(prmFlags & PJSUA_DESTROY_NO_RX_MSG) && !(prmFlags & PJSUA_DESTROY_NO_TX_MSG);
    unsigned waitMs = 0;
    try {
        ep.stack.run([&] {
            if (ep.state >= pjsipx::kLibInit) {
                ep.destroy(prmFlags);
                // The longest wait among the accounts counts for all of them: 500 and 2000 ms give
                // 2000. If each is 0, or there are no accounts, 4000 ms is used below.
                for (auto &item : ep.accounts) waitMs = std::max(waitMs, item.second->config.regConfig.unregWaitMsec);
            }
            ep.state = pjsipx::kLibClosing;
        });
        // Answers to the BYEs and unregistrations, within the wait.
        if (wait) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs ? waitMs : 4000u);
            while (std::chrono::steady_clock::now() < deadline) {
                // The maps belong to the stack thread, so the question is asked there. The sleep
                // is on the caller's thread, which leaves the stack free to take in the answers.
                bool busy = ep.stack.call<bool>([&] {
                    for (auto &item : ep.calls) {
                        if (item.second->busy()) return true;
                    }
                    for (auto &item : ep.accounts) {
                        if (item.second->reg && item.second->reg->busy()) return true;
                    }
                    return false;
                });
                if (!busy) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(pjsipx::kDestroyPollMs));
            }
        }
        ep.stack.run([&] {
            // Every libre object goes before libre does, also those of calls
            // and accounts the user still holds.
            for (auto &weak : ep.allCalls) {
                if (auto call = weak.lock()) call->stopEverything();
            }
            ep.allCalls.clear();
            for (auto &item : ep.accounts) item.second->reg.reset();
            ep.calls.clear();
            ep.accounts.clear();
            if (ep.media) ep.media->shutdown();
            ep.media.reset();
            ep.tearDownSip();
            pjsipx::logConfigure(nullptr);
        });
    } catch (const Error &) {
        // The stack had already stopped.
    }
    // The thread may stop only after the last job, which needed it; kLibNull then lets libCreate()
    // run again.
    ep.stack.stop();
    ep.state = pjsipx::kLibNull;
    ep.defaultAccountId = PJSUA_INVALID_ID;
}

TransportId Endpoint::transportCreate(pjsip_transport_type_e type, const TransportConfig &cfg) {
    int id = -1;
    // Jobs return nothing, so the result comes back through a captured local. This relies on the
    // job having finished when onStack() returns.
    pjsipx::onStack("Endpoint::transportCreate()", [&](pjsipx::EndpointCore &ep) { id = ep.transports->create(type, cfg); });
    return id;
}

IntVector Endpoint::transportEnum() const {
    IntVector out;
    pjsipx::onStack("Endpoint::transportEnum()", [&](pjsipx::EndpointCore &ep) { out = ep.transports->ids(); });
    return out;
}

TransportInfo Endpoint::transportGetInfo(TransportId id) const {
    TransportInfo out;
    pjsipx::onStack("Endpoint::transportGetInfo()", [&](pjsipx::EndpointCore &ep) { out = ep.transports->info(id); });
    return out;
}

void Endpoint::transportClose(TransportId id) {
    pjsipx::onStack("Endpoint::transportClose()", [&](pjsipx::EndpointCore &ep) { ep.transports->close(id); });
}

void Endpoint::hangupAllCalls() {
    pjsipx::onStack("Endpoint::hangupAllCalls()", [&](pjsipx::EndpointCore &ep) { ep.hangupAll(); });
}

CodecInfoVector2 Endpoint::codecEnum2() const {
    CodecInfoVector2 out;
    pjsipx::onStack("Endpoint::codecEnum2()", [&](pjsipx::EndpointCore &ep) {
        for (const pjsipx::CodecEntry &entry : ep.media->codecs()) {
            CodecInfo info;
            info.codecId = entry.id;
            info.priority = pj_uint8_t(entry.priority);
            info.desc = entry.id == "opus/48000/2" ? "Opus" : "";
            out.push_back(info);
        }
    });
    return out;
}

void Endpoint::codecSetPriority(const string &codec_id, pj_uint8_t priority) {
    pjsipx::onStack("Endpoint::codecSetPriority()",
                    [&](pjsipx::EndpointCore &ep) { ep.media->setPriority(codec_id, priority); });
}

AudDevManager &Endpoint::audDevManager() { return devManager; }

}  // namespace pj
