/* A service's clients and their subscriptions: accepting and registering
 * clients, checking every message against its registration, subscriptions,
 * publishing events, callbacks to one client and synthesised events. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "ujo_osal.h"
#include "vipc_internal.h"

// Keeps a service's two tables, clients keyed by socket descriptor under client_tbl_lock and
// subscriber lists keyed by event id under sub_lock, and offers the client-side calls that ask a
// service to change the second one. A connection enters as an unregistered entry, gets its token
// in updateClientTable, and validateClient then compares messages against that token. Publishing
// walks one subscriber list and sends through the client table, so sub_lock is taken before
// client_tbl_lock. Code that holds the client table must let go of it before it touches
// subscriptions, as removeClient does.
extern "C" void dumpClientTable(vipc_channel_t *ch, int take_lock) {
    if (!ch) return;
    if (take_lock && rwlockTimedRdLock(&ch->client_tbl_lock, VIPC_LOCK_TIMEOUT_S) != 0) {
        VIPC_ERR("client_tbl rd lock failed, fail to dump client table\n");
        return;
    }
    for (vipc_map_entry_t *e = mapBegin(ch->client_tbl); e; e = e->next) {
    }
    if (take_lock) pthread_rwlock_unlock(&ch->client_tbl_lock);
}

// For an entry that is not, or no longer, in the client table. Called on one that is still listed,
// it would leave the table pointing at freed memory.
static void dropConnection(int fd, vipc_client_entry_t *c) {
    if (fd > 0) close(fd);
    free(c);
}

/* processServerEvent's answer for a connection that was accepted and then
 * dropped: the caller goes on accepting (an edge-triggered listener gives
 * no new event for the connections still waiting). */
static const int kConnectionDropped = -1;

// Returns 1 when a client was added, 0 when there is nothing more to do for this event, and
// kConnectionDropped when one connection was lost but others may wait. A conn of 0 or more is a
// descriptor that is already accepted; a negative one makes the function accept from listen_fd
// itself.
extern "C" int processServerEvent(vipc_channel_t *ch, const void *event, int conn) {
    if (!ch) return 0;
    if (event) {
        auto *ev = static_cast<const struct epoll_event *>(event);
        if (ev->events & (EPOLLERR | EPOLLHUP)) {
            VIPC_ERR("server socket hang up\n");
            return 0;
        }
    }
    int fd = conn;
    if (fd < 0) {
        fd = accept4(ch->listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0; /* nothing left to accept */
            // Out of descriptors, the connection stays in the listen queue, and the edge-triggered
            // listener gives no new event for it. The flag records on the channel that accepting
            // stopped for this reason.
            if (errno == EMFILE || errno == ENFILE) ch->accept_starved.store(true);
            if (ch->log_accept) VIPC_ERR("accept error. %s\n", strerror(errno));
            // Cleared after the first failure, so repeated accept errors do not flood the log
            // until log_accept is set again.
            ch->log_accept = 0;
            return 0;
        }
    }
    int size = VIPC_SOCKET_BUF_SIZE;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0)
        VIPC_INFO(" setsockopt SO_SNDBUF error.%s, ignore\n", strerror(errno));
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0)
        VIPC_INFO(" setsockopt SO_RCVBUF error.%s, ignore\n", strerror(errno));
    // Zeroed memory is the starting state the other functions rely on: not registered, no token,
    // empty name and empty label.
    auto *c = static_cast<vipc_client_entry_t *>(calloc(1, sizeof(vipc_client_entry_t)));
    if (!c) {
        VIPC_ERR("no memory for client %d, connection dropped\n", fd);
        close(fd);
        return kConnectionDropped;
    }
    c->socket = fd;
    // With through_proxy set, neither credentials nor label are read from the socket. The ids stay
    // 0 and the label stays empty.
    if (!ch->through_proxy) {
        struct ucred uc {};
        socklen_t len = sizeof(uc);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &uc, &len) == 0) {
            c->pid = uc.pid;
            c->uid = (int32_t)uc.uid;
            c->gid = (int32_t)uc.gid;
        } else if (errno == EPROTONOSUPPORT || errno == ENOPROTOOPT) {
            // A socket type without peer credentials is accepted, but its ids become -1, because 0
            // would read as root.
            c->pid = c->uid = c->gid = -1;
        } else {
            VIPC_INFO(" getsockopt SO_PEERCRED error. %i, %s\n", errno, strerror(errno));
            dropConnection(fd, c);
            return kConnectionDropped;
        }
        // One byte is held back for the terminator. The call rewrites llen to the length of the
        // label, and the bound on the index below keeps the terminating zero inside the array.
        socklen_t llen = sizeof(c->label) - 1;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERSEC, c->label, &llen) == 0) {
            c->label[llen < sizeof(c->label) ? llen : sizeof(c->label) - 1] = 0;
        } else if (errno == EPROTONOSUPPORT || errno == ENOPROTOOPT) {
            strcpy(c->label, "SO_PEERSEC not supported");
        } else {
            VIPC_ERR("getsockopt SO_PEERSEC error. %i, %s\n", errno, strerror(errno));
            dropConnection(fd, c);
            return kConnectionDropped;
        }
    }
    // The write lock covers both the insert and the epoll registration. Data may arrive the moment
    // the descriptor is watched, and a thread that handles it then waits in findClientFromChannel
    // until the entry is complete.
    if (rwlockTimedWrLock(&ch->client_tbl_lock, VIPC_LOCK_TIMEOUT_S) != 0) {
        VIPC_ERR("client_tbl rw lock failed in adding new client\n");
        dropConnection(fd, c);
        return kConnectionDropped;
    }
    // The descriptor number is the table key and so also the client id: a connection accepted as
    // descriptor 7 is client 7.
    if (mapInsert(ch->client_tbl, fd, c) != 0) {
        pthread_rwlock_unlock(&ch->client_tbl_lock);
        VIPC_ERR("failed to add client %d to the client table, connection dropped\n", fd);
        dropConnection(fd, c);
        return kConnectionDropped;
    }
    struct epoll_event ev {};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.fd = fd;
    if (ch->single_thread ? stAddConnection(ch, fd) != 0 : epoll_ctl(ch->epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        VIPC_ERR("epoll_ctl error %s\n", strerror(errno));
        // Taken out of the table while the lock is still held, so no other thread can find the
        // entry that is about to be freed.
        mapErase(ch->client_tbl, fd);
        pthread_rwlock_unlock(&ch->client_tbl_lock);
        dropConnection(fd, c);
        return kConnectionDropped;
    }
    // Passes 0 because this thread already holds the table for writing; asking for the read lock
    // here would wait on itself.
    dumpClientTable(ch, 0);
    pthread_rwlock_unlock(&ch->client_tbl_lock);
    return 1;
}

// Mode 0 takes the table lock for writing, 1 takes it for reading, and 2 means that the caller
// already holds it. After success in mode 0 or 1 the lock is still held, so the caller can use the
// entry in *out and must unlock afterwards. After a failure nothing is left locked.
extern "C" int findClientFromChannel(int mode, vipc_channel_t *ch, uint16_t client_id, vipc_client_entry_t **out) {
    if (!ch) return -1;
    bool locked = false;
    if (mode == 0) {
        if (rwlockTimedWrLock(&ch->client_tbl_lock, VIPC_LOCK_TIMEOUT_S) != 0) {
            VIPC_ERR("client_tbl wr lock failed, client_id %d\n", client_id);
            return -1;
        }
        locked = true;
    } else if (mode == 1) {
        if (rwlockTimedRdLock(&ch->client_tbl_lock, VIPC_LOCK_TIMEOUT_S) != 0) {
            VIPC_ERR("client_tbl rd lock failed, client_id %d\n", client_id);
            return -1;
        }
        locked = true;
    } else if (mode != 2) {
        VIPC_ERR("invalid lock operation %d\n", mode);
    }
    vipc_map_entry_t *e = nullptr;
    if (mapFind(ch->client_tbl, client_id, &e) == 0) {
        if (out) *out = static_cast<vipc_client_entry_t *>(e->value);
        return 0;
    }
    if (locked) pthread_rwlock_unlock(&ch->client_tbl_lock);
    VIPC_ERR("client %d not found\n", client_id);
    return -1;
}

// Copies the values under the read lock instead of keeping a pointer to the entry, since
// removeClient may free the entry as soon as the lock is released.
extern "C" void setClientCredentialForTask(ujoVipc_parameter_t *p, vipc_channel_t *ch, uint16_t client_id) {
    if (!p || !ch) {
        VIPC_ERR("Invalid channel or task ptr\n");
        return;
    }
    vipc_client_entry_t *c = nullptr;
    if (findClientFromChannel(1, ch, client_id, &c) != 0) {
        VIPC_ERR("Client %d not found\n", client_id);
        return;
    }
    p->pid = c->pid;
    p->uid = c->uid;
    p->gid = c->gid;
    // An empty label leaves p->cred as the caller set it. strncpy adds no terminator when the
    // label fills all 126 bytes, hence the explicit zero at index 126.
    if (c->label[0]) {
        strncpy(p->cred, c->label, 126);
        p->cred[126] = 0;
    }
    pthread_rwlock_unlock(&ch->client_tbl_lock);
}

// Returns 0 if the message may be processed and -1 if it must be skipped. The read lock is held
// only for the comparison, so the entry may already be gone when the caller acts on the answer.
int validateClient(vipc_channel_t *ch, const ujoVipc_taskBlock_t *tb, int conn) {
    // Event ids from VIPC_EVT_RESERVED_FIRST upwards are refused when they come in from a client,
    // before the table is even looked at.
    if (tb->event_id >= VIPC_EVT_RESERVED_FIRST) {
        VIPC_ERR("Invalid event ID %d received from client %d, skip!\n", tb->event_id, conn);
        return -1;
    }
    vipc_client_entry_t *c = nullptr;
    if (findClientFromChannel(1, ch, (uint16_t)conn, &c) != 0) {
        VIPC_ERR("Client %d not found\n", conn);
        return -1;
    }
    int rc = 0;
    // A synchronous register request is the one message accepted without a token, because the
    // client only learns its token from the reply to it.
    if (!(tb->kind == UJO_VIPC_MSG_SYNC && tb->function_id == VIPC_FID_REGISTER)) {
        if (!c->registered) {
            VIPC_ERR("Client %d not registered\n", conn);
            rc = -1;
        } else if (cst_memcmp(tb->token, c->token, 16) != 0) {
            VIPC_ERR("Client %d token doesn't match\n", conn);
            rc = -1;
        }
    }
    pthread_rwlock_unlock(&ch->client_tbl_lock);
    return rc;
}

static bool allZero(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i]) return false;
    return true;
}

// Registers the client and turns the request block into the reply in place. The payload buffer
// must therefore have room for VIPC_REG_PAYLOAD_SIZE bytes, even if the request was shorter. A
// second registration fails and leaves the first token valid.
int updateClientTable(vipc_channel_t *ch, int conn, ujoVipc_taskBlock_t *tb) {
    vipc_client_entry_t *c = nullptr;
    if (findClientFromChannel(0, ch, (uint16_t)conn, &c) != 0) return UJO_STATUS_NOT_FOUND;
    int rc = 0;
    if (c->registered) {
        VIPC_ERR("Client %d already registered\n", conn);
        rc = UJO_STATUS_ALREADY_EXISTS;
    } else {
        // An all-zero token is drawn again, since zero is what the field holds before
        // registration. An issued token can then never equal the unset state.
        do {
            rc = ujoRand_get(c->token, sizeof(c->token), 1);
        } while (rc == 0 && allZero(c->token, sizeof(c->token)));
        if (rc != 0) {
            VIPC_ERR("Get random failed, err: %d\n", rc);
            // Wipes whatever a failed draw left behind, so the entry goes back to having no token
            // and the client may try to register again.
            memset(c->token, 0, sizeof(c->token));
        } else {
            memcpy(c->name, tb->name, sizeof(c->name));
            // The name comes from the client and may lack a terminator.
            c->name[79] = 0;
            c->registered = 1;
            /* Reply payload: the request's pid/uid/gid, our client id and token. */
            if (tb->payload_len < VIPC_REG_PAYLOAD_SIZE)
                memset(tb->payload + tb->payload_len, 0, VIPC_REG_PAYLOAD_SIZE - tb->payload_len);
            tb->payload_len = VIPC_REG_PAYLOAD_SIZE;
            // The client id goes out low byte first: for descriptor 300, which is 0x012C, byte 12
            // becomes 0x2C and byte 13 becomes 0x01. The token follows in bytes 14 to 29.
            tb->payload[12] = (uint8_t)conn;
            tb->payload[13] = (uint8_t)(conn >> 8);
            memcpy(tb->payload + 14, c->token, 16);
            tb->payload[30] = tb->payload[31] = 0;
        }
    }
    pthread_rwlock_unlock(&ch->client_tbl_lock);
    return rc;
}

int serverSubscribe(vipc_channel_t *ch, uint16_t client_id, const ujoVipc_taskBlock_t *tb) {
    if (tb->payload_len < VIPC_PARAM_WIRE_SIZE) return UJO_STATUS_BAD_PARAM;
    ujoVipc_parameter_t req;
    decodeParameterWire(tb->payload, &req);
    /* A subscription that cannot be kept fails (the request is then not
     * answered and the client's wait ends in an error), never answered as
     * if it had been taken. */
    auto *s = static_cast<vipc_subscriber_t *>(calloc(1, sizeof(vipc_subscriber_t)));
    if (!s) return UJO_STATUS_OUT_OF_MEMORY;
    s->client_id = client_id;
    s->event_id = req.event_id;
    // Keeps the low 32 bits of the client's callback as a plain number. It has no meaning as an
    // address in this process and is only handed to packEventTaskBlockForClient when an event is
    // published.
    s->callback = (uint32_t)(uintptr_t)req.callback;
    if (!ch->sub_lock_ok) {
        free(s);
        return UJO_STATUS_GENERAL_ERROR;
    }
    const int locked = rwlockTimedWrLock(&ch->sub_lock, VIPC_LOCK_TIMEOUT_S);
    if (locked != 0) {
        free(s);
        return locked;
    }
    // Stamped after the lock is obtained, so the times in a list never decrease from head to tail.
    // socketPublishEvent depends on that order to stop early.
    clock_gettime(CLOCK_MONOTONIC, &s->subscribed_at);
    vipc_map_entry_t *e = nullptr;
    if (mapFind(ch->sub_tbl, s->event_id, &e) != 0) {
        if (mapInsert(ch->sub_tbl, s->event_id, s) != 0) free(s);
    } else if (!e->value) {
        e->value = s;
    } else {
        auto *head = static_cast<vipc_subscriber_t *>(e->value);
        vipc_subscriber_t *t = head;
        bool dup = false;
        // Runs to the tail even after a duplicate is found, because t must end on the last node
        // for the append. Adding anywhere else would break the time order.
        for (;;) {
            if (t->client_id == client_id) dup = true;
            if (!t->next) break;
            t = t->next;
        }
        // A client has at most one node per event. Subscribing again succeeds but keeps the first
        // node with its callback and time, so changing a callback takes an unsubscribe first.
        if (dup) {
            free(s);
        } else {
            t->next = s;
            s->prev = t;
        }
    }
    pthread_rwlock_unlock(&ch->sub_lock);
    return 0;
}

// Succeeds as well when the client had no subscription for this event, so a caller may unsubscribe
// without checking first.
int serverUnsubscribe(vipc_channel_t *ch, uint16_t client_id, const ujoVipc_taskBlock_t *tb) {
    if (tb->payload_len < 2 || !tb->payload) return UJO_STATUS_BAD_PARAM;
    uint16_t id = (uint16_t)(tb->payload[0] | (tb->payload[1] << 8));
    if (!ch->sub_lock_ok) return UJO_STATUS_GENERAL_ERROR;
    int rc = rwlockTimedWrLock(&ch->sub_lock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        return rc;
    }
    vipc_map_entry_t *e = nullptr;
    if (mapFind(ch->sub_tbl, id, &e) == 0) {
        auto *head = static_cast<vipc_subscriber_t *>(e->value);
        for (vipc_subscriber_t *s = head; s; s = s->next) {
            // Leaving the loop after the free matters, because the loop step would read s->next
            // from freed memory. One match is enough, as serverSubscribe lets no client appear
            // twice in a list.
            if (s->client_id != client_id) continue;
            if (s->prev) s->prev->next = s->next;
            if (s->next) s->next->prev = s->prev;
            if (s == head) head = s->next;
            free(s);
            break;
        }
        // The head may have changed or vanished, so the map value is written back; an event
        // without subscribers loses its map entry.
        if (head)
            e->value = head;
        else
            mapErase(ch->sub_tbl, id);
    }
    pthread_rwlock_unlock(&ch->sub_lock);
    return 0;
}

// Drops a departed client from the lists of all events. Otherwise its id, a descriptor number that
// the system reuses, could pass old subscriptions on to a new connection.
static void removeClientFromSubscribers(vipc_channel_t *ch, uint16_t client_id) {
    if (!ch->sub_lock_ok) return;
    int rc = rwlockTimedWrLock(&ch->sub_lock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        return;
    }
    for (vipc_map_entry_t *e = mapBegin(ch->sub_tbl); e; e = e->next) {
        auto *head = static_cast<vipc_subscriber_t *>(e->value);
        for (vipc_subscriber_t *s = head; s; s = s->next) {
            if (s->client_id != client_id) continue;
            if (s->prev) s->prev->next = s->next;
            if (s->next) s->next->prev = s->prev;
            if (s == head) head = s->next;
            free(s);
            break;
        }
        // An emptied list stays in the map as a null value. Erasing the entry here would pull it
        // out from under the loop, which still needs e->next.
        e->value = head;
    }
    pthread_rwlock_unlock(&ch->sub_lock);
}

// Closes the connection and forgets the client, then its subscriptions, then its buffers. An
// unknown id is only logged, so a second call for the same client does nothing.
extern "C" void removeClient(vipc_channel_t *ch, uint16_t client_id) {
    vipc_client_entry_t *c = nullptr;
    if (!ch || findClientFromChannel(0, ch, client_id, &c) != 0) {
        VIPC_INFO(" failed to find client with client_id %d\n", client_id);
        return;
    }
    // The descriptor leaves the channel map before it is closed, since its number can be given to
    // a new connection straight after the close.
    if (ch->single_thread && c->socket > 0 && st_remove_fd_channel_map_entry(ch, c->socket) != 0)
        VIPC_ERR("failed to remove fd %d from fd_channel_map\n", c->socket);
    if (c->socket > 0) close(c->socket);
    free(c);
    mapErase(ch->client_tbl, client_id);
    dumpClientTable(ch, 0);
    pthread_rwlock_unlock(&ch->client_tbl_lock);
    // Called only after the client table is released. socketPublishEvent holds sub_lock while it
    // takes client_tbl_lock, so taking them here in the opposite order could make both threads
    // wait for each other.
    removeClientFromSubscribers(ch, client_id);
    releaseClientBuffers(ch, client_id);
}

// Raises an event that did not arrive as a message, by building its parameters here and passing
// them to the channel's handler or queues.
extern "C" void notifyProcessingThread(vipc_channel_t *ch, uint16_t client_id, uint16_t remote_uuid, uint16_t event_id,
                                       int32_t status, int no_cred) {
    if (!ch) return;
    ujoVipc_parameter_t p{};
    int32_t st = status;
    p.type = UJO_VIPC_MSG_EVENT;
    p.event_id = event_id;
    p.client_id = client_id;
    p.remote_uuid = remote_uuid;
    p.callback_type = UJO_VIPC_CALLBACK_NONE;
    p.user_context = ch->user_context;
    p.status = &st;
    // Looking up credentials takes the client table lock for reading. A caller that holds that
    // lock for writing has to pass no_cred, or the lookup would fail on its own lock.
    if (!no_cred && ch->is_service) setClientCredentialForTask(&p, ch, client_id);
    if (ch->single_thread) {
        /* Runs at once, on the thread that raised it. */
        if (ch->is_service)
            st_server_process_msg(ch, &p);
        else
            st_client_process_msg(ch, &p);
        return;
    }
    if (ch->async_queue) msgQueueEnque(ch->async_queue, &p, 0);
    // Clients coming and going are reported to the synchronous queue too, while other events go to
    // the asynchronous one alone. A queue that does not exist is passed over.
    if ((event_id == CLIENT_UP || event_id == CLIENT_DOWN) && ch->sync_queue) msgQueueEnque(ch->sync_queue, &p, 0);
}

/* Sends one block to a client of this service. The client table is held for
 * reading across the send, so the descriptor cannot be closed and handed to
 * another connection in between. */
static int sendToClient(vipc_channel_t *ch, uint16_t client_id, ujoVipc_taskBlock_t *tb, const char **name,
                        int attach_fd = 0, bool *found = nullptr) {
    vipc_client_entry_t *c = nullptr;
    /* A CLIENT_UP handler runs with the table held for writing on this
     * thread; it may still answer the new client. */
    bool held = ch->up_held.load() && pthread_equal(ch->up_holder, pthread_self());
    // Reported apart from the return code, which is the same for an unknown client and for a
    // failed send.
    if (found) *found = false;
    if (findClientFromChannel(held ? 2 : 1, ch, client_id, &c) != 0) return UJO_STATUS_GENERAL_ERROR;
    if (found) *found = true;
    if (name) *name = c->name[0] ? c->name : "N/A";
    int rc = sendMsg(c->socket, tb, attach_fd) ? 0 : UJO_STATUS_GENERAL_ERROR;
    // In the CLIENT_UP case the lock belongs to the code that called the handler, so it must not
    // be released here.
    if (!held) pthread_rwlock_unlock(&ch->client_tbl_lock);
    return rc;
}

// Holds sub_lock for reading during all sends, so no node can be freed under the walk; subscribing
// and unsubscribing wait meanwhile. Returns 0 even if nobody subscribed or some sends failed.
extern "C" int socketPublishEvent(vipc_channel_t *ch, const ujoVipc_eventParams_t *p) {
    if (!ch || !p) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    struct timespec now;
    // Taken before waiting for the lock, so a client that subscribes during that wait does not
    // receive an event published before it subscribed.
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!ch->sub_lock_ok) return 0;
    int rc = rwlockTimedRdLock(&ch->sub_lock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        return rc;
    }
    vipc_map_entry_t *e = nullptr;
    if (mapFind(ch->sub_tbl, p->event_id, &e) == 0) {
        for (auto *s = static_cast<vipc_subscriber_t *>(e->value); s; s = s->next) {
            // Later nodes are at least as new, so the walk can end here. With now at 100.5 s and
            // subscriptions at 90 s, 101 s and 102 s, only the first gets the event. An equal time
            // counts as too late.
            if (s->subscribed_at.tv_sec > now.tv_sec ||
                (s->subscribed_at.tv_sec == now.tv_sec && s->subscribed_at.tv_nsec >= now.tv_nsec))
                break;
            ujoVipc_taskBlock_t tb{};
            // Packed anew for each subscriber, as the block carries that client's id and callback.
            // A packing failure skips this one and goes on with the next.
            if (packEventTaskBlockForClient(nullptr, &tb, ch->service_uuid, s->client_id, s->callback, p) != 0) continue;
            const char *name = "N/A";
            /* Only a client that cannot be found is reported; a failed send
             * to one subscriber is not. */
            bool found = false;
            sendToClient(ch, s->client_id, &tb, &name, 0, &found);
            if (!found) {
                VIPC_ERR(":server [%s] failed to get client name for client_id %d\n", ch->prog_name, s->client_id);
                continue;
            }
            VIPC_INFO(" :server [%s]--->client [%s] :  [%d] :  <event>  :  eid=%d : cfid=N/A : len=%d\n",
                      ch->prog_name, name, s->client_id, p->event_id, (int)tb.payload_len);
        }
    }
    pthread_rwlock_unlock(&ch->sub_lock);
    return 0;
}

extern "C" int socketCallbackPrivate(vipc_channel_t *ch, uint16_t client_id, const ujoVipc_callbackParams_t *p,
                                     int32_t status) {
    if (!ch || !p) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    return socketCallbackPrivateFd(ch, client_id, p, status, 0);
}

int socketCallbackPrivateFd(vipc_channel_t *ch, uint16_t client_id, const ujoVipc_callbackParams_t *p, int32_t status,
                            int attach_fd) {
    if (!ch || !p) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    ujoVipc_taskBlock_t tb{};
    int rc = packCallbackTaskBlock(ch->media, &tb, client_id, ch->service_uuid, p);
    if (rc != 0) return rc;
    // Set after packing, so the caller's status is what ends up in the block.
    tb.status = status;
    // Zero or a negative attach_fd means that no descriptor is sent along, so descriptor 0 itself
    // cannot be passed.
    return sendToClient(ch, client_id, &tb, nullptr, attach_fd > 0 ? attach_fd : 0);
}

// The reference from getServerChannelRef keeps the channel alive during the send and is given back
// whatever the result.
extern "C" int socketCallback(int32_t handle, uint16_t client_id, const ujoVipc_callbackParams_t *p) {
    vipc_channel_t *ch = getServerChannelRef(handle);
    if (!ch) {
        VIPC_ERR("could not find channel with handle %d\n", handle);
        return UJO_STATUS_BAD_PARAM;
    }
    int rc = socketCallbackPrivate(ch, client_id, p, 0);
    channelUnref(ch);
    return rc;
}

// Closes all connections and frees the table. If the lock cannot be had in time, nothing is
// touched and the error is returned.
extern "C" int deinitClientTable(vipc_channel_t *ch) {
    if (rwlockTimedWrLock(&ch->client_tbl_lock, VIPC_LOCK_TIMEOUT_S) != 0) {
        VIPC_ERR("client_tbl rw lock failed in deinit client table\n");
        return UJO_STATUS_GENERAL_ERROR;
    }
    for (vipc_map_entry_t *e = mapBegin(ch->client_tbl); e; e = e->next) {
        auto *c = static_cast<vipc_client_entry_t *>(e->value);
        if (ch->single_thread && c->socket >= 1) st_remove_fd_channel_map_entry(ch, c->socket);
        if (c->socket >= 1) close(c->socket);
        // Only the client record is freed in the loop; the map entries have to last until
        // mapDeinit because the loop follows e->next.
        free(c);
    }
    mapDeinit(ch->client_tbl);
    ch->client_tbl = nullptr;
    pthread_rwlock_unlock(&ch->client_tbl_lock);
    return 0;
}

// Does nothing and returns 0 if the table was never set up or is already gone, so it can be called
// twice.
extern "C" int deinitSubscriberTable(vipc_channel_t *ch) {
    if (!ch->sub_lock_ok) return 0;
    int rc = rwlockTimedWrLock(&ch->sub_lock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        return rc;
    }
    for (vipc_map_entry_t *e = mapBegin(ch->sub_tbl); e; e = e->next) {
        auto *s = static_cast<vipc_subscriber_t *>(e->value);
        while (s) {
            auto *n = s->next;
            free(s);
            s = n;
        }
    }
    mapDeinit(ch->sub_tbl);
    ch->sub_tbl = nullptr;
    // Cleared under the lock together with the table pointer. Later subscribe, unsubscribe and
    // publish calls test this flag first and return before they reach the missing table.
    ch->sub_lock_ok = false;
    pthread_rwlock_unlock(&ch->sub_lock);
    return 0;
}

extern "C" int socketGetClientList(int32_t, void *) { return UJO_STATUS_NOT_SUPPORTED; }

/* ---- client side of subscriptions ---- */

static int subscribeExchange(int32_t handle, uint16_t event_id, void *callback) {
    // Exactly the size that serverSubscribe requires as a minimum; a shorter payload would be
    // refused.
    uint8_t payload[VIPC_PARAM_WIRE_SIZE];
    ujoVipc_parameter_t req{};
    req.event_id = event_id;
    req.callback = callback;
    encodeParameterWire(&req, payload);
    ujoVipc_rpcSyncParams_t sp{};
    sp.function_id = VIPC_FID_SUBSCRIBE;
    sp.request = payload;
    sp.request_length = sizeof(payload);
    sp.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    return socketRpcSyncReal(handle, &sp);
}

extern "C" int socketSubscribeEvent(int32_t handle, uint16_t event_id) {
    VIPC_INFO(" subscribed for event %d\n", event_id);
    // Subscribes without a callback, which the service stores as 0.
    return subscribeExchange(handle, event_id, nullptr);
}

extern "C" int socketRegisterEventCallback(int32_t handle, uint16_t event_id, void *callback) {
    // The service keeps the first subscription of a client, so without this step a new callback
    // would be ignored there. The result is not checked, since there may be nothing to remove.
    socketUnsubscribeEvent(handle, event_id);
    vipc_channel_t *ch = getClientChannelRef(handle);
    if (!ch) {
        VIPC_ERR("could not find channel with handle %d\n", handle);
        return UJO_STATUS_BAD_PARAM;
    }
    if (callback) {
        pthread_mutex_lock(&ch->cb_lock);
        // Entered before the subscribe request goes out, because an event may arrive as soon as
        // the service has accepted the subscription.
        int rc = clientCallbackTableInsert(ch, callback);
        pthread_mutex_unlock(&ch->cb_lock);
        if (rc != 0) {
            VIPC_ERR("ujoVipc_mapInsert %p failed\n", callback);
            channelUnref(ch);
            return UJO_STATUS_GENERAL_ERROR;
        }
    }
    channelUnref(ch);
    return subscribeExchange(handle, event_id, callback);
}

extern "C" int socketUnsubscribeEvent(int32_t handle, uint16_t event_id) {
    VIPC_INFO(" unsubscribed for event %d\n", event_id);
    // Low byte first, as serverUnsubscribe reads it: event 515, or 0x0203, is sent as 3, 2 and put
    // together again as 3 + 2 * 256.
    uint8_t payload[2] = {(uint8_t)event_id, (uint8_t)(event_id >> 8)};
    ujoVipc_rpcSyncParams_t sp{};
    sp.function_id = VIPC_FID_UNSUBSCRIBE;
    sp.request = payload;
    sp.request_length = sizeof(payload);
    sp.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    return socketRpcSyncReal(handle, &sp);
}
