// The endpoint's own state: the stack thread, libre's SIP stack, the
// transports, the accounts and calls, and the media engine. Everything here
// runs on the stack thread unless said otherwise.
#ifndef PJSIPX_CORE_H
#define PJSIPX_CORE_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msg.h"
#include "pjsua2.hpp"
#include "stack.h"

struct sip;
struct sip_msg;
struct sip_lsnr;
struct dnsc;

namespace pjsipx {

class AccountCore;
class CallCore;
class Transports;
class MediaEngine;

enum LibState { kLibNull = 0, kLibCreated = 1, kLibInit = 2, kLibStarted = 3, kLibClosing = 4 };

class EndpointCore {
public:
    explicit EndpointCore(pj::Endpoint &owner);
    ~EndpointCore();
    EndpointCore(const EndpointCore &) = delete;
    EndpointCore &operator=(const EndpointCore &) = delete;

    // The endpoint in existence, or null (any thread).
    static EndpointCore *instance();
    // The running endpoint; throws pj::Error naming `operation` otherwise.
    static EndpointCore &running(const char *operation);

    // Lifecycle (libInit, libStart and libDestroy run on the stack thread).
    void create();
    void init(const pj::EpConfig &config);
    void start();
    void destroy(unsigned flags);

    // A user callback, delivered after the work under way, in order.
    void deliver(std::function<void()> callback);

    int allocCallId() const;
    std::shared_ptr<CallCore> findCall(int id) const;
    std::shared_ptr<AccountCore> findAccount(int id) const;
    void addCall(const std::shared_ptr<CallCore> &call);
    void removeCall(int id);
    int addAccount(const std::shared_ptr<AccountCore> &account);
    void removeAccount(int id);
    void hangupAll();

    // What this stack calls itself in User-Agent and Server headers.
    std::string software() const;
    // The CANCEL that arrived for a Call-ID (taken once).
    std::unique_ptr<MsgModel> takeCancel(const std::string &callId);

    pj::Endpoint &owner;
    Stack stack;
    int state = kLibNull;
    pj::EpConfig config;
    struct sip *sipStack = nullptr;
    struct dnsc *dns = nullptr;
    std::unique_ptr<Transports> transports;
    std::unique_ptr<MediaEngine> media;
    std::map<int, std::shared_ptr<AccountCore>> accounts;
    std::map<int, std::shared_ptr<CallCore>> calls;
    int defaultAccountId = PJSUA_INVALID_ID;
    // Every call made, also those gone from `calls` that users still hold.
    std::vector<std::weak_ptr<CallCore>> allCalls;

    void tearDownSip();

private:
    static bool onRequest(const sip_msg *msg, void *arg);
    static bool onResponse(const sip_msg *msg, void *arg);
    static void onTrace(bool tx, int tp, const void *src, const void *dst, const uint8_t *pkt, size_t len);
    void setUpSip();
    void replyOutOfDialog(const sip_msg &msg);
    std::shared_ptr<AccountCore> accountFor(const sip_msg &msg) const;
    void closeEverything(unsigned flags);

    sip_lsnr *requestListener_ = nullptr;
    sip_lsnr *responseListener_ = nullptr;
    int nextAccountId_ = 0;
    std::map<std::string, std::unique_ptr<MsgModel>> cancels_;
};

// Runs `job` on the running endpoint's stack thread.
void onStack(const char *operation, const std::function<void(EndpointCore &)> &job);

}  // namespace pjsipx

#endif
