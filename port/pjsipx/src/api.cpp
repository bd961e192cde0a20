// pj::Account, pj::Call and the pjsua calls of the stack build: each runs
// on the stack thread.
#include <cstring>

#include "account.h"
#include "call.h"
#include "core.h"
#include "dtmfinfo.h"
#include "log.h"
#include "media.h"
#include "re_incl.h"
#include "util.h"

namespace pjsipx {

namespace {

bool isToken(const std::string &text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!(isalnum(c) || strchr("-.!%*_+`'~", c))) return false;
    }
    return true;
}

bool hasLineBreak(const std::string &text) { return text.find_first_of("\r\n", 0) != std::string::npos || text.find('\0') != std::string::npos; }

// Extra headers go into messages as given: a name that is not a token or a
// value with a line break would let a caller write other headers.
void checkHeaders(const pj::SipHeaderVector &headers, const char *operation) {
    for (const pj::SipHeader &h : headers) {
        if (!isToken(h.hName) || hasLineBreak(h.hValue)) {
            throwError(PJ_EINVAL, operation, "header \"" + h.hName + "\" is not a valid header");
        }
    }
}

void checkUri(const std::string &text, bool optional, const char *operation, const char *what) {
    if (text.empty() && optional) return;
    std::string bare = bareUri(text);
    pl p;
    struct uri parsed;
    pl_set_str(&p, bare.c_str());
    if (bare.empty() || hasLineBreak(text) || uri_decode(&parsed, &p) != 0) {
        throwError(PJSIP_EINVALIDURI, operation, std::string(what) + " \"" + text + "\" is not a valid URI");
    }
}

void checkAccountConfig(const pj::AccountConfig &cfg, const char *operation) {
    checkUri(cfg.idUri, false, operation, "idUri");
    checkUri(cfg.regConfig.registrarUri, true, operation, "registrarUri");
    for (const std::string &proxy : cfg.sipConfig.proxies) checkUri(proxy, false, operation, "proxy");
    checkHeaders(cfg.regConfig.headers, operation);
    for (const std::string *text : {&cfg.regConfig.contactParams, &cfg.regConfig.contactUriParams,
                                    &cfg.sipConfig.contactParams, &cfg.sipConfig.contactUriParams,
                                    &cfg.natConfig.sipOutboundInstanceId, &cfg.natConfig.sipOutboundRegId}) {
        if (hasLineBreak(*text) || text->find('"') != std::string::npos) {
            throwError(PJ_EINVAL, operation, "contact parameters may not hold quotes or line breaks");
        }
    }
}

bool isDtmfDigit(char c) {
    c = char(std::toupper(static_cast<unsigned char>(c)));
    return std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}

std::shared_ptr<CallCore> liveCall(EndpointCore &ep, const std::shared_ptr<CallCore> &core, const char *operation) {
    if (!core || !ep.findCall(core->id()) || ep.findCall(core->id()) != core) {
        throwError(PJ_EINVALIDOP, operation, "the call is not known (ended, or not made)");
    }
    return core;
}

}  // namespace

}  // namespace pjsipx

namespace pj {

using pjsipx::EndpointCore;
using pjsipx::onStack;
using pjsipx::throwError;

//------------------------------------------------------------------------------
// Account

Account::Account() = default;

Account::~Account() {
    if (!core) return;
    EndpointCore *ep = EndpointCore::instance();
    try {
        if (ep && ep->stack.running()) {
            ep->stack.run([&] {
                if (!core->closed) core->close(false);
                core->owner = nullptr;
            });
        }
    } catch (...) {
    }
    core->owner = nullptr;
}

void Account::create(const AccountConfig &cfg, bool make_default) {
    pjsipx::checkAccountConfig(cfg, "Account::create()");
    onStack("Account::create()", [&](EndpointCore &ep) {
        if (core && !core->closed) throwError(PJ_EEXISTS, "Account::create()", "the account exists already");
        auto made = std::make_shared<pjsipx::AccountCore>(ep);
        made->apply(cfg);
        made->owner = this;
        ep.addAccount(made);
        core = made;
        if (make_default) ep.defaultAccountId = made->id;
        pjsipx::logf(pjsipx::kLogInfo, "pjsua_acc", "Account %s added with id %d", cfg.idUri.c_str(), made->id);
        if (ep.state == pjsipx::kLibStarted && cfg.regConfig.registerOnAdd) made->startRegistration();
    });
}

void Account::modify(const AccountConfig &cfg) {
    pjsipx::checkAccountConfig(cfg, "Account::modify()");
    onStack("Account::modify()", [&](EndpointCore &ep) {
        if (!core || core->closed) throwError(PJ_EINVALIDOP, "Account::modify()", "the account has not been created");
        bool wasRegistered = core->reg && core->reg->registered();
        core->apply(cfg);
        if (!cfg.regConfig.registrarUri.empty()) {
            if (ep.state == pjsipx::kLibStarted) core->startRegistration();
        } else if (wasRegistered) {
            core->reg->start(false);
        }
    });
}

bool Account::isValid() const {
    bool valid = false;
    try {
        onStack("Account::isValid()", [&](EndpointCore &) { valid = core && !core->closed; });
    } catch (const Error &) {
    }
    return valid;
}

void Account::setDefault() {
    onStack("Account::setDefault()", [&](EndpointCore &ep) {
        if (!core || core->closed) throwError(PJ_EINVALIDOP, "Account::setDefault()", "the account has not been created");
        ep.defaultAccountId = core->id;
    });
}

bool Account::isDefault() const {
    bool is = false;
    onStack("Account::isDefault()", [&](EndpointCore &ep) { is = core && ep.defaultAccountId == core->id; });
    return is;
}

int Account::getId() const { return core ? core->id : PJSUA_INVALID_ID; }

Account *Account::lookup(int acc_id) {
    Account *found = nullptr;
    onStack("Account::lookup()", [&](EndpointCore &ep) {
        auto acc = ep.findAccount(acc_id);
        found = acc ? acc->owner : nullptr;
    });
    return found;
}

AccountInfo Account::getInfo() const {
    AccountInfo info;
    onStack("Account::getInfo()", [&](EndpointCore &ep) {
        if (!core || core->closed) throwError(PJ_EINVALIDOP, "Account::getInfo()", "the account has not been created");
        info.id = core->id;
        info.isDefault = ep.defaultAccountId == core->id;
        info.uri = core->config.idUri;
        info.regIsConfigured = !core->config.regConfig.registrarUri.empty();
        if (core->reg) {
            info.regIsActive = core->reg->registered();
            info.regExpiresSec = core->reg->expires();
            info.regStatus = pjsip_status_code(core->reg->lastCode());
            info.regStatusText = core->reg->lastReason();
            info.regLastErr = core->reg->lastError();
        }
    });
    return info;
}

void Account::setRegistration(bool renew) {
    onStack("Account::setRegistration()", [&](EndpointCore &ep) {
        if (!core || core->closed) throwError(PJ_EINVALIDOP, "Account::setRegistration()", "the account has not been created");
        if (core->config.regConfig.registrarUri.empty()) {
            throwError(PJ_EINVALIDOP, "Account::setRegistration()", "the account has no registrar");
        }
        if (!core->reg) core->reg.reset(new pjsipx::RegClient(*core));
        std::weak_ptr<pjsipx::AccountCore> weak = core;
        ep.deliver([weak, renew] {
            auto acc = weak.lock();
            if (!acc || !acc->owner) return;
            OnRegStartedParam prm;
            prm.renew = renew;
            acc->owner->onRegStarted(prm);
        });
        core->reg->start(renew);
    });
}

void Account::updateRegHeaders(const SipHeaderVector &headers) {
    pjsipx::checkHeaders(headers, "Account::updateRegHeaders()");
    onStack("Account::updateRegHeaders()", [&](EndpointCore &) {
        if (!core || core->closed) throwError(PJ_EINVALIDOP, "Account::updateRegHeaders()", "the account has not been created");
        core->regHeaders = headers;
    });
}

void Account::shutdown() {
    if (!core) return;
    onStack("Account::shutdown()", [&](EndpointCore &) {
        if (!core->closed) core->close(false);
    });
}

//------------------------------------------------------------------------------
// Call

int Call::onCallSipInfo(OnCallSipInfoParam &prm) {
    return pjsipx::startsWith(pjsipx::lowerCase(prm.contentType), "application/dtmf-relay") ? 1 : 0;
}

Call::Call(Account &acc, int call_id) : account(acc) {
    if (call_id == PJSUA_INVALID_ID) return;
    onStack("Call::Call()", [&](EndpointCore &ep) {
        auto found = ep.findCall(call_id);
        if (!found) throwError(PJ_ENOTFOUND, "Call::Call()", "no call " + std::to_string(call_id));
        if (found->bound()) throwError(PJ_EEXISTS, "Call::Call()", "call " + std::to_string(call_id) + " has its object");
        found->bind(this);
        core = found;
    });
}

Call::~Call() {
    if (!core) return;
    EndpointCore *ep = EndpointCore::instance();
    try {
        if (ep && ep->stack.running()) {
            ep->stack.run([&] {
                core->unbind();
                // A call whose object goes is hung up.
                if (ep->findCall(core->id()) == core && core->activeCall()) core->hangup(CallOpParam());
            });
        }
    } catch (...) {
    }
    core->unbind();
}

void Call::stopCallbacks() {
    if (!core) return;
    EndpointCore *ep = EndpointCore::instance();
    // Deliveries run on the stack thread: once this job has run there, none
    // is running and the unbound core starts no other.
    if (ep && ep->stack.running()) {
        try {
            ep->stack.run([&] { core->unbind(); });
            return;
        } catch (...) {
        }
    }
    core->unbind();
}

CallInfo Call::getInfo() const {
    CallInfo info;
    onStack("Call::getInfo()", [&](EndpointCore &ep) { info = pjsipx::liveCall(ep, core, "Call::getInfo()")->info(); });
    return info;
}

bool Call::isActive() const {
    bool active = false;
    try {
        onStack("Call::isActive()", [&](EndpointCore &ep) {
            active = core && ep.findCall(core->id()) == core && core->activeCall();
        });
    } catch (const Error &) {
    }
    return active;
}

int Call::getId() const { return core ? core->id() : PJSUA_INVALID_ID; }

Call *Call::lookup(int call_id) {
    Call *found = nullptr;
    onStack("Call::lookup()", [&](EndpointCore &ep) {
        auto call = ep.findCall(call_id);
        found = call ? call->owner() : nullptr;
    });
    return found;
}

bool Call::hasMedia() const {
    bool has = false;
    onStack("Call::hasMedia()", [&](EndpointCore &ep) {
        has = core && ep.findCall(core->id()) == core && core->mediaActive();
    });
    return has;
}

Media *Call::getMedia(unsigned med_idx) const {
    Media *media = nullptr;
    onStack("Call::getMedia()", [&](EndpointCore &ep) {
        if (med_idx == 0 && core && ep.findCall(core->id()) == core && core->mediaActive()) {
            media = &core->audioMedia();
        }
    });
    return media;
}

AudioMedia Call::getAudioMedia(int med_idx) const {
    AudioMedia *media = AudioMedia::typecastFromMedia(getMedia(med_idx < 0 ? 0 : unsigned(med_idx)));
    if (!media) throwError(PJ_ENOTFOUND, "Call::getAudioMedia()", "no active audio media");
    return *media;
}

void Call::makeCall(const string &dst_uri, const CallOpParam &prm) {
    pjsipx::checkHeaders(prm.txOption.headers, "Call::makeCall()");
    pjsipx::checkUri(dst_uri, false, "Call::makeCall()", "destination");
    pjsipx::checkUri(prm.txOption.targetUri, true, "Call::makeCall()", "target URI");
    onStack("Call::makeCall()", [&](EndpointCore &ep) {
        if (core) throwError(PJ_EINVALIDOP, "Call::makeCall()", "the call has been made already");
        if (!account.core || account.core->closed) {
            throwError(PJ_EINVALIDOP, "Call::makeCall()", "the account has not been created");
        }
        int id = ep.allocCallId();
        if (id < 0) throwError(PJ_ETOOMANY, "Call::makeCall()", "too many calls");
        auto made = std::make_shared<pjsipx::CallCore>(ep, account.core, id, PJSIP_ROLE_UAC);
        made->bind(this);
        ep.addCall(made);
        try {
            made->makeCall(dst_uri, prm);
        } catch (...) {
            made->unbind();
            ep.removeCall(id);
            made->stopEverything();
            throw;
        }
        core = made;
    });
}

void Call::answer(const CallOpParam &prm) {
    pjsipx::checkHeaders(prm.txOption.headers, "Call::answer()");
    if (pjsipx::hasLineBreak(prm.reason)) throwError(PJ_EINVAL, "Call::answer()", "reason with a line break");
    onStack("Call::answer()", [&](EndpointCore &ep) { pjsipx::liveCall(ep, core, "Call::answer()")->answer(prm); });
}

void Call::hangup(const CallOpParam &prm) {
    pjsipx::checkHeaders(prm.txOption.headers, "Call::hangup()");
    if (pjsipx::hasLineBreak(prm.reason)) throwError(PJ_EINVAL, "Call::hangup()", "reason with a line break");
    onStack("Call::hangup()", [&](EndpointCore &ep) { pjsipx::liveCall(ep, core, "Call::hangup()")->hangup(prm); });
}

void Call::dialDtmf(const string &digits) {
    if (digits.empty()) throwError(PJ_EINVAL, "Call::dialDtmf()", "no digits");
    for (char c : digits) {
        if (!pjsipx::isDtmfDigit(c)) throwError(PJ_EINVAL, "Call::dialDtmf()", "invalid digit in \"" + digits + "\"");
    }
    onStack("Call::dialDtmf()", [&](EndpointCore &ep) { pjsipx::liveCall(ep, core, "Call::dialDtmf()")->dialDtmf(digits); });
}

void Call::sendDTMFinInfo(int callId, const string &digits, int durationMsec) {
    if (digits.empty() || durationMsec < 0) throwError(PJ_EINVAL, "Call::sendDTMFinInfo()", "no digits or a negative duration");
    for (char c : digits) {
        if (!pjsipx::isDtmfDigit(c)) {
            throwError(PJ_EINVAL, "Call::sendDTMFinInfo()", "invalid digit in \"" + digits + "\"");
        }
    }
    onStack("Call::sendDTMFinInfo()", [&](EndpointCore &ep) {
        auto target = callId == getId() ? pjsipx::liveCall(ep, core, "Call::sendDTMFinInfo()") : ep.findCall(callId);
        if (!target) throwError(PJ_ENOTFOUND, "Call::sendDTMFinInfo()", "no call " + std::to_string(callId));
        target->sendInfo("application/dtmf-relay", pjsipx::formatDtmfRelay(digits, durationMsec));
    });
}

bool Call::supportsDtmfOverMedia(int callMediaId) const {
    bool supports = false;
    onStack("Call::supportsDtmfOverMedia()", [&](EndpointCore &ep) {
        auto live = pjsipx::liveCall(ep, core, "Call::supportsDtmfOverMedia()");
        supports = callMediaId == 0 && live->media() && live->media()->negotiated() && live->media()->supportsDtmf();
    });
    return supports;
}

StreamStat Call::getStreamStat(unsigned med_idx) const {
    StreamStat stat;
    onStack("Call::getStreamStat()", [&](EndpointCore &ep) {
        auto live = pjsipx::liveCall(ep, core, "Call::getStreamStat()");
        if (med_idx != 0 || !live->media() || !live->media()->negotiated()) {
            throwError(PJ_EINVAL, "Call::getStreamStat()", "no stream at media index " + std::to_string(med_idx));
        }
        stat = live->media()->stats();
    });
    return stat;
}

string Call::dump(bool with_media, const string indent) {
    string text;
    onStack("Call::dump()", [&](EndpointCore &ep) {
        text = pjsipx::liveCall(ep, core, "Call::dump()")->dump(with_media, indent);
    });
    return text;
}

}  // namespace pj

//------------------------------------------------------------------------------
// pjsua calls of the stack build.

pj_status_t pjsua_call_get_med_transport_info(pjsua_call_id call_id, unsigned med_idx, pjmedia_transport_info *info) {
    if (!info) return PJ_EINVAL;
    pj_status_t status = PJ_ENOTFOUND;
    try {
        pjsipx::onStack("pjsua_call_get_med_transport_info()", [&](pjsipx::EndpointCore &ep) {
            auto call = ep.findCall(call_id);
            if (!call || med_idx != 0 || !call->media()) return;
            memset(info, 0, sizeof *info);
            call->media()->transportInfo(*info);
            status = PJ_SUCCESS;
        });
    } catch (const pj::Error &error) {
        status = error.status;
    }
    return status;
}

pj_status_t pjsua_add_turn_creds_into_turn_config(pjsua_acc_id acc_id, int enable, const char *url,
                                                   const char *username, const char *password) {
    std::string server = url ? url : "";
    std::string user = username ? username : "";
    std::string pass = password ? password : "";
    // "turn:host[:port][?transport=udp]", "turns:...", or "host[:port]".
    std::string lower = pjsipx::lowerCase(server);
    if (pjsipx::startsWith(lower, "turn:")) server = server.substr(5);
    else if (pjsipx::startsWith(lower, "turns:")) server = server.substr(6);
    server = server.substr(0, server.find('?'));
    if (enable) {
        sa parsed;
        std::string host = server;
        bool ok = !server.empty() && !pjsipx::hasLineBreak(server);
        if (ok && sa_decode(&parsed, server.c_str(), server.size()) != 0) {
            // A host name, maybe with a port.
            size_t colon = server.rfind(':');
            host = server.substr(0, colon);
            ok = !host.empty() && host.find_first_of(" /@[]") == std::string::npos;
            if (colon != std::string::npos) {
                std::string port = server.substr(colon + 1);
                ok = ok && !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
            }
        }
        if (!ok) return PJ_EINVAL;
    }
    pj_status_t status = PJ_ENOTFOUND;
    try {
        pjsipx::onStack("pjsua_add_turn_creds_into_turn_config()", [&](pjsipx::EndpointCore &ep) {
            auto acc = ep.findAccount(acc_id);
            if (!acc) return;
            acc->turnOverride = true;
            acc->turnEnabled = enable != 0;
            acc->turnServer = server;
            acc->turnUser = user;
            acc->turnPassword = pass;
            status = PJ_SUCCESS;
        });
    } catch (const pj::Error &error) {
        status = error.status;
    }
    return status;
}

pj_status_t pjsua_add_turn_creds_into_turn_config(pjsua_acc_id acc_id, int enable, const std::string &url,
                                                   const std::string &username, const std::string &password) {
    return pjsua_add_turn_creds_into_turn_config(acc_id, enable, url.c_str(), username.c_str(), password.c_str());
}

pj_status_t pjsua_prefer_srtp_keying(pjsua_acc_id acc_id, pj_bool_t prefer_dtls) {
    pj_status_t status = PJ_ENOTFOUND;
    try {
        pjsipx::onStack("pjsua_prefer_srtp_keying()", [&](pjsipx::EndpointCore &ep) {
            auto acc = ep.findAccount(acc_id);
            if (!acc) return;
            acc->preferDtls = prefer_dtls != 0;
            status = PJ_SUCCESS;
        });
    } catch (const pj::Error &error) {
        status = error.status;
    }
    return status;
}

const char *pj_ice_get_cand_type_name(pj_ice_cand_type type) {
    switch (type) {
    case PJ_ICE_CAND_TYPE_HOST: return "host";
    case PJ_ICE_CAND_TYPE_SRFLX: return "srflx";
    case PJ_ICE_CAND_TYPE_PRFLX: return "prflx";
    case PJ_ICE_CAND_TYPE_RELAYED: return "relay";
    default: return "?";
    }
}
