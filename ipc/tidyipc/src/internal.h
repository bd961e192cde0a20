/* Helpers shared by the client and the server side. */
#ifndef TIDYIPC_INTERNAL_H
#define TIDYIPC_INTERNAL_H

#include <string>

#include "tidyipc/tidyipc_vipc.h"

namespace tidyipc {
namespace impl {

/* Call tokens travel as the 32-bit user-data word. They are kept below
 * 0x80000000: the socket IPC passes such words through unchanged. */
uint32_t nextCallToken(uint32_t &counter, const std::function<bool(uint32_t)> &inUse);

/* Completes a pending call with a received reply parcel: success byte 1
 * gives the parcel (positioned after the byte); otherwise the error text
 * becomes dead_object or runtime_error. A reply too short to read becomes
 * the parcel's read error. */
void completeReply(ReplyPromise &promise, ParcelPtr reply);

/* Replaces `reply` by an error reply carrying `text`, cut so the reply
 * still fits one message. */
void makeErrorReply(BinaryParcel &reply, const char *text);

/* Runs `body` and turns what it throws into an error reply. */
void runToReply(BinaryParcel &reply, const std::function<void()> &body);

}  // namespace impl
}  // namespace tidyipc

#endif
