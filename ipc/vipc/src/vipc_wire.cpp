/* The task block on the wire, the call-record checks, the packers and the
 * framing of one message on a sequenced-packet socket. */
#include <errno.h>
#include <string.h>
#include <sys/select.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vipc_internal.h"

namespace {
// Carries task blocks between processes as a fixed-size little-endian header followed by the
// payload, one datagram per block. A packer checks its call record, fills a block and points it at
// the caller's data; sendMsg then encodes the header and sends both parts. On the other side
// recvMsgEx reads and checks the datagram, and marshallerToParameter turns the block into the view
// a handler gets. Payloads are borrowed and not copied, so the caller's buffer has to live until
// the send is done. The packers share one cached copy of the process's pid and name.
void put16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
// Least significant byte first: the bytes 34 12 give 0x1234, whatever the byte order of the
// machine.
uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t *p) {
    // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
}  // namespace

void encodeTaskBlock(const ujoVipc_taskBlock_t *tb, uint8_t out[VIPC_TASK_BLOCK_SIZE]) {
    // Bytes that no field covers, such as 90 to 91 and 114 to 115, go out as zero. sendMsg passes
    // an uninitialised stack buffer, so without this its old content would reach the peer.
    memset(out, 0, VIPC_TASK_BLOCK_SIZE);
    put32(out + 0, (uint32_t)tb->pid);
    memcpy(out + 4, tb->name, 80);
    // The name takes bytes 4 to 83, and the last of them is forced to zero so that a name filling
    // all 80 bytes still ends.
    out[83] = 0;
    out[84] = tb->flag;
    out[85] = tb->sync;
    put16(out + 86, tb->source_id);
    put16(out + 88, tb->dest_id);
    put32(out + 92, tb->kind);
    put16(out + 96, tb->function_id);
    put16(out + 98, tb->event_id);
    put32(out + 100, tb->payload_len);
    put32(out + 104, (uint32_t)tb->status);
    put32(out + 108, tb->callback_type);
    put16(out + 112, tb->callback_id);
    put32(out + 116, tb->callback_word);
    put32(out + 120, tb->user_data);
    put32(out + 124, tb->media);
    memcpy(out + 128, tb->token, 16);
}

void decodeTaskBlock(const uint8_t in[VIPC_TASK_BLOCK_SIZE], ujoVipc_taskBlock_t *tb) {
    // The payload pointer has to survive the clearing: recvMsgEx has already received data into
    // that buffer when it decodes the header.
    uint8_t *payload = tb->payload;
    memset(tb, 0, sizeof(*tb));
    tb->payload = payload;
    tb->pid = (int32_t)get32(in + 0);
    memcpy(tb->name, in + 4, 80);
    // The name comes from the peer and may lack its end; the trace lines print it as a C string.
    tb->name[79] = 0;
    tb->flag = in[84];
    tb->sync = in[85];
    tb->source_id = get16(in + 86);
    tb->dest_id = get16(in + 88);
    tb->kind = get32(in + 92);
    tb->function_id = get16(in + 96);
    tb->event_id = get16(in + 98);
    // This is only what the sender claims. recvMsgEx replaces it with the length worked out from
    // the datagram's size.
    tb->payload_len = get32(in + 100);
    tb->status = (int32_t)get32(in + 104);
    tb->callback_type = get32(in + 108);
    tb->callback_id = get16(in + 112);
    tb->callback_word = get32(in + 116);
    tb->user_data = get32(in + 120);
    tb->media = get32(in + 124);
    memcpy(tb->token, in + 128, 16);
}

/* Pointer fields of the 204-byte form are 32-bit words; only the event id
 * and the callback word carry meaning on the wire. */
void encodeParameterWire(const ujoVipc_parameter_t *p, uint8_t out[VIPC_PARAM_WIRE_SIZE]) {
    // Bytes 12 to 23 and 40 to 47 are not written below and so stay zero; the last field ends at
    // 188 + 16 = 204. An offset changed here must change in decodeParameterWire too.
    memset(out, 0, VIPC_PARAM_WIRE_SIZE);
    put16(out + 0, p->client_id);
    put16(out + 2, p->remote_uuid);
    put32(out + 4, p->type);
    put16(out + 8, p->function_id);
    put16(out + 10, p->event_id);
    put32(out + 24, p->callback_type);
    put16(out + 28, p->callback_id);
    // Only the low 32 bits are sent: 0x00007fff12345678 travels as 0x12345678.
    put32(out + 32, (uint32_t)(uintptr_t)p->callback);
    put32(out + 36, p->media);
    put32(out + 48, (uint32_t)p->pid);
    put32(out + 52, (uint32_t)p->uid);
    put32(out + 56, (uint32_t)p->gid);
    memcpy(out + 60, p->cred, 128);
    memcpy(out + 188, p->token, 16);
}

void decodeParameterWire(const uint8_t in[VIPC_PARAM_WIRE_SIZE], ujoVipc_parameter_t *p) {
    // Fields the wire form does not carry, such as the data, status and length pointers, come out
    // null, so a decoded record has no payload of its own.
    memset(p, 0, sizeof(*p));
    p->client_id = get16(in + 0);
    p->remote_uuid = get16(in + 2);
    p->type = get32(in + 4);
    p->function_id = get16(in + 8);
    p->event_id = get16(in + 10);
    p->callback_type = get32(in + 24);
    p->callback_id = get16(in + 28);
    // The word is zero-extended, so for a 64-bit sender this is the cut value and not a pointer
    // that can be called.
    p->callback = (void *)(uintptr_t)get32(in + 32);
    p->media = get32(in + 36);
    p->pid = (int32_t)get32(in + 48);
    p->uid = (int32_t)get32(in + 52);
    p->gid = (int32_t)get32(in + 56);
    memcpy(p->cred, in + 60, 128);
    // Ends the credential text whatever the peer sent; at most 127 characters of it are kept.
    p->cred[127] = 0;
    memcpy(p->token, in + 188, 16);
}

/* ---- checks of the call records ---- */

extern "C" int validateAsyncParams(const ujoVipc_rpcAsyncParams_t *p) {
    if (!p) {
        VIPC_ERR("Null pointer\n");
        return UJO_STATUS_BAD_PARAM;
    }
    // 0xFFFF stands for "no function" and can never be called.
    if (p->function_id == 0xFFFF) {
        VIPC_ERR("Function ID is invalid\n");
        return UJO_STATUS_BAD_PARAM;
    }
    if (p->data_length > UJO_VIPC_MAX_MSG_PAYLOAD_SIZE) {
        VIPC_ERR("Data length exceed the limit %d\n\n", UJO_VIPC_MAX_MSG_PAYLOAD_SIZE);
        return UJO_STATUS_BAD_PARAM;
    }
    // Must come before the two checks below, which look only at the ID and FUNCTION types: ID
    // needs an id other than 0xFFFF, FUNCTION needs a non-null pointer, and the remaining type
    // needs neither.
    if (p->callback_type >= 3) {
        VIPC_ERR("Invalid callback type %d\n", (int)p->callback_type);
        return UJO_STATUS_BAD_PARAM;
    }
    if (p->callback_type == UJO_VIPC_CALLBACK_ID && p->callback_id == 0xFFFF) {
        VIPC_ERR("Invalid callback ID\n");
        return UJO_STATUS_BAD_PARAM;
    }
    if (p->callback_type == UJO_VIPC_CALLBACK_FUNCTION && !p->callback) {
        VIPC_ERR("Invalid callback pointer\n");
        return UJO_STATUS_BAD_PARAM;
    }
    return 0;
}

// Only the request side is checked here, not the response mode or buffers. A null request with a
// non-zero length passes, and setPayload then makes it an empty payload.
extern "C" int validateSyncParams(const ujoVipc_rpcSyncParams_t *p) {
    if (!p) {
        VIPC_ERR("Null pointer\n");
        return UJO_STATUS_BAD_PARAM;
    }
    if (p->function_id == 0xFFFF) {
        VIPC_ERR("Function ID %d is invalid\n", p->function_id);
        return UJO_STATUS_BAD_PARAM;
    }
    if (p->request_length > UJO_VIPC_MAX_MSG_PAYLOAD_SIZE) {
        VIPC_ERR("Data length %d exceeds the limit %d\n", (int)p->request_length, UJO_VIPC_MAX_MSG_PAYLOAD_SIZE);
        return UJO_STATUS_BAD_PARAM;
    }
    return 0;
}

// Follows the rules of validateAsyncParams except that there is no function id to check. A
// callback by id must still name one other than 0xFFFF, because packCallbackTaskBlock sends that
// id in the function id's place.
extern "C" int validateCallbackParams(const ujoVipc_callbackParams_t *p) {
    if (!p) {
        VIPC_ERR("Null pointer\n");
        return UJO_STATUS_BAD_PARAM;
    }
    if (p->data_length > UJO_VIPC_MAX_MSG_PAYLOAD_SIZE) {
        VIPC_ERR("Data length %d exceed the limit %d\n", (int)p->data_length, UJO_VIPC_MAX_MSG_PAYLOAD_SIZE);
        return UJO_STATUS_BAD_PARAM;
    }
    if (p->callback_type >= 3) {
        VIPC_ERR("Invalid callback type %d\n", (int)p->callback_type);
        return UJO_STATUS_BAD_PARAM;
    }
    if (p->callback_type == UJO_VIPC_CALLBACK_ID && p->callback_id == 0xFFFF) {
        VIPC_ERR("Invalid callback ID\n");
        return UJO_STATUS_BAD_PARAM;
    }
    if (p->callback_type == UJO_VIPC_CALLBACK_FUNCTION && !p->callback) {
        VIPC_ERR("Invalid callback pointer\n");
        return UJO_STATUS_BAD_PARAM;
    }
    return 0;
}

// Returns 1 for a valid id and 0 for an invalid one, the reverse of the record checks, which
// return 0 on success. Besides the ordinary ids up to the limit, two closed ranges are let
// through: 0xF002 and 0xF005 pass, while 0xFFFF lies outside both.
extern "C" int validateEventId(uint16_t id) {
    if (id <= UJO_VIPC_MAX_EVENT_ID) return 1;
    if (id >= 0xF002 && id <= 0xF005) return 1;
    if (id >= 0xFFFB && id <= 0xFFFE) return 1;
    VIPC_ERR("Invalid event ID %d, exceed the limit %d\n", id, UJO_VIPC_MAX_EVENT_ID);
    return 0;
}

extern "C" int validateEventParams(const ujoVipc_eventParams_t *p) {
    if (!p) {
        VIPC_ERR("Null pointer\n");
        return UJO_STATUS_BAD_PARAM;
    }
    if (p->data_length > UJO_VIPC_MAX_MSG_PAYLOAD_SIZE) {
        VIPC_ERR("Data length exceed the limit %d\n\n", UJO_VIPC_MAX_MSG_PAYLOAD_SIZE);
        return UJO_STATUS_BAD_PARAM;
    }
    if (!validateEventId(p->event_id)) {
        VIPC_ERR("Invalid event ID %d, exceed the limit %d\n", p->event_id, UJO_VIPC_MAX_EVENT_ID);
        return UJO_STATUS_BAD_PARAM;
    }
    // An event without payload is fine, so null data is refused only together with a non-zero
    // length.
    if (!p->data && p->data_length != 0) {
        VIPC_ERR("Null pointer of payload\n");
        return UJO_STATUS_BAD_PARAM;
    }
    return 0;
}

/* ---- packers ---- */

/* Own pid and program name, read once per process (again after a fork). */
static pid_t g_pid = 0;
// Filled before g_pid is stored, because a non-zero g_pid is what tells later calls that the name
// can be copied.
static char g_name[80];
// Runs in the child after a fork. The child has a pid of its own, and zero makes its next
// ownIdentity call read the identity again.
static void resetIdentity() { g_pid = 0; }
static void ownIdentity(int32_t *pid, char name[80]) {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    // Registered once per process, since every further pthread_atfork call would add another
    // handler. The third argument is the one that runs in the child.
    pthread_once(&once, [] { pthread_atfork(nullptr, nullptr, resetIdentity); });
    pid_t p = __atomic_load_n(&g_pid, __ATOMIC_ACQUIRE);
    if (p == 0) {
        static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
        pthread_mutex_lock(&lock);
        vipcProgName(g_name);
        p = getpid();
        __atomic_store_n(&g_pid, p, __ATOMIC_RELEASE);
        pthread_mutex_unlock(&lock);
    }
    *pid = p;
    // Copies a fixed 80 bytes, so the target must be at least that large.
    memcpy(name, g_name, 80);
}

// Clears the whole block apart from its payload pointer, so it has to run before a packer sets any
// other field. The packers call it only after their checks have passed, which leaves the block
// untouched when a call is refused.
static void fillCommon(ujoVipc_taskBlock_t *tb, uint32_t kind) {
    uint8_t *payload = tb->payload;
    memset(tb, 0, sizeof(*tb));
    tb->payload = payload;
    ownIdentity(&tb->pid, tb->name);
    tb->kind = kind;
}

// Stores the pointer without copying the data. Pointer and length are set or cleared together: a
// null pointer with length 10, or a valid pointer with length 0, both become null and 0.
static void setPayload(ujoVipc_taskBlock_t *tb, void *data, uint32_t len) {
    if (data && len) {
        tb->payload = static_cast<uint8_t *>(data);
        tb->payload_len = len;
    } else {
        tb->payload = nullptr;
        tb->payload_len = 0;
    }
}

extern "C" int packSyncTaskBlock(vipc_channel_t *ch, ujoVipc_taskBlock_t *tb, const ujoVipc_rpcSyncParams_t *p) {
    if (!ch || !tb) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    // A service_uuid of 0xFFFF means there is no destination. A null p is caught inside
    // validateSyncParams, so p may be read after this line; it gives BAD_PARAM, whereas a null
    // channel or block gives NULL_POINTER.
    if (ch->service_uuid == 0xFFFF || validateSyncParams(p) != 0) return UJO_STATUS_BAD_PARAM;
    fillCommon(tb, UJO_VIPC_MSG_SYNC);
    tb->sync = 1;
    // A registering client has no id yet, as the answer to the registration is what brings it, so
    // that one call goes out under a fixed source id.
    tb->source_id = p->function_id == VIPC_FID_REGISTER ? VIPC_REGISTER_SOURCE_ID : ch->own_id;
    tb->dest_id = ch->service_uuid;
    tb->function_id = p->function_id;
    tb->callback_type = UJO_VIPC_CALLBACK_NONE;
    tb->media = ch->media;
    memcpy(tb->token, ch->token, 16);
    setPayload(tb, p->request, p->request_length);
    return 0;
}

extern "C" int packAsyncTaskBlock(vipc_channel_t *ch, ujoVipc_taskBlock_t *tb, const ujoVipc_rpcAsyncParams_t *p) {
    if (!ch || !tb) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    if (ch->service_uuid == 0xFFFF || validateAsyncParams(p) != 0) return UJO_STATUS_BAD_PARAM;
    fillCommon(tb, UJO_VIPC_MSG_ASYNC);
    tb->source_id = ch->own_id;
    tb->dest_id = ch->service_uuid;
    tb->function_id = p->function_id;
    tb->callback_type = p->callback_type;
    tb->callback_id = p->callback_id;
    /* A callback pointer travels as its low 32 bits; the callback table
     * restores the full value when it comes back. */
    tb->callback_word = (uint32_t)(uintptr_t)p->callback;
    // User data may be a full pointer while the wire has room for 32 bits. The channel supplies
    // the word to send, and the original value is expected back with the callback.
    tb->user_data = clientWordToWire(ch, p->user_data);
    tb->media = ch->media;
    memcpy(tb->token, ch->token, 16);
    setPayload(tb, p->data, p->data_length);
    return 0;
}

extern "C" int packCallbackTaskBlock(uint32_t media, ujoVipc_taskBlock_t *tb, uint16_t client_id,
                                     uint16_t service_uuid, const ujoVipc_callbackParams_t *p) {
    if (!tb) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    if (service_uuid == 0xFFFF || validateCallbackParams(p) != 0) return UJO_STATUS_BAD_PARAM;
    /* Words a service sends are the 32-bit words its clients gave it; a wider
     * value would arrive cut. */
    if ((uintptr_t)p->callback > 0xFFFFFFFFu || (uintptr_t)p->user_data > 0xFFFFFFFFu) {
        VIPC_ERR("callback word or user data does not fit 32 bits\n");
        return UJO_STATUS_BAD_PARAM;
    }
    fillCommon(tb, UJO_VIPC_MSG_CALLBACK);
    tb->source_id = service_uuid;
    tb->dest_id = client_id;
    // The callback id travels in function_id, and that is where the client's handler finds it: a
    // call made with callback_id 321 is answered by a callback whose function_id is 321.
    tb->function_id = p->callback_id;
    tb->callback_type = p->callback_type;
    tb->callback_word = (uint32_t)(uintptr_t)p->callback;
    tb->user_data = (uint32_t)(uintptr_t)p->user_data;
    tb->media = media;
    setPayload(tb, p->data, p->data_length);
    return 0;
}

extern "C" int packEventTaskBlockForClient(void *, ujoVipc_taskBlock_t *tb, uint16_t service_uuid, uint16_t client_id,
                                           uint32_t callback_word, const ujoVipc_eventParams_t *p) {
    if (!tb) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    if (service_uuid == 0xFFFF || validateEventParams(p) != 0) return UJO_STATUS_BAD_PARAM;
    fillCommon(tb, UJO_VIPC_MSG_EVENT);
    tb->source_id = service_uuid;
    tb->dest_id = client_id;
    tb->event_id = p->event_id;
    tb->callback_word = callback_word;
    // A non-zero word names the function the client wants called; zero marks an event delivered by
    // its id alone.
    tb->callback_type = callback_word ? UJO_VIPC_CALLBACK_FUNCTION : UJO_VIPC_CALLBACK_ID;
    setPayload(tb, p->data, p->data_length);
    return 0;
}

// The opposite direction to packEventTaskBlockForClient: the client's id is the source and the
// service the destination. The channel's token goes along, and no callback fields are set, so they
// stay zero.
extern "C" int packEventTaskBlockForServer(vipc_channel_t *ch, ujoVipc_taskBlock_t *tb, const ujoVipc_eventParams_t *p) {
    if (!ch || !tb) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    if (ch->service_uuid == 0xFFFF || validateEventParams(p) != 0) return UJO_STATUS_BAD_PARAM;
    fillCommon(tb, UJO_VIPC_MSG_EVENT);
    tb->source_id = ch->own_id;
    tb->dest_id = ch->service_uuid;
    tb->event_id = p->event_id;
    tb->media = ch->media;
    memcpy(tb->token, ch->token, 16);
    setPayload(tb, p->data, p->data_length);
    return 0;
}

// Fills only the fields a block can supply; the pid, uid, gid and credential text are left as the
// caller had them. The result points into the block, so the block has to outlive it.
extern "C" void marshallerToParameter(ujoVipc_parameter_t *param, ujoVipc_taskBlock_t *tb) {
    if (!param || !tb) {
        VIPC_NULL();
        return;
    }
    // This is the sender, whichever side that is: in a message from a service, client_id holds the
    // service's uuid.
    param->client_id = tb->source_id;
    param->remote_uuid = tb->dest_id;
    param->type = tb->kind;
    param->media = tb->media;
    if (vipcIsEventKind(tb->kind)) {
        param->event_id = tb->event_id;
    } else if (tb->kind <= UJO_VIPC_MSG_CALLBACK) {
        param->function_id = tb->function_id;
        // The token of a registration is not handed on; param->token keeps its earlier content.
        if (tb->function_id != VIPC_FID_REGISTER) memcpy(param->token, tb->token, 16);
    } else {
        VIPC_ERR(":Unknown message type %d\n", (int)tb->kind);
    }
    // Length and status are pointers into the block, so what a handler writes through them changes
    // the block itself. A reply built from the same block carries those values.
    param->data_length = &tb->payload_len;
    param->status = &tb->status;
    param->data = tb->payload;
    param->callback_type = tb->callback_type;
    param->callback_id = tb->callback_id;
    param->callback = (void *)(uintptr_t)tb->callback_word;
    param->user_data = (void *)(uintptr_t)tb->user_data;
}

/* ---- one message on the socket ---- */

extern "C" int ujoVipc_checkSocketReady(int fd) {
    for (;;) {
        fd_set w;
        FD_ZERO(&w);
        FD_SET(fd, &w);
        // The descriptor set and the timeout are built anew on each pass because select may change
        // both. A wait interrupted by a signal therefore starts again with the full time.
        struct timeval tv = {VIPC_LOCK_TIMEOUT_S, 0};
        int rc = select(fd + 1, nullptr, &w, nullptr, &tv);
        if (rc < 0) {
            if (errno == EINTR) continue;
            VIPC_ERR("select ret %s\n", strerror(errno));
            return -1;
        }
        if (rc == 0) {
            VIPC_ERR("timeout\n");
            return -1;
        }
        return 0;
    }
}

// Returns 1 when the whole message went out and 0 for everything else, including a null block. An
// attach_fd above 0 is sent as the only descriptor; otherwise a descriptor message names its own
// in the payload. The caller's descriptors are not closed here.
extern "C" int sendMsg(int fd, ujoVipc_taskBlock_t *tb, int attach_fd) {
    if (!tb) return 0;
    uint8_t hdr[VIPC_TASK_BLOCK_SIZE];
    encodeTaskBlock(tb, hdr);
    struct iovec iov[2];
    iov[0].iov_base = hdr;
    iov[0].iov_len = VIPC_TASK_BLOCK_SIZE;
    int niov = 1;
    // Header and payload go out in one sendmsg call and so form one datagram. The receiver works
    // out the payload length from the datagram's size, so they must not be sent apart.
    if (tb->payload_len > 0 && tb->payload) {
        iov[1].iov_base = tb->payload;
        iov[1].iov_len = tb->payload_len;
        niov = 2;
    }
    size_t total = VIPC_TASK_BLOCK_SIZE + (niov == 2 ? tb->payload_len : 0);
    struct msghdr msg {};
    msg.msg_iov = iov;
    msg.msg_iovlen = niov;
    alignas(struct cmsghdr) char cbuf[CMSG_SPACE(sizeof(int) * UJO_VIPC_MAX_SHARED_FD)];
    int fds[UJO_VIPC_MAX_SHARED_FD];
    int nfds = 0;
    if (attach_fd > 0) {
        fds[0] = attach_fd;
        nfds = 1;
    } else if (isFdMsgBlock(tb, true) || isFdMsgBlock(tb, false)) {
        if (!tb->payload || tb->payload_len < VIPC_FDMSG_HEAD_SIZE) {
            VIPC_ERR("trying to share fds while buffer payload is NULL\n");
            return 0;
        }
        const uint8_t *b = tb->payload;
        // The payload starts with the descriptor count, least significant byte first. It is read
        // as signed: zero or a negative count sends the message with no descriptors attached.
        int32_t n = (int32_t)((uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24));
        if (n > UJO_VIPC_MAX_SHARED_FD) {
            VIPC_ERR("num_fds [%d] exceeds UJO_VIPC_MAX_SHARED_FD [%d]", n, UJO_VIPC_MAX_SHARED_FD);
            return 0;
        }
        // The count must be backed by that many 4-byte entries after the head; three descriptors
        // need the head plus 12 bytes. Without this the loop below would read past the payload.
        if (n > 0 && tb->payload_len < VIPC_FDMSG_HEAD_SIZE + 4u * (uint32_t)n) {
            VIPC_ERR("trying to share fds while buffer payload is NULL\n");
            return 0;
        }
        for (int32_t i = 0; i < n; i++) {
            const uint8_t *q = b + VIPC_FDMSG_HEAD_SIZE + 4 * i;
            fds[i] = (int)((uint32_t)q[0] | ((uint32_t)q[1] << 8) | ((uint32_t)q[2] << 16) | ((uint32_t)q[3] << 24));
        }
        nfds = n > 0 ? n : 0;
    }
    if (nfds > 0) {
        memset(cbuf, 0, sizeof(cbuf));
        msg.msg_control = cbuf;
        // The two lengths differ: this one includes the padding after the data, cmsg_len does not.
        // For one descriptor on 64-bit Linux they are 24 and 20, and the receiver gets its count
        // from the second: (20 - 16) / 4 = 1.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * nfds);
        struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * nfds);
        memcpy(CMSG_DATA(c), fds, sizeof(int) * nfds);
    }
    // An interrupted call is repeated without using up an attempt. A full socket is waited on and
    // tried again, three attempts in all, and any other error ends the send at once.
    for (int attempt = 0; attempt < 3;) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
        // the process.
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept because the logging call may overwrite errno before it is tested below.
            int e = errno;
            VIPC_ERR("sendmsg over %d error %s\n", fd, strerror(e));
            attempt++;
            if (e == EAGAIN || e == EWOULDBLOCK) {
                // A wait that failed ends the send only on the third attempt; before that the send
                // is simply tried again.
                if (ujoVipc_checkSocketReady(fd) != 0 && attempt >= 3) return 0;
                continue;
            }
            return 0;
        }
        return (size_t)n == total ? 1 : 0;
    }
    return 0;
}

// The kernel has already put received descriptors into this process's table, so each one not
// handed on must be closed or it stays open. With no control data the loop does nothing.
static void closeReceivedFds(struct msghdr *msg) {
    for (struct cmsghdr *c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < n; i++) {
            int fd;
            // Copied out bytewise, so the code does not depend on how the control data is aligned
            // for int.
            memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            close(fd);
        }
    }
}

static uint32_t rd32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}


/* Checks a received descriptor message and writes our own descriptor numbers
 * into its payload. False drops it (the caller closes what arrived). */
static bool acceptFdMsg(ujoVipc_taskBlock_t *tb, struct msghdr *msg, bool proxy_link) {
    struct cmsghdr *c = CMSG_FIRSTHDR(msg);
    if (!tb->payload || tb->payload_len < VIPC_FDMSG_HEAD_SIZE) {
        VIPC_ERR("received non-zero shared fds while buffer payload is NULL\n");
        return false;
    }
    // Layout of the payload: the count at 0, the size of the metadata at 4, the descriptor numbers
    // from VIPC_FDMSG_HEAD_SIZE at 4 bytes each, then the metadata.
    int32_t n = (int32_t)rd32(tb->payload);
    uint32_t meta = rd32(tb->payload + 4);
    if (n <= 0) {
        VIPC_ERR("Received empty sharedFdMsg");
        return false;
    }
    if (n > UJO_VIPC_MAX_SHARED_FD) {
        VIPC_ERR("num_fds [%d] exceeds UJO_VIPC_MAX_SHARED_FD [%d]", n, UJO_VIPC_MAX_SHARED_FD);
        return false;
    }
    /* Descriptor numbers that did not come with the message are the
     * sender's: a handler must never take them for its own. */
    if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || CMSG_NXTHDR(msg, c)) {
        VIPC_ERR("cmsg_len [%d] is inconsistent with reported fds [%d]", c ? (int)c->cmsg_len : 0, n);
        return false;
    }
    // The number of descriptors that really arrived, from the control message's own length. It has
    // to equal the count in the payload, or the loop at the end would read or write the wrong
    // number of entries.
    int got = (int)((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    if (got != n) {
        VIPC_ERR("cmsg_len [%d] is inconsistent with reported fds [%d]", (int)c->cmsg_len, n);
        return false;
    }
    // Summed in 64 bits so that a huge metadata size cannot wrap: with n = 1 and meta 0xFFFFFFFC a
    // 32-bit sum would come out as just the head size and could match a short payload.
    if ((uint64_t)VIPC_FDMSG_HEAD_SIZE + 4u * (uint64_t)n + meta != tb->payload_len) {
        VIPC_ERR(":number of fds does not match msg size, %i != %i", (int)tb->payload_len,
                 (int)(VIPC_FDMSG_HEAD_SIZE + 4 * n + meta));
        return false;
    }
    const uint8_t *md = tb->payload + VIPC_FDMSG_HEAD_SIZE + 4 * n;
    // The size alone does not mark a proxy peer record: it also needs one of the two magic values
    // and a non-empty label at byte 28. Such a record is accepted only on a proxy link; other
    // metadata of the same size passes.
    if (meta == VIPC_PROXY_PEER_SIZE) {
        uint64_t magic = (uint64_t)rd32(md) | ((uint64_t)rd32(md + 4) << 32);
        bool peer = (magic == VIPC_PROXY_MAGIC_SERVICE || magic == VIPC_PROXY_MAGIC_CLIENT) && md[28] != 0;
        if (peer && !proxy_link) {
            char label[129];
            memcpy(label, md + 28, 128);
            // The label's 128 bytes may have no terminator, hence the extra byte.
            label[128] = 0;
            VIPC_ERR("Rejecting fdMsg, [0] %i, (%i, %i, %s -> %i, %s, %s", (int)rd32(tb->payload + 20),
                     (int)rd32(md + 16), (int)rd32(md + 20), label, tb->pid, tb->name, "not from the proxy");
            return false;
        }
    }
    // Done only after every check, so a refused message keeps its payload as received. If the
    // sender wrote 12 and the kernel gave us 7, the entry becomes 07 00 00 00.
    for (int i = 0; i < n; i++) {
        int fd;
        memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        uint8_t *q = tb->payload + VIPC_FDMSG_HEAD_SIZE + 4 * i;
        for (int b = 0; b < 4; b++) q[b] = (uint8_t)((uint32_t)fd >> (8 * b));
    }
    return true;
}

/* -2: a datagram was read and refused; the socket may hold more. */
int recvMsgEx(int fd, ujoVipc_taskBlock_t *tb, int *fd_out, bool proxy_link) {
    // Returns the datagram's size on success. -1 covers a null block, a receive error, nothing to
    // read and a peer that has closed.
    if (!tb) return -1;
    // Set before anything can fail, so -1 tells the caller that no descriptor came.
    if (fd_out) *fd_out = -1;
    uint8_t hdr[VIPC_TASK_BLOCK_SIZE];
    struct iovec iov[2];
    iov[0].iov_base = hdr;
    iov[0].iov_len = VIPC_TASK_BLOCK_SIZE;
    iov[1].iov_base = tb->payload;
    // A non-null payload buffer must have room for the largest payload. With a null one only a
    // bare header fits, and a longer datagram is refused as truncated.
    iov[1].iov_len = tb->payload ? UJO_VIPC_MAX_MSG_PAYLOAD_SIZE : 0;
    alignas(struct cmsghdr) char cbuf[CMSG_SPACE(sizeof(int) * UJO_VIPC_MAX_SHARED_FD)];
    struct msghdr msg {};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    msg.msg_control = cbuf;
    msg.msg_controllen = sizeof(cbuf);
    ssize_t n;
    for (;;) {
        // Received descriptors are marked close-on-exec as they arrive, leaving no moment in which
        // a program started by another thread could inherit them.
        n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) VIPC_ERR("recvmsg error %s\n", strerror(errno));
        return -1;
    }
    if (n == 0) return -1;
    // The cut-off part of a datagram cannot be read later, so the whole message is dropped. Some
    // descriptors may have arrived all the same and are closed.
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
        VIPC_ERR("ERROR! recvmsg returned MSG_CTRUNC flag 0x%x\n", msg.msg_flags);
        closeReceivedFds(&msg);
        return -2;
    }
    if (n < VIPC_TASK_BLOCK_SIZE) {
        VIPC_ERR("The message is too small [%d]", (int)n);
        closeReceivedFds(&msg);
        return -2;
    }
    // Has to precede the payload length below, because decoding stores the header's own value: a
    // header claiming 9999 with 3 bytes behind it ends up with a length of 3.
    decodeTaskBlock(hdr, tb);
    /* The header's length is not trusted: the datagram's size decides. */
    tb->payload_len = (uint32_t)(n - VIPC_TASK_BLOCK_SIZE);
    if (isFdMsgBlock(tb, true) || isFdMsgBlock(tb, false)) {
        /* Which of the two kinds a receiver accepts is its own decision;
         * here the message only has to be whole and consistent. */
        if (!acceptFdMsg(tb, &msg, proxy_link)) {
            closeReceivedFds(&msg);
            return -2;
        }
        // The descriptors stay open and now belong to whoever reads their numbers from the
        // payload.
        return (int)n;
    }
    /* A single descriptor goes to a caller that asked for one; every other
     * descriptor is closed so that a peer cannot fill our table. */
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    // Exactly one control message with exactly one descriptor qualifies. The caller then owns it
    // and has to close it.
    if (fd_out && c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
        c->cmsg_len == CMSG_LEN(sizeof(int)) && !CMSG_NXTHDR(&msg, c)) {
        memcpy(fd_out, CMSG_DATA(c), sizeof(int));
    } else {
        closeReceivedFds(&msg);
    }
    return (int)n;
}

extern "C" int recvMsg(int fd, ujoVipc_taskBlock_t *tb, vipc_channel_t *, int *fd_out) {
    // A refused datagram (-2) and a failed or ended read both become -1 here; callers that need to
    // tell them apart use recvMsgEx.
    int n = recvMsgEx(fd, tb, fd_out);
    return n < 0 ? -1 : n;
}

/* Trace hook for descriptor messages; writes nothing. */
extern "C" VIPC_EXPORT void logSharedFdMsg(const void *, int) {}

/* The kind word, id label and id of a trace line. */
struct TraceKind {
    // These defaults are what a trace line shows for a kind that traceKindOf does not know.
    const char *kind = "?";
    const char *label = "?";
    int value = 0;
};
static TraceKind traceKindOf(const ujoVipc_taskBlock_t *tb) {
    TraceKind k;
    switch (tb->kind) {
    case UJO_VIPC_MSG_SYNC: k = {"sync", "fid", tb->function_id}; break;
    case UJO_VIPC_MSG_ASYNC: k = {"async", "fid", tb->function_id}; break;
    case UJO_VIPC_MSG_CALLBACK: k = {"cback", "fid", tb->function_id}; break;
    // Three kinds are traced as events and show the event id; the call kinds above show the
    // function id.
    case UJO_VIPC_MSG_EVENT: case 4: case VIPC_MSG_KIND_LAST: k = {"event", "eif", tb->event_id}; break;
    default: break;
    }
    return k;
}

/* One trace line: `direction`, then the sending and receiving names and pids. */
static void logTrace(const char *direction, const ujoVipc_taskBlock_t *tb, const char *fromName, int32_t fromPid,
                     const char *toName, int32_t toPid) {
    TraceKind k = traceKindOf(tb);
    VIPC_INFO(" [%s]:[%s]--->[%s] :  [%d]--->[%d] :  <%s>  :  %s=%d : cfid=%d : client_id=%d : targetUuid=%d : len=%d\n",
              direction, fromName, toName, fromPid, toPid, k.kind, k.label, k.value, 65535, tb->source_id, tb->dest_id,
              (int)tb->payload_len);
}

// The sender's name and pid come from the block as the peer filled them in; the receiving side is
// this process.
extern "C" void logRecv(const ujoVipc_taskBlock_t *tb, int32_t own_pid) {
    if (!tb) return;
    logTrace("IPC-R", tb, tb->name, tb->pid, vipc_progname(), own_pid);
}

// A null peer_name is printed as an empty name.
extern "C" void logSend(const ujoVipc_taskBlock_t *tb, int32_t peer_pid, const char *peer_name) {
    if (!tb) return;
    logTrace("IPC-S", tb, vipc_progname(), (int32_t)getpid(), peer_name ? peer_name : "", peer_pid);
}
