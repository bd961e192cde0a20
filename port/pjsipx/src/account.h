// Accounts: identity, credentials, outbound proxy, the registration client
// and the media settings of the account's calls.
#ifndef PJSIPX_ACCOUNT_H
#define PJSIPX_ACCOUNT_H

#include <memory>
#include <string>
#include <vector>

#include "pjsua2.hpp"
#include "re_incl.h"

namespace pjsipx {

class EndpointCore;
class MsgModel;

class AccountCore;

// REGISTER with refreshes, retries and replaceable extra headers.
class RegClient {
public:
    explicit RegClient(AccountCore &account);
    ~RegClient();
    RegClient(const RegClient &) = delete;
    RegClient &operator=(const RegClient &) = delete;

    // Registers (renew true) or unregisters now; a request under way is
    // abandoned. `report` false sends an unregistration nobody hears of.
    void start(bool renew, bool report = true);
    void stop();
    bool registered() const { return registered_; }
    int expires() const { return grantedExpires_; }
    int lastCode() const { return lastCode_; }
    const std::string &lastReason() const { return lastReason_; }
    pj_status_t lastError() const { return lastError_; }
    bool busy() const { return request_ != nullptr; }

private:
    void send();
    static int onSend(enum sip_transp tp, const struct sa *src, const struct sa *dst, struct mbuf *mb, void *arg);
    static void onResponse(int err, const struct sip_msg *msg, void *arg);
    void handleResponse(int err, const struct sip_msg *msg);
    void succeeded(const sip_msg &msg);
    void failed(int code, const std::string &reason, pj_status_t status, const sip_msg *msg);
    void report(int code, const std::string &reason, pj_status_t status, int expiration, const sip_msg *msg);
    void scheduleRefresh();
    void scheduleRetry();
    int grantedFrom(const sip_msg &msg) const;
    static void onTimer(void *arg);

    AccountCore &account_;
    struct sip_request *request_ = nullptr;
    struct sip_auth *auth_ = nullptr;
    struct tmr timer_;
    std::string callId_;
    std::string fromTag_;
    uint32_t cseq_ = 0;
    bool renew_ = true;
    bool report_ = true;
    bool registered_ = false;
    bool everRegistered_ = false;
    int failures_ = 0;
    int authTries_ = 0;
    unsigned expiresAsked_ = 0;
    int grantedExpires_ = 0;
    int lastCode_ = 0;
    std::string lastReason_;
    pj_status_t lastError_ = PJ_SUCCESS;
    std::string contactUri_;  // the Contact URI of the last REGISTER
};

class AccountCore : public std::enable_shared_from_this<AccountCore> {
public:
    explicit AccountCore(EndpointCore &endpoint) : endpoint(endpoint) {}
    ~AccountCore();

    void apply(const pj::AccountConfig &config);
    // The account's registration after create or modify.
    void startRegistration();
    // Ends registration (an unregistration goes out when registered, unless
    // `silent`) and stops callbacks.
    void close(bool silent);

    // "sip:user@host" of the identity, without display name.
    std::string addressOfRecord() const;
    std::string displayName() const;
    std::string user() const;
    // The Contact URI for a transport and local address.
    std::string contactUri(enum sip_transp tp, const struct sa &local, bool secure) const;
    // The outbound proxy ("" for none), with ";lr".
    std::string proxy() const;
    // A new credential holder for a request.
    int newAuth(struct sip_auth **auth);

    EndpointCore &endpoint;
    int id = PJSUA_INVALID_ID;
    pj::Account *owner = nullptr;  // null once the user object has gone
    pj::AccountConfig config;
    pj::SipHeaderVector regHeaders;  // extra headers of REGISTER
    std::unique_ptr<RegClient> reg;
    // The stack build's additions: TURN for the next calls, keying order.
    bool turnOverride = false;
    bool turnEnabled = false;
    std::string turnServer, turnUser, turnPassword;
    bool preferDtls = false;
    bool closed = false;

private:
    static int onAuth(char **username, char **password, const char *realm, void *arg);
};

// The host and port of a URI text ("sip:a@b:5060;x" -> "b"), "" when it
// does not parse.
std::string uriHost(const std::string &uri);
// A URI given as "Name <uri>;params" or a bare URI, reduced to the URI.
std::string bareUri(const std::string &text);
// Whether a URI asks for TLS ("sips:" or ";transport=tls").
bool uriWantsTls(const std::string &uri);
// libre routes only "sip:" URIs: a "sips:" URI as the "sip:" URI of the
// same place over TLS (for routing; the request keeps its own URI).
std::string routableUri(const std::string &uri);

}  // namespace pjsipx

#endif
