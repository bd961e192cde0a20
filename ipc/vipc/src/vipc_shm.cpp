/* Shared buffers lent by a service to its clients, and descriptor messages
 * in both directions. Both ride on ordinary tasks with reserved function ids
 * and pass descriptors with SCM_RIGHTS. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ujo_osal.h"
#include "vipc_internal.h"

// Lends shared memory from a service to its clients and carries file descriptors either way. Each
// channel keeps a buffer pool keyed by service address and guarded by pool_lock; on the service it
// holds the buffers on offer, on the client the local mappings of those it was given. A request
// picks or creates a service record, the client stores and maps it, and a release returns it to
// the same record. Descriptor messages bypass the pool: they are validated, marshalled into one
// block, sent, and viewed in place on arrival. Descriptor 0 counts as "none" throughout.
#define VIPC_API extern "C" VIPC_EXPORT

/* ---- the 36-byte record ---- */

static void put32(uint8_t *p, uint32_t v) {
    // Low byte first whatever the host order, so 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static uint32_t get32(const uint8_t *p) {
    // Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Writes the fixed record by hand instead of copying the struct, so pointer width and padding do
// not reach the wire. Addresses are cut to their low 32 bits, which is enough for sharedBufferKey
// but not for dereferencing. The offsets here must match decodeSharedBuffer exactly.
void encodeSharedBuffer(const ujoVipc_sharedBuffer_t *b, uint8_t out[VIPC_SHBUF_WIRE_SIZE]) {
    put32(out + 0, (uint32_t)(uintptr_t)b->service_addr);
    put32(out + 4, (uint32_t)(uintptr_t)b->client_addr);
    put32(out + 8, b->size);
    put32(out + 12, (uint32_t)b->service_fd);
    put32(out + 16, (uint32_t)b->client_fd);
    out[20] = (uint8_t)b->holder;
    out[21] = (uint8_t)(b->holder >> 8);
    // Callers pass malloc'd memory, so the two unused bytes are set explicitly instead of sending
    // leftover heap contents.
    out[22] = out[23] = 0;
    put32(out + 24, b->state);
    put32(out + 28, 0); /* the receiver points user data at the bytes after the record */
    put32(out + 32, b->user_data_len);
}

// Rebuilds a record whose addresses hold only the low 32 bits of the sender's pointers: use them
// for pool lookup, never as memory. The user data pointer stays null from the memset, and the
// length is the sender's claim, which callers clamp to what really arrived. Descriptors survive
// the unsigned trip, since -1 travels as 0xFFFFFFFF and casts back to -1.
void decodeSharedBuffer(const uint8_t in[VIPC_SHBUF_WIRE_SIZE], ujoVipc_sharedBuffer_t *b) {
    memset(b, 0, sizeof(*b));
    b->service_addr = (void *)(uintptr_t)get32(in + 0);
    b->client_addr = (void *)(uintptr_t)get32(in + 4);
    b->size = get32(in + 8);
    b->service_fd = (int32_t)get32(in + 12);
    b->client_fd = (int32_t)get32(in + 16);
    b->holder = (uint16_t)(in[20] | (in[21] << 8));
    b->state = get32(in + 24);
    b->user_data_len = get32(in + 32);
}

// Uses address bits 12 to 26, so a full pointer and its 32-bit wire form give the same key:
// 0x7f1234567000 and 0x34567000 both yield 0x4567. Keys run from 0 to 32767, and two addresses a
// multiple of 128 MiB apart collide, so a hit does not prove the address is the same.
int32_t sharedBufferKey(const void *service_addr) { return (int32_t)(((uintptr_t)service_addr >> 12) & 0x7FFF); }

// Call with pool_lock held and keep it while using the result, because the pool owns the record
// and another thread may free it. A missing pool and an unknown key both give null. The match is
// by key alone; compare service_addr where the exact buffer matters.
static ujoVipc_sharedBuffer_t *poolFind(vipc_channel_t *ch, const void *service_addr) {
    vipc_map_entry_t *e = nullptr;
    if (!ch->buf_pool || mapFind(ch->buf_pool, sharedBufferKey(service_addr), &e) != 0) return nullptr;
    return static_cast<ujoVipc_sharedBuffer_t *>(e->value);
}

/* ---- service: creating and destroying ---- */

static pthread_mutex_t g_seqLock = PTHREAD_MUTEX_INITIALIZER;
// Shared by all channels, whose pool locks do not exclude one another, hence its own lock.
// Together with the process id it makes each backing file name distinct.
static int g_seq = 0;

// Creates, sizes and maps a backing file, then files a record in the pool. The caller holds
// pool_lock and has checked that buf_pool exists. On success out is a copy: normally the pool owns
// the descriptor and mapping, but if the key was taken only out still names them and the caller
// has to dispose of them. To tell the cases apart, look the address up again, as
// serviceHandleRequestShmBuf does.
VIPC_API int socketCreateSharedBuffer(vipc_channel_t *ch, uint32_t size, uint32_t state, ujoVipc_sharedBuffer_t *out) {
    if (!ch || !out) return UJO_STATUS_BAD_PARAM;
    pthread_mutex_lock(&g_seqLock);
    int seq = ++g_seq;
    pthread_mutex_unlock(&g_seqLock);
    char name[108];
    int w = snprintf(name, sizeof(name), "%s/shm_%d_%d", vipcRoot(), (int)getpid(), seq);
    // snprintf returns the length it wanted to write, so a result of 108 or more means the path
    // was cut and must not be opened.
    if (w < 0 || (size_t)w >= sizeof(name)) return UJO_STATUS_GENERAL_ERROR;
    /* A fresh file only: never open something planted under our name. */
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0) {
        VIPC_ERR("open %s failed, %s\n", name, strerror(errno));
        return UJO_STATUS_GENERAL_ERROR;
    }
    // The name goes as soon as the file is open. The descriptor and mapping keep the memory alive,
    // and no later failure or crash can leave a file behind.
    unlinkIfExist(name);
    if (ftruncate(fd, (off_t)size) != 0) {
        VIPC_ERR("ftruncate failed, %s\n", strerror(errno));
        close(fd);
        return UJO_STATUS_GENERAL_ERROR;
    }
    // mmap rejects a length of zero, so a request for size 0 ends here with a general error.
    void *addr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        VIPC_ERR("mmap failed, %s\n", strerror(errno));
        close(fd);
        return UJO_STATUS_GENERAL_ERROR;
    }
    auto *rec = static_cast<ujoVipc_sharedBuffer_t *>(calloc(1, sizeof(ujoVipc_sharedBuffer_t)));
    if (!rec) {
        close(fd);
        munmap(addr, size);
        return UJO_STATUS_OUT_OF_RESOURCES;
    }
    rec->service_addr = addr;
    rec->size = size;
    rec->service_fd = fd;
    rec->state = state;
    /* A key already taken leaves the new buffer outside the pool. */
    if (mapInsert(ch->buf_pool, sharedBufferKey(addr), rec) != 0) {
        *out = *rec;
        free(rec);
        return 0;
    }
    *out = *rec;
    return 0;
}

// Has two modes, chosen by the service options. With application buffers the caller supplies
// memory and descriptor and this only records them; otherwise new shared memory is created. Every
// outcome after the lock is taken goes through rc, so the unlock and the channel unref at the end
// are always reached.
VIPC_API ujo_status_t ujoVipc_serviceCreateSharedBuffer(int32_t handle, const ujoVipc_sharedBuffer_t *req,
                                                        ujoVipc_sharedBuffer_t *out) {
    if (!req || !out) return UJO_STATUS_BAD_PARAM;
    vipc_channel_t *ch = getServerChannelRef(handle);
    if (!ch) {
        VIPC_ERR("could not find channel with handle %d\n", handle);
        return UJO_STATUS_BAD_PARAM;
    }
    int rc = 0;
    pthread_mutex_lock(&ch->pool_lock);
    if (ch->service_options & UJO_VIPC_SHBUF_OPTION_APP_BUFFERS) {
        auto *rec = static_cast<ujoVipc_sharedBuffer_t *>(calloc(1, sizeof(ujoVipc_sharedBuffer_t)));
        if (!rec) {
            rc = UJO_STATUS_OUT_OF_RESOURCES;
        } else {
            // The application hands its own memory over in the client fields of req; they become
            // the service side of the record. The client fields of the record stay zero, which
            // marks the buffer as not yet known to any client.
            rec->service_addr = req->client_addr;
            rec->size = req->size;
            rec->service_fd = req->client_fd;
            rec->state = UJO_VIPC_SHBUF_CREATED;
            // 0xFFFF stands for no holder, the same value releaseClientBuffers restores.
            rec->holder = 0xFFFF;
            *out = *rec;
            if (!ch->buf_pool || mapInsert(ch->buf_pool, sharedBufferKey(rec->service_addr), rec) != 0) free(rec);
        }
    } else if (!ch->buf_pool) {
        rc = UJO_STATUS_GENERAL_ERROR;
    } else {
        rc = socketCreateSharedBuffer(ch, req->size, UJO_VIPC_SHBUF_CREATED, out);
    }
    pthread_mutex_unlock(&ch->pool_lock);
    channelUnref(ch);
    return (ujo_status_t)rc;
}

// Closes, unmaps and forgets a pooled buffer under the pool lock, so no request can pick it
// halfway. A buffer that is not in the pool is left untouched and still returns OK. Only the
// service's mapping goes; a client that mapped the memory keeps its own until it unmaps.
VIPC_API ujo_status_t ujoVipc_serviceDestroySharedbuffer(int32_t handle, ujoVipc_sharedBuffer_t *buf) {
    if (!buf) return UJO_STATUS_BAD_PARAM;
    vipc_channel_t *ch = getServerChannelRef(handle);
    if (!ch) {
        VIPC_ERR("could not find channel with handle %d\n", handle);
        return UJO_STATUS_GENERAL_ERROR;
    }
    pthread_mutex_lock(&ch->pool_lock);
    ujoVipc_sharedBuffer_t *rec = poolFind(ch, buf->service_addr);
    /* Only the buffer that is in the pool under this key: a record that
     * merely shares the key must not close another buffer's descriptor. */
    if (rec && rec->service_addr == buf->service_addr) {
        if (rec->service_fd > 0) close(rec->service_fd);
        if (rec->service_addr && rec->size) munmap(rec->service_addr, rec->size);
        mapErase(ch->buf_pool, sharedBufferKey(buf->service_addr));
        free(rec);
    }
    pthread_mutex_unlock(&ch->pool_lock);
    channelUnref(ch);
    return UJO_STATUS_OK;
}

/* ---- service: giving a buffer to a client ---- */

/* Pool lock held. Marks rec given to client_id and sends it as 0xFFF8. */
static int giveBuffer(vipc_channel_t *ch, uint16_t client_id, ujoVipc_sharedBuffer_t *rec, const void *user_data,
                      uint32_t user_data_len) {
    // client_fd is the holder's descriptor number, and 0 means the holder has none yet. A number
    // left by a previous client says nothing about the new one, so it is cleared, which makes the
    // send below attach the descriptor.
    if (rec->holder != client_id) rec->client_fd = 0;
    rec->holder = client_id;
    rec->state |= UJO_VIPC_SHBUF_GIVEN;
    rec->user_data_len = user_data_len;
    uint32_t len = VIPC_SHBUF_WIRE_SIZE + user_data_len;
    if (len > UJO_VIPC_MAX_MSG_PAYLOAD_SIZE) return UJO_STATUS_BAD_PARAM;
    auto *msg = static_cast<uint8_t *>(malloc(len));
    if (!msg) return UJO_STATUS_OUT_OF_RESOURCES;
    encodeSharedBuffer(rec, msg);
    if (user_data_len) memcpy(msg + VIPC_SHBUF_WIRE_SIZE, user_data, user_data_len);
    ujoVipc_callbackParams_t cb{};
    cb.callback_type = UJO_VIPC_CALLBACK_ID;
    cb.callback_id = VIPC_FID_BUF_GIVEN;
    cb.data = msg;
    cb.data_length = len;
    // The descriptor travels only while the client has none. If client 3 released the buffer
    // reporting descriptor 9, giving it to client 3 again sends -1 and the client reuses its
    // mapping; giving it to client 4 resets the field and sends service_fd.
    int rc = socketCallbackPrivateFd(ch, client_id, &cb, 0, rec->client_fd == 0 ? rec->service_fd : -1);
    free(msg);
    return rc;
}

// Gives a buffer the application chose itself, with optional user data copied in behind the
// record. The length and descriptor sent come from the pool record, not from buf, which supplies
// only the lookup address and the user data.
VIPC_API ujo_status_t ujoVipc_serviceSetSharedBuffer(int32_t handle, uint16_t client_id, ujoVipc_sharedBuffer_t *buf) {
    if (!buf) return UJO_STATUS_BAD_PARAM;
    if (buf->user_data_len && !buf->user_data) {
        VIPC_ERR("buf %p user_data is NULL\n", (void *)buf);
        return UJO_STATUS_GENERAL_ERROR;
    }
    vipc_channel_t *ch = getServerChannelRef(handle);
    if (!ch) {
        VIPC_ERR("could not find channel with handle %d\n", handle);
        return UJO_STATUS_BAD_PARAM;
    }
    int rc;
    pthread_mutex_lock(&ch->pool_lock);
    ujoVipc_sharedBuffer_t *rec = poolFind(ch, buf->service_addr);
    if (!rec) {
        VIPC_ERR("can not find %p at buffer pool\n", buf->service_addr);
        rc = UJO_STATUS_GENERAL_ERROR;
    } else {
        rc = giveBuffer(ch, client_id, rec, buf->user_data, buf->user_data_len);
    }
    pthread_mutex_unlock(&ch->pool_lock);
    // Here rec serves only as a flag that the lookup succeeded; it must not be dereferenced once
    // the lock is released.
    if (rec) buf->state |= UJO_VIPC_SHBUF_GIVEN;
    channelUnref(ch);
    return (ujo_status_t)rc;
}

/* ---- service: a client asks for a buffer ---- */

int serviceHandleRequestShmBuf(vipc_channel_t *ch, uint16_t client_id, uint8_t *wire, uint32_t len, bool sync,
                               int *attach_fd) {
    if (attach_fd) *attach_fd = -1;
    if (!ch || !wire || len < VIPC_SHBUF_WIRE_SIZE) return UJO_STATUS_BAD_PARAM;
    ujoVipc_sharedBuffer_t req;
    decodeSharedBuffer(wire, &req);
    int rc = 0;
    pthread_mutex_lock(&ch->pool_lock);
    ujoVipc_sharedBuffer_t *chosen = nullptr;
    for (vipc_map_entry_t *e = ch->buf_pool ? mapBegin(ch->buf_pool) : nullptr; e; e = e->next) {
        auto *r = static_cast<ujoVipc_sharedBuffer_t *>(e->value);
        // Only buffers no client has attached qualify. A released buffer normally keeps its
        // client's descriptor and address, so it is skipped even though GIVEN is clear, until
        // releaseClientBuffers wipes those fields. The first fit wins, not the best: a request for
        // 4096 may take a 1 MiB buffer that comes earlier in the map.
        if (r->client_fd == 0 && r->client_addr == nullptr && r->size >= req.size && !(r->state & UJO_VIPC_SHBUF_GIVEN)) {
            chosen = r;
            break;
        }
    }
    if (!chosen) {
        if (ch->service_options & UJO_VIPC_SHBUF_OPTION_APP_BUFFERS) {
            VIPC_ERR("no existing buffer yet\n");
            rc = UJO_STATUS_GENERAL_ERROR;
        } else {
            ujoVipc_sharedBuffer_t made;
            rc = ch->buf_pool ? socketCreateSharedBuffer(ch, req.size, 0, &made) : UJO_STATUS_GENERAL_ERROR;
            if (rc == 0) {
                // made is only a copy, while the steps below must change the pool's own record.
                // The address comparison catches a different buffer that already occupies the key.
                chosen = poolFind(ch, made.service_addr);
                if (!chosen || chosen->service_addr != made.service_addr) {
                    /* Outside the pool (its key is taken): it can never be
                     * given back, so it is not handed out. */
                    VIPC_ERR("can not find %p at buffer pool\n", made.service_addr);
                    close(made.service_fd);
                    munmap(made.service_addr, made.size);
                    chosen = nullptr;
                    rc = UJO_STATUS_GENERAL_ERROR;
                }
            }
        }
    }
    if (chosen) {
        // Drops a RELEASED mark from an earlier round, so the client sees a buffer that is purely
        // given.
        chosen->state = (chosen->state & ~(UJO_VIPC_SHBUF_GIVEN | UJO_VIPC_SHBUF_RELEASED)) | UJO_VIPC_SHBUF_GIVEN;
        chosen->user_data = nullptr;
        chosen->user_data_len = 0;
        if (!sync) {
            rc = giveBuffer(ch, client_id, chosen, nullptr, 0);
        } else {
            // The same hand-over rules as in giveBuffer, repeated because the synchronous answer
            // goes back in wire instead of a new message.
            if (chosen->holder != client_id) chosen->client_fd = 0;
            chosen->holder = client_id;
            chosen->state |= UJO_VIPC_SHBUF_GIVEN;
            encodeSharedBuffer(chosen, wire);
            if (chosen->client_fd == 0 && attach_fd) *attach_fd = chosen->service_fd;
        }
    }
    pthread_mutex_unlock(&ch->pool_lock);
    return rc;
}

/* ---- service: a client gives a buffer back (pre-hook of 0xFFF6) ---- */

int servicePreReleaseBuffer(vipc_channel_t *ch, ujoVipc_parameter_t *p) {
    uint32_t len = p->data_length ? *p->data_length : 0;
    if (!p->data || len < VIPC_SHBUF_WIRE_SIZE) return -1;
    auto *bytes = static_cast<uint8_t *>(p->data);
    ujoVipc_sharedBuffer_t msg;
    decodeSharedBuffer(bytes, &msg);
    pthread_mutex_lock(&ch->pool_lock);
    ujoVipc_sharedBuffer_t *rec = poolFind(ch, msg.service_addr);
    if (!rec) {
        pthread_mutex_unlock(&ch->pool_lock);
        VIPC_INFO(" can not find %p at buffer pool, skip\n", msg.service_addr);
        return -1;
    }
    /* Only the holder gives a buffer back; another client must not take
     * over its descriptor and address. */
    if (rec->holder != p->client_id) {
        pthread_mutex_unlock(&ch->pool_lock);
        VIPC_ERR("client %d is not the holder of %p, skip\n", p->client_id, msg.service_addr);
        return -1;
    }
    uint32_t udl = msg.user_data_len;
    // The length is the sender's claim, so it is limited to the bytes present. A 50-byte message
    // claiming 100 bytes of user data yields 14, because the record takes 36. The subtraction
    // cannot wrap, since len was checked above.
    if (udl > len - VIPC_SHBUF_WIRE_SIZE) udl = len - VIPC_SHBUF_WIRE_SIZE;
    rec->state &= ~UJO_VIPC_SHBUF_GIVEN;
    rec->user_data_len = udl;
    // These are numbers from the client's process, kept to recognise an attached client and to
    // echo back; the service must not close or dereference them.
    rec->client_fd = msg.client_fd;
    rec->client_addr = msg.client_addr;
    // Points into the incoming message, not a copy, so it is valid only as long as that payload
    // is.
    rec->user_data = udl ? bytes + VIPC_SHBUF_WIRE_SIZE : nullptr;
    p->data = rec;
    pthread_mutex_unlock(&ch->pool_lock);
    return (msg.state & UJO_VIPC_SHBUF_RELEASED) ? 0 : -1;
}

/* ---- client side ---- */

int clientStoreBuffer(vipc_channel_t *ch, const ujoVipc_taskBlock_t *tb, int fd) {
    if (!tb->payload || tb->payload_len < VIPC_SHBUF_WIRE_SIZE) {
        if (fd >= 0) close(fd);
        return -1;
    }
    ujoVipc_sharedBuffer_t msg;
    decodeSharedBuffer(tb->payload, &msg);
    void *map = nullptr;
    if (fd >= 0) {
        // A size of zero is treated as a failed mapping, so map is non-null from here on exactly
        // when a descriptor came.
        map = msg.size ? mmap(nullptr, msg.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (map == MAP_FAILED) {
            VIPC_ERR("mmap failed, %s\n", strerror(errno));
            close(fd);
            return -1;
        }
    }
    pthread_mutex_lock(&ch->pool_lock);
    if (!ch->buf_pool) {
        pthread_mutex_unlock(&ch->pool_lock);
        if (map) munmap(map, msg.size);
        if (fd >= 0) close(fd);
        return -1;
    }
    ujoVipc_sharedBuffer_t *rec = poolFind(ch, msg.service_addr);
    bool fresh = false;
    if (!rec) {
        rec = static_cast<ujoVipc_sharedBuffer_t *>(calloc(1, sizeof(ujoVipc_sharedBuffer_t)));
        // free accepts null, so this one branch covers both a failed allocation and a failed
        // insert.
        if (!rec || mapInsert(ch->buf_pool, sharedBufferKey(msg.service_addr), rec) != 0) {
            free(rec);
            pthread_mutex_unlock(&ch->pool_lock);
            if (map) munmap(map, msg.size);
            if (fd >= 0) close(fd);
            return UJO_STATUS_OUT_OF_RESOURCES;
        }
        fresh = true;
    }
    // The whole record is overwritten by the message below, so the fields that describe our own
    // mapping are saved first.
    void *keep_addr = rec->client_addr;
    int32_t keep_fd = rec->client_fd;
    uint32_t keep_size = rec->size;
    if (fd >= 0) {
        /* A new descriptor replaces an older mapping under the same key. */
        if (keep_addr && keep_size) munmap(keep_addr, keep_size);
        if (keep_fd > 0 && keep_fd != fd) close(keep_fd);
        keep_addr = map;
        keep_fd = fd;
        keep_size = msg.size;
    } else if (fresh) {
        /* Nothing of our own. The service's word for our descriptor names
         * no descriptor of ours (we would close whatever it chose), and our
         * address cannot be rebuilt from 32 bits. */
        keep_fd = 0;
        keep_addr = nullptr;
        keep_size = msg.size;
    }
    *rec = msg;
    rec->client_addr = keep_addr;
    rec->client_fd = keep_fd;
    // The size must stay the length actually mapped, because later munmap calls use it. If 8192
    // bytes are mapped and a message without a descriptor says 4096, the record still says 8192.
    if (keep_addr) rec->size = keep_size;
    rec->state |= UJO_VIPC_SHBUF_GIVEN;
    rec->user_data = nullptr;
    pthread_mutex_unlock(&ch->pool_lock);
    return 0;
}

// Swaps the raw message for the client's pool record, whose client_addr is the usable local
// mapping. The record must already be in the pool, otherwise -1 is returned. The user data pointer
// refers to the message payload and lasts no longer than it does.
int clientPreGivenBuffer(vipc_channel_t *ch, ujoVipc_parameter_t *p) {
    uint32_t len = p->data_length ? *p->data_length : 0;
    if (!p->data || len < VIPC_SHBUF_WIRE_SIZE) return -1;
    auto *bytes = static_cast<uint8_t *>(p->data);
    ujoVipc_sharedBuffer_t msg;
    decodeSharedBuffer(bytes, &msg);
    pthread_mutex_lock(&ch->pool_lock);
    ujoVipc_sharedBuffer_t *rec = poolFind(ch, msg.service_addr);
    if (!rec) {
        pthread_mutex_unlock(&ch->pool_lock);
        return -1;
    }
    uint32_t udl = msg.user_data_len;
    if (udl > len - VIPC_SHBUF_WIRE_SIZE) udl = len - VIPC_SHBUF_WIRE_SIZE;
    rec->user_data_len = udl;
    rec->user_data = udl ? bytes + VIPC_SHBUF_WIRE_SIZE : nullptr;
    p->data = rec;
    pthread_mutex_unlock(&ch->pool_lock);
    return 0;
}

// Asks the service for a buffer. Without sync it only sends the request, and the buffer arrives
// later as a given-buffer message. With sync it waits, then fills buf from the client's own pool,
// because the answer holds the service's addresses and not our mapping.
VIPC_API ujo_status_t ujoVipc_clientRequestSharedBuffer(int32_t handle, ujoVipc_sharedBuffer_t *buf, uint8_t sync) {
    if (!buf) return UJO_STATUS_BAD_PARAM;
    uint8_t wire[VIPC_SHBUF_WIRE_SIZE];
    encodeSharedBuffer(buf, wire);
    vipc_channel_t *ch = getClientChannelRef(handle);
    if (!ch) {
        VIPC_ERR("could not find channel with handle %d\n", handle);
        return sync ? UJO_STATUS_BAD_PARAM : UJO_STATUS_NOT_FOUND;
    }
    int rc;
    if (!sync) {
        ujoVipc_rpcAsyncParams_t ap{};
        ap.function_id = VIPC_FID_BUF_REQUEST;
        ap.data = wire;
        ap.data_length = VIPC_SHBUF_WIRE_SIZE;
        ap.callback_type = UJO_VIPC_CALLBACK_NONE;
        ap.callback_id = 0xFFFF;
        // The asynchronous call works from the handle, so the reference taken to prove the channel
        // exists is dropped first.
        channelUnref(ch);
        return (ujo_status_t)socketRpcAsync(handle, &ap);
    }
    ujoVipc_rpcSyncParams_t sp{};
    sp.function_id = VIPC_FID_BUF_REQUEST;
    sp.request = wire;
    sp.request_length = VIPC_SHBUF_WIRE_SIZE;
    ujoVipc_taskBlock_t req{};
    rc = packSyncTaskBlock(ch, &req, &sp);
    if (rc != 0) {
        VIPC_ERR("packSyncTaskBlock err=%d", rc);
        channelUnref(ch);
        return (ujo_status_t)rc;
    }
    VIPC_INFO(" client [%s]--->server [%s] :  [%d] :  <sync>  :  fid=%d : len=%d\n", ch->prog_name, ch->server_name,
              req.pid, VIPC_FID_BUF_REQUEST, VIPC_SHBUF_WIRE_SIZE);
    uint8_t answer[VIPC_SHBUF_WIRE_SIZE] = {};
    // The reply block starts as a copy of the request, but its payload must point to separate
    // storage so that the answer does not land in the request bytes.
    ujoVipc_taskBlock_t reply = req;
    reply.payload = answer;
    uint32_t received = 0;
    rc = syncSendToServer(ch, &req, &reply, sizeof(answer), false, &received);
    // A shorter answer would leave part of the zeroed record in place and decode into a bogus
    // buffer at address 0.
    if (rc == 0 && received < VIPC_SHBUF_WIRE_SIZE) rc = UJO_STATUS_GENERAL_ERROR;
    if (rc == 0) {
        ujoVipc_sharedBuffer_t got;
        decodeSharedBuffer(answer, &got);
        pthread_mutex_lock(&ch->pool_lock);
        // The mapping has to be in the pool by the time the reply returns. If no record is found
        // the call fails, even though the service answered.
        ujoVipc_sharedBuffer_t *rec = poolFind(ch, got.service_addr);
        if (!rec) {
            rc = UJO_STATUS_GENERAL_ERROR;
        } else {
            *buf = *rec;
            buf->user_data = nullptr;
            buf->user_data_len = 0;
        }
        pthread_mutex_unlock(&ch->pool_lock);
    }
    channelUnref(ch);
    return (ujo_status_t)rc;
}

// Marks the buffer released and tells the service, with optional user data behind the record. The
// local mapping, descriptor and pool record are all kept, so the service can give the same buffer
// back without sending a descriptor. client_addr and size in the message come from buf, so callers
// should pass the structure they received.
VIPC_API ujo_status_t ujoVipc_clientReleaseSharedBuffer(int32_t handle, ujoVipc_sharedBuffer_t *buf) {
    if (!buf) return UJO_STATUS_BAD_PARAM;
    if (buf->user_data_len && !buf->user_data) {
        VIPC_ERR("buf %p user_data is NULL\n", (void *)buf);
        return UJO_STATUS_GENERAL_ERROR;
    }
    // Checked by subtracting from the limit, so the addition that computes len further down cannot
    // wrap around.
    if (buf->user_data_len > UJO_VIPC_MAX_MSG_PAYLOAD_SIZE - VIPC_SHBUF_WIRE_SIZE) return UJO_STATUS_BAD_PARAM;
    vipc_channel_t *ch = getClientChannelRef(handle);
    if (!ch) {
        VIPC_ERR("could not find channel with handle %d\n", handle);
        return UJO_STATUS_BAD_PARAM;
    }
    pthread_mutex_lock(&ch->pool_lock);
    ujoVipc_sharedBuffer_t *rec = poolFind(ch, buf->service_addr);
    if (!rec) {
        pthread_mutex_unlock(&ch->pool_lock);
        VIPC_ERR("can not find %p at buffer pool\n", buf->service_addr);
        channelUnref(ch);
        return UJO_STATUS_GENERAL_ERROR;
    }
    rec->state = (rec->state & ~(UJO_VIPC_SHBUF_GIVEN | UJO_VIPC_SHBUF_RELEASED)) | UJO_VIPC_SHBUF_RELEASED;
    // Takes identity and state from the pool record so that the message carries the descriptor we
    // really hold and the RELEASED flag, without which servicePreReleaseBuffer returns -1.
    buf->service_addr = rec->service_addr;
    buf->service_fd = rec->service_fd;
    buf->client_fd = rec->client_fd;
    buf->holder = rec->holder;
    buf->state = rec->state;
    uint32_t len = VIPC_SHBUF_WIRE_SIZE + buf->user_data_len;
    auto *msg = static_cast<uint8_t *>(malloc(len));
    if (!msg) {
        pthread_mutex_unlock(&ch->pool_lock);
        channelUnref(ch);
        return UJO_STATUS_OUT_OF_RESOURCES;
    }
    encodeSharedBuffer(buf, msg);
    if (buf->user_data_len) memcpy(msg + VIPC_SHBUF_WIRE_SIZE, buf->user_data, buf->user_data_len);
    // Everything needed is now in msg, so the lock is not held across the send.
    pthread_mutex_unlock(&ch->pool_lock);
    channelUnref(ch);
    ujoVipc_rpcAsyncParams_t ap{};
    ap.function_id = VIPC_FID_BUF_RELEASE;
    ap.data = msg;
    ap.data_length = len;
    ap.callback_type = UJO_VIPC_CALLBACK_NONE;
    ap.callback_id = 0xFFFF;
    int rc = socketRpcAsync(handle, &ap);
    free(msg);
    return (ujo_status_t)rc;
}

// Releases every buffer on the channel and then the pool itself. Clearing buf_pool under the lock
// makes later lookups find nothing, and clientStoreBuffer refuses new buffers.
VIPC_API int deinitBufPool(vipc_channel_t *ch) {
    if (!ch) return 0;
    pthread_mutex_lock(&ch->pool_lock);
    for (vipc_map_entry_t *e = ch->buf_pool ? mapBegin(ch->buf_pool) : nullptr; e; e = e->next) {
        auto *r = static_cast<ujoVipc_sharedBuffer_t *>(e->value);
        // Each side closes and unmaps only its own half of the record; the other half holds
        // numbers from the peer's process, which could match unrelated descriptors here.
        int fd = ch->is_service ? r->service_fd : r->client_fd;
        void *addr = ch->is_service ? r->service_addr : r->client_addr;
        if (fd > 0 && close(fd) != 0) VIPC_ERR("fd_close err: %s", strerror(errno));
        if (addr && r->size) munmap(addr, r->size);
        free(r);
    }
    mapDeinit(ch->buf_pool);
    ch->buf_pool = nullptr;
    pthread_mutex_unlock(&ch->pool_lock);
    return 0;
}

// Detaches a client from all buffers it holds, which makes them eligible again for the search in
// serviceHandleRequestShmBuf. Nothing is closed or unmapped, because the client fields belong to
// the client's process and the service keeps its own mapping.
void releaseClientBuffers(vipc_channel_t *ch, uint16_t client_id) {
    pthread_mutex_lock(&ch->pool_lock);
    for (vipc_map_entry_t *e = ch->buf_pool ? mapBegin(ch->buf_pool) : nullptr; e; e = e->next) {
        auto *r = static_cast<ujoVipc_sharedBuffer_t *>(e->value);
        if (r->holder != client_id) continue;
        r->client_fd = 0;
        r->client_addr = nullptr;
        r->holder = 0xFFFF;
        r->state &= ~UJO_VIPC_SHBUF_GIVEN;
    }
    pthread_mutex_unlock(&ch->pool_lock);
}

/* ---- descriptor messages ---- */

bool isFdMsgBlock(const ujoVipc_taskBlock_t *tb, bool to_service) {
    /* An application's synchronous call travels as kind 1 with callback id
     * 0xFFF5 whatever its function id: never a descriptor message. */
    if (to_service && tb->callback_type == UJO_VIPC_CALLBACK_FUNCTION && tb->callback_id == VIPC_FID_SYNC_REPLY)
        return false;
    return isFdMsgTask(tb->kind, tb->function_id, to_service);
}

// The direction decides the rule, since each way has its own reserved id and task kind: an
// asynchronous call towards the service, a callback towards the client. A matching id with the
// wrong kind is not a descriptor message.
bool isFdMsgTask(uint32_t kind, uint16_t function_id, bool to_service) {
    return to_service ? (kind == UJO_VIPC_MSG_ASYNC && function_id == VIPC_FID_SYNC_REPLY)
                      : (kind == UJO_VIPC_MSG_CALLBACK && function_id == VIPC_FID_FD_TO_CLIENT);
}

bool isFdMsgParam(const ujoVipc_parameter_t *p, bool to_service) {
    if (!p) return false;
    /* An application's synchronous call travels as kind 1 with callback id
     * 0xFFF5; a descriptor message has function id 0xFFF5 instead. */
    if (to_service && p->callback && p->callback_id == VIPC_FID_SYNC_REPLY) return false;
    return isFdMsgTask(p->type, p->function_id, to_service);
}

// Closes the descriptors listed in a message payload. The numbers must already be valid in this
// process, because they are closed as they stand. The count is checked for sign, limit and fit
// before the first close, so a payload too short for its own count closes nothing.
void closeFdMsgPayload(const uint8_t *payload, uint32_t len) {
    if (!payload || len < VIPC_FDMSG_HEAD_SIZE) return;
    int32_t n = (int32_t)get32(payload);
    if (n <= 0 || n > UJO_VIPC_MAX_SHARED_FD) return;
    if (len < VIPC_FDMSG_HEAD_SIZE + 4u * (uint32_t)n) return;
    for (int32_t i = 0; i < n; i++) {
        int fd = (int)get32(payload + VIPC_FDMSG_HEAD_SIZE + 4 * i);
        if (fd > 0) close(fd);
    }
}

// Replaces the raw payload with a structure whose arrays point into that payload. The structure is
// one per thread, so a second call on the same thread overwrites the first view, and both views
// die with their payload. A payload shorter than the head leaves p->data unchanged. The offset
// words at 8 and 12 are not read.
void fdMsgView(ujoVipc_parameter_t *p) {
    static thread_local ujoVipc_sharedFdMsg_t view;
    uint32_t len = p->data_length ? *p->data_length : 0;
    auto *b = static_cast<uint8_t *>(p->data);
    if (!b || len < VIPC_FDMSG_HEAD_SIZE) return;
    view.num_fds = (int32_t)get32(b);
    view.metadata_size = get32(b + 4);
    view.context = get32(b + 16);
    view.fds = reinterpret_cast<int32_t *>(b + VIPC_FDMSG_HEAD_SIZE);
    view.metadata = b + VIPC_FDMSG_HEAD_SIZE + 4 * (size_t)view.num_fds;
    p->data = &view;
}

// Both share functions run this before marshalling, which relies on the count and total size being
// within limits. Null metadata is fine as long as its size is 0. Descriptors must be above 0, but
// whether they are open is not tested.
VIPC_API int ujoVipc_validateSharedFdMsg(const ujoVipc_sharedFdMsg_t *msg) {
    bool bad = false;
    if (!msg) {
        VIPC_ERR("null shareFdMsg\n");
        bad = true;
    } else if (!msg->fds || (!msg->metadata && msg->metadata_size >= 1)) {
        VIPC_ERR("error msg->fds or msg->metadata is null\n");
        bad = true;
    } else if (msg->num_fds > VIPC_FDMSG_OUTER_LIMIT || msg->num_fds < 1 || msg->num_fds > UJO_VIPC_MAX_SHARED_FD) {
        VIPC_ERR("The number of maximum allowed shared file descriptors is set to %d (or %d, which is less). Current "
                 "request is  %d. Please change config if a larger number is allowed.\n",
                 UJO_VIPC_MAX_SHARED_FD, VIPC_FDMSG_OUTER_LIMIT, msg->num_fds);
        bad = true;
    } else if ((uint64_t)VIPC_FDMSG_HEAD_SIZE + 4u * (uint64_t)msg->num_fds + msg->metadata_size >
               UJO_VIPC_MAX_MSG_PAYLOAD_SIZE) {
        VIPC_ERR("msg size exceeds limit %d, num_fds %d metadata_size %d\n", UJO_VIPC_MAX_MSG_PAYLOAD_SIZE,
                 msg->num_fds, (int)msg->metadata_size);
        bad = true;
    } else {
        for (int32_t i = 0; i < msg->num_fds; i++) {
            if (msg->fds[i] <= 0) {
                VIPC_ERR("Invalid file descriptor %d at idx %d\n", msg->fds[i], i);
                bad = true;
                break;
            }
        }
    }
    if (bad) {
        VIPC_ERR("invalid fd sharing message\n");
        return UJO_STATUS_GENERAL_ERROR;
    }
    return 0;
}

// Lays out head, descriptor array and metadata in one block that the caller frees. With 2
// descriptors and 10 bytes of metadata, the metadata starts 8 bytes after the head and the block
// is the head size plus 18. The message must have passed validation, or the 32-bit length could
// wrap.
static uint8_t *marshallSharedFdMsg(const ujoVipc_sharedFdMsg_t *msg, uint32_t *len_out) {
    uint32_t len = VIPC_FDMSG_HEAD_SIZE + 4u * (uint32_t)msg->num_fds + msg->metadata_size;
    auto *b = static_cast<uint8_t *>(calloc(1, len));
    if (!b) {
        VIPC_ERR("failed to allocate a buffer, size %d\n", (int)len);
        return nullptr;
    }
    put32(b, (uint32_t)msg->num_fds);
    put32(b + 4, msg->metadata_size);
    /* The pointer words are meaningless to the receiver, which re-points
     * them; they carry the offsets of the arrays. */
    put32(b + 8, VIPC_FDMSG_HEAD_SIZE);
    put32(b + 12, VIPC_FDMSG_HEAD_SIZE + 4u * (uint32_t)msg->num_fds);
    put32(b + 16, msg->context);
    for (int32_t i = 0; i < msg->num_fds; i++) put32(b + VIPC_FDMSG_HEAD_SIZE + 4 * i, (uint32_t)msg->fds[i]);
    if (msg->metadata_size) memcpy(b + VIPC_FDMSG_HEAD_SIZE + 4 * msg->num_fds, msg->metadata, msg->metadata_size);
    *len_out = len;
    return b;
}

VIPC_API ujo_status_t ujoVipc_clientShareFd(int32_t handle, const ujoVipc_sharedFdMsg_t *msg) {
    if (ujoVipc_validateSharedFdMsg(msg) != 0) return UJO_STATUS_GENERAL_ERROR;
    uint32_t len = 0;
    uint8_t *b = marshallSharedFdMsg(msg, &len);
    if (!b) return UJO_STATUS_OUT_OF_RESOURCES;
    vipc_channel_t *ch = getClientChannelRef(handle);
    if (!ch) {
        free(b);
        VIPC_ERR("could not find channel for client_hdl %d\n", handle);
        return UJO_STATUS_NOT_FOUND;
    }
    ujoVipc_rpcAsyncParams_t ap{};
    ap.function_id = VIPC_FID_SYNC_REPLY;
    ap.data = b;
    ap.data_length = len;
    // Having no callback and an id of 0xFFFF keeps isFdMsgBlock from taking this for an
    // application's synchronous call.
    ap.callback_type = UJO_VIPC_CALLBACK_NONE;
    ap.callback_id = 0xFFFF;
    ujoVipc_taskBlock_t tb{};
    int rc = packAsyncTaskBlock(ch, &tb, &ap);
    if (rc == 0) {
        /* The context goes out as the caller's 32-bit word. */
        tb.user_data = msg->context;
        // A channel that has stopped gives OWNER_DEAD without trying to send, which lets the
        // caller tell a lost peer from a failed send.
        rc = channelRunning(ch) ? (sendMsg(ch->socket, &tb, 0) ? 0 : UJO_STATUS_GENERAL_ERROR) : UJO_STATUS_OWNER_DEAD;
    }
    channelUnref(ch);
    free(b);
    return (ujo_status_t)rc;
}

// The service-side counterpart travels as a callback with its own reserved id, which isFdMsgTask
// recognises on the client. The block is freed here whatever the send returns, and the caller
// keeps its own descriptors open.
VIPC_API ujo_status_t ujoVipc_serviceShareFd(int32_t handle, uint16_t client_id, const ujoVipc_sharedFdMsg_t *msg) {
    if (ujoVipc_validateSharedFdMsg(msg) != 0) return UJO_STATUS_GENERAL_ERROR;
    uint32_t len = 0;
    uint8_t *b = marshallSharedFdMsg(msg, &len);
    if (!b) return UJO_STATUS_OUT_OF_RESOURCES;
    ujoVipc_callbackParams_t cb{};
    cb.callback_type = UJO_VIPC_CALLBACK_ID;
    cb.callback_id = VIPC_FID_FD_TO_CLIENT;
    cb.data = b;
    cb.data_length = len;
    cb.user_data = (void *)(uintptr_t)msg->context;
    int rc = socketCallback(handle, client_id, &cb);
    free(b);
    return (ujo_status_t)rc;
}
