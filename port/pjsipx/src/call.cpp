/*
 * Runs one SIP audio call, as caller or callee, on libre's dialogs and transactions and a
 * CallMedia object. An outgoing call goes from makeCall through sendInvite to handleInviteResponse
 * and inviteAccepted; an incoming one goes from incoming through answer and sendFinal2xx to acked.
 * Later requests leave through sendRequest and end in handleRequestResponse, while the peer's
 * enter at onRequest. The protocol side works on state_ directly; what the application sees is
 * handed to endpoint_.deliver, where view_ is updated just before the callback. An ending passes
 * through disconnect, and the function it hands over releases the libre objects after the
 * application has been told.
 */
#include "call.h"

#include <cstring>

#include "account.h"
#include "bridge.h"
#include "core.h"
#include "dtmfinfo.h"
#include "log.h"
#include "netaddr.h"
#include "sesstimer.h"
#include "transport.h"
#include "util.h"

namespace pjsipx {

namespace {

const char *kSender = "pjsua_call";
// Sent to the peer as the list of methods it may use. Keep it in step with onRequest, which
// answers 501 to an in-dialog method it has no branch for; CANCEL arrives through onCancel
// instead.
constexpr const char *kAllow = "INVITE, ACK, BYE, CANCEL, INFO, OPTIONS, UPDATE";
constexpr const char *kSdpType = "application/sdp";
constexpr const char *kDtmfRelayType = "application/dtmf-relay";
// Counts the first INVITE too. sendInvite raises inviteTries_ before sending, so a call may be
// challenged with 401, then answered 422, and still send its third INVITE; another 401 to that one
// ends the call.
constexpr int kMaxInviteTries = 3;

// The table's order must follow the values of pjsip_inv_state. The cast turns a negative value
// into a large one, so a single comparison catches values on both sides of the table.
const char *stateName(pjsip_inv_state state) {
    static const char *names[] = {"NULL", "CALLING", "INCOMING", "EARLY", "CONNECTING", "CONFIRMED", "DISCONNCTD"};
    return unsigned(state) < 7 ? names[state] : "UNKNOWN";
}

// Turns the list into header lines, each closed by CRLF, without the blank line that ends the
// header block: callers append Content-Length and the body after it. An empty list gives an empty
// string, so the result can be joined in unconditionally.
std::string headerText(const HeaderList &headers) {
    std::string text;
    for (const auto &h : headers) text += h.first + ": " + h.second + "\r\n";
    return text;
}

void addSipHeaders(HeaderList &out, const pj::SipHeaderVector &headers) {
    for (const pj::SipHeader &h : headers) out.emplace_back(h.hName, h.hValue);
}

// Reads from the buffer's current position to its end and leaves the position alone, so the body
// can be read more than once. A message without a buffer gives an empty string.
std::string bodyOf(const sip_msg &msg) {
    return msg.mb ? std::string(reinterpret_cast<const char *>(mbuf_buf(msg.mb)), mbuf_get_left(msg.mb)) : "";
}

// An empty body does not count as SDP even when the content type says so. incoming() depends on
// this: such an INVITE is treated like one with no offer at all.
bool hasSdp(const sip_msg &msg) {
    return msg.mb && mbuf_get_left(msg.mb) > 0 && msg_ctype_cmp(&msg.ctyp, "application", "sdp");
}

std::string contentTypeOf(const sip_msg &msg) {
    const sip_hdr *hdr = sip_msg_hdr(&msg, SIP_HDR_CONTENT_TYPE);
    return hdr ? trim(toString(hdr->val)) : "";
}

// Looks through every header with this id, since a list may be split over several headers. The
// header value is lowered before an exact comparison, so the token must be passed in lower case:
// "update" is found in "INVITE, UPDATE", while "UPDATE" would not be.
bool tokenListHas(const sip_msg &msg, enum sip_hdrid id, const char *token) {
    for (le *e = list_head(&msg.hdrl); e; e = e->next) {
        const auto *hdr = static_cast<const sip_hdr *>(e->data);
        if (hdr->id != id) continue;
        std::string value = lowerCase(toString(hdr->val));
        size_t at = 0;
        // The position may equal the size: after a trailing comma, as in "timer,", the last token
        // starts at the end of the string, where substr still gives a valid empty string.
        while (at <= value.size()) {
            size_t comma = value.find(',', at);
            if (trim(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at)) == token) {
                return true;
            }
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    return false;
}

}  // namespace

// The timers are initialised here because stopEverything cancels both, even for a call that
// incoming() refuses before it has started one. minSe_ begins as the configured minimum and is
// handed to sessionTimerAccept422 when a peer finds our interval too small.
CallCore::CallCore(EndpointCore &endpoint, std::shared_ptr<AccountCore> account, int id, pjsip_role_e role)
    : endpoint_(endpoint), account_(std::move(account)), id_(id), role_(role) {
    tmr_init(&retransmitTimer_);
    tmr_init(&sessionTimer_);
    createdAtMs_ = nowMs();
    minSe_ = account_->config.callConfig.timerMinSESec;
}

CallCore::~CallCore() { stopEverything(); }

// Runs from release() and again from the destructor, so each step must stand being repeated:
// mem_deref accepts null and returns null, which leaves the members empty for the second pass. The
// media goes first, since it was built with references to this call and the endpoint.
void CallCore::stopEverything() {
    tmr_cancel(&retransmitTimer_);
    tmr_cancel(&sessionTimer_);
    if (media_) media_->stop();
    media_.reset();
    // The libre request is let go before its Pending is freed, because that Pending is the
    // argument libre would pass to onRequestResponse. Requests dropped this way do not pass
    // through handleRequestResponse, so the application gets no result for them.
    for (Pending *pending : pending_) {
        mem_deref(pending->req);
        delete pending;
    }
    pending_.clear();
    invite_ = static_cast<struct sip_request *>(mem_deref(invite_));
    strans_ = static_cast<sip_strans *>(mem_deref(strans_));
    inviteMsg_ = static_cast<sip_msg *>(mem_deref(inviteMsg_));
    final2xx_ = static_cast<mbuf *>(mem_deref(final2xx_));
    dialog_ = static_cast<sip_dialog *>(mem_deref(dialog_));
    auth_ = static_cast<sip_auth *>(mem_deref(auth_));
    flowWatch_ = static_cast<sip_keepalive *>(mem_deref(flowWatch_));
}

// Lets the call learn that a TCP or TLS connection has closed; UDP has none to watch. A second
// call changes nothing while a watch is in place, and a watch that cannot be started is not an
// error: the call goes on without it.
void CallCore::watchFlow(const sip_msg &msg) {
    if (msg.tp == SIP_TRANSP_UDP || flowWatch_) return;
    // An hour between keep-alives: the watch is for the connection's end.
    constexpr uint32_t kWatchIntervalSeconds = 3600;
    if (sip_keepalive_start(&flowWatch_, endpoint_.sipStack, &msg, kWatchIntervalSeconds, onFlowFailed, this) != 0) {
        flowWatch_ = nullptr;
    }
}

// The call itself is not ended here. The requests waiting in pending_ are failed, and what follows
// depends on them: a failed BYE disconnects and a failed session refresh leads to a BYE. With
// nothing outstanding the call stays up. An err of 0, an orderly close, is passed on as ECONNRESET
// so that the requests still see a failure.
void CallCore::onFlowFailed(int err, void *arg) {
    auto *self = static_cast<CallCore *>(arg);
    logf(kLogWarn, kSender, "Call %d: connection lost: %s", self->id_, strerror(err ? err : ECONNRESET));
    std::weak_ptr<CallCore> weak = self->shared_from_this();
    // Outside libre's connection handling.
    self->endpoint_.deliver([weak, err] {
        auto call = weak.lock();
        if (!call) return;
        call->flowWatch_ = static_cast<sip_keepalive *>(mem_deref(call->flowWatch_));
        call->failPending(err ? err : ECONNRESET);
    });
}

void CallCore::failPending(int err) {
    // Walks a copy because handleRequestResponse removes the entry from pending_ and may add a new
    // one, such as the BYE after a failed refresh. That new request is not in the copy and gets
    // its own chance to be sent.
    std::list<Pending *> waiting = pending_;
    for (Pending *pending : waiting) {
        struct sip_request *req = pending->req;
        pending->req = nullptr;
        handleRequestResponse(pending, err, nullptr);
        mem_deref(req);
    }
}

//------------------------------------------------------------------------------
// Events.

void CallCore::setState(pjsip_inv_state state, int code, const std::string &reason,
                        const std::shared_ptr<MsgModel> &cause, bool sent) {
    // DISCONNECTED is final. Several paths may try to end the same call, for instance a BYE from
    // the peer while our own is waiting; the first one sets the code and reason, and the
    // application is told once.
    if (state_ == PJSIP_INV_STATE_DISCONNECTED) return;
    state_ = state;
    // A code of 0 keeps the previous code and reason. acked() uses this: a call answered with 200
    // still shows 200 as its last status after it becomes CONFIRMED.
    if (code) {
        lastCode_ = code;
        lastReason_ = reason;
    }
    if (state == PJSIP_INV_STATE_CONFIRMED && !connectedAtMs_) connectedAtMs_ = nowMs();
    logf(kLogInfo, kSender, "Call %d state changed to %s", id_, stateName(state));
    // The values are copied so that each callback reports its own step, even when state_ has moved
    // on. inviteAccepted sets CONNECTING and CONFIRMED in a row, and info() called from the first
    // callback still says CONNECTING because it reads view_.
    std::weak_ptr<CallCore> weak = shared_from_this();
    int lastCode = lastCode_;
    std::string lastReason = lastReason_;
    pjsip_role_e role = role_;
    endpoint_.deliver([weak, state, lastCode, lastReason, cause, sent, role] {
        auto self = weak.lock();
        if (!self) return;
        self->view_.state = state;
        self->view_.lastCode = lastCode;
        self->view_.lastReason = lastReason;
        if (state == PJSIP_INV_STATE_DISCONNECTED) self->view_.mediaStatus = PJSUA_CALL_MEDIA_NONE;
        if (self->owner_) {
            pj::OnCallStateParam prm;
            pjsip_event event;
            memset(&event, 0, sizeof event);
            pjsip_transaction tsx;
            memset(&tsx, 0, sizeof tsx);
            // With a cause, the event is presented as a transaction change, and sent decides
            // whether the tdata or the rdata side is filled. The event and transaction structures
            // live on this stack, so the pointers in prm hold during the callback and no longer.
            if (cause) {
                event.type = PJSIP_EVENT_TSX_STATE;
                event.body.tsx_state.type = sent ? PJSIP_EVENT_TX_MSG : PJSIP_EVENT_RX_MSG;
                if (sent) event.body.tsx_state.src.tdata = cause->tdata();
                else event.body.tsx_state.src.rdata = cause->rdata();
                tsx.role = role;
                event.body.tsx_state.tsx = &tsx;
                prm.e.type = PJSIP_EVENT_TSX_STATE;
                prm.e.body.tsxState.type = event.body.tsx_state.type;
                if (sent) cause->fill(prm.e.body.tsxState.src.tdata);
                else cause->fill(prm.e.body.tsxState.src.rdata);
            }
            prm.e.pjEvent = &event;
            pj::Call *owner = self->owner_;
            owner->onCallState(prm);
        }
        // Released after the callback, so the application can still ask the call for its details
        // while it handles the end. The locked self keeps the object alive even if the callback
        // lets go of its Call.
        if (state == PJSIP_INV_STATE_DISCONNECTED) self->release();
    });
}

// The local end of a call: it sends nothing, so a caller that owes the peer a response or a BYE
// must have dealt with that first. Timers and media stop at once, while the libre objects stay
// until release() runs after the state callback.
void CallCore::disconnect(int code, const std::string &reason, const std::shared_ptr<MsgModel> &cause, bool sent) {
    if (state_ == PJSIP_INV_STATE_DISCONNECTED) return;
    tmr_cancel(&sessionTimer_);
    tmr_cancel(&retransmitTimer_);
    if (media_) media_->stop();
    setState(PJSIP_INV_STATE_DISCONNECTED, code, reason, cause, sent);
}

// released_ is set first so that functions handed over earlier find it and skip their callbacks.
// Removing the call from the endpoint may drop a reference to it, so whoever calls this must hold
// one, as the function in setState does.
void CallCore::release() {
    if (released_) return;
    released_ = true;
    // The call leaves the endpoint's table; its libre objects go at once.
    endpoint_.removeCall(id_);
    stopEverything();
}

// Reports a message to the application as a transaction change. The model is shared with the
// function handed over, so it outlives the libre message it was made from. A null model is
// ignored, which lets onCancel pass on whatever takeCancel gave it.
void CallCore::deliverTsx(const std::shared_ptr<MsgModel> &model, bool sent, pjsip_tsx_state_e tsxState) {
    if (!model) return;
    std::weak_ptr<CallCore> weak = shared_from_this();
    // Who sent the request decides the role. A received request (true, not sent) and a response we
    // sent (false, sent) both differ and give UAS; a request we sent and a response we received
    // both match and give UAC.
    pjsip_role_e role = (model->isRequest() != sent) ? PJSIP_ROLE_UAS : PJSIP_ROLE_UAC;
    endpoint_.deliver([weak, model, sent, tsxState, role] {
        auto self = weak.lock();
        if (!self || !self->owner_ || self->released_) return;
        pjsip_transaction tsx;
        memset(&tsx, 0, sizeof tsx);
        tsx.role = role;
        const pjsip_cseq_hdr *cseq = model->rdata()->msg_info.cseq;
        if (cseq) tsx.method = cseq->method;
        tsx.status_code = model->isRequest() ? 0 : model->statusCode();
        if (!model->isRequest()) tsx.status_text = model->msg()->line.status.reason;
        tsx.state = tsxState;
        pjsip_event event;
        memset(&event, 0, sizeof event);
        event.type = PJSIP_EVENT_TSX_STATE;
        event.body.tsx_state.type = sent ? PJSIP_EVENT_TX_MSG : PJSIP_EVENT_RX_MSG;
        if (sent) event.body.tsx_state.src.tdata = model->tdata();
        else event.body.tsx_state.src.rdata = model->rdata();
        event.body.tsx_state.tsx = &tsx;
        pj::OnCallTsxStateParam prm;
        prm.e.type = PJSIP_EVENT_TSX_STATE;
        prm.e.body.tsxState.type = event.body.tsx_state.type;
        if (sent) model->fill(prm.e.body.tsxState.src.tdata);
        else model->fill(prm.e.body.tsxState.src.rdata);
        prm.e.body.tsxState.tsx.role = role;
        prm.e.body.tsxState.tsx.method = model->method();
        prm.e.body.tsxState.tsx.statusCode = tsx.status_code;
        prm.e.body.tsxState.tsx.state = tsxState;
        prm.e.body.tsxState.tsx.pjTransaction = &tsx;
        prm.e.pjEvent = &event;
        self->owner_->onCallTsxState(prm);
    });
}

// For a request that ended without a response, so there is no message to show. ETIMEDOUT becomes a
// timer event with the transaction timeout code; other errors become a transport error event that
// carries the converted status.
void CallCore::deliverTsxFailure(const std::string &method, int err) {
    std::weak_ptr<CallCore> weak = shared_from_this();
    bool timeout = err == ETIMEDOUT;
    pj_status_t status = timeout ? PJ_ETIMEDOUT : statusOfErrno(err);
    endpoint_.deliver([weak, method, timeout, status] {
        auto self = weak.lock();
        if (!self || !self->owner_ || self->released_) return;
        // pj_str stores the pointer and copies nothing, and it needs writable characters, so this
        // local copy of the name has to last until the callback returns.
        std::string name = method;
        pjsip_transaction tsx;
        memset(&tsx, 0, sizeof tsx);
        tsx.role = PJSIP_ROLE_UAC;
        tsx.method.name = pj_str(&name[0]);
        tsx.status_code = timeout ? PJSIP_SC_TSX_TIMEOUT : PJSIP_SC_TSX_TRANSPORT_ERROR;
        tsx.state = PJSIP_TSX_STATE_TERMINATED;
        pjsip_event event;
        memset(&event, 0, sizeof event);
        event.type = PJSIP_EVENT_TSX_STATE;
        event.body.tsx_state.type = timeout ? PJSIP_EVENT_TIMER : PJSIP_EVENT_TRANSPORT_ERROR;
        event.body.tsx_state.src.status = status;
        event.body.tsx_state.tsx = &tsx;
        pj::OnCallTsxStateParam prm;
        prm.e.type = PJSIP_EVENT_TSX_STATE;
        prm.e.body.tsxState.type = event.body.tsx_state.type;
        prm.e.body.tsxState.src.status = status;
        prm.e.body.tsxState.tsx.method = method;
        prm.e.body.tsxState.tsx.statusCode = tsx.status_code;
        prm.e.body.tsxState.tsx.state = tsx.state;
        prm.e.pjEvent = &event;
        self->owner_->onCallTsxState(prm);
    });
}

// The media status changes before the callback, so that info() called from it already returns the
// conference slot the application needs to connect the audio.
void CallCore::deliverMediaState() {
    std::weak_ptr<CallCore> weak = shared_from_this();
    endpoint_.deliver([weak] {
        auto self = weak.lock();
        if (!self || self->released_) return;
        self->view_.mediaStatus = PJSUA_CALL_MEDIA_ACTIVE;
        if (self->owner_) {
            pj::OnCallMediaStateParam prm;
            self->owner_->onCallMediaState(prm);
        }
        // The application has connected the call's audio in its callback: a
        // clock the call's media started sends the first frame now.
        if (self->endpoint_.media) self->endpoint_.media->bridge().tickIfFresh();
    });
}

void CallCore::onMediaIceComplete(bool success, pj_status_t status) {
    std::weak_ptr<CallCore> weak = shared_from_this();
    endpoint_.deliver([weak, success, status] {
        auto self = weak.lock();
        if (!self || !self->owner_ || self->released_) return;
        pj::OnIceCompleteParam prm;
        prm.success = success;
        prm.status = status;
        self->owner_->onIceComplete(prm);
    });
}

// These digits come out of the media stream, hence the fixed RFC 2833 method. Digits carried by
// INFO requests are reported in onInfo with the other method value.
void CallCore::onMediaDtmf(char digit, unsigned durationMs) {
    std::weak_ptr<CallCore> weak = shared_from_this();
    endpoint_.deliver([weak, digit, durationMs] {
        auto self = weak.lock();
        if (!self || !self->owner_ || self->released_) return;
        pj::OnDtmfDigitParam prm;
        prm.method = PJSUA_DTMF_METHOD_RFC2833;
        prm.digit = std::string(1, digit);
        prm.duration = durationMs;
        self->owner_->onDtmfDigit(prm);
    });
}

void CallCore::onMediaTransportState(pjsua_med_tp_st state, pj_status_t status) {
    std::weak_ptr<CallCore> weak = shared_from_this();
    endpoint_.deliver([weak, state, status] {
        auto self = weak.lock();
        if (!self || !self->owner_ || self->released_) return;
        pj::OnCallMediaTransportStateParam prm;
        prm.medIdx = 0;
        prm.state = state;
        prm.status = status;
        self->owner_->onCallMediaTransportState(prm);
    });
}

void CallCore::onMediaFailed(pj_status_t status, const std::string &why) {
    logf(kLogError, kSender, "Call %d: media failed: %s", id_, why.c_str());
    // A BYE makes sense once the INVITE has been accepted. In the other states the failure is just
    // logged here, and the call goes on to its own outcome.
    if (state_ == PJSIP_INV_STATE_CONFIRMED || state_ == PJSIP_INV_STATE_CONNECTING) {
        pj::CallOpParam prm;
        sendBye(prm.txOption.headers);
    }
}

//------------------------------------------------------------------------------
// Helpers.

std::string CallCore::localUri() const {
    // With the display name Desk this gives "Desk" followed by the address of record in angle
    // brackets; without a name, the bracketed address alone.
    std::string name = account_->displayName();
    return (name.empty() ? "" : "\"" + name + "\" ") + "<" + account_->addressOfRecord() + ">";
}

std::string CallCore::allowHeaders() const {
    std::string text = std::string("Allow: ") + kAllow + "\r\n";
    return text;
}

std::string CallCore::contactFor(enum sip_transp tp, const struct sa &local) const {
    return "<" + account_->contactUri(tp, local, secureSignalling_ && startsWith(lowerCase(remoteUri_), "sips:")) + ">";
}

// Offers the address at which the peer's request reached us, since the peer is known to be able to
// send there. If that address or its port is not set, libre is asked which local address it would
// use toward the sender.
std::string CallCore::outgoingContact(const sip_msg &request) const {
    sa local = request.dst;
    if (!sa_isset(&local, SA_ALL)) sip_transp_laddr(endpoint_.sipStack, &local, request.tp, &request.src);
    return contactFor(request.tp, local);
}

// nextHop_ is the host of the proxy or target for an outgoing call, and the host in the peer's
// Contact for an incoming one. It is announced before each INVITE and each in-dialog request is
// sent.
void CallCore::expectPeer() const {
    if (!nextHop_.empty()) endpoint_.transports->expectPeer(nextHop_);
}

bool CallCore::mediaActive() const { return media_ && media_->active(); }

// True while a request waits for its final response. The first INVITE is tracked by invite_ alone
// and is not in pending_, so both have to be looked at.
bool CallCore::busy() const { return !pending_.empty() || invite_ != nullptr; }

// Collects the account's settings and creates the media object. secureSignalling_ and nextHop_
// must be set beforehand: the first takes part in the SRTP decision, the second picks the local
// address for media. The parameter says whether the URI was "sips:", which is a stronger statement
// than a first hop over TLS.
pj_status_t CallCore::setUpMedia(bool secureSignalling) {
    const pj::AccountConfig &cfg = account_->config;
    MediaSettings settings;
    settings.srtpUse = cfg.mediaConfig.srtpUse;
    int wanted = cfg.mediaConfig.srtpSecureSignaling;
    // 0 asks for nothing, 1 for TLS on our own hop, 2 or more for a "sips:" URI. With 1 and a call
    // over UDP, optional SRTP is switched off and the call goes on; mandatory SRTP fails, so
    // makeCall throws and incoming() answers 488.
    bool secureEnough = wanted == 0 || (wanted == 1 && secureSignalling_) || (wanted >= 2 && secureSignalling);
    if (settings.srtpUse != PJMEDIA_SRTP_DISABLED && !secureEnough) {
        if (settings.srtpUse == PJMEDIA_SRTP_MANDATORY) return PJSIP_ESESSIONINSECURE;
        settings.srtpUse = PJMEDIA_SRTP_DISABLED;
    }
    settings.preferDtls = account_->preferDtls;
    settings.rtcpMux = cfg.mediaConfig.rtcpMuxEnabled;
    settings.ice = cfg.natConfig.iceEnabled;
    settings.iceMaxHostCands = cfg.natConfig.iceMaxHostCands;
    settings.turn = account_->turnEnabled;
    settings.turnServer = account_->turnServer;
    settings.turnUser = account_->turnUser;
    settings.turnPassword = account_->turnPassword;
    settings.rtpPort = cfg.mediaConfig.transportConfig.port;
    settings.boundAddress = cfg.mediaConfig.transportConfig.boundAddress;
    settings.localAddress = mediaAddressToward(nextHop_, settings.boundAddress);
    media_.reset(new CallMedia(endpoint_, *this, settings, id_));
    return PJ_SUCCESS;
}

//------------------------------------------------------------------------------
// Caller side.

void CallCore::makeCall(const std::string &destination, const pj::CallOpParam &prm) {
    // destination_ names the party called, while target_ is the URI the request is addressed to;
    // they differ when the caller gives a target URI. Errors found here are thrown and leave
    // state_ as it was, so no state callback follows them. The INVITE is not sent from here but
    // from sendInvite, once the media reports that it is prepared.
    destination_ = bareUri(destination);
    target_ = prm.txOption.targetUri.empty() ? destination_ : bareUri(prm.txOption.targetUri);
    pl p;
    struct uri parsed;
    pl_set_str(&p, destination_.c_str());
    if (destination_.empty() || uri_decode(&parsed, &p) != 0) {
        throwError(PJSIP_EINVALIDURI, "Call::makeCall()", "invalid destination URI \"" + destination + "\"");
    }
    pl_set_str(&p, target_.c_str());
    if (uri_decode(&parsed, &p) != 0) {
        throwError(PJSIP_EINVALIDURI, "Call::makeCall()", "invalid target URI \"" + prm.txOption.targetUri + "\"");
    }
    std::string proxy = account_->proxy();
    nextHop_ = uriHost(proxy.empty() ? target_ : proxy);
    bool wantsTls = uriWantsTls(proxy.empty() ? target_ : proxy);
    std::string transportParam;
    {
        // parsed was filled last from target_, so this is the target's transport parameter. Its
        // fields point into that string and do not copy it, so target_ must stay unchanged while
        // they are read.
        pl params = parsed.params, value;
        static const pl name = PL("transport");
        if (uri_param_get(&params, &name, &value) == 0) transportParam = lowerCase(toString(value));
    }
    // The wish for TLS wins over the parameter, "tcp" comes next, and UDP is the default. A
    // missing UDP transport is accepted when TCP is there; a missing TLS or TCP transport, when
    // asked for, is an error.
    enum sip_transp kind = wantsTls ? SIP_TRANSP_TLS : transportParam == "tcp" ? SIP_TRANSP_TCP : SIP_TRANSP_UDP;
    if (!endpoint_.transports->has(kind) && !(kind == SIP_TRANSP_UDP && endpoint_.transports->has(SIP_TRANSP_TCP))) {
        throwError(PJSIP_ETPNOTAVAIL, "Call::makeCall()", "no transport for " + destination_);
    }
    // Must come before setUpMedia, which reads it to decide whether SRTP keys may be sent over
    // this signalling.
    secureSignalling_ = kind == SIP_TRANSP_TLS;
    remoteUri_ = "<" + destination_ + ">";
    localUri_ = localUri();
    inviteHeaders_ = prm.txOption.headers;
    pj_status_t status = setUpMedia(startsWith(lowerCase(destination_), "sips:"));
    if (status != PJ_SUCCESS) {
        throwError(status, "Call::makeCall()", "SRTP needs secure signalling for " + destination_);
    }
    // A "sips:" target without a proxy is reached through a route to the
    // same place that libre can use; the Request-URI stays "sips:".
    std::string route = proxy.empty() ? (routableUri(target_) != target_ ? routableUri(target_) + ";lr" : "")
                                      : routableUri(proxy);
    std::vector<const char *> routes;
    if (!route.empty()) routes.push_back(route.c_str());
    int err = sip_dialog_alloc(&dialog_, target_.c_str(), destination_.c_str(),
                               account_->displayName().empty() ? nullptr : account_->displayName().c_str(),
                               account_->addressOfRecord().c_str(), routes.empty() ? nullptr : routes.data(),
                               uint32_t(routes.size()));
    if (err) throwError(statusOfErrno(err), "Call::makeCall()", "cannot make the dialog: " + std::string(strerror(err)));
    sipCallId_ = sip_dialog_callid(dialog_);
    account_->newAuth(&auth_);
    std::weak_ptr<CallCore> weak = shared_from_this();
    // The callback holds a weak pointer, so a call that is dropped while its media is still
    // preparing is not kept alive by it. The outcome goes to sendInvite as it is, and a failure
    // there ends the call with 500.
    status = media_->prepare([weak](pj_status_t prepared) {
        auto self = weak.lock();
        if (self) self->sendInvite(prepared);
    });
    if (status != PJ_SUCCESS) throwError(status, "Call::makeCall()", "media could not be set up");
    logf(kLogInfo, kSender, "Making call with acc #%d to %s", account_->id, destination_.c_str());
}

// Session timer headers for the INVITE. A required timer adds Require, which obliges a peer
// without the extension to refuse the call. A sessionInterval_ that is already set, as after a
// 422, takes the place of the configured interval, so the repeated INVITE does not ask for the
// refused value again.
std::string CallCore::sessionTimerRequestHeaders() const {
    const pj::AccountCallConfig &cc = account_->config.callConfig;
    if (cc.timerUse == PJSUA_SIP_TIMER_INACTIVE) return "";
    std::string text = "Supported: timer\r\n";
    if (cc.timerUse == PJSUA_SIP_TIMER_REQUIRED) text += "Require: timer\r\n";
    unsigned interval = sessionInterval_ ? sessionInterval_ : cc.timerSessExpiresSec;
    text += "Session-Expires: " + std::to_string(interval) + "\r\n";
    text += "Min-SE: " + std::to_string(minSe_) + "\r\n";
    return text;
}

// libre calls this when it has chosen the transport and the local address, which is the first
// moment the Contact can be written correctly. The value is kept for info(), the message shown to
// the application and later session refreshes.
int CallCore::onInviteSend(enum sip_transp tp, const struct sa *src, const struct sa *dst, struct mbuf *mb,
                           void *arg) {
    auto *self = static_cast<CallCore *>(arg);
    self->localContact_ = self->contactFor(tp, *src);
    return mbuf_printf(mb, "Contact: %s\r\n", self->localContact_.c_str());
}

void CallCore::sendInvite(pj_status_t prepared) {
    // A hang-up before the INVITE has gone out sets cancelled_ and disconnects, but the media's
    // callback can still arrive afterwards. Without this check it would start a call the user has
    // already ended.
    if (cancelled_ || state_ == PJSIP_INV_STATE_DISCONNECTED) return;
    if (prepared != PJ_SUCCESS) {
        disconnect(PJSIP_SC_INTERNAL_SERVER_ERROR, "Media could not be set up: " + statusText(prepared), nullptr, false);
        return;
    }
    std::string sdp = media_->localSdp();
    HeaderList extra;
    addSipHeaders(extra, inviteHeaders_);
    std::string fixed = allowHeaders() + sessionTimerRequestHeaders();
    std::string text = fixed + headerText(extra) + "Content-Type: " + kSdpType + "\r\nContent-Length: " +
                       std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    expectPeer();
    ++inviteTries_;
    // The assembled text is passed as an argument to "%s" and not as the format itself, because
    // custom headers may contain percent signs, for instance in escaped URIs. The Contact is
    // missing from the text since onInviteSend adds it.
    int err = sip_drequestf(&invite_, endpoint_.sipStack, true, "INVITE", dialog_, 0, auth_, onInviteSend,
                            onInviteResponse, this, "%s", text.c_str());
    if (err) {
        invite_ = nullptr;
        logf(kLogError, kSender, "Call %d: INVITE could not be sent: %s", id_, strerror(err));
        deliverTsxFailure("INVITE", err);
        disconnect(err == ETIMEDOUT ? 408 : 503, "Transport Error: " + std::string(strerror(err)), nullptr, false);
        return;
    }
    // libre counts on once the request is written.
    inviteCseq_ = sip_dialog_lseq(dialog_) - 1;
    // This second description of the request is what the application sees in its callbacks. It is
    // built apart from the text that was sent, so a header added to one has to be added to the
    // other to show up in both places.
    OutMessage out;
    out.method = "INVITE";
    out.uri = target_;
    out.headers = {{"From", localUri_}, {"To", remoteUri_}, {"Call-ID", sipCallId_},
                   {"CSeq", std::to_string(inviteCseq_) + " INVITE"}, {"Contact", localContact_}};
    HeaderList fixedList;
    for (const std::string &line : {std::string("Allow: ") + kAllow}) fixedList.emplace_back("Allow", line.substr(7));
    out.headers.insert(out.headers.end(), fixedList.begin(), fixedList.end());
    out.headers.insert(out.headers.end(), extra.begin(), extra.end());
    out.contentType = kSdpType;
    out.body = sdp;
    std::shared_ptr<MsgModel> model = MsgModel::fromOutgoing(out);
    deliverTsx(model, true, PJSIP_TSX_STATE_CALLING);
    // After a 401 or 422 the INVITE is sent again with the state already past NULL, so the
    // application hears of CALLING once, while each try is still reported as a transaction.
    if (state_ == PJSIP_INV_STATE_NULL) setState(PJSIP_INV_STATE_CALLING, 0, "", model, true);
}

void CallCore::onInviteResponse(int err, const struct sip_msg *msg, void *arg) {
    static_cast<CallCore *>(arg)->handleInviteResponse(err, msg);
}

// Runs for each provisional response and once for the end of the INVITE, which is either a final
// response or an error without a message. invite_ is cleared and not dereferenced there, because
// libre finishes with the request itself; a null invite_ also tells hangup() that there is nothing
// left to cancel.
void CallCore::handleInviteResponse(int err, const sip_msg *msg) {
    if (err || !msg) {
        invite_ = nullptr;
        logf(kLogWarn, kSender, "Call %d: INVITE failed: %s", id_, strerror(err));
        deliverTsxFailure("INVITE", err);
        int code = err == ETIMEDOUT ? PJSIP_SC_REQUEST_TIMEOUT : PJSIP_SC_SERVICE_UNAVAILABLE;
        disconnect(code, err == ETIMEDOUT ? "Request Timeout" : "Transport Error: " + std::string(strerror(err)),
                   nullptr, false);
        return;
    }
    std::shared_ptr<MsgModel> model = MsgModel::fromReceived(*msg);
    int code = msg->scode;
    std::string reason = toString(msg->reason);
    if (code < 200) {
        deliverTsx(model, false, PJSIP_TSX_STATE_PROCEEDING);
        if (code == 100) return;
        // A To tag in a provisional response sets up the early dialog. Further provisional
        // responses leave it as it is, and the 2xx updates it in inviteAccepted.
        if (pl_isset(&msg->to.tag) && !sip_dialog_established(dialog_)) sip_dialog_create(dialog_, msg);
        // Early media: the first usable SDP starts the audio before the call is answered. A
        // refused one does not end the call, since media that is not yet negotiated gets another
        // chance with the SDP of the 2xx.
        if (hasSdp(*msg) && media_ && !media_->negotiated()) {
            std::string why;
            if (media_->applyRemote(bodyOf(*msg), false, why) == PJ_SUCCESS) mediaStarted();
            else logf(kLogWarn, kSender, "Call %d: early answer refused: %s", id_, why.c_str());
        }
        setState(PJSIP_INV_STATE_EARLY, code, reason, model, false);
        return;
    }
    invite_ = nullptr;
    if (code < 300) {
        deliverTsx(model, false, PJSIP_TSX_STATE_TERMINATED);
        inviteAccepted(*msg, model);
        return;
    }
    // libre has acknowledged the failure itself.
    bool retried = false;
    // The INVITE may be repeated after a challenge, when credentials are configured and libre
    // accepts the challenge into auth_, or after a 422 whose interval we can take. A cancelled
    // call is not retried: its 487 has to end it.
    if (!cancelled_ && inviteTries_ < kMaxInviteTries) {
        if ((code == 401 || code == 407) && !account_->config.sipConfig.authCreds.empty() &&
            sip_auth_authenticate(auth_, msg) == 0) {
            retried = true;
        } else if (code == 422 && sessionTimerAccept422(*msg, sessionInterval_, minSe_,
                                                         account_->config.callConfig.timerSessExpiresSec)) {
            retried = true;
        }
    }
    // Reported before the retry, so that the application sees the refused transaction end before
    // the next one begins.
    deliverTsx(model, false, PJSIP_TSX_STATE_COMPLETED);
    if (retried) {
        logf(kLogInfo, kSender, "Call %d: INVITE answered %d, sending it again", id_, code);
        sendInvite(PJ_SUCCESS);
        return;
    }
    if (code < 400 && owner_) {
        // Redirections: the call stops there (the default redirect answer).
        logf(kLogInfo, kSender, "Call %d: redirected (%d), not followed", id_, code);
    }
    disconnect(code, reason, model, false);
}

// The ACK to a 2xx carries the INVITE's CSeq number and gets no response, hence no handler.
// ackSent_ is set even when sending fails: the peer then repeats its 2xx, and onStrayResponse uses
// the flag to send the ACK again.
void CallCore::sendAck(uint32_t cseq) {
    int err = sip_drequestf(nullptr, endpoint_.sipStack, false, "ACK", dialog_, cseq, auth_, nullptr, nullptr,
                            nullptr, "Content-Length: 0\r\n\r\n");
    if (err) logf(kLogWarn, kSender, "Call %d: ACK could not be sent: %s", id_, strerror(err));
    ackSent_ = true;
}

// The dialog is completed first because the ACK is sent within it, and the ACK goes out before the
// media is touched so that the peer stops repeating its 2xx. An unusable answer does not skip
// these steps: the call is confirmed as SIP demands and then ended with a BYE.
void CallCore::inviteAccepted(const sip_msg &msg, const std::shared_ptr<MsgModel> &model) {
    if (!sip_dialog_established(dialog_)) sip_dialog_create(dialog_, &msg);
    else sip_dialog_update(dialog_, &msg);
    const sip_hdr *contact = sip_msg_hdr(&msg, SIP_HDR_CONTACT);
    if (contact) remoteContact_ = trim(toString(contact->val));
    remoteAllowsUpdate_ = tokenListHas(msg, SIP_HDR_ALLOW, "update");
    watchFlow(msg);
    sendAck(msg.cseq.num);
    if (cancelled_) {
        // The answer crossed our CANCEL: end the call that was set up.
        setState(PJSIP_INV_STATE_CONNECTING, msg.scode, toString(msg.reason), model, false);
        pj::CallOpParam prm;
        sendBye(prm.txOption.headers);
        return;
    }
    setState(PJSIP_INV_STATE_CONNECTING, msg.scode, toString(msg.reason), model, false);
    bool mediaOk = true;
    // When an earlier provisional response has already settled the media, the SDP in the 2xx is
    // not applied again. If nothing is settled and the 2xx brings no SDP either, the call has no
    // media and is ended below.
    if (media_ && hasSdp(msg)) {
        std::string body = bodyOf(msg);
        if (!media_->negotiated()) {
            std::string why;
            if (media_->applyRemote(body, false, why) != PJ_SUCCESS) {
                logf(kLogError, kSender, "Call %d: answer refused: %s", id_, why.c_str());
                mediaOk = false;
            } else {
                mediaStarted();
            }
        }
    } else if (media_ && !media_->negotiated()) {
        mediaOk = false;
    }
    setState(PJSIP_INV_STATE_CONFIRMED, msg.scode, toString(msg.reason), model, false);
    if (!mediaOk) {
        pj::CallOpParam prm;
        sendBye(prm.txOption.headers);
        return;
    }
    sessionTimerFromResponse(msg);
}

// Can run twice for one call, for example after a 183 with SDP and again with the 200.
// mediaReported_ keeps the application from being told twice; onReinvite bypasses it and reports
// the new media itself.
void CallCore::mediaStarted() {
    media_->start();
    audioMedia_.id = media_->portId();
    if (!mediaReported_) {
        mediaReported_ = true;
        deliverMediaState();
    }
}

// Returns whether the response belongs to this call, not whether something was done with it. The
// outgoing call is recognised by its Call-ID; anything but a 2xx to an INVITE is claimed and
// dropped.
bool CallCore::onStrayResponse(const sip_msg &msg) {
    if (role_ != PJSIP_ROLE_UAC || !dialog_ || pl_strcmp(&msg.callid, sipCallId_.c_str()) != 0) return false;
    if (pl_strcmp(&msg.cseq.met, "INVITE") != 0 || msg.scode < 200 || msg.scode >= 300) return true;
    // A retransmitted 2xx: our ACK was lost.
    if (ackSent_ && msg.cseq.num == inviteCseq_) sendAck(msg.cseq.num);
    return true;
}

void CallCore::onCancelTraffic(const std::shared_ptr<MsgModel> &model, bool sent) {
    deliverTsx(model, sent, sent ? PJSIP_TSX_STATE_CALLING : PJSIP_TSX_STATE_COMPLETED);
}

//------------------------------------------------------------------------------
// Callee side.

void CallCore::incoming(EndpointCore &endpoint, const std::shared_ptr<AccountCore> &account, const sip_msg &msg) {
    // The checks run from cheap to costly, and a refusal is answered on the spot. Until addCall
    // the local shared pointer is the one that holds the call, so an early return destroys it and
    // the application hears nothing of it.
    struct sip *stack = endpoint.sipStack;
    int id = endpoint.allocCallId();
    if (id < 0) {
        sip_reply(stack, &msg, 486, "Busy Here");
        return;
    }
    // Extensions we cannot honour.
    for (le *e = list_head(&msg.hdrl); e; e = e->next) {
        const auto *hdr = static_cast<const sip_hdr *>(e->data);
        if (hdr->id != SIP_HDR_REQUIRE) continue;
        std::string value = lowerCase(toString(hdr->val));
        size_t at = 0;
        // The first extension other than "timer" ends the call attempt. For "timer, 100rel" the
        // first token passes, and the second brings a 420 with "Unsupported: 100rel". Empty tokens
        // are skipped, so stray commas do no harm.
        while (at <= value.size()) {
            size_t comma = value.find(',', at);
            std::string token = trim(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (!token.empty() && token != "timer") {
                sip_replyf(stack, &msg, 420, "Bad Extension", "Unsupported: %s\r\nContent-Length: 0\r\n\r\n",
                           token.c_str());
                return;
            }
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    unsigned minSe = account->config.callConfig.timerMinSESec;
    unsigned requested = 0;
    // The 422 names our minimum so that the caller can try again with a longer interval. With
    // timers inactive the check is skipped and requested stays 0, which becomes a sessionInterval_
    // of 0, meaning no timer.
    if (account->config.callConfig.timerUse != PJSUA_SIP_TIMER_INACTIVE && sessionTimerTooSmall(msg, minSe, requested)) {
        sip_replyf(stack, &msg, 422, "Session Interval Too Small", "Min-SE: %u\r\nContent-Length: 0\r\n\r\n", minSe);
        return;
    }
    auto call = std::make_shared<CallCore>(endpoint, account, id, PJSIP_ROLE_UAS);
    call->secureSignalling_ = msg.tp == SIP_TRANSP_TLS;
    const sip_hdr *contact = sip_msg_hdr(&msg, SIP_HDR_CONTACT);
    call->remoteContact_ = contact ? trim(toString(contact->val)) : "";
    call->nextHop_ = uriHost(call->remoteContact_);
    pj_status_t status = call->setUpMedia(pl_strcasecmp(&msg.uri.scheme, "sips") == 0);
    if (status != PJ_SUCCESS) {
        sip_reply(stack, &msg, 488, "Not Acceptable Here");
        return;
    }
    if (hasSdp(msg)) {
        std::string why;
        status = call->media_->applyRemote(bodyOf(msg), true, why);
        if (status != PJ_SUCCESS) {
            logf(kLogWarn, kSender, "Incoming call refused: %s", why.c_str());
            // SDP that cannot be used as a description at all is a bad request, 400. SDP that is
            // understood but offers nothing we can agree on gets 488, which tells the caller that
            // another offer might work.
            if (status == PJMEDIA_SDP_EINSDP) {
                sip_replyf(stack, &msg, 400, "Bad Request", "Warning: 399 pjsipx \"%s\"\r\nContent-Length: 0\r\n\r\n",
                           why.c_str());
            } else {
                sip_replyf(stack, &msg, 488, "Not Acceptable Here",
                           "Warning: 304 pjsipx \"%s\"\r\nContent-Length: 0\r\n\r\n", why.c_str());
            }
            return;
        }
    } else if (msg.mb && mbuf_get_left(msg.mb) > 0) {
        sip_replyf(stack, &msg, 415, "Unsupported Media Type", "Accept: application/sdp\r\nContent-Length: 0\r\n\r\n");
        return;
    } else {
        // An INVITE without a body leaves the offer to us: our 2xx carries it, and the answer is
        // expected in the ACK. sendFinal2xx therefore holds the media back and acked() starts it.
        call->offerInAck_ = true;
    }
    // libre receives a bare pointer to the call and does not keep it alive. This holds because
    // strans_ is given up in stopEverything, which runs at the latest in the destructor.
    int err = sip_strans_alloc(&call->strans_, stack, &msg, onCancel, call.get());
    if (!err) err = sip_dialog_accept(&call->dialog_, &msg);
    if (err) {
        sip_reply(stack, &msg, 500, "Internal Server Error");
        return;
    }
    // The extra reference keeps the INVITE after this handler returns. The later responses are
    // built from it, and the repeated 2xx is sent to its source address over its socket.
    call->inviteMsg_ = static_cast<sip_msg *>(mem_ref(const_cast<sip_msg *>(&msg)));
    call->watchFlow(msg);
    call->sipCallId_ = toString(msg.callid);
    call->remoteUri_ = trim(toString(msg.from.val));
    call->localUri_ = trim(toString(msg.to.val));
    call->peerSupportsTimer_ = tokenListHas(msg, SIP_HDR_SUPPORTED, "timer") || tokenListHas(msg, SIP_HDR_REQUIRE, "timer");
    call->remoteAllowsUpdate_ = tokenListHas(msg, SIP_HDR_ALLOW, "update");
    call->sessionInterval_ = requested;
    account->newAuth(&call->auth_);
    std::shared_ptr<MsgModel> model = MsgModel::fromReceived(msg);
    // Set directly and not through setState, because the application learns of a new call through
    // onIncomingCall and should not get a state callback before it.
    call->state_ = PJSIP_INV_STATE_INCOMING;
    call->view_.state = PJSIP_INV_STATE_INCOMING;
    endpoint.addCall(call);
    logf(kLogInfo, kSender, "Incoming %s on acc #%d as call %d", model ? model->info().c_str() : "INVITE", account->id,
         id);
    // Tells the caller that the INVITE has arrived, so it stops repeating it while the user makes
    // up their mind. That is why answer() has nothing to send for a code of 100.
    sip_treplyf(&call->strans_, nullptr, stack, &msg, true, 100, "Trying", "Content-Length: 0\r\n\r\n");
    std::weak_ptr<CallCore> weak = call;
    // Does something just when answer() came before the media was ready and left its parameters in
    // pendingAnswer_. Otherwise the application has not answered yet, and a later answer() finds
    // the media ready and sends the 2xx itself.
    call->media_->prepare([weak](pj_status_t prepared) {
        auto self = weak.lock();
        if (!self || !self->answerPending_) return;
        self->answerPending_ = false;
        if (prepared != PJ_SUCCESS) {
            self->reply(500, "Media could not be set up", {}, false);
            self->disconnect(500, "Media could not be set up", nullptr, true);
            return;
        }
        self->sendFinal2xx(self->pendingAnswer_);
    });
    std::weak_ptr<AccountCore> weakAccount = account;
    // The caller may cancel before this runs; the call is then DISCONNECTED and is not announced.
    // After the callback, a call that was rejected in it has left INCOMING, so the refusal below
    // applies to one that nobody took up.
    endpoint.deliver([weak, weakAccount, model, id] {
        auto self = weak.lock();
        auto acc = weakAccount.lock();
        if (!self || self->released_ || self->state_ == PJSIP_INV_STATE_DISCONNECTED) return;
        if (acc && acc->owner) {
            pj::OnIncomingCallParam prm;
            prm.callId = id;
            if (model) model->fill(prm.rdata);
            acc->owner->onIncomingCall(prm);
        }
        if (!self->owner_ && self->state_ == PJSIP_INV_STATE_INCOMING) {
            // Nobody took the call: it cannot be answered.
            logf(kLogWarn, kSender, "Call %d: no Call object made for it, refused", id);
            self->reply(500, "Internal Server Error", {}, false);
            self->disconnect(500, "Internal Server Error", nullptr, true);
        }
    });
}

// The code decides what goes in. 180 carries a Contact and no body unless SDP is asked for; 200
// adds Allow and the session timer headers; 486 has just the caller's extra headers and a length
// of 0. For a 2xx, sessionTimerAnswerHeaders also settles the interval and the refresher, so
// sendFinal2xx can arm the timer right after.
void CallCore::reply(int code, const std::string &reasonText, const pj::SipHeaderVector &extra, bool withSdp) {
    if (!inviteMsg_) return;
    std::string reason = reasonText.empty() ? reasonPhrase(code) : reasonText;
    HeaderList headers;
    addSipHeaders(headers, extra);
    std::string sdp = withSdp && media_ ? media_->localSdp() : "";
    std::string contact = outgoingContact(*inviteMsg_);
    if (code > 100 && code < 300) localContact_ = contact;
    std::string fixed;
    if (code > 100 && code < 300) fixed += "Contact: " + contact + "\r\n";
    if (code >= 200 && code < 300) fixed += allowHeaders() + sessionTimerAnswerHeaders(*inviteMsg_);
    std::string text = fixed + headerText(headers);
    if (!sdp.empty()) text += std::string("Content-Type: ") + kSdpType + "\r\n";
    text += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    mbuf *mb = nullptr;
    // For a 2xx libre hands back the encoded message, since repeating it until the ACK comes is up
    // to this class. final2xx_ owns that buffer, and while it is set it also means that an ACK is
    // outstanding; onReinvite and hangup rely on this.
    int err = sip_treplyf(&strans_, code >= 200 && code < 300 ? &mb : nullptr, endpoint_.sipStack, inviteMsg_, true,
                          uint16_t(code), reason.c_str(), "%s", text.c_str());
    if (err) logf(kLogError, kSender, "Call %d: answer %d not sent: %s", id_, code, strerror(err));
    if (mb) {
        mem_deref(final2xx_);
        final2xx_ = mb;
    }
    OutMessage out;
    out.request = false;
    out.method = "INVITE";
    out.code = code;
    out.reason = reason;
    char tag[24];
    // libre derives our To tag from the message's tag in this same form, so the response shown to
    // the application matches the one sent. Sixteen hex digits and the terminator fit into 24
    // characters; a tag of 0x1f becomes 000000000000001f.
    snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(inviteMsg_->tag));
    std::string to = localUri_;
    if (!pl_isset(&inviteMsg_->to.tag) && code > 100) to += ";tag=" + std::string(tag);
    out.headers = {{"From", remoteUri_}, {"To", to}, {"Call-ID", sipCallId_},
                   {"CSeq", std::to_string(inviteMsg_->cseq.num) + " INVITE"}};
    if (code > 100 && code < 300) out.headers.emplace_back("Contact", contact);
    out.headers.insert(out.headers.end(), headers.begin(), headers.end());
    if (!sdp.empty()) out.contentType = kSdpType;
    out.body = sdp;
    deliverTsx(MsgModel::fromOutgoing(out), true,
               code < 200 ? PJSIP_TSX_STATE_PROCEEDING : PJSIP_TSX_STATE_COMPLETED);
}

// Sorts by status code: 0 stands for 200, 101 to 199 ring, 300 and above refuse and end the call,
// and a 2xx accepts it. It works while the call is INCOMING or EARLY, so ringing may be followed
// by an answer, but a second 2xx throws.
void CallCore::answer(const pj::CallOpParam &prm) {
    if (role_ != PJSIP_ROLE_UAS) throwError(PJ_EINVALIDOP, "Call::answer()", "not an incoming call");
    if (state_ != PJSIP_INV_STATE_INCOMING && state_ != PJSIP_INV_STATE_EARLY) {
        throwError(PJ_EINVALIDOP, "Call::answer()", std::string("call is ") + stateName(state_));
    }
    int code = prm.statusCode ? prm.statusCode : 200;
    if (code < 100 || code > 699) throwError(PJ_EINVAL, "Call::answer()", "invalid status code " + std::to_string(code));
    if (code < 200) {
        if (code == 100) return;
        // A 183 carries SDP and starts the audio when the media is ready and an offer has been
        // agreed. Failing that it goes out as plain ringing, and the audio starts with the 2xx.
        bool early = code == 183 && media_ && media_->ready() && media_->negotiated();
        reply(code, prm.reason, prm.txOption.headers, early);
        if (early) mediaStarted();
        setState(PJSIP_INV_STATE_EARLY, code, prm.reason.empty() ? reasonPhrase(code) : prm.reason, nullptr, true);
        return;
    }
    if (code >= 300) {
        reply(code, prm.reason, prm.txOption.headers, false);
        disconnect(code, prm.reason.empty() ? reasonPhrase(code) : prm.reason, nullptr, true);
        return;
    }
    if (!media_->ready()) {
        // Sent once the media's candidates are gathered.
        answerPending_ = true;
        // The state does not change while waiting, so another answer() before the media is ready
        // replaces these parameters, and a hang-up or CANCEL clears answerPending_ to call the
        // answer off.
        pendingAnswer_ = prm;
        return;
    }
    sendFinal2xx(prm);
}

// reply() comes first because it leaves behind what the later steps use: the encoded 2xx for the
// retransmissions, and the interval and refresher for the session timer. The state stays at
// CONNECTING until acked() sees the ACK.
void CallCore::sendFinal2xx(const pj::CallOpParam &prm) {
    int code = prm.statusCode ? prm.statusCode : 200;
    reply(code, prm.reason, prm.txOption.headers, true);
    setState(PJSIP_INV_STATE_CONNECTING, code, prm.reason.empty() ? reasonPhrase(code) : prm.reason, nullptr, true);
    if (!offerInAck_) mediaStarted();
    startRetransmit();
    armSessionTimer();
}

// The wait starts at T1 and doubles up to T2. With SIP's usual 500 ms and 4 s the 2xx is repeated
// after 0.5, 1.5, 3.5 and 7.5 s, then every 4 s. The deadline of 32 s is looked at when the timer
// fires, so the call is given up at the firing after it, at 35.5 s.
void CallCore::startRetransmit() {
    retransmitInterval_ = SIP_T1;
    retransmitDeadline_ = nowMs() + 64 * SIP_T1;
    tmr_start(&retransmitTimer_, retransmitInterval_, onRetransmit, this);
}

void CallCore::onRetransmit(void *arg) {
    auto *self = static_cast<CallCore *>(arg);
    if (!self->final2xx_ || !self->inviteMsg_) return;
    if (nowMs() >= self->retransmitDeadline_) {
        // RFC 3261 13.3.1.4: no ACK within 64*T1 ends the session.
        logf(kLogWarn, kSender, "Call %d: no ACK for the 2xx, ending the call", self->id_);
        pj::CallOpParam prm;
        self->sendBye(prm.txOption.headers);
        return;
    }
    // sip_send transmits from the buffer's position, so it is put back to the start to send the
    // complete message again.
    self->final2xx_->pos = 0;
    sip_send(self->endpoint_.sipStack, self->inviteMsg_->sock, self->inviteMsg_->tp, &self->inviteMsg_->src,
             self->final2xx_);
    self->retransmitInterval_ = std::min<uint64_t>(self->retransmitInterval_ * 2, SIP_T2);
    tmr_start(&self->retransmitTimer_, self->retransmitInterval_, onRetransmit, self);
}

// final2xx_ is freed at the first ACK, so a repeated ACK finds it empty and is ignored. This also
// serves the ACK of a re-INVITE: the call is CONFIRMED by then, and the state is not reported
// again.
void CallCore::acked(const sip_msg &msg) {
    if (!final2xx_) return;  // an ACK we expected no more
    tmr_cancel(&retransmitTimer_);
    final2xx_ = static_cast<mbuf *>(mem_deref(final2xx_));
    // Our 2xx made the offer, so the answer has to be in this ACK. Without a usable one the call
    // is confirmed and at once ended with a BYE, since there is no response left with which to
    // refuse it.
    if (offerInAck_ && media_ && !media_->negotiated()) {
        offerInAck_ = false;
        std::string why;
        if (hasSdp(msg) && media_->applyRemote(bodyOf(msg), false, why) == PJ_SUCCESS) {
            mediaStarted();
        } else {
            logf(kLogError, kSender, "Call %d: no usable answer in the ACK", id_);
            setState(PJSIP_INV_STATE_CONFIRMED, 0, "", nullptr, false);
            pj::CallOpParam prm;
            sendBye(prm.txOption.headers);
            return;
        }
    }
    if (state_ == PJSIP_INV_STATE_CONNECTING) setState(PJSIP_INV_STATE_CONFIRMED, 0, "", nullptr, false);
    // The user hung up between our 2xx and this ACK. SIP does not let the called side send a BYE
    // in that gap, so hangup() left this note.
    if (hangupAfterAck_) {
        pj::CallOpParam prm;
        sendBye(prm.txOption.headers);
    }
}

// keep holds the call for the length of the function. The INVITE is answered with 487 before
// disconnect, and answerPending_ is cleared first, as otherwise the media's callback could still
// send a 2xx for a call that has been cancelled.
void CallCore::onCancel(void *arg) {
    auto *self = static_cast<CallCore *>(arg);
    std::shared_ptr<CallCore> keep = self->shared_from_this();
    std::shared_ptr<MsgModel> cancel(self->endpoint_.takeCancel(self->sipCallId_).release());
    self->deliverTsx(cancel, false, PJSIP_TSX_STATE_TRYING);
    self->answerPending_ = false;
    self->reply(487, "Request Terminated", {}, false);
    self->disconnect(487, "Request Terminated", cancel, false);
}

//------------------------------------------------------------------------------
// Hang-up and dialog requests.

void CallCore::hangup(const pj::CallOpParam &prm) {
    // How a call is ended depends on how far it got: nothing on the wire yet means a local end, an
    // unanswered incoming call gets a refusal, an unanswered outgoing one a CANCEL, and an
    // established one a BYE. The first case depends on throwError not returning, or it would run
    // on into the next.
    switch (state_) {
    case PJSIP_INV_STATE_DISCONNECTED:
        throwError(PJ_EINVALIDOP, "Call::hangup()", "the call has already ended");
    case PJSIP_INV_STATE_NULL:
        cancelled_ = true;
        disconnect(PJSIP_SC_REQUEST_TERMINATED, "Request Terminated", nullptr, true);
        return;
    case PJSIP_INV_STATE_INCOMING:
    case PJSIP_INV_STATE_EARLY:
        if (role_ == PJSIP_ROLE_UAS) {
            int code = prm.statusCode ? prm.statusCode : PJSIP_SC_DECLINE;
            // A hang-up has to refuse the INVITE, so codes that would ring or accept are replaced:
            // 180 or 200 becomes 603.
            if (code < 300) code = PJSIP_SC_DECLINE;
            answerPending_ = false;
            reply(code, prm.reason, prm.txOption.headers, false);
            disconnect(code, prm.reason.empty() ? reasonPhrase(code) : prm.reason, nullptr, true);
            return;
        }
        [[fallthrough]];
    case PJSIP_INV_STATE_CALLING:
        // The state is left alone here. The call ends when the INVITE gets its final response,
        // normally a 487, in handleInviteResponse; a 2xx that was already on its way is
        // acknowledged and followed by a BYE.
        if (role_ == PJSIP_ROLE_UAC && invite_) {
            // libre sends the CANCEL once a provisional answer has come.
            cancelled_ = true;
            if (media_) media_->stop();
            sip_request_cancel(invite_);
            return;
        }
        break;
    case PJSIP_INV_STATE_CONNECTING:
        if (role_ == PJSIP_ROLE_UAS && final2xx_) {
            hangupAfterAck_ = true;
            if (media_) media_->stop();
            return;
        }
        break;
    default: break;
    }
    sendBye(prm.txOption.headers);
}

// extraHeaders must be complete lines, each ending in CRLF, because the length and the blank line
// are appended directly. The returned Pending belongs to pending_ and is deleted at its final
// response, so do not keep it. It refers to the call weakly. A request that cannot be sent is
// reported as a failed transaction and also thrown.
CallCore::Pending *CallCore::sendRequest(const std::string &method, const std::string &contentType,
                                         const std::string &body, const std::string &extraHeaders) {
    if (!dialog_ || !sip_dialog_established(dialog_)) {
        throwError(PJ_EINVALIDOP, method, "the call has no dialog yet");
    }
    auto *pending = new Pending();
    pending->call = shared_from_this();
    pending->method = method;
    pending->contentType = contentType;
    std::string text = extraHeaders;
    if (!contentType.empty()) text += "Content-Type: " + contentType + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    expectPeer();
    int err = sip_drequestf(&pending->req, endpoint_.sipStack, true, method.c_str(), dialog_, 0, auth_, nullptr,
                            onRequestResponse, pending, "%s", text.c_str());
    if (err) {
        delete pending;
        deliverTsxFailure(method, err);
        throwError(statusOfErrno(err), method, "could not be sent: " + std::string(strerror(err)));
    }
    // libre has already moved on to the next number: when the request went out with CSeq 12,
    // sip_dialog_lseq gives 13. The number is kept for the INFO response callback.
    pending->cseq = sip_dialog_lseq(dialog_) - 1;
    pending_.push_back(pending);
    OutMessage out;
    out.method = method;
    out.uri = remoteContact_.empty() ? destination_ : bareUri(remoteContact_);
    out.headers = {{"From", localUri_}, {"To", remoteUri_}, {"Call-ID", sipCallId_},
                   {"CSeq", std::to_string(pending->cseq) + " " + method}};
    // The extra headers as given ("Name: value" lines).
    size_t at = 0;
    // Splits each line at its first colon, so the colons inside a URI value stay in the value:
    // "Contact: <sip:a@b>" gives "Contact" and "<sip:a@b>". The last line may lack its CRLF; the
    // position then passes the end and the loop stops.
    while (at < extraHeaders.size()) {
        size_t end = extraHeaders.find("\r\n", at);
        if (end == std::string::npos) end = extraHeaders.size();
        std::string line = extraHeaders.substr(at, end - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos) out.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        at = end + 2;
    }
    out.contentType = contentType;
    out.body = body;
    deliverTsx(MsgModel::fromOutgoing(out), true, PJSIP_TSX_STATE_CALLING);
    return pending;
}

void CallCore::onRequestResponse(int err, const struct sip_msg *msg, void *arg) {
    auto *pending = static_cast<Pending *>(arg);
    auto self = pending->call.lock();
    if (!self) return;
    self->handleRequestResponse(pending, err, msg);
}

// Common end of the requests made by sendRequest. A provisional response is reported and leaves
// the Pending waiting; a final response or an error finishes it, and the method then decides what
// happens to the call.
void CallCore::handleRequestResponse(Pending *pending, int err, const sip_msg *msg) {
    std::shared_ptr<MsgModel> model = msg ? MsgModel::fromReceived(*msg) : nullptr;
    bool final = err || !msg || msg->scode >= 200;
    if (!final) {
        deliverTsx(model, false, PJSIP_TSX_STATE_PROCEEDING);
        return;
    }
    pending_.remove(pending);
    // The fields are copied before the Pending is freed. It is taken off the list and deleted
    // first because the branches below may send new requests, which add to pending_.
    std::string method = pending->method;
    uint32_t cseq = pending->cseq;
    std::string contentType = pending->contentType;
    delete pending;
    int code = err || !msg ? int(err == ETIMEDOUT ? PJSIP_SC_TSX_TIMEOUT : PJSIP_SC_TSX_TRANSPORT_ERROR) : int(msg->scode);
    std::string reason = err || !msg ? (err == ETIMEDOUT ? "Request Timeout" : "Transport Error: " + std::string(strerror(err)))
                                     : toString(msg->reason);
    if (err || !msg) deliverTsxFailure(method, err ? err : EPROTO);
    else deliverTsx(model, false, PJSIP_TSX_STATE_COMPLETED);

    if (method == "INFO") {
        std::weak_ptr<CallCore> weak = shared_from_this();
        endpoint_.deliver([weak, code, reason, cseq, contentType] {
            auto self = weak.lock();
            if (!self || !self->owner_ || self->released_) return;
            pj::OnCallSipInfoResponseParam prm;
            prm.statusCode = code;
            prm.reason = reason;
            prm.cseq = int(cseq);
            prm.contentType = contentType;
            self->owner_->onCallSipInfoResponse(prm);
        });
    } else if (method == "BYE") {
        // Whatever the outcome of our BYE, be it 200, 481 or a timeout, the call is over. This is
        // where a hang-up of an established call reaches DISCONNECTED.
        disconnect(code, reason, model, false);
    } else if (method == "INVITE" || method == "UPDATE") {
        // A session refresh.
        if (method == "INVITE" && msg && msg->scode >= 200 && msg->scode < 300) sendAck(msg->cseq.num);
        // Outcomes of a session refresh: a 2xx sets the timer anew from the answer, a 422 with an
        // acceptable interval sends the refresh again, and 408, 481 or a transport error means the
        // peer has lost the session, so it is ended. Other refusals, such as 491, keep the call
        // and try again when the timer next runs out.
        if (msg && msg->scode >= 200 && msg->scode < 300) {
            sessionTimerFromResponse(*msg);
        } else if (msg && msg->scode == 422 &&
                   sessionTimerAccept422(*msg, sessionInterval_, minSe_, sessionInterval_)) {
            refreshSession();
        } else if (code == 408 || code == 481 || err) {
            logf(kLogWarn, kSender, "Call %d: session refresh failed (%d), ending the call", id_, code);
            pj::CallOpParam prm;
            sendBye(prm.txOption.headers);
        } else {
            armSessionTimer();
        }
    }
}

// Several sources can want to end the call at once: the user, a media failure, or one of the
// timers. byeSent_ lets the first one through. The state does not change until the BYE is
// answered, but timers and media stop right away.
void CallCore::sendBye(const pj::SipHeaderVector &extra) {
    if (byeSent_ || state_ == PJSIP_INV_STATE_DISCONNECTED) return;
    byeSent_ = true;
    tmr_cancel(&sessionTimer_);
    tmr_cancel(&retransmitTimer_);
    if (media_) media_->stop();
    HeaderList headers;
    addSipHeaders(headers, extra);
    // Errors stop here because this also runs from timer and libre callbacks, which have nobody to
    // catch them. If the BYE cannot be sent, no response will come to end the call, so it is
    // disconnected at once with 503.
    try {
        sendRequest("BYE", "", "", headerText(headers));
    } catch (const pj::Error &error) {
        logf(kLogError, kSender, "Call %d: BYE failed: %s", id_, error.reason.c_str());
        disconnect(PJSIP_SC_SERVICE_UNAVAILABLE, error.reason, nullptr, false);
    }
}

void CallCore::sendInfo(const std::string &contentType, const std::string &body) {
    if (state_ == PJSIP_INV_STATE_DISCONNECTED || state_ == PJSIP_INV_STATE_NULL) {
        throwError(PJ_EINVALIDOP, "Call::sendDTMFinInfo()", "the call has no dialog");
    }
    sendRequest("INFO", contentType, body, "");
}

void CallCore::dialDtmf(const std::string &digits) {
    if (!media_ || !media_->active()) throwError(PJ_EINVALIDOP, "Call::dialDtmf()", "the call has no active media");
    pj_status_t status = media_->dialDtmf(digits);
    if (status != PJ_SUCCESS) throwError(status, "Call::dialDtmf()", statusText(status));
}

// Decides whether an incoming request belongs to this call, by the dialog's identifiers. A
// released call no longer matches, even while something still holds a reference to it.
bool CallCore::matches(const sip_msg &msg) const {
    return dialog_ && !released_ && sip_dialog_established(dialog_) && sip_dialog_cmp(dialog_, &msg);
}

// headers must consist of complete lines ending in CRLF, or be empty, since the content headers
// and the blank line follow directly. An empty reason is filled in from the status code. The
// response is also reported to the application as the end of the transaction.
void CallCore::respondInDialog(const sip_msg &msg, int code, const std::string &reasonText, const std::string &headers,
                               const std::string &contentType, const std::string &body) {
    std::string reason = reasonText.empty() ? reasonPhrase(code) : reasonText;
    std::string text = headers;
    if (!contentType.empty()) text += "Content-Type: " + contentType + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    sip_treplyf(nullptr, nullptr, endpoint_.sipStack, &msg, false, uint16_t(code), reason.c_str(), "%s", text.c_str());
    OutMessage out;
    out.request = false;
    out.method = toString(msg.met);
    out.code = code;
    out.reason = reason;
    out.headers = {{"From", trim(toString(msg.from.val))}, {"To", trim(toString(msg.to.val))},
                   {"Call-ID", toString(msg.callid)}, {"CSeq", std::to_string(msg.cseq.num) + " " + toString(msg.met)}};
    out.contentType = contentType;
    out.body = body;
    deliverTsx(MsgModel::fromOutgoing(out), true, PJSIP_TSX_STATE_COMPLETED);
}

void CallCore::onRequest(const sip_msg &msg) {
    std::shared_ptr<CallCore> keep = shared_from_this();
    // An ACK repeats the CSeq number of its INVITE and must not be answered, so it is dealt with
    // before the sequence check, which replies with a 500.
    if (!pl_strcmp(&msg.met, "ACK")) {
        acked(msg);
        return;
    }
    if (!sip_dialog_rseq_valid(dialog_, &msg)) {
        sip_reply(endpoint_.sipStack, &msg, 500, "Bad CSeq");
        return;
    }
    if (!pl_strcmp(&msg.met, "BYE")) onBye(msg);
    else if (!pl_strcmp(&msg.met, "INFO")) onInfo(msg);
    else if (!pl_strcmp(&msg.met, "INVITE")) onReinvite(msg);
    else if (!pl_strcmp(&msg.met, "UPDATE")) onUpdate(msg);
    else if (!pl_strcmp(&msg.met, "OPTIONS")) {
        deliverTsx(MsgModel::fromReceived(msg), false, PJSIP_TSX_STATE_TRYING);
        respondInDialog(msg, 200, "", allowHeaders(), "", "");
    } else {
        deliverTsx(MsgModel::fromReceived(msg), false, PJSIP_TSX_STATE_TRYING);
        respondInDialog(msg, 501, "Not Implemented", allowHeaders(), "", "");
    }
}

void CallCore::onBye(const sip_msg &msg) {
    std::shared_ptr<MsgModel> model = MsgModel::fromReceived(msg);
    deliverTsx(model, false, PJSIP_TSX_STATE_TRYING);
    respondInDialog(msg, 200, "", "", "", "");
    logf(kLogInfo, kSender, "Call %d: BYE received", id_);
    disconnect(PJSIP_SC_OK, "Normal call clearing", model, false);
}

// An INFO is answered by the application: non-zero from onCallSipInfo gives 200, zero gives 400.
// If nobody is there to ask, a DTMF relay body is accepted and anything else refused. A DTMF body
// that does not parse is refused at once without a callback.
void CallCore::onInfo(const sip_msg &msg) {
    std::shared_ptr<MsgModel> model = MsgModel::fromReceived(msg);
    std::string contentType = contentTypeOf(msg);
    std::string body = bodyOf(msg);
    deliverTsx(model, false, PJSIP_TSX_STATE_TRYING);
    bool dtmf = false;
    DtmfRelay relay;
    std::string mediaType, subtype;
    std::vector<std::pair<std::string, std::string>> params;
    if (parseMediaType(contentType, mediaType, subtype, params) &&
        equalsNoCase(mediaType + "/" + subtype, kDtmfRelayType)) {
        if (!parseDtmfRelay(body, relay)) {
            logf(kLogWarn, kSender, "Call %d: DTMF INFO with a body that does not parse refused", id_);
            respondInDialog(msg, 400, "Bad Request", "", "", "");
            return;
        }
        dtmf = true;
    }
    // The answer waits for the user's callback: the server transaction
    // absorbs retransmissions meanwhile.
    sip_strans *st = nullptr;
    if (sip_strans_alloc(&st, endpoint_.sipStack, &msg, nullptr, nullptr) != 0) st = nullptr;
    auto *held = static_cast<sip_msg *>(mem_ref(const_cast<sip_msg *>(&msg)));
    // Held strongly, unlike in the other functions handed over, so that the peer gets its response
    // even if the call is released in the meantime. held and st are references of their own, given
    // back at the end of the function.
    std::shared_ptr<CallCore> self = shared_from_this();
    endpoint_.deliver([self, model, contentType, body, dtmf, relay, held, st]() mutable {
        int answer = dtmf ? 1 : 0;
        if (self->owner_ && !self->released_) {
            if (dtmf) {
                pj::OnDtmfDigitParam digit;
                digit.method = PJSUA_DTMF_METHOD_SIP_INFO;
                digit.digit = relay.signal;
                digit.duration = relay.durationMs;
                self->owner_->onDtmfDigit(digit);
            }
            // Asked again because the application may have given up its Call object inside
            // onDtmfDigit, after which owner_ is null.
            if (self->owner_) {
                pj::OnCallSipInfoParam prm;
                prm.contentType = contentType;
                prm.body = body;
                model->fill(prm.rdata);
                answer = self->owner_->onCallSipInfo(prm);
            }
        }
        int code = answer ? 200 : 400;
        sip_treplyf(&st, nullptr, self->endpoint_.sipStack, held, false, uint16_t(code), reasonPhrase(code),
                    "Content-Length: 0\r\n\r\n");
        OutMessage out;
        out.request = false;
        out.method = "INFO";
        out.code = code;
        out.reason = reasonPhrase(code);
        out.headers = {{"From", trim(toString(held->from.val))}, {"To", trim(toString(held->to.val))},
                       {"Call-ID", toString(held->callid)}, {"CSeq", std::to_string(held->cseq.num) + " INFO"}};
        self->deliverTsx(MsgModel::fromOutgoing(out), true, PJSIP_TSX_STATE_COMPLETED);
        mem_deref(st);
        mem_deref(held);
    });
}

void CallCore::onReinvite(const sip_msg &msg) {
    std::shared_ptr<MsgModel> model = MsgModel::fromReceived(msg);
    deliverTsx(model, false, PJSIP_TSX_STATE_TRYING);
    // While our last 2xx is without its ACK, or the call is not yet confirmed, a new offer would
    // overlap the old exchange. The 491 asks the peer to try again later.
    if (state_ != PJSIP_INV_STATE_CONFIRMED || final2xx_) {
        respondInDialog(msg, 491, "Request Pending", "", "", "");
        return;
    }
    if (hasSdp(msg) && media_) {
        std::string why;
        pj_status_t status = media_->applyRemote(bodyOf(msg), true, why);
        if (status != PJ_SUCCESS) {
            respondInDialog(msg, 488, "Not Acceptable Here", "", "", "");
            return;
        }
        // Reported after each re-INVITE that brings SDP, so the application can connect its audio
        // again; mediaStarted would stay silent because the first report has already been made.
        media_->start();
        deliverMediaState();
    }
    std::string sdp = media_ ? media_->localSdp() : "";
    peerSupportsTimer_ = peerSupportsTimer_ || tokenListHas(msg, SIP_HDR_SUPPORTED, "timer");
    std::string headers = "Contact: " + outgoingContact(msg) + "\r\n" + allowHeaders() + sessionTimerAnswerHeaders(msg);
    std::string text = headers + std::string("Content-Type: ") + kSdpType + "\r\nContent-Length: " +
                       std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    mbuf *mb = nullptr;
    sip_strans *st = nullptr;
    sip_strans_alloc(&st, endpoint_.sipStack, &msg, nullptr, nullptr);
    sip_treplyf(&st, &mb, endpoint_.sipStack, &msg, true, 200, "OK", "%s", text.c_str());
    mem_deref(st);
    // The 2xx of a re-INVITE is retransmitted until its ACK, like the first.
    mem_deref(final2xx_);
    final2xx_ = mb;
    if (mb) {
        mem_deref(inviteMsg_);
        // From here on the kept message is the re-INVITE, because onRetransmit takes the socket
        // and the address from it when it repeats this new 2xx.
        inviteMsg_ = static_cast<sip_msg *>(mem_ref(const_cast<sip_msg *>(&msg)));
        startRetransmit();
    }
    OutMessage out;
    out.request = false;
    out.method = "INVITE";
    out.code = 200;
    out.reason = "OK";
    out.headers = {{"From", trim(toString(msg.from.val))}, {"To", trim(toString(msg.to.val))},
                   {"Call-ID", toString(msg.callid)}, {"CSeq", std::to_string(msg.cseq.num) + " INVITE"}};
    out.contentType = kSdpType;
    out.body = sdp;
    deliverTsx(MsgModel::fromOutgoing(out), true, PJSIP_TSX_STATE_COMPLETED);
    armSessionTimer();
}

// Like a re-INVITE but with no ACK to wait for, so nothing is kept for retransmission. An UPDATE
// without SDP is a plain session refresh: its 200 has no body and the session timer starts afresh.
void CallCore::onUpdate(const sip_msg &msg) {
    std::shared_ptr<MsgModel> model = MsgModel::fromReceived(msg);
    deliverTsx(model, false, PJSIP_TSX_STATE_TRYING);
    std::string sdp;
    if (hasSdp(msg) && media_) {
        std::string why;
        if (media_->applyRemote(bodyOf(msg), true, why) != PJ_SUCCESS) {
            respondInDialog(msg, 488, "Not Acceptable Here", "", "", "");
            return;
        }
        media_->start();
        sdp = media_->localSdp();
    }
    peerSupportsTimer_ = peerSupportsTimer_ || tokenListHas(msg, SIP_HDR_SUPPORTED, "timer");
    std::string headers = "Contact: " + outgoingContact(msg) + "\r\n" + sessionTimerAnswerHeaders(msg);
    respondInDialog(msg, 200, "OK", headers, sdp.empty() ? "" : kSdpType, sdp);
    armSessionTimer();
}

//------------------------------------------------------------------------------
// Session timer (RFC 4028).

void CallCore::sessionTimerFromResponse(const sip_msg &msg) {
    // Reads what the peer agreed to. "1800;refresher=uas" leaves the refreshing to the peer;
    // without a refresher it falls to us. If the answer has no Session-Expires, the timer runs
    // just when the account always wants one, with us refreshing on our own; otherwise an interval
    // of 0 switches it off.
    const pj::AccountCallConfig &cc = account_->config.callConfig;
    if (cc.timerUse == PJSUA_SIP_TIMER_INACTIVE) return;
    SessionExpires se;
    if (parseSessionExpires(msg, se)) {
        sessionInterval_ = se.interval;
        // Our own request: the refresher is "uac" unless the answer says "uas".
        weRefresh_ = se.refresher != "uas";
    } else if (cc.timerUse == PJSUA_SIP_TIMER_ALWAYS) {
        sessionInterval_ = sessionInterval_ ? sessionInterval_ : cc.timerSessExpiresSec;
        weRefresh_ = true;
    } else {
        sessionInterval_ = 0;
    }
    armSessionTimer();
}

std::string CallCore::sessionTimerAnswerHeaders(const sip_msg &request) {
    const pj::AccountCallConfig &cc = account_->config.callConfig;
    if (cc.timerUse == PJSUA_SIP_TIMER_INACTIVE) return "";
    SessionExpires se;
    bool asked = parseSessionExpires(request, se);
    bool supports = tokenListHas(request, SIP_HDR_SUPPORTED, "timer") || tokenListHas(request, SIP_HDR_REQUIRE, "timer");
    std::string refresher;
    if (asked) {
        // An interval below our minimum is raised to it: 60 asked with a minimum of 90 gives 90.
        // If the request names no refresher, a peer that supports timers becomes the refresher; if
        // it does not, we refresh, and the answer leaves out Require.
        sessionInterval_ = std::max(se.interval, minSe_);
        refresher = !se.refresher.empty() ? se.refresher : supports ? "uac" : "uas";
    } else if (cc.timerUse == PJSUA_SIP_TIMER_ALWAYS || (supports && cc.timerUse != PJSUA_SIP_TIMER_INACTIVE)) {
        sessionInterval_ = cc.timerSessExpiresSec;
        refresher = supports ? "uac" : "uas";
    } else {
        sessionInterval_ = 0;
        return "Supported: timer\r\n";
    }
    // The side that sent the request is the UAC of this transaction.
    weRefresh_ = refresher == "uas";
    std::string text = "Supported: timer\r\n";
    if (supports) text += "Require: timer\r\n";
    text += "Session-Expires: " + std::to_string(sessionInterval_) + ";refresher=" + refresher + "\r\n";
    return text;
}

// Restarts the timer from now, replacing a running one, so each successful refresh in either
// direction pushes the end further away. An interval of 0 or an ended call leaves it stopped.
void CallCore::armSessionTimer() {
    tmr_cancel(&sessionTimer_);
    if (!sessionInterval_ || state_ == PJSIP_INV_STATE_DISCONNECTED) return;
    // The refresher acts at half the interval, and the other side gives up a little before its
    // end. For 1800 s that is 900 s, or 1800 less 32, so 1768 s. For 90 s it is 45 s, or 90 less a
    // third, so 60 s.
    uint64_t ms = weRefresh_ ? uint64_t(sessionInterval_) * 1000 / 2
                             : uint64_t(sessionInterval_) * 1000 - std::min<uint64_t>(32000, sessionInterval_ * 1000 / 3);
    tmr_start(&sessionTimer_, ms, onSessionTimer, this);
}

// What running out means depends on our role: the refresher sends the next refresh, while the
// other side concludes that the peer is gone and ends the call with a Reason header saying so.
void CallCore::onSessionTimer(void *arg) {
    auto *self = static_cast<CallCore *>(arg);
    if (self->weRefresh_) {
        self->refreshSession();
        return;
    }
    logf(kLogWarn, kSender, "Call %d: session timer expired without a refresh", self->id_);
    pj::CallOpParam prm;
    prm.txOption.headers.push_back({"Reason", "SIP;cause=408;text=\"Session Timer Expired\""});
    self->sendBye(prm.txOption.headers);
}

// Sends the refresh without arming the timer again; handleRequestResponse does that when the
// answer comes. Outside CONFIRMED it does nothing.
void CallCore::refreshSession() {
    if (state_ != PJSIP_INV_STATE_CONFIRMED) return;
    // The refresher sends the refresh, so it is the UAC of that transaction.
    std::string headers = "Session-Expires: " + std::to_string(sessionInterval_) + ";refresher=uac\r\nMin-SE: " +
                          std::to_string(minSe_) + "\r\nSupported: timer\r\n";
    try {
        // An UPDATE is preferred when the peer listed it in Allow, because it needs no SDP and no
        // ACK. The fallback is a re-INVITE that repeats our current SDP.
        if (remoteAllowsUpdate_) {
            sendRequest("UPDATE", "", "", headers);
        } else {
            std::string sdp = media_ ? media_->localSdp() : "";
            // The Contact goes with every target refresh.
            std::string contact = localContact_;
            if (contact.empty() && inviteMsg_) contact = outgoingContact(*inviteMsg_);
            sendRequest("INVITE", sdp.empty() ? "" : kSdpType, sdp,
                        (contact.empty() ? "" : "Contact: " + contact + "\r\n") + allowHeaders() + headers);
        }
        logf(kLogInfo, kSender, "Call %d: session refresh sent", id_);
    } catch (const pj::Error &error) {
        logf(kLogError, kSender, "Call %d: session refresh failed: %s", id_, error.reason.c_str());
    }
}

//------------------------------------------------------------------------------
// Views.

pj::CallInfo CallCore::info() const {
    // State, last status and media status come from view_, so they agree with the callback the
    // application is in. The rest is read from the call directly.
    pj::CallInfo out;
    out.id = id_;
    out.role = role_;
    out.accId = account_->id;
    out.localUri = localUri_;
    out.localContact = localContact_;
    out.remoteUri = remoteUri_;
    out.remoteContact = remoteContact_;
    out.callIdString = sipCallId_;
    out.state = view_.state;
    out.stateText = stateName(view_.state);
    out.lastStatusCode = pjsip_status_code(view_.lastCode);
    out.lastReason = view_.lastReason;
    if (media_) {
        pj::CallMediaInfo mi;
        mi.index = 0;
        mi.type = PJMEDIA_TYPE_AUDIO;
        mi.dir = view_.mediaStatus == PJSUA_CALL_MEDIA_ACTIVE ? PJMEDIA_DIR_ENCODING_DECODING : PJMEDIA_DIR_NONE;
        mi.status = view_.mediaStatus;
        // The slot stays invalid until the media has been reported as active, even if a port
        // already exists, so the application does not connect audio it has not been told about.
        mi.audioConfSlot = view_.mediaStatus == PJSUA_CALL_MEDIA_ACTIVE ? media_->portId() : PJSUA_INVALID_ID;
        out.media.push_back(mi);
    }
    uint64_t now = nowMs();
    // Kept in milliseconds and split for the result: 65250 becomes 65 s and 250 ms. The connected
    // time starts at the first CONFIRMED and stays at its default for a call that was not
    // established.
    uint64_t total = now - createdAtMs_;
    out.totalDuration.sec = long(total / 1000);
    out.totalDuration.msec = long(total % 1000);
    if (connectedAtMs_) {
        uint64_t connected = now - connectedAtMs_;
        out.connectDuration.sec = long(connected / 1000);
        out.connectDuration.msec = long(connected % 1000);
    }
    out.remOfferer = role_ == PJSIP_ROLE_UAS && !offerInAck_;
    out.remAudioCount = media_ && media_->negotiated() ? 1 : 0;
    return out;
}

std::string CallCore::dump(bool withMedia, const std::string &indent) const {
    pj::CallInfo ci = info();
    std::string text = indent + "[" + ci.stateText + "] To: " + ci.remoteUri + "\n" + indent + "  Call time: " +
                       std::to_string(ci.connectDuration.sec) + "s, total " + std::to_string(ci.totalDuration.sec) +
                       "s, last " + std::to_string(ci.lastStatusCode) + " " + ci.lastReason + "\n";
    if (withMedia && media_) text += media_->dump(indent + "  ");
    return text;
}

// Cuts the call off from its Call object. owner_ is cleared first, so functions already handed
// over find no owner and make no callback into it. The libre objects are kept, so that a BYE or
// CANCEL sent here can still complete.
void CallCore::shutdown(bool send) {
    owner_ = nullptr;
    if (send && activeCall()) {
        pj::CallOpParam prm;
        try {
            // hangup() would wait for the ACK in this state, so the BYE is sent directly. Errors
            // from either path are swallowed, since the owner is leaving and can do nothing about
            // them.
            if (state_ == PJSIP_INV_STATE_CONNECTING && role_ == PJSIP_ROLE_UAS) {
                sendBye(prm.txOption.headers);
            } else {
                hangup(prm);
            }
        } catch (const pj::Error &) {
        }
    }
    tmr_cancel(&sessionTimer_);
    tmr_cancel(&retransmitTimer_);
    if (media_) media_->stop();
}

}  // namespace pjsipx
