// A received SIP message as the stack takes it: decoded by libre, then
// shown as pjsip records (headers, CSeq, media type, body) and read for its
// session timer, as a call does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "msg.h"
#include "re_incl.h"
#include "sesstimer.h"

namespace {

void walk(pjsipx::MsgModel &model) {
    pjsip_msg *msg = model.msg();
    char buffer[512];
    for (pjsip_hdr *hdr = msg->hdr.next; hdr != &msg->hdr; hdr = hdr->next) {
        hdr->vptr->print_on(hdr, buffer, sizeof buffer);
    }
    for (int type = 0; type <= PJSIP_H_OTHER; ++type) {
        pjsip_msg_find_hdr(msg, pjsip_hdr_e(type), nullptr);
    }
    if (msg->body) pjsip_media_type_print(buffer, sizeof buffer, &msg->body->content_type);
    pj::SipRxData rx;
    model.fill(rx);
    model.method();
    model.cseq();
    model.contentType();
    model.values("Session-Expires");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mbuf *mb = mbuf_alloc(size + 1);
    if (!mb) return 0;
    mbuf_write_mem(mb, data, size);
    mb->pos = 0;
    sip_msg *decoded = nullptr;
    if (sip_msg_decode(&decoded, mb) == 0 && decoded) {
        std::unique_ptr<pjsipx::MsgModel> model = pjsipx::MsgModel::fromReceived(*decoded);
        if (model) walk(*model);
        pjsipx::SessionExpires se;
        pjsipx::parseSessionExpires(*decoded, se);
        unsigned requested = 0, interval = 90, minSe = 90;
        pjsipx::sessionTimerTooSmall(*decoded, 90, requested);
        pjsipx::sessionTimerAccept422(*decoded, interval, minSe, 1800);
    }
    mem_deref(decoded);
    mem_deref(mb);
    return 0;
}
