// One call: its INVITE session (caller or callee), the dialog's other
// requests (BYE, INFO, re-INVITE, UPDATE, session refreshes), its media and
// the events the user sees.
#ifndef PJSIPX_CALL_H
#define PJSIPX_CALL_H

#include <list>
#include <memory>
#include <string>

#include "media.h"
#include "msg.h"
#include "pjsua2.hpp"
#include "re_incl.h"

namespace pjsipx {

class EndpointCore;
class AccountCore;

class CallCore : public std::enable_shared_from_this<CallCore>, public CallMediaEvents {
public:
    CallCore(EndpointCore &endpoint, std::shared_ptr<AccountCore> account, int id, pjsip_role_e role);
    ~CallCore() override;
    CallCore(const CallCore &) = delete;
    CallCore &operator=(const CallCore &) = delete;

    // An INVITE outside any dialog, for `account`.
    static void incoming(EndpointCore &endpoint, const std::shared_ptr<AccountCore> &account, const sip_msg &msg);

    void makeCall(const std::string &destination, const pj::CallOpParam &prm);
    void answer(const pj::CallOpParam &prm);
    void hangup(const pj::CallOpParam &prm);
    void sendInfo(const std::string &contentType, const std::string &body);
    void dialDtmf(const std::string &digits);

    // In-dialog traffic routed here by the endpoint.
    bool matches(const sip_msg &msg) const;
    void onRequest(const sip_msg &msg);
    bool onStrayResponse(const sip_msg &msg);
    void onCancelTraffic(const std::shared_ptr<MsgModel> &model, bool sent);
    const std::string &sipCallId() const { return sipCallId_; }

    void bind(pj::Call *user) { owner_ = user; }
    void unbind() { owner_ = nullptr; }
    bool bound() const { return owner_ != nullptr; }
    pj::Call *owner() const { return owner_; }
    // libDestroy: hangs up (unless `send` is false) and lets go of the stack.
    void shutdown(bool send);
    // Requests still waiting for an answer.
    bool busy() const;
    // Lets go of every libre object of the call (timers, requests, dialog,
    // media).
    void stopEverything();

    pj::CallInfo info() const;
    bool activeCall() const { return state_ != PJSIP_INV_STATE_NULL && state_ != PJSIP_INV_STATE_DISCONNECTED; }
    bool mediaActive() const;
    CallMedia *media() { return media_.get(); }
    int id() const { return id_; }
    pj::AudioMedia &audioMedia() { return audioMedia_; }
    std::string dump(bool withMedia, const std::string &indent) const;

    // CallMediaEvents
    void onMediaIceComplete(bool success, pj_status_t status) override;
    void onMediaDtmf(char digit, unsigned durationMs) override;
    void onMediaTransportState(pjsua_med_tp_st state, pj_status_t status) override;
    void onMediaFailed(pj_status_t status, const std::string &why) override;

private:
    // A request of this side waiting for its answer.
    struct Pending {
        std::weak_ptr<CallCore> call;
        struct sip_request *req = nullptr;
        std::string method;
        uint32_t cseq = 0;
        std::string contentType;
    };
    // What the user sees of the call, advanced as events are delivered.
    struct View {
        pjsip_inv_state state = PJSIP_INV_STATE_NULL;
        int lastCode = 0;
        std::string lastReason;
        pjsua_call_media_status mediaStatus = PJSUA_CALL_MEDIA_NONE;
    };

    // Caller side.
    void sendInvite(pj_status_t prepared);
    static int onInviteSend(enum sip_transp tp, const struct sa *src, const struct sa *dst, struct mbuf *mb, void *arg);
    static void onInviteResponse(int err, const struct sip_msg *msg, void *arg);
    void handleInviteResponse(int err, const sip_msg *msg);
    void inviteAccepted(const sip_msg &msg, const std::shared_ptr<MsgModel> &model);
    void sendAck(uint32_t cseq);
    void retryInvite(const sip_msg &msg);

    // Callee side.
    static void onCancel(void *arg);
    void reply(int code, const std::string &reason, const pj::SipHeaderVector &extra, bool withSdp);
    void sendFinal2xx(const pj::CallOpParam &prm);
    void startRetransmit();
    static void onRetransmit(void *arg);
    void acked(const sip_msg &msg);

    // Dialog requests.
    Pending *sendRequest(const std::string &method, const std::string &contentType, const std::string &body,
                         const std::string &extraHeaders);
    static void onRequestResponse(int err, const struct sip_msg *msg, void *arg);
    void handleRequestResponse(Pending *pending, int err, const sip_msg *msg);
    void sendBye(const pj::SipHeaderVector &extra);
    void onBye(const sip_msg &msg);
    void onInfo(const sip_msg &msg);
    void onReinvite(const sip_msg &msg);
    void onUpdate(const sip_msg &msg);
    void respondInDialog(const sip_msg &msg, int code, const std::string &reason, const std::string &headers,
                         const std::string &contentType, const std::string &body);

    // A TCP or TLS connection of the dialog: its loss fails the requests
    // waiting on it, as a transport error.
    void watchFlow(const sip_msg &msg);
    static void onFlowFailed(int err, void *arg);
    void failPending(int err);

    // Session timer.
    std::string sessionTimerRequestHeaders() const;
    void sessionTimerFromResponse(const sip_msg &msg);
    std::string sessionTimerAnswerHeaders(const sip_msg &request);
    void armSessionTimer();
    static void onSessionTimer(void *arg);
    void refreshSession();

    // Media.
    pj_status_t setUpMedia(bool secureSignalling);
    void mediaStarted();

    // State and events.
    void setState(pjsip_inv_state state, int code, const std::string &reason,
                  const std::shared_ptr<MsgModel> &cause, bool sent);
    void disconnect(int code, const std::string &reason, const std::shared_ptr<MsgModel> &cause, bool sent);
    void deliverTsx(const std::shared_ptr<MsgModel> &model, bool sent, pjsip_tsx_state_e tsxState);
    void deliverTsxFailure(const std::string &method, int err);
    void deliverMediaState();
    void release();
    std::string localUri() const;
    std::string allowHeaders() const;
    std::string contactFor(enum sip_transp tp, const struct sa &local) const;
    std::string outgoingContact(const sip_msg &request) const;
    void expectPeer() const;

    EndpointCore &endpoint_;
    std::shared_ptr<AccountCore> account_;
    pj::Call *owner_ = nullptr;
    int id_;
    pjsip_role_e role_;
    pjsip_inv_state state_ = PJSIP_INV_STATE_NULL;
    int lastCode_ = 0;
    std::string lastReason_;
    View view_;
    pj::AudioMedia audioMedia_;

    struct sip_dialog *dialog_ = nullptr;
    struct sip_auth *auth_ = nullptr;
    std::string sipCallId_;
    std::string remoteUri_, localUri_, remoteContact_, localContact_;
    std::string nextHop_;  // where new connections of the dialog go (for TLS checks)
    bool secureSignalling_ = false;

    // Caller side.
    struct sip_request *invite_ = nullptr;
    std::string destination_, target_;
    pj::SipHeaderVector inviteHeaders_;
    uint32_t inviteCseq_ = 0;
    bool cancelled_ = false;
    bool ackSent_ = false;
    int inviteTries_ = 0;

    // Callee side.
    struct sip_msg *inviteMsg_ = nullptr;
    struct sip_strans *strans_ = nullptr;
    struct mbuf *final2xx_ = nullptr;
    struct tmr retransmitTimer_;
    uint64_t retransmitInterval_ = 0;
    uint64_t retransmitDeadline_ = 0;
    bool answerPending_ = false;
    pj::CallOpParam pendingAnswer_;
    bool offerInAck_ = false;
    bool hangupAfterAck_ = false;

    std::list<Pending *> pending_;
    bool byeSent_ = false;
    struct sip_keepalive *flowWatch_ = nullptr;

    // Session timer.
    struct tmr sessionTimer_;
    unsigned sessionInterval_ = 0;
    bool weRefresh_ = false;
    bool remoteAllowsUpdate_ = false;
    bool peerSupportsTimer_ = false;
    unsigned minSe_ = 90;

    std::unique_ptr<CallMedia> media_;
    bool mediaReported_ = false;
    uint64_t connectedAtMs_ = 0;
    uint64_t createdAtMs_ = 0;
    bool released_ = false;
};

}  // namespace pjsipx

#endif
