/*
 * Keeps an account registered with its SIP registrar on top of the libre SIP stack, and derives
 * the URIs, contact, route and credentials its requests need. RegClient::send() builds a REGISTER
 * from the account's current config, the stack calls onSend() for the Contact, and the answer ends
 * in succeeded() or failed(). Both pass the result to report(), which queues it for the account's
 * owner, and may then arm the client's one timer, whose expiry leads back to send(). AccountCore
 * owns the client, so the references and raw pointers the client gives to the stack depend on the
 * account staying alive.
 */
#include "account.h"

#include <cstring>

#include "core.h"
#include "log.h"
#include "msg.h"
#include "transport.h"
#include "util.h"

namespace pjsipx {

namespace {

const char *kSender = "pjsua_acc";
constexpr int kMaxAuthTries = 2;
constexpr const char *kAllow = "INVITE, ACK, BYE, CANCEL, INFO, OPTIONS, UPDATE";

// Each character carries four random bits, so 16 characters hold 64 bits. A random value ending in
// hex a, for instance, gives index 10 and the digit 'a'.
std::string randomToken(size_t length) {
    std::string out(length, 'x');
    static const char digits[] = "0123456789abcdef";
    for (char &c : out) c = digits[rand_u16() & 15];
    return out;
}

// The decoded fields point into text instead of copying it, so text must outlive addr.
bool decodeAddr(const std::string &text, sip_addr &addr) {
    pl p;
    pl_set_str(&p, text.c_str());
    return sip_addr_decode(&addr, &p) == 0;
}

}  // namespace

// Strips display name and header parameters: "Bob" <sip:bob@pbx;lr>;x=1 gives sip:bob@pbx;lr. Text
// that cannot be decoded comes back trimmed, not empty, so callers must still expect an invalid
// URI.
std::string bareUri(const std::string &text) {
    // A URI without angle brackets keeps its parameters.
    if (text.find('<') == std::string::npos) return trim(text);
    sip_addr addr;
    if (!decodeAddr(text, addr)) return trim(text);
    return toString(addr.auri);
}

// The decoder yields an IPv6 host without its brackets, so they are put back here. Returns an
// empty string when the URI cannot be decoded.
std::string uriHost(const std::string &uriText) {
    std::string bare = bareUri(uriText);
    pl p;
    pl_set_str(&p, bare.c_str());
    struct uri u;
    if (uri_decode(&u, &p) != 0) return "";
    std::string host = toString(u.host);
    return u.af == AF_INET6 ? "[" + host + "]" : host;
}

// True for the sips scheme or for a transport=tls parameter, both compared without regard to case.
// An undecodable URI counts as not wanting TLS unless it starts with sips:.
bool uriWantsTls(const std::string &uriText) {
    std::string bare = bareUri(uriText);
    if (startsWith(lowerCase(bare), "sips:")) return true;
    pl p;
    pl_set_str(&p, bare.c_str());
    struct uri u;
    if (uri_decode(&u, &p) != 0) return false;
    pl value;
    static const pl name = PL("transport");
    return uri_param_get(&u.params, &name, &value) == 0 && pl_strcasecmp(&value, "tls") == 0;
}

// Rewrites a sips URI as a sip URI that asks for TLS by parameter: sips:pbx?x=1 becomes
// sip:pbx;transport=tls?x=1. A transport parameter already present is kept, and other schemes pass
// through unchanged.
std::string routableUri(const std::string &uriText) {
    std::string bare = bareUri(uriText);
    if (!startsWith(lowerCase(bare), "sips:")) return bare;
    std::string out = "sip:" + bare.substr(5);
    // Parameters before any URI headers.
    size_t headers = out.find('?');
    std::string tail = headers == std::string::npos ? "" : out.substr(headers);
    if (headers != std::string::npos) out = out.substr(0, headers);
    if (lowerCase(out).find(";transport=") == std::string::npos) out += ";transport=tls";
    return out + tail;
}

//------------------------------------------------------------------------------
// Registration.

RegClient::RegClient(AccountCore &account) : account_(account) {
    tmr_init(&timer_);
    // Call-ID and From tag stay the same for the client's lifetime, so the registrar sees
    // refreshes as a continuation of one registration, ordered by CSeq.
    callId_ = randomToken(32);
    fromTag_ = randomToken(16);
    // Starts between 1 and 10000. send() increments before use, so the first number sent is one
    // higher.
    cseq_ = rand_u16() % 10000 + 1;
}

RegClient::~RegClient() {
    tmr_cancel(&timer_);
    request_ = static_cast<struct sip_request *>(mem_deref(request_));
    auth_ = static_cast<sip_auth *>(mem_deref(auth_));
}

// Drops the timer and any running request without reporting anything. mem_deref() accepts null and
// returns null, which also clears the member. registered_ and auth_ are left as they were.
void RegClient::stop() {
    tmr_cancel(&timer_);
    request_ = static_cast<struct sip_request *>(mem_deref(request_));
}

// Begins a fresh exchange: stop() comes first so that no older request or timer runs beside the
// new one, and the released auth_ makes send() allocate one without earlier challenges. With renew
// false it asks for an expiry of 0, which removes the binding.
void RegClient::start(bool renew, bool report) {
    stop();
    renew_ = renew;
    report_ = report;
    authTries_ = 0;
    auth_ = static_cast<sip_auth *>(mem_deref(auth_));
    expiresAsked_ = renew ? account_.config.regConfig.timeoutSec : 0;
    send();
}

// The Contact is written here and not in send() because the transport and local address are known
// only once the stack has chosen them. A nonzero return from mbuf_printf() goes back to the stack
// as an error.
int RegClient::onSend(enum sip_transp tp, const struct sa *src, const struct sa *dst, struct mbuf *mb, void *arg) {
    auto *self = static_cast<RegClient *>(arg);
    const AccountCore &acc = self->account_;
    bool secure = startsWith(lowerCase(acc.config.regConfig.registrarUri), "sips:");
    // Remembered without regConfig.contactUriParams, so grantedFrom() cannot rely on an exact
    // match when such parameters are set.
    self->contactUri_ = acc.contactUri(tp, *src, secure);
    std::string contact = "<" + self->contactUri_ + acc.config.regConfig.contactUriParams + ">" +
                          acc.config.regConfig.contactParams + acc.config.sipConfig.contactParams;
    const pj::AccountNatConfig &nat = acc.config.natConfig;
    if (nat.sipOutboundUse && !nat.sipOutboundInstanceId.empty()) {
        contact += ";+sip.instance=\"" + nat.sipOutboundInstanceId + "\"";
        contact += ";reg-id=" + (nat.sipOutboundRegId.empty() ? std::string("1") : nat.sipOutboundRegId);
    }
    return mbuf_printf(mb, "Contact: %s\r\n", contact.c_str());
}

// Callers set renew_ and expiresAsked_ first. It serves the first attempt as well as repeats after
// a challenge, a 423 or the timer.
void RegClient::send() {
    EndpointCore &ep = account_.endpoint;
    const pj::AccountConfig &cfg = account_.config;
    std::string registrar = bareUri(cfg.regConfig.registrarUri);
    std::string aor = account_.addressOfRecord();
    std::string proxy = account_.proxy();
    std::string headers;
    if (!proxy.empty()) headers += "Route: <" + proxy + ">\r\n";
    headers += "From: " + (account_.displayName().empty() ? "" : "\"" + account_.displayName() + "\" ") + "<" + aor +
               ">;tag=" + fromTag_ + "\r\n";
    headers += "To: <" + aor + ">\r\n";
    headers += "Call-ID: " + callId_ + "\r\n";
    // The number must rise with every REGISTER under the same Call-ID, repeats after a challenge
    // included, or the registrar may reject the request as out of order.
    headers += "CSeq: " + std::to_string(++cseq_) + " REGISTER\r\n";
    headers += "User-Agent: " + ep.software() + "\r\n";
    headers += "Expires: " + std::to_string(expiresAsked_) + "\r\n";
    headers += std::string("Allow: ") + kAllow + "\r\n";
    if (cfg.natConfig.sipOutboundUse && !cfg.natConfig.sipOutboundInstanceId.empty()) {
        headers += "Supported: outbound, path\r\n";
    }
    for (const pj::SipHeader &h : account_.regHeaders) headers += h.hName + ": " + h.hValue + "\r\n";
    headers += "Content-Length: 0\r\n\r\n";

    struct uri route;
    pl routeText;
    bool haveRoute = false;
    std::string next = proxy.empty() ? registrar : proxy;
    std::string routeUri = routableUri(next);
    // The request URI stays the configured registrar, so a separate route is needed when a proxy
    // is set or when routableUri() changed a sips registrar. The decoded route points into
    // routeUri, which must therefore live until sip_requestf() has returned.
    if (!proxy.empty() || routeUri != registrar) {
        pl_set_str(&routeText, routeUri.c_str());
        haveRoute = uri_decode(&route, &routeText) == 0;
    }
    // Created once per start(). Timer refreshes reuse it, so challenge data from earlier answers
    // remains available.
    if (!auth_) account_.newAuth(&auth_);
    ep.transports->expectPeer(uriHost(next));
    if (renew_) logf(kLogInfo, kSender, "acc %d: sending REGISTER to %s (expires %u)", account_.id, registrar.c_str(),
                     expiresAsked_);
    else logf(kLogInfo, kSender, "acc %d: sending unregistration to %s", account_.id, registrar.c_str());
    // The headers go in through "%s" so that a percent sign in a configured value is not read as a
    // format directive.
    int err = sip_requestf(&request_, ep.sipStack, true, "REGISTER", registrar.c_str(), haveRoute ? &route : nullptr,
                           auth_, onSend, onResponse, this, "%s", headers.c_str());
    // An error here means the request never started and onResponse() will not follow, so the
    // failure path is run directly.
    if (err) {
        request_ = nullptr;
        failed(err == ETIMEDOUT ? 408 : 503, std::string("Transport Error: ") + strerror(err), statusOfErrno(err),
               nullptr);
    }
}

void RegClient::onResponse(int err, const struct sip_msg *msg, void *arg) {
    static_cast<RegClient *>(arg)->handleResponse(err, msg);
}

void RegClient::handleResponse(int err, const struct sip_msg *msg) {
    if (err || !msg) {
        request_ = nullptr;
        int code = err == ETIMEDOUT ? PJSIP_SC_TSX_TIMEOUT : PJSIP_SC_TSX_TRANSPORT_ERROR;
        std::string reason = err == ETIMEDOUT ? "Request Timeout" : "Transport Error: " + std::string(strerror(err));
        failed(code, reason, err == ETIMEDOUT ? PJ_ETIMEDOUT : statusOfErrno(err), nullptr);
        return;
    }
    // Provisional answers leave request_ set, since the transaction is still running and stop()
    // must be able to end it.
    if (msg->scode < 200) return;
    // Cleared without mem_deref() because the stack releases a finished request itself; a leftover
    // pointer would be released again by stop().
    request_ = nullptr;
    // At most two challenges are answered per start() or timer run. A third one, missing
    // credentials or a failed sip_auth_authenticate() falls through to failed().
    if ((msg->scode == 401 || msg->scode == 407) && authTries_ < kMaxAuthTries && !account_.config.sipConfig.authCreds.empty()) {
        ++authTries_;
        if (sip_auth_authenticate(auth_, msg) == 0) {
            send();
            return;
        }
    }
    if (msg->scode == 423) {
        const sip_hdr *minExpires = sip_msg_hdr(msg, SIP_HDR_MIN_EXPIRES);
        unsigned wanted = minExpires ? pl_u32(&minExpires->val) : 0;
        // Repeats only for a strictly larger value, so a registrar repeating the same minimum
        // cannot cause a loop. Asked 60 with Min-Expires 300 sends 300; a missing header counts as
        // 0 and ends in failed().
        if (renew_ && wanted > expiresAsked_) {
            expiresAsked_ = wanted;
            send();
            return;
        }
    }
    if (msg->scode < 300) {
        succeeded(*msg);
        return;
    }
    failed(msg->scode, toString(msg->reason), PJSIP_ERRNO_FROM_SIP_STATUS(msg->scode), msg);
}

// An answer may list bindings of other devices for the same address, so foreign contacts are
// skipped. When neither our contact nor the message gives an expiry, the requested one is assumed.
int RegClient::grantedFrom(const sip_msg &msg) const {
    // The expiry of our own Contact binding, then the Expires header.
    for (le *e = list_head(&msg.hdrl); e; e = e->next) {
        const auto *hdr = static_cast<const sip_hdr *>(e->data);
        if (hdr->id != SIP_HDR_CONTACT) continue;
        sip_addr addr;
        if (sip_addr_decode(&addr, &hdr->val) != 0) continue;
        if (!contactUri_.empty() && !equalsNoCase(toString(addr.auri), contactUri_)) {
            // Registrars may reorder parameters; compare user, host and port.
            std::string mine = contactUri_;
            std::string theirs = toString(addr.uri.user) + "@" + toString(addr.uri.host) + ":" +
                                 std::to_string(addr.uri.port);
            // Looks for a text such as bob@host:5060 inside our own contact, ignoring whatever
            // parameters follow it.
            if (mine.find(theirs) == std::string::npos) continue;
        }
        pl value;
        if (msg_param_decode(&addr.params, "expires", &value) == 0) return int(pl_u32(&value));
    }
    if (pl_isset(&msg.expires)) return int(pl_u32(&msg.expires));
    return int(expiresAsked_);
}

void RegClient::succeeded(const sip_msg &msg) {
    failures_ = 0;
    if (!renew_) {
        registered_ = false;
        grantedExpires_ = 0;
        logf(kLogInfo, kSender, "acc %d: unregistration success", account_.id);
        report(200, toString(msg.reason), PJ_SUCCESS, 0, &msg);
        return;
    }
    grantedExpires_ = grantedFrom(msg);
    // A grant of 0 seconds leaves no active binding, so the account counts as unregistered and no
    // refresh is armed.
    registered_ = grantedExpires_ > 0;
    everRegistered_ = true;
    logf(kLogInfo, kSender, "acc %d: registration success, status=%u (%s), will re-register in %d seconds",
         account_.id, msg.scode, toString(msg.reason).c_str(), grantedExpires_);
    report(msg.scode, toString(msg.reason), PJ_SUCCESS, grantedExpires_, &msg);
    if (registered_) scheduleRefresh();
}

// A failed unregistration leaves registered_ untouched and is not retried. failures_ counts
// failures since the last success and decides which retry interval scheduleRetry() picks.
void RegClient::failed(int code, const std::string &reason, pj_status_t status, const sip_msg *msg) {
    bool wasRenew = renew_;
    if (wasRenew) registered_ = false;
    ++failures_;
    logf(kLogWarn, kSender, "acc %d: %s failed: %d %s", account_.id, wasRenew ? "registration" : "unregistration",
         code, reason.c_str());
    report(code, reason, status, 0, msg);
    if (wasRenew) scheduleRetry();
}

// The last result is stored even when report_ is off; only the callback is suppressed. The message
// is turned into a model now, because the queued callback may run after the stack has let go of
// it.
void RegClient::report(int code, const std::string &reason, pj_status_t status, int expiration, const sip_msg *msg) {
    lastCode_ = code;
    lastReason_ = reason;
    lastError_ = status;
    if (!report_) return;
    std::shared_ptr<MsgModel> model;
    if (msg) model = MsgModel::fromReceived(*msg);
    // A weak pointer keeps a queued callback from prolonging the account's life. The callback is
    // dropped if the account is gone or close() has cleared owner.
    std::weak_ptr<AccountCore> weak = account_.shared_from_this();
    account_.endpoint.deliver([weak, code, reason, status, expiration, model] {
        auto acc = weak.lock();
        if (!acc || !acc->owner) return;
        pj::OnRegStateParam prm;
        prm.status = status;
        prm.code = pjsip_status_code(code);
        prm.reason = reason;
        prm.expiration = expiration;
        if (model) model->fill(prm.rdata);
        acc->owner->onRegState(prm);
    });
}

void RegClient::scheduleRefresh() {
    unsigned delay = account_.config.regConfig.delayBeforeRefreshSec;
    // Refreshes the configured delay ahead of expiry: 300 granted with a delay of 5 gives 295
    // seconds. If the grant is not longer than the delay, half of it is used, rounded up: 4
    // granted gives 2.
    uint64_t seconds = unsigned(grantedExpires_) > delay ? grantedExpires_ - delay : (grantedExpires_ + 1) / 2;
    if (seconds == 0) seconds = 1;
    tmr_start(&timer_, seconds * 1000, onTimer, this);
}

void RegClient::scheduleRetry() {
    const pj::AccountRegConfig &rc = account_.config.regConfig;
    // Zero turns automatic retries off, even when a first retry interval is configured.
    if (rc.retryIntervalSec == 0) return;
    // The first retry after a registration that had worked may come sooner.
    unsigned base = (failures_ == 1 && everRegistered_ && rc.firstRetryIntervalSec) ? rc.firstRetryIntervalSec
                                                                                     : rc.retryIntervalSec;
    int64_t ms = int64_t(base) * 1000;
    if (rc.randomRetryIntervalSec) {
        int64_t spread = int64_t(rc.randomRetryIntervalSec) * 1000;
        // Shifts the interval evenly to either side. With a base of 300 and a random interval of
        // 10, spread is 10000, the remainder lies in 0 to 20000, and ms ends between 290000 and
        // 310000.
        ms += int64_t(rand_u32() % uint32_t(2 * spread + 1)) - spread;
    }
    // A random interval larger than the base can make the sum negative, which would turn into a
    // huge delay in the unsigned cast below.
    if (ms < 100) ms = 100;
    logf(kLogInfo, kSender, "acc %d: registration retry in %lld ms", account_.id, static_cast<long long>(ms));
    tmr_start(&timer_, uint64_t(ms), onTimer, this);
}

// Serves both refresh and retry. Unlike start() it keeps auth_, and it returns to the configured
// expiry, so a value raised by a 423 is negotiated again.
void RegClient::onTimer(void *arg) {
    auto *self = static_cast<RegClient *>(arg);
    self->authTries_ = 0;
    self->renew_ = true;
    self->report_ = true;
    self->expiresAsked_ = self->account_.config.regConfig.timeoutSec;
    self->send();
}

//------------------------------------------------------------------------------
// The account.

AccountCore::~AccountCore() { reg.reset(); }

// Does not restart a registration; a running client reads the new values at its next send(). TURN
// settings already overridden survive, and only the first SRTP keying in the list decides
// preferDtls.
void AccountCore::apply(const pj::AccountConfig &cfg) {
    config = cfg;
    regHeaders = cfg.regConfig.headers;
    if (!turnOverride) {
        turnEnabled = cfg.natConfig.turnEnabled;
        turnServer = cfg.natConfig.turnServer;
        turnUser = cfg.natConfig.turnUserName;
        turnPassword = cfg.natConfig.turnPassword;
    }
    preferDtls = !cfg.mediaConfig.srtpOpt.keyings.empty() &&
                 cfg.mediaConfig.srtpOpt.keyings.front() == PJMEDIA_SRTP_KEYING_DTLS_SRTP;
}

// Without a registrar the client is destroyed and no unregistration is sent. An existing client is
// reused, which keeps its Call-ID and CSeq going.
void AccountCore::startRegistration() {
    if (config.regConfig.registrarUri.empty()) {
        reg.reset();
        return;
    }
    if (!reg) reg.reset(new RegClient(*this));
    std::weak_ptr<AccountCore> weak = shared_from_this();
    // Queued before reg->start(), because send() can fail at once and queue its result within that
    // same call.
    endpoint.deliver([weak] {
        auto acc = weak.lock();
        if (!acc || !acc->owner) return;
        pj::OnRegStartedParam prm;
        prm.renew = true;
        acc->owner->onRegStarted(prm);
    });
    reg->start(true);
}

void AccountCore::close(bool silent) {
    bool again = closed;
    // Cleared before anything else, so callbacks already queued find no owner and do nothing.
    owner = nullptr;
    closed = true;
    if (again) {
        // Its unregistration, if any, is already out: the stack closing
        // after the account sends no second one.
        if (silent && reg) reg->stop();
        return;
    }
    if (reg && reg->registered() && !silent) {
        // The unregistration goes out; its answer goes to nobody, and the
        // client lives until the request ends or the stack closes.
        reg->start(false, false);
    } else if (reg) {
        // Ends a pending request or retry timer, which could otherwise register the closed account
        // again.
        reg->stop();
    }
}

std::string AccountCore::addressOfRecord() const { return bareUri(config.idUri); }

std::string AccountCore::displayName() const {
    sip_addr addr;
    if (!decodeAddr(config.idUri, addr)) return "";
    std::string name = toString(addr.dname);
    // send() adds its own quotes, so a surrounding pair is removed here to avoid doubling them.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    return name;
}

std::string AccountCore::user() const {
    std::string aor = addressOfRecord();
    pl p;
    pl_set_str(&p, aor.c_str());
    struct uri u;
    if (uri_decode(&u, &p) != 0) return "";
    return toString(u.user);
}

// A forced contact wins and gets neither a transport nor contactUriParams appended. Otherwise TCP
// and TLS are named by parameter, except that sips already implies TLS. Without a user part the
// "@" is dropped too.
std::string AccountCore::contactUri(enum sip_transp tp, const struct sa &local, bool secure) const {
    if (!config.sipConfig.contactForced.empty()) return bareUri(config.sipConfig.contactForced);
    std::string name = user();
    std::string uri = std::string(secure ? "sips:" : "sip:") + (name.empty() ? "" : name + "@") + addressText(local);
    if (tp == SIP_TRANSP_TCP) uri += ";transport=tcp";
    else if (tp == SIP_TRANSP_TLS && !secure) uri += ";transport=tls";
    return uri + config.sipConfig.contactUriParams;
}

// Only the first entry is used, and the account's list takes precedence over the endpoint's. The
// lr parameter marks the proxy as a loose router, which leaves the request URI naming the final
// target.
std::string AccountCore::proxy() const {
    std::string first;
    if (!config.sipConfig.proxies.empty()) first = config.sipConfig.proxies.front();
    else if (!endpoint.config.uaConfig.outboundProxies.empty()) first = endpoint.config.uaConfig.outboundProxies.front();
    if (first.empty()) return "";
    std::string bare = bareUri(first);
    if (bare.find(";lr") == std::string::npos) bare += ";lr";
    return bare;
}

// The first matching credential in list order wins, so a "*" or empty realm hides the entries
// after it. EAUTH makes the authentication fail when nothing matches.
int AccountCore::onAuth(char **username, char **password, const char *realm, void *arg) {
    auto *self = static_cast<AccountCore *>(arg);
    for (const pj::AuthCredInfo &cred : self->config.sipConfig.authCreds) {
        if (cred.realm == "*" || cred.realm.empty() || (realm && cred.realm == realm)) {
            int err = str_dup(username, cred.username.c_str());
            if (!err) err = str_dup(password, cred.data.c_str());
            return err;
        }
    }
    return EAUTH;
}

// The last argument stops libre from taking a reference on the account, which is managed by
// shared_ptr and not by libre's reference counting.
int AccountCore::newAuth(struct sip_auth **out) {
    // The holder refers to the account by address: it must not outlive it
    // (every request carrying one belongs to the account or its calls).
    return sip_auth_alloc(out, onAuth, this, false);
}

}  // namespace pjsipx
