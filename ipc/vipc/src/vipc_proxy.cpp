/* The connection proxy: services register with the proxy service (uuid 32)
 * by uuid and name; a client asks the proxy for a connection and both ends
 * receive one end of a fresh socket pair, with the credentials of the real
 * peer. The same file holds the proxy's side (registry, hooks) and the side
 * of the processes that use it (start, connect, reconnection). */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ujo_osal.h"
#include "vipc_internal.h"

// Brokers connections through register, unregister and connect requests, whose fixed-layout
// records are rewritten in place to become the answer. On the proxy, the pre hook puts a socket
// pair into a connect request, the handler allows or denies it, and the post hook acts on that
// verdict with the registry. In the other processes, proxy_proxy_client_handler takes in the
// passed descriptors: a service adds its end to its channel, a client picks its end up from
// g_link. g_opLock serializes starts, unregistrations and connects, g_regLock guards the registry.
// After a proxy failure a thread reconnects and registers the process's services again.
#define VIPC_API extern "C" VIPC_EXPORT

/* ---- records ---- */

static void put16(uint8_t *p, uint16_t v) {
    // Low byte first, whatever the byte order of the host: 0x8001 is stored as 01 80, and get16
    // puts it together again the same way.
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static uint32_t get32(const uint8_t *p) {
    // Each byte is widened to uint32_t before the shift, because p[3] << 24 on a promoted int
    // would overflow for values from 0x80 up.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Record layout: uuid at 0, name at 2 to 101, info at 102 to 1125, client id at 1126, handle at
// 1128, status at 1132. The offsets are shared with decodeProxyService and, up to the info, with
// the connect request, so a change here has to be made in all of them.
void encodeProxyService(const vipc_proxy_service_t *r, uint8_t out[VIPC_PROXY_SERVICE_SIZE]) {
    memset(out, 0, VIPC_PROXY_SERVICE_SIZE);
    put16(out, r->service_uuid);
    memcpy(out + 2, r->service_name, 100);
    // Byte 101 is the last byte of the name field (2 + 99), so the name on the wire is terminated
    // even if the caller's was not.
    out[101] = 0;
    memcpy(out + 102, r->service_info, 1024);
    put16(out + 1126, r->client_id);
    put32(out + 1128, (uint32_t)r->client_handle);
    put32(out + 1132, (uint32_t)r->status);
}

void decodeProxyService(const uint8_t in[VIPC_PROXY_SERVICE_SIZE], vipc_proxy_service_t *r) {
    memset(r, 0, sizeof(*r));
    r->service_uuid = get16(in);
    memcpy(r->service_name, in + 2, 100);
    // The bytes come from another process and may lack a terminator, yet the name is later printed
    // with %s. service_info gets no terminator and has to be treated as 1024 raw bytes.
    r->service_name[99] = 0;
    memcpy(r->service_info, in + 102, 1024);
    r->client_id = get16(in + 1126);
    r->client_handle = (int32_t)get32(in + 1128);
    r->status = (int32_t)get32(in + 1132);
}

void encodeProxyPeer(const vipc_proxy_peer_t *r, uint8_t out[VIPC_PROXY_PEER_SIZE]) {
    memset(out, 0, VIPC_PROXY_PEER_SIZE);
    put32(out, (uint32_t)r->magic);
    // The 64-bit magic travels as two 32-bit halves, low half first; decodeProxyPeer joins them in
    // the same order.
    put32(out + 4, (uint32_t)(r->magic >> 32));
    put16(out + 8, r->client_id);
    put16(out + 10, r->service_uuid);
    put32(out + 12, (uint32_t)r->fd);
    put32(out + 16, (uint32_t)r->pid);
    put32(out + 20, (uint32_t)r->uid);
    put32(out + 24, (uint32_t)r->gid);
    // Only 127 of the 128 label bytes are copied, so byte 155 keeps the zero from the memset and
    // ends the string. The receiver name does the same with 79 of its 80 bytes.
    memcpy(out + 28, r->label, 127);
    memcpy(out + 156, r->receiver_name, 79);
}

void decodeProxyPeer(const uint8_t in[VIPC_PROXY_PEER_SIZE], vipc_proxy_peer_t *r) {
    memset(r, 0, sizeof(*r));
    r->magic = (uint64_t)get32(in) | ((uint64_t)get32(in + 4) << 32);
    r->client_id = get16(in + 8);
    r->service_uuid = get16(in + 10);
    r->fd = (int32_t)get32(in + 12);
    r->pid = (int32_t)get32(in + 16);
    r->uid = (int32_t)get32(in + 20);
    r->gid = (int32_t)get32(in + 24);
    memcpy(r->label, in + 28, 128);
    r->label[127] = 0;
    memcpy(r->receiver_name, in + 156, 80);
    r->receiver_name[79] = 0;
}

/* ---- the registry (proxy: every registered service; service process: its
 * own registrations) ---- */

static pthread_rwlock_t g_regLock = PTHREAD_RWLOCK_INITIALIZER;
// Maps a service uuid to a malloc'ed vipc_proxy_service_t that the registry owns. Null until first
// use, and may become null again once the last service is removed. Guarded by g_regLock, as is
// g_nextUuid.
static vipc_map_t *g_reg = nullptr;
// Where the search for a free uuid starts. Allocated numbers lie in 0x8000 to 0xFFFD; 0xFFFF means
// "no uuid given".
static uint16_t g_nextUuid = 0x8000;

VIPC_API int proxy_init_service_map(void) {
    int rc = rwlockTimedWrLock(&g_regLock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        return rc;
    }
    // An existing map is kept, so a repeated call only picks a new starting number and loses no
    // registrations.
    if (!g_reg && mapInit(&g_reg) != 0) {
        pthread_rwlock_unlock(&g_regLock);
        return UJO_STATUS_GENERAL_ERROR;
    }
    uint16_t r = 0;
    rc = ujoRand_get(&r, sizeof(r), 1);
    if (rc != 0) {
        VIPC_ERR("ujoRand_get() failed: %d\n", rc);
        pthread_rwlock_unlock(&g_regLock);
        return UJO_STATUS_GENERAL_ERROR;
    }
    // The remainder is 0 to 32765, so the result stays within 0x8000 to 0xFFFD. For example, r =
    // 40000 leaves 7234 (0x1C42) and gives 0x9C42.
    g_nextUuid = (uint16_t)((r % 32766) | 0x8000);
    pthread_rwlock_unlock(&g_regLock);
    return 0;
}

VIPC_API int proxy_deinit_service_map(void) {
    int rc = rwlockTimedWrLock(&g_regLock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        return rc;
    }
    // The records are separate allocations and are freed while the map can still be walked; after
    // mapDeinit there would be no way to reach them.
    for (vipc_map_entry_t *e = mapBegin(g_reg); e; e = e->next) free(e->value);
    mapDeinit(g_reg);
    g_reg = nullptr;
    pthread_rwlock_unlock(&g_regLock);
    return 0;
}

/* Registry lock held when lock is 0. */
VIPC_API vipc_proxy_service_t *proxy_find_service(uint16_t uuid, const char *name, int lock) {
    // The lock is not recursive, so a caller that already holds it must pass 0. The result points
    // into the registry and another thread may free it once the lock is released, so code that
    // goes on to use the record takes the lock itself and keeps it meanwhile.
    if (lock) {
        int rc = rwlockTimedWrLock(&g_regLock, VIPC_LOCK_TIMEOUT_S);
        if (rc != 0) {
            VIPC_ERR("rwlockTimedWrLock failure res %d\n", rc);
            return nullptr;
        }
    }
    vipc_proxy_service_t *found = nullptr;
    for (vipc_map_entry_t *e = mapBegin(g_reg); e; e = e->next) {
        auto *r = static_cast<vipc_proxy_service_t *>(e->value);
        // A real uuid decides alone and the name is then ignored; the name counts only when uuid
        // is 0xFFFF. With 0xFFFF and a null name nothing matches.
        if (uuid != 0xFFFF ? r->service_uuid == uuid : (name && strncmp(r->service_name, name, 100) == 0)) {
            found = r;
            break;
        }
    }
    if (lock) pthread_rwlock_unlock(&g_regLock);
    return found;
}

/* Registry lock held. */
VIPC_API void proxy_allocateUuid(vipc_proxy_service_t *r) {
    // A uuid chosen by the service is left as it is; only the 0xFFFF placeholder is replaced.
    if (r->service_uuid != 0xFFFF) return;
    uint16_t u = g_nextUuid;
    for (int tries = 0; tries < 0x8000; tries++) {
        // Wraps before 0xFFFE so that neither it nor the 0xFFFF placeholder is handed out. With
        // g_nextUuid at 0xFFFE the search goes on at 0x8000 and, if that is free, the next one
        // starts at 0x8001.
        if (u == 0xFFFE || u < 0x8000) u = 0x8000;
        if (!g_reg || mapFind(g_reg, u, nullptr) != 0) break;
        u++;
    }
    r->service_uuid = u;
    g_nextUuid = (uint16_t)(u + 1);
}

// Adds or replaces a record. The registry stores its own copy, so r may live on the caller's
// stack. With lock 0 the caller must already hold g_regLock for writing.
VIPC_API int proxy_add_service(const vipc_proxy_service_t *r, int lock) {
    if (lock) {
        int rc = rwlockTimedWrLock(&g_regLock, VIPC_LOCK_TIMEOUT_S);
        if (rc != 0) {
            VIPC_ERR("error=%d\n", rc);
            return rc;
        }
    }
    int rc = 0;
    vipc_proxy_service_t *old = proxy_find_service(r->service_uuid, r->service_name, 0);
    if (old) {
        VIPC_INFO(" one service has been in place while a new service  is trying to be added. Overwrite it.  old: <uuid "
                  "%d, name %s, client_id %d, client_handle %d> new: <uuid %d, name %s, client_id %d, client_handle %d>",
                  old->service_uuid, old->service_name, old->client_id, old->client_handle, r->service_uuid,
                  r->service_name, r->client_id, r->client_handle);
        // The map key is unchanged here, so the record can be overwritten where it stands and no
        // new entry is needed.
        if (old->service_uuid == r->service_uuid) {
            *old = *r;
        } else {
            /* Same name, another uuid: the record moves to its new key. */
            mapErase(g_reg, old->service_uuid);
            free(old);
            old = nullptr;
        }
    }
    if (!old) {
        auto *copy = static_cast<vipc_proxy_service_t *>(malloc(sizeof(vipc_proxy_service_t)));
        if (!copy) {
            rc = UJO_STATUS_OUT_OF_RESOURCES;
        } else if (!g_reg && mapInit(&g_reg) != 0) {
            free(copy);
            rc = UJO_STATUS_OUT_OF_RESOURCES;
        } else {
            *copy = *r;
            int e = mapInsert(g_reg, r->service_uuid, copy);
            if (e != 0) {
                VIPC_ERR("service mapInsert error %d\n", e);
                // The map did not take the copy, so it is still ours to free.
                free(copy);
                rc = UJO_STATUS_GENERAL_ERROR;
            }
        }
    }
    if (lock) pthread_rwlock_unlock(&g_regLock);
    return rc;
}

// Drops what one connection registered, which may be several services. A client with no services
// is not an error and also gives 0.
VIPC_API int proxy_remove_service_by_client_id(uint16_t client_id) {
    int rc = rwlockTimedWrLock(&g_regLock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        return rc;
    }
    bool again = true;
    while (again) {
        again = false;
        for (vipc_map_entry_t *e = mapBegin(g_reg); e; e = e->next) {
            auto *r = static_cast<vipc_proxy_service_t *>(e->value);
            if (r->client_id != client_id) continue;
            // The key is saved and the walk starts again from the beginning after each removal,
            // because the current entry and its next pointer must not be used once the entry is
            // erased.
            int32_t key = e->key;
            free(r);
            mapErase(g_reg, key);
            again = true;
            break;
        }
    }
    pthread_rwlock_unlock(&g_regLock);
    return 0;
}

// Removes one record and fails if the uuid is unknown. With keep set, an emptied map stays
// allocated; with keep 0 it is released as well. Takes g_regLock itself, so it must not be called
// with that lock held.
VIPC_API int proxy_remove_service_by_service_uuid(uint16_t uuid, int keep) {
    int rc = rwlockTimedWrLock(&g_regLock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        return rc;
    }
    vipc_map_entry_t *e = nullptr;
    if (mapFind(g_reg, uuid, &e) != 0) {
        pthread_rwlock_unlock(&g_regLock);
        VIPC_ERR("could not find service %d to remove\n", uuid);
        return UJO_STATUS_GENERAL_ERROR;
    }
    free(e->value);
    mapErase(g_reg, uuid);
    pthread_rwlock_unlock(&g_regLock);
    if (!keep) {
        if (rwlockTimedWrLock(&g_regLock, VIPC_LOCK_TIMEOUT_S) == 0) {
            // The lock was released in between and another thread may have registered something,
            // so the count is checked again under the lock before the map goes.
            if (g_reg && numEntriesInMap(g_reg) == 0) {
                mapDeinit(g_reg);
                g_reg = nullptr;
            }
            pthread_rwlock_unlock(&g_regLock);
        }
    }
    return 0;
}

static bool registryEmpty() {
    // A lock timeout is reported as empty, in which case the SERVER_DOWN handling starts no
    // reconnection.
    if (rwlockTimedRdLock(&g_regLock, VIPC_LOCK_TIMEOUT_S) != 0) return true;
    bool empty = !g_reg || numEntriesInMap(g_reg) == 0;
    pthread_rwlock_unlock(&g_regLock);
    return empty;
}

/* ---- the proxy's hooks ---- */

bool isProxyRequest(const vipc_channel_t *ch, const ujoVipc_parameter_t *p) {
    // The hooks are meant for the proxy's own service channel and for synchronous calls whose id
    // lies from VIPC_FID_PROXY_CONNECT to VIPC_FID_PROXY_REGISTER inclusive. The test relies on
    // these two being the ends of the id range.
    return ch->is_service && ch->service_uuid == UJO_VIPC_PROXY_SERVICE_UUID && !ch->through_proxy &&
           p->type == UJO_VIPC_MSG_SYNC && p->function_id >= VIPC_FID_PROXY_CONNECT &&
           p->function_id <= VIPC_FID_PROXY_REGISTER;
}

// A missing buffer or length pointer counts as length 0, so the size checks in the functions below
// reject it before data is touched.
static uint32_t payloadLen(const ujoVipc_parameter_t *p) { return p->data && p->data_length ? *p->data_length : 0; }

VIPC_API int proxy_create_socketPair(ujoVipc_parameter_t *p) {
    if (payloadLen(p) < VIPC_PROXY_CONNECT_SIZE) return UJO_STATUS_GENERAL_ERROR;
    int sv[2];
    // SOCK_SEQPACKET keeps message boundaries on a connected socket, and SOCK_CLOEXEC keeps both
    // ends out of programs the proxy might exec.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) {
        VIPC_ERR("proxy creates socketpair failed err= %d %s\n", errno, strerror(errno));
        return UJO_STATUS_GENERAL_ERROR;
    }
    auto *b = static_cast<uint8_t *>(p->data);
    // The descriptor numbers are parked in the request itself, the service's end at 1128 and the
    // client's at 1132. proxy_share_connection reads them from there after the handler has run,
    // then closes both and clears the fields.
    put32(b + 1128, (uint32_t)sv[0]);
    put32(b + 1132, (uint32_t)sv[1]);
    return 0;
}

/* Pre hook of the proxy service; false skips the handler and the answer. */
bool proxyPreHook(vipc_channel_t *, ujoVipc_parameter_t *p) {
    if (p->function_id != VIPC_FID_PROXY_CONNECT) return true;
    if (payloadLen(p) < VIPC_PROXY_CONNECT_SIZE) return true; /* answered unchanged */
    if (proxy_create_socketPair(p) != 0) {
        VIPC_ERR("failed to create socketpair\n");
        return false;
    }
    return true;
}

// Post-hook step for a register request. A denial is not a failure of this function: it returns 0
// and the refusal travels in the status field of the rewritten record.
VIPC_API int proxy_register_service(vipc_channel_t *ch, ujoVipc_parameter_t *p, int allowed) {
    if (payloadLen(p) < VIPC_PROXY_SERVICE_SIZE) return UJO_STATUS_GENERAL_ERROR;
    auto *b = static_cast<uint8_t *>(p->data);
    vipc_proxy_service_t r;
    decodeProxyService(b, &r);
    if (!allowed) {
        r.status = UJO_STATUS_NO_PERMISSION;
    } else {
        // Whatever the sender wrote into these fields is replaced by the connection the request
        // came in on. Unregistering and passing descriptors later rely on the pair to identify and
        // reach the owner.
        r.client_id = p->client_id;
        r.client_handle = ch->handle;
        if (rwlockTimedWrLock(&g_regLock, VIPC_LOCK_TIMEOUT_S) == 0) {
            /* A name registered before keeps its uuid: the new record
             * replaces the old one instead of standing beside it. */
            if (r.service_uuid == 0xFFFF) {
                vipc_proxy_service_t *same = proxy_find_service(0xFFFF, r.service_name, 0);
                if (same) r.service_uuid = same->service_uuid;
            }
            // Lookup, allocation and insertion run under one hold of the lock, so two
            // registrations cannot be given the same free uuid in between.
            proxy_allocateUuid(&r);
            int rc = proxy_add_service(&r, 0);
            if (rc != 0) VIPC_ERR("error=%d\n", rc);
            pthread_rwlock_unlock(&g_regLock);
        } else {
            VIPC_ERR("error=%d\n", UJO_STATUS_TIMEOUT);
        }
        r.status = 0;
    }
    encodeProxyService(&r, b);
    return 0;
}

// Post-hook step for an unregister request. As with registering, the verdict goes back in the
// record's status and the return value stays 0 when the request is refused.
VIPC_API int proxy_processUnregisterMsg(vipc_channel_t *ch, ujoVipc_parameter_t *p, int allowed) {
    if (payloadLen(p) < VIPC_PROXY_SERVICE_SIZE) return UJO_STATUS_GENERAL_ERROR;
    auto *b = static_cast<uint8_t *>(p->data);
    vipc_proxy_service_t r;
    decodeProxyService(b, &r);
    if (!allowed) {
        r.status = UJO_STATUS_NO_PERMISSION;
    } else {
        r.client_id = p->client_id;
        r.client_handle = ch->handle;
        /* Only the connection that registered a service may take it away. */
        bool owner = false;
        if (rwlockTimedWrLock(&g_regLock, VIPC_LOCK_TIMEOUT_S) == 0) {
            vipc_proxy_service_t *cur = proxy_find_service(r.service_uuid, r.service_name, 0);
            owner = cur && cur->client_id == p->client_id;
            // A request by name carries 0xFFFF, while the removal works by uuid, so the real
            // number is taken from the record found.
            if (cur) r.service_uuid = cur->service_uuid;
            pthread_rwlock_unlock(&g_regLock);
        }
        if (owner) {
            // Called after the lock has been released because it takes g_regLock itself. The keep
            // argument of 1 leaves the empty map in place for the next registration.
            proxy_remove_service_by_service_uuid(r.service_uuid, 1);
            r.status = 0;
        } else {
            VIPC_ERR("client %d did not register service %d/%s\n", p->client_id, r.service_uuid, r.service_name);
            r.status = UJO_STATUS_NO_PERMISSION;
        }
    }
    encodeProxyService(&r, b);
    return 0;
}

/* Credentials and label of one connection at the proxy. */
static int peerOf(vipc_channel_t *ch, uint16_t client_id, vipc_proxy_peer_t *peer) {
    // In the proxy a client id is the descriptor number of that client's socket, so the kernel can
    // be asked directly who is at the other end.
    int fd = client_id;
    struct ucred uc {};
    socklen_t len = sizeof(uc);
    // One byte less than the buffer, which was zeroed before, so the label is terminated even when
    // the kernel fills all the space offered.
    socklen_t llen = sizeof(peer->label) - 1;
    memset(peer->label, 0, sizeof(peer->label));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERSEC, peer->label, &llen) != 0) {
        // Kernels without a security module that supplies labels answer like this. It is not
        // fatal; other errors make the caller refuse the connection.
        if (errno == ENOPROTOOPT || errno == EPROTONOSUPPORT) {
            strcpy(peer->label, "SO_PEERSEC not supported");
            peer->pid = peer->uid = peer->gid = -1;
            /* Credentials are still worth having where the label is not. */
        } else {
            VIPC_ERR("getsockopt SO_PEERSEC error. %i, %s optlen: %i\n", errno, strerror(errno), (int)llen);
            return -1;
        }
    }
    // An empty label gets the same text, so a successful call never leaves the label empty.
    // serverProcessSharedFd copies the credentials only when a label is present.
    if (!peer->label[0]) strcpy(peer->label, "SO_PEERSEC not supported");
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &uc, &len) == 0) {
        peer->pid = uc.pid;
        peer->uid = (int32_t)uc.uid;
        peer->gid = (int32_t)uc.gid;
    } else if (errno == ENOPROTOOPT || errno == EPROTONOSUPPORT) {
        peer->pid = peer->uid = peer->gid = -1;
    } else {
        VIPC_ERR("getsockopt SO_PEERCRED error. %i, %s optlen: %i\n", errno, strerror(errno), (int)len);
        return -1;
    }
    (void)ch;
    return 0;
}

static int shareOne(int32_t service_handle, uint16_t client_id, int fd, const vipc_proxy_peer_t *peer) {
    uint8_t meta[VIPC_PROXY_PEER_SIZE];
    encodeProxyPeer(peer, meta);
    ujoVipc_sharedFdMsg_t m{};
    m.num_fds = 1;
    m.fds = &fd;
    m.metadata = meta;
    m.metadata_size = VIPC_PROXY_PEER_SIZE;
    return ujoVipc_serviceShareFd(service_handle, client_id, &m);
}

// Hands one end of the pair to the service and the other to the client, then turns the request
// into the answer. The return value tells whether the step could be carried out; the client learns
// the outcome from the status at 1136, so a denied request returns 0 here but carries
// UJO_STATUS_NO_PERMISSION.
VIPC_API int proxy_share_connection(vipc_channel_t *ch, ujoVipc_parameter_t *p, int allowed) {
    if (payloadLen(p) < VIPC_PROXY_CONNECT_SIZE) return UJO_STATUS_GENERAL_ERROR;
    auto *b = static_cast<uint8_t *>(p->data);
    int fdService = (int)get32(b + 1128);
    int fdClient = (int)get32(b + 1132);
    int result = 0;
    // Starts as a refusal and becomes 0 only after both ends have been shared, so every early way
    // out reports failure.
    int32_t status = UJO_STATUS_NO_PERMISSION;
    uint16_t uuid = get16(b);
    char name[100];
    memcpy(name, b + 2, 100);
    name[99] = 0;
    vipc_proxy_service_t found{};
    bool have = false;
    if (fdService < 1 || fdClient <= 0) {
        VIPC_ERR("proxy socketpair error %d/%d\n", fdService, fdClient);
        result = -1;
        fdService = fdClient = -1;
    } else if (!allowed) {
        result = 0;
    } else {
        if (rwlockTimedWrLock(&g_regLock, VIPC_LOCK_TIMEOUT_S) == 0) {
            vipc_proxy_service_t *r = proxy_find_service(uuid, name, 0);
            if (r) {
                // A copy is taken so that the lock is not held while credentials are read and
                // descriptors are sent, and so that a removal meanwhile cannot free the record in
                // use.
                found = *r;
                have = true;
            }
            pthread_rwlock_unlock(&g_regLock);
        }
        if (!have) {
            VIPC_ERR("proxy failed to find service %d/%s in service list\n", uuid, name);
            result = -1;
        } else {
            // A client that asked by name learns the uuid from the answer;
            // ujoVipc_connectThroughProxy reads it back and stores it in its configuration.
            put16(b, found.service_uuid);
            vipc_proxy_peer_t toService{};
            toService.magic = VIPC_PROXY_MAGIC_SERVICE;
            toService.client_id = p->client_id;
            toService.service_uuid = found.service_uuid;
            vipc_proxy_peer_t toClient{};
            toClient.magic = VIPC_PROXY_MAGIC_CLIENT;
            // The credentials cross over: the service is told about the client, and the client
            // about the process that registered the service. The service's end is sent first, so
            // the client gets nothing if its service could not be reached.
            if (peerOf(ch, p->client_id, &toService) != 0 || peerOf(ch, found.client_id, &toClient) != 0) {
                status = UJO_STATUS_NO_PERMISSION;
            } else if (shareOne(found.client_handle, found.client_id, fdService, &toService) != 0) {
                VIPC_ERR("proxy failed to share fd %d with app_server %d/%s\n", fdService, found.service_uuid,
                         found.service_name);
            } else if (shareOne(ch->handle, p->client_id, fdClient, &toClient) != 0) {
                VIPC_ERR("service manager failed to share fd %d with app_client %d\n", fdClient, p->client_id);
            } else {
                status = 0;
            }
        }
    }
    // The proxy keeps neither end. An open copy here would also stop each peer from noticing that
    // the other one has closed.
    if (fdService > 0) close(fdService);
    if (fdClient > 0) close(fdClient);
    /* The numbers mean nothing outside the proxy. */
    put32(b + 1128, 0);
    put32(b + 1132, 0);
    put32(b + 1136, (uint32_t)status);
    return result;
}

/* Post hook of the proxy service, before the answer goes out. */
void proxyPostHook(vipc_channel_t *ch, ujoVipc_parameter_t *p, int handler_result) {
    // The handler's result is the permission decision. It is passed on even when negative, because
    // the refusal still has to be written into the answer; the results of the three calls are not
    // used.
    bool allowed = handler_result == 0;
    switch (p->function_id) {
    case VIPC_FID_PROXY_REGISTER:
        if (!allowed) VIPC_INFO(" proxy denied service register request.\n");
        proxy_register_service(ch, p, allowed);
        break;
    case VIPC_FID_PROXY_UNREGISTER:
        if (!allowed) VIPC_INFO(" proxy denied service unregister request.\n");
        proxy_processUnregisterMsg(ch, p, allowed);
        break;
    case VIPC_FID_PROXY_CONNECT:
        if (!allowed) VIPC_INFO(" proxy denied client connect request.\n");
        proxy_share_connection(ch, p, allowed);
        break;
    default:
        break;
    }
}

/* ---- processes that use the proxy ---- */

struct vipc_proxy_link_t {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    vipc_proxy_peer_t peer;
    // Remembered from the last connect so that the reconnect thread can use the same mode.
    uint8_t single_thread;
};
static vipc_proxy_link_t g_link;
static pthread_once_t g_linkOnce = PTHREAD_ONCE_INIT;
// Held for a whole start, unregister or connect, including the calls to the proxy. It also
// protects the single slot in g_link from being used by two connects at once.
static pthread_rwlock_t g_opLock = PTHREAD_RWLOCK_INITIALIZER;
// Set while the reconnect thread works without g_opLock. Connects then fail at once, and so do
// starts that find no proxy channel, instead of opening a connection beside the one being
// restored.
static int32_t g_reconnecting = 0;

static void linkInit() {
    pthread_mutex_init(&g_link.lock, nullptr);
    // The wait in ujoVipc_connectThroughProxy computes its deadline with CLOCK_MONOTONIC, so this
    // condition has to be set up for that clock.
    vipcInitCond(&g_link.cond);
    // The static zero would read as an arrived peer, so the empty marker must be set before anyone
    // waits.
    g_link.peer.client_id = 0xFFFF;
    g_link.peer.service_uuid = 0xFFFF;
    g_link.peer.fd = -1;
}

/* Link lock held. A descriptor nobody took is closed. */
static void resetPeer() {
    if (g_link.peer.client_id != 0xFFFF && g_link.peer.fd > 0) close(g_link.peer.fd);
    memset(&g_link.peer, 0, sizeof(g_link.peer));
    g_link.peer.client_id = 0xFFFF;
    g_link.peer.service_uuid = 0xFFFF;
    g_link.peer.fd = -1;
}

VIPC_API int proxy_proxy_client_handler(ujoVipc_parameter_t *p);

VIPC_API int proxy_connect_to_proxy(int32_t *handle, int single_thread) {
    pthread_once(&g_linkOnce, linkInit);
    pthread_mutex_lock(&g_link.lock);
    // Clears the slot before connecting, so a leftover descriptor from an earlier attempt cannot
    // be taken for a new one.
    resetPeer();
    g_link.single_thread = single_thread ? 1 : 0;
    pthread_mutex_unlock(&g_link.lock);
    ujoVipc_clientConfig_t c;
    memset(&c, 0, sizeof(c));
    c.service_uuid = UJO_VIPC_PROXY_SERVICE_UUID;
    c.handler = proxy_proxy_client_handler;
    c.max_payload_size = UJO_VIPC_MAX_MSG_PAYLOAD_SIZE;
    c.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    c.user_context = &g_link;
    if (single_thread) c.single_thread = UJO_VIPC_OPTION_MARKER;
    snprintf(c.service_name, sizeof(c.service_name), "%d", UJO_VIPC_PROXY_SERVICE_UUID);
    // The -1 stands for "no ready socket"; ujoVipc_connectThroughProxy passes the received
    // descriptor in its place.
    int rc = socketConnectService(handle, &c, -1);
    if (rc != 0) VIPC_ERR("connects to proxy failed, error %d\n", rc);
    return rc;
}

static int proxyCall(int32_t proxy, uint16_t fid, uint8_t *rec, uint32_t len) {
    ujoVipc_rpcSyncParams_t sp{};
    sp.function_id = fid;
    sp.request = rec;
    sp.request_length = len;
    // The answer overwrites rec, so callers read the results from the buffer they sent and must
    // not expect the request to survive.
    sp.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    int rc = socketRpcSync(proxy, &sp);
    // Callers decode the full record, so a shorter answer is turned into an error instead of
    // mixing answer bytes with leftover request bytes.
    if (rc == 0 && sp.request_length < len) rc = UJO_STATUS_GENERAL_ERROR;
    return rc;
}

// r is both input and output: on success it holds the proxy's answer, including the allocated
// uuid, but also the proxy's own client_id and client_handle, which mean nothing in this process.
VIPC_API int proxy_server_register_service(int32_t proxy, vipc_proxy_service_t *r) {
    uint8_t b[VIPC_PROXY_SERVICE_SIZE];
    r->status = 0;
    encodeProxyService(r, b);
    int rc = proxyCall(proxy, VIPC_FID_PROXY_REGISTER, b, sizeof(b));
    if (rc != 0) {
        VIPC_ERR("server registers service to %d/%s proxy FAIL! err %d\n", r->service_uuid, r->service_name, rc);
        return rc;
    }
    decodeProxyService(b, r);
    if (r->status != 0) {
        VIPC_INFO(" request to register service %d/%s is rejected.\n", r->service_uuid, r->service_name);
        return UJO_STATUS_NO_PERMISSION;
    }
    return 0;
}

// Starts a local service and makes it known to the proxy. The connection to the proxy stays open
// afterwards, since client descriptors arrive on it and the proxy ties ownership of the
// registration to it.
VIPC_API ujo_status_t ujoVipc_serverStartThroughProxy(int32_t *handle, const ujoVipc_serverConfig_t *cfg) {
    if (!handle || !cfg) return UJO_STATUS_NULL_POINTER;
    *handle = -1;
    int rc = rwlockTimedWrLock(&g_opLock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        return (ujo_status_t)rc;
    }
    // One connection serves all services of the process, so a new one is opened only when none
    // exists.
    int32_t proxy = findProxyChannel();
    if (proxy < 0) {
        if (ujoAtomic_get(&g_reconnecting)) {
            pthread_rwlock_unlock(&g_opLock);
            return UJO_STATUS_GENERAL_ERROR;
        }
        rc = proxy_connect_to_proxy(&proxy, cfg->single_thread == UJO_VIPC_OPTION_MARKER);
        if (rc != 0) {
            VIPC_ERR("failed to start_through_proxy because of connect to proxy failed. error %d\n", rc);
            pthread_rwlock_unlock(&g_opLock);
            return (ujo_status_t)rc;
        }
    }
    int32_t svc = -1;
    ujoVipc_serverConfig_t local = *cfg;
    // A blocking start would not return before the service ended, and the registration could never
    // follow. The blocking mode the caller may have asked for is reproduced at the end of this
    // function.
    local.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
    rc = socketStartService(&svc, &local);
    if (rc != 0) {
        VIPC_ERR("server failed to start service via proxy error %d\n", rc);
        pthread_rwlock_unlock(&g_opLock);
        return (ujo_status_t)rc;
    }
    vipc_proxy_service_t r{};
    r.service_uuid = cfg->service_uuid;
    memcpy(r.service_name, cfg->service_name, sizeof(r.service_name));
    r.service_name[99] = 0;
    memcpy(r.service_info, cfg->service_info, sizeof(r.service_info));
    rc = proxy_server_register_service(proxy, &r);
    if (rc != 0) {
        VIPC_ERR("server failed to register to proxy. error %d\n", rc);
        /* Nobody could reach it: the local service goes again. */
        pthread_rwlock_unlock(&g_opLock);
        socketStopService(&svc);
        return (ujo_status_t)rc;
    }
    // The proxy's values are replaced by local ones before the record enters this process's
    // registry, from which the reconnect thread registers the service again.
    r.client_id = 0xFFFF;
    r.client_handle = svc;
    rc = proxy_add_service(&r, 1);
    if (rc != 0) VIPC_ERR("server failed to add service list. res = %d\n", rc);
    vipc_channel_t *ch = getServerChannelRef(svc);
    if (!ch) {
        VIPC_ERR("failed to find service channelfor service_hdl %d!\n", svc);
        pthread_rwlock_unlock(&g_opLock);
        return UJO_STATUS_GENERAL_ERROR;
    }
    // The proxy may have allocated the uuid just now. serverProcessSharedFd looks the channel up
    // by this number when a client's descriptor arrives.
    ch->service_uuid = r.service_uuid;
    ch->own_id = r.service_uuid;
    pthread_rwlock_unlock(&g_opLock);
    *handle = svc;
    // By now g_opLock is released and the handle is set, so other threads can use the proxy or
    // stop the service while this one sleeps. The reference from getServerChannelRef is held until
    // after the wait, as the lock and condition are part of the channel.
    if (cfg->thread_option == UJO_VIPC_THREAD_BLOCKING) {
        pthread_mutex_lock(&ch->end_lock);
        while (!ch->ended) pthread_cond_wait(&ch->end_cond, &ch->end_lock);
        pthread_mutex_unlock(&ch->end_lock);
    }
    channelUnref(ch);
    return UJO_STATUS_OK;
}

// Must go over the connection that registered the service, because the proxy compares client ids;
// hence no new connection is opened when none is found. Pass 0xFFFF as uuid to select by name. The
// record in this process's own registry is not touched here.
VIPC_API int proxy_unregister_service(uint16_t uuid, const char *name) {
    int rc = rwlockTimedWrLock(&g_opLock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        return rc;
    }
    int32_t proxy = findProxyChannel();
    if (proxy < 0) {
        VIPC_ERR("channel to proxy is not available\n");
        pthread_rwlock_unlock(&g_opLock);
        return UJO_STATUS_GENERAL_ERROR;
    }
    vipc_proxy_service_t r{};
    r.service_uuid = uuid;
    if (name) {
        strncpy(r.service_name, name, sizeof(r.service_name) - 1);
    }
    uint8_t b[VIPC_PROXY_SERVICE_SIZE];
    encodeProxyService(&r, b);
    rc = proxyCall(proxy, VIPC_FID_PROXY_UNREGISTER, b, sizeof(b));
    if (rc != 0) {
        VIPC_ERR("server unregisters service to %d/%s proxy FAIL! err %d\n", uuid, r.service_name, rc);
    } else {
        decodeProxyService(b, &r);
        if (r.status != 0) {
            VIPC_INFO(" request to unregister service %d/%s is rejected.\n", uuid, r.service_name);
            rc = UJO_STATUS_NO_PERMISSION;
        }
    }
    pthread_rwlock_unlock(&g_opLock);
    return rc;
}

// Opens a short-lived connection to the proxy, asks for the service, waits for the descriptor that
// the handler puts into g_link, and connects over it. On success cfg->service_uuid holds the
// service's real uuid.
VIPC_API ujo_status_t ujoVipc_connectThroughProxy(int32_t *handle, ujoVipc_clientConfig_t *cfg) {
    if (!handle || !cfg) return UJO_STATUS_NULL_POINTER;
    *handle = -1;
    int rc = rwlockTimedWrLock(&g_opLock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        return (ujo_status_t)rc;
    }
    if (ujoAtomic_get(&g_reconnecting)) {
        pthread_rwlock_unlock(&g_opLock);
        return UJO_STATUS_GENERAL_ERROR;
    }
    int32_t proxy = -1;
    rc = proxy_connect_to_proxy(&proxy, cfg->single_thread == UJO_VIPC_OPTION_MARKER);
    if (rc != 0) {
        VIPC_ERR("failed to start_through_proxy because of connect to proxy failed. error %d\n", rc);
        pthread_rwlock_unlock(&g_opLock);
        return (ujo_status_t)rc;
    }
    pthread_mutex_lock(&g_link.lock);
    // Has to happen before the request: the descriptor may arrive before the call returns, and a
    // later reset would close it.
    resetPeer();
    pthread_mutex_unlock(&g_link.lock);
    uint8_t b[VIPC_PROXY_CONNECT_SIZE] = {};
    put16(b, cfg->service_uuid);
    memcpy(b + 2, cfg->service_name, 100);
    b[101] = 0;
    memcpy(b + 102, cfg->service_info, 1024);
    rc = proxyCall(proxy, VIPC_FID_PROXY_CONNECT, b, sizeof(b));
    uint16_t foundUuid = get16(b);
    if (rc != 0) {
        VIPC_ERR("request to connect to server %d/%s FAIL! err %d\n", cfg->service_uuid, cfg->service_name, rc);
    } else if ((int32_t)get32(b + 1136) != 0) {
        rc = (int32_t)get32(b + 1136);
        VIPC_INFO(" request to connect to server %d/%s is rejected with status %d!\n", cfg->service_uuid,
                  cfg->service_name, rc);
    }
    int fd = -1;
    if (rc == 0) {
        if (mutexTimedLock(&g_link.lock, VIPC_LOCK_TIMEOUT_S) != 0) {
            VIPC_ERR("mutex lock timeout!\n");
            rc = UJO_STATUS_TIMEOUT;
        } else {
            struct timespec deadline;
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += VIPC_LOCK_TIMEOUT_S;
            // The loop tests the slot before waiting, so an arrival during the call is not missed,
            // and tests again after each wakeup, since wakeups may be spurious.
            while (g_link.peer.client_id == 0xFFFF) {
                if (pthread_cond_timedwait(&g_link.cond, &g_link.lock, &deadline) == ETIMEDOUT) break;
            }
            // Decided by the slot and not by the timeout, so a descriptor that came in at the last
            // moment is still used.
            if (g_link.peer.client_id == 0xFFFF) {
                VIPC_ERR("condition wait timeout in waiting for shared fd!\n");
                rc = UJO_STATUS_TIMEOUT;
            } else {
                fd = g_link.peer.fd;
                g_link.peer.fd = -1; /* ours now */
            }
            pthread_mutex_unlock(&g_link.lock);
        }
    }
    if (rc != 0 || fd < 1) {
        VIPC_ERR("client requests connecting through proxy failed error %d, client_fd_from_proxy %d\n", rc, fd);
        if (fd > 0) close(fd);
        if (rc == 0) rc = UJO_STATUS_GENERAL_ERROR;
    } else {
        cfg->service_uuid = foundUuid;
        rc = socketConnectService(handle, cfg, fd);
        if (rc != 0) VIPC_ERR("client connects to server %d failed error=%d\n", foundUuid, rc);
    }
    // The proxy is needed only for the introduction; data then flows over the socket pair, so this
    // connection ends on success and failure alike.
    socketDisconnectService(&proxy);
    pthread_rwlock_unlock(&g_opLock);
    return (ujo_status_t)rc;
}

/* ---- what arrives on a connection to the proxy ---- */

VIPC_API int ujoVipc_updateCredentialsFromSharedFdMsg(vipc_channel_t *ch, uint16_t client_id, const vipc_proxy_peer_t *peer) {
    vipc_client_entry_t *c = nullptr;
    if (findClientFromChannel(0, ch, client_id, &c) != 0) {
        VIPC_ERR("Could not find client %i! Is client registered?\n", client_id);
        return UJO_STATUS_GENERAL_ERROR;
    }
    // On Linux the credentials of a socket pair are those of the process that created it, here the
    // proxy. The real client's values therefore have to come from the peer record.
    c->pid = peer->pid;
    c->uid = peer->uid;
    c->gid = peer->gid;
    memcpy(c->label, peer->label, sizeof(c->label));
    c->label[sizeof(c->label) - 1] = 0;
    // findClientFromChannel returns with the client table locked when it succeeds, and this
    // releases it. The failure path above has nothing to unlock.
    pthread_rwlock_unlock(&ch->client_tbl_lock);
    return 0;
}

static int serverProcessSharedFd(const vipc_proxy_peer_t *peer, int fd) {
    vipc_channel_t *ch = nullptr;
    if (!findServiceChannelFromServiceUuid(&ch, peer->service_uuid) || !ch) {
        VIPC_ERR("could not find channel for service_uuid %d\n", peer->service_uuid);
        close(fd);
        return UJO_STATUS_GENERAL_ERROR;
    }
    if (processServerEvent(ch, nullptr, fd) != 1) {
        VIPC_ERR("add client fd to epoll error\n");
        return UJO_STATUS_GENERAL_ERROR;
    }
    // The new client is registered under its descriptor number, which is why fd serves as the
    // client id. This must follow processServerEvent, as the entry does not exist before.
    if (peer->label[0]) ujoVipc_updateCredentialsFromSharedFdMsg(ch, (uint16_t)fd, peer);
    return 0;
}

// Allocated by the handler and owned by the thread once it has started. An old_handle of 0xFFFF
// means there is no connection to close.
struct ReconnectArg {
    int32_t old_handle;
    int single_thread;
};

static void *reconnectThread(void *arg) {
    auto *a = static_cast<ReconnectArg *>(arg);
    VIPC_INFO(" proxy_reconnect_to_proxy_thread starts\n");
    if (a->old_handle != 0xFFFF) {
        int32_t h = a->old_handle;
        if (socketDisconnectService(&h) != 0) VIPC_ERR("client disconnect from proxy fail\n");
    }
    ujoAtomic_set(&g_reconnecting, 1);
    int32_t proxy = -1;
    /* A connect attempt waits for the proxy's socket to appear; the pause
     * only keeps a failing attempt from spinning. */
    while (proxy_connect_to_proxy(&proxy, a->single_thread) != 0) usleep(100000);
    if (rwlockTimedWrLock(&g_regLock, VIPC_LOCK_TIMEOUT_S) == 0) {
        for (vipc_map_entry_t *e = mapBegin(g_reg); e; e = e->next) {
            // Works on a copy because the proxy's answer is written into the record, and the
            // registry must keep the local service handle. The uuid was settled at the first
            // registration, so the proxy takes it as given and does not allocate another.
            vipc_proxy_service_t r = *static_cast<vipc_proxy_service_t *>(e->value);
            if (proxy_server_register_service(proxy, &r) != 0)
                VIPC_ERR("service %d/%s registers to proxy fail\n", r.service_uuid, r.service_name);
        }
        pthread_rwlock_unlock(&g_regLock);
    }
    ujoAtomic_set(&g_reconnecting, 0);
    free(a);
    return nullptr;
}

VIPC_API int proxy_proxy_client_handler(ujoVipc_parameter_t *p) {
    if (!p) {
        VIPC_ERR("received NULL task\n");
        return UJO_STATUS_GENERAL_ERROR;
    }
    if (p->type == UJO_VIPC_MSG_CALLBACK && p->function_id == VIPC_FID_FD_TO_CLIENT) {
        auto *m = static_cast<ujoVipc_sharedFdMsg_t *>(p->data);
        uint32_t len = p->data_length ? *p->data_length : 0;
        // One descriptor and one peer record are expected: header, 4 bytes for the descriptor,
        // then the record. All of it is checked before fds[0] or the metadata is read.
        if (!m || m->num_fds != 1 || m->metadata_size != VIPC_PROXY_PEER_SIZE ||
            len != VIPC_FDMSG_HEAD_SIZE + 4 + VIPC_PROXY_PEER_SIZE) {
            VIPC_ERR("server receives an invalid shared_fd from proxy\n");
            // Received descriptors are already open in this process and would leak if the message
            // were just dropped. The count is checked first so that the loop stays within the
            // array.
            if (m && m->num_fds > 0 && m->num_fds <= UJO_VIPC_MAX_SHARED_FD)
                for (int i = 0; i < m->num_fds; i++) close(m->fds[i]);
            return UJO_STATUS_GENERAL_ERROR;
        }
        vipc_proxy_peer_t peer;
        decodeProxyPeer(static_cast<uint8_t *>(m->metadata), &peer);
        int fd = m->fds[0];
        // Descriptor numbers are local to a process, so the number in the record is replaced by
        // the one received here.
        peer.fd = fd;
        snprintf(peer.receiver_name, sizeof(peer.receiver_name), "%s", vipc_progname());
        if (peer.magic == VIPC_PROXY_MAGIC_CLIENT) {
            pthread_once(&g_linkOnce, linkInit);
            if (mutexTimedLock(&g_link.lock, VIPC_LOCK_TIMEOUT_S) != 0) {
                VIPC_ERR("mutex lock timeout!\n");
                close(fd);
                return UJO_STATUS_TIMEOUT;
            }
            // Closes an earlier descriptor that no connect picked up, for example one that came
            // after its waiter had timed out.
            resetPeer();
            g_link.peer = peer;
            // 0xFFFF marks an empty slot, so a peer with that id would leave the waiter asleep
            // until its timeout.
            if (g_link.peer.client_id == 0xFFFF) g_link.peer.client_id = 0; /* arrived */
            pthread_cond_broadcast(&g_link.cond);
            pthread_mutex_unlock(&g_link.lock);
            return 0;
        }
        if (peer.magic == VIPC_PROXY_MAGIC_SERVICE) return serverProcessSharedFd(&peer, fd);
        VIPC_ERR("invalid magic number 0x%llx in shared fd msg\n", (unsigned long long)peer.magic);
        close(fd);
        return UJO_STATUS_GENERAL_ERROR;
    }
    if (p->type == UJO_VIPC_MSG_EVENT && p->event_id == SERVER_DOWN) {
        /* Only a process with services registered through the proxy has
         * anything to restore. */
        if (registryEmpty()) return 0;
        // Waits without a limit, unlike the API calls, so a start or connect under way finishes
        // before the old connection is looked up.
        if (pthread_rwlock_wrlock(&g_opLock) != 0) {
            VIPC_ERR("proxy_reconnect_to_proxy_thread lock failed\n");
            return UJO_STATUS_TIMEOUT;
        }
        auto *a = static_cast<ReconnectArg *>(malloc(sizeof(ReconnectArg)));
        int rc = 0;
        if (a) {
            int32_t mine = findProxyChannel();
            a->old_handle = mine >= 0 ? mine : 0xFFFF;
            a->single_thread = g_link.single_thread;
            pthread_attr_t attr;
            if (initThreadAttr(&attr, 1) != 0) {
                VIPC_ERR("Failed to create a thread to reconnect to proxy\n");
                free(a);
                rc = UJO_STATUS_GENERAL_ERROR;
            } else {
                pthread_t t;
                // Reconnecting may take as long as the proxy stays away, so it runs in its own
                // thread and this handler can return. On success the thread frees a; on failure it
                // is freed here.
                int e = pthread_create(&t, &attr, reconnectThread, a);
                pthread_attr_destroy(&attr);
                if (e != 0) {
                    VIPC_ERR("error in creating thread err = %d, %s", e, strerror(e));
                    free(a);
                    rc = UJO_STATUS_GENERAL_ERROR;
                }
            }
        }
        pthread_rwlock_unlock(&g_opLock);
        return rc;
    }
    return 0;
}

VIPC_API int proxy_isProxy(uint16_t uuid) { return uuid == UJO_VIPC_PROXY_SERVICE_UUID; }
