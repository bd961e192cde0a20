/* Shared-buffer exchange between the automation client and service, and
 * the descriptor-passing pair. */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "port/port_path.h"
#include "vipc_test_internal.h"

namespace {

constexpr uint32_t kShmBufSize = 16384;
// Two mark bytes, 128 random bytes and 32 bytes that ujoVipcTest_fillBuf leaves at zero: 2 + 128 +
// 32 = 162.
constexpr uint32_t kMsgSize = 162;
// The service marks its message as the last one when its count for a client goes from 19 to 20,
// and that mark ends the test on the client side.
constexpr int kLastRound = 20;
constexpr int kSha256Len = 32;

/* Rounds the service counted per client id. */
int g_service_rounds[256];

// Fills dst completely or returns false. func is the caller's name for the log. A length of 0
// succeeds without reading.
bool readUrandom(void *dst, size_t len, const char *func) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ujoLog_log(0, UJO_LOG_ERROR, VT_TAG, "%s: %s: %d: open /dev/urandom failed %s", program_invocation_short_name,
                   func, __LINE__, strerror(errno));
        return false;
    }
    size_t got = 0;
    // read may deliver less than asked for, so the rest is requested until the buffer is full. An
    // interrupted read is repeated; a return of 0 is logged as end of file because errno says
    // nothing in that case.
    while (got < len) {
        ssize_t n = read(fd, static_cast<uint8_t *>(dst) + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ujoLog_log(0, UJO_LOG_ERROR, VT_TAG, "%s: %s: %d: read /dev/urandom to %p failed %s",
                       program_invocation_short_name, func, __LINE__, dst, n < 0 ? strerror(errno) : "end of file");
            close(fd);
            return false;
        }
        got += (size_t)n;
    }
    close(fd);
    return true;
}

/* Fills a buffer on one side: random content with room left for a digest,
 * and the 162-byte message that travels with it. */
int ujoVipcTest_fillBuf(ujoVipc_sharedBuffer_t *desc, bool serviceSide, uint8_t *msg, uint8_t firstMark,
                        uint8_t lastMark) {
    // Protects the unsigned subtraction below: a size of 16 minus 32 would wrap round to
    // 4294967280 bytes.
    if (desc->size < (uint32_t)kSha256Len) {
        VT_ERR("size smaller than SHA256_DIGEST_LENGTH");
        return UJO_STATUS_BAD_PARAM;
    }
    // The buffer has an address of its own in each process, so the caller must say on which side
    // it runs.
    void *addr = serviceSide ? desc->service_addr : desc->client_addr;
    // A buffer of 16384 bytes gets 16352 random ones; the last 32 are left as they are.
    if (!addr || !readUrandom(addr, desc->size - kSha256Len, "ujoVipcTest_fillBuf")) return -1;
    memset(msg, 0, kMsgSize);
    if (!readUrandom(msg + 2, 128, "ujoVipcTest_fillBuf")) {
        VT_ERR("read /dev/urandom failed %s", strerror(errno));
        return -1;
    }
    // The client reads the second mark as the end of the exchange, so it must be nonzero in the
    // final message alone.
    msg[0] = firstMark;
    msg[1] = lastMark;
    // Added with OR so that the other state bits survive, among them the one that the buffer
    // searches test.
    desc->state |= 4u;
    return 0;
}

/* The digest is not computed, so every buffer passes. */
bool integrityOk(const ujoVipc_sharedBuffer_t *) { return true; }

// The table holds byte pointers, each to storage for one descriptor. The entries must be allocated
// before this is used, since callers read through the result.
ujoVipc_sharedBuffer_t *entry(uint8_t **table, int i) { return reinterpret_cast<ujoVipc_sharedBuffer_t *>(table[i]); }

// Buffers are identified by their service address on both sides. The result -1 also works as a
// start for the ring searches below, because (-1 + 1) leads to entry 0.
int indexOf(uint8_t **table, const ujoVipc_sharedBuffer_t *desc) {
    for (int i = 0; i < VIPC_TEST_MAX_SHM_DESC; i++) {
        if (entry(table, i)->service_addr == desc->service_addr) return i;
    }
    return -1;
}

}  // namespace

ujoVipc_sharedFdMsg_t *ujoVipcTest_createSharedFdMsg(int32_t count, uint32_t size);
void ujoVipcTest_freeSharedFdMsg(ujoVipc_sharedFdMsg_t *msg);
void ujoVipcTest_copyShmBufDesc(const ujoVipc_sharedBuffer_t *desc, uint8_t **table, int count);

// Updates the entry with the same service address, or else uses the first empty one. The search
// for a match has to finish first, since a single pass could store the buffer a second time in an
// empty entry ahead of it. When the table is full, the descriptor is dropped without notice.
void ujoVipcTest_copyShmBufDesc(const ujoVipc_sharedBuffer_t *desc, uint8_t **table, int count) {
    if (!desc || !table) return;
    for (int i = 0; i < count; i++) {
        if (entry(table, i)->service_addr == desc->service_addr) {
            *entry(table, i) = *desc;
            return;
        }
    }
    for (int i = 0; i < count; i++) {
        if (entry(table, i)->service_addr == nullptr) {
            *entry(table, i) = *desc;
            return;
        }
    }
}

// Allocates header, descriptor array and metadata as one zeroed block. For 50 descriptors and 200
// bytes of metadata, fds starts right behind the header and metadata 200 bytes later. A negative
// count is treated as 0, and without metadata the pointer is null.
ujoVipc_sharedFdMsg_t *ujoVipcTest_createSharedFdMsg(int32_t count, uint32_t size) {
    if (count < 0) count = 0;
    size_t total = sizeof(ujoVipc_sharedFdMsg_t) + sizeof(int32_t) * (size_t)count + size;
    auto *msg = static_cast<ujoVipc_sharedFdMsg_t *>(calloc(1, total));
    if (!msg) {
        VT_ERR("failed to create a share fd msg");
        return nullptr;
    }
    msg->num_fds = count;
    msg->metadata_size = size;
    msg->fds = reinterpret_cast<int32_t *>(msg + 1);
    msg->metadata = size ? reinterpret_cast<uint8_t *>(msg->fds + count) : nullptr;
    return msg;
}

// The inner pointers lead into the same block and must not be freed on their own. The file
// descriptors listed in it stay open.
void ujoVipcTest_freeSharedFdMsg(ujoVipc_sharedFdMsg_t *msg) { free(msg); }

/* ---- shared-buffer exchange ---- */

int vt_shmServiceSide(server_args_t *slot, ujoVipc_parameter_t *p) {
    // A missing length counts as 0 and is rejected by the check below.
    uint32_t len = p->data_length ? *p->data_length : 0;
    if (!p->data || len < VIPC_TEST_SHM_DESC_SIZE) {
        VT_ERR("unexpected data len");
        return -1;
    }
    if (!vt::ensureDescTable(&slot->service_desc_table)) return UJO_STATUS_OUT_OF_MEMORY;
    auto *released = static_cast<ujoVipc_sharedBuffer_t *>(p->data);
    if (!integrityOk(released)) {
        VT_ERR("data in server buffer corrupted!");
        exit(1);
    }
    // Stored before the search, so that the search sees the buffer in the state the client sent.
    ujoVipcTest_copyShmBufDesc(released, slot->service_desc_table, VIPC_TEST_MAX_SHM_DESC);
    uint8_t msg[kMsgSize] = {};
    // Flags and counts are indexed by the low byte of the client id, so ids 3 and 259 share an
    // entry.
    uint8_t cid = (uint8_t)(p->client_id & 0xFF);
    uint8_t first = 0;
    // The first message to a new client carries the first mark, and its round count restarts at 1.
    // The flag is used up here, so later messages go on counting.
    if (slot->first_contact[cid]) {
        first = 1;
        slot->first_contact[cid] = 0;
    }
    int start = indexOf(slot->service_desc_table, released);
    // Goes round the table starting behind the released buffer. With k at its maximum it is back
    // at that buffer, which is therefore reused just when no other one is free.
    for (int k = 1; k <= VIPC_TEST_MAX_SHM_DESC; k++) {
        ujoVipc_sharedBuffer_t *e = entry(slot->service_desc_table, (start + k) % VIPC_TEST_MAX_SHM_DESC);
        if (!e->service_addr || (e->state & UJO_VIPC_SHBUF_GIVEN)) continue;
        int before = first ? 0 : g_service_rounds[cid];
        g_service_rounds[cid] = first ? 1 : before + 1;
        // Only the step from 19 to 20 sets the mark: with before at 19 the new count is 20 and
        // last is 1. With before at 20 it is 0 again.
        uint8_t last = (before == kLastRound - 1 && g_service_rounds[cid] == kLastRound) ? 1 : 0;
        int st = ujoVipcTest_fillBuf(e, true, msg, first, last);
        if (st != 0) return st;
        e->user_data = msg;
        e->user_data_len = kMsgSize;
        st = ujoVipc_serviceSetSharedBuffer(slot->handle, p->client_id, e);
        // The message is a local array, and the entry stays in the table after the return. The
        // pointer has to be cleared so that it does not outlive the array.
        e->user_data = nullptr;
        e->user_data_len = 0;
        return st;
    }
    // No known buffer is available to hand out, so nothing is sent and the round count stays as it
    // was.
    return 0;
}

// Runs when the service has handed over a buffer. It answers by filling a buffer and releasing it
// to the service, which makes vt_shmServiceSide hand over the next one; the two handlers keep each
// other going until the last mark arrives.
int vt_shmClientSide(server_args_t *slot, ujoVipc_parameter_t *p) {
    uint32_t len = p->data_length ? *p->data_length : 0;
    if (!p->data || len < VIPC_TEST_SHM_DESC_SIZE) {
        VT_ERR("unexpected data len");
        return -1;
    }
    auto *given = static_cast<ujoVipc_sharedBuffer_t *>(p->data);
    // The field is a plain integer that is accessed atomically, because another thread waits for
    // it. run_shared_memory_buffer_stress_test clears it in the same way.
    auto *done = reinterpret_cast<std::atomic<int32_t> *>(&slot->shm_done);
    const uint8_t *m = static_cast<const uint8_t *>(given->user_data);
    // Checked before anything else, so that no further buffer is requested or released once the
    // service has declared the end.
    if (m && given->user_data_len >= 2 && m[1]) {
        done->store(1);
        return 0;
    }
    if (!slot->client_desc_table) return -1;
    if (!integrityOk(given)) {
        VT_ERR("data in client buffer corrupted!");
        exit(1);
    }
    ujoVipcTest_copyShmBufDesc(given, slot->client_desc_table, VIPC_TEST_MAX_SHM_DESC);
    uint8_t msg[kMsgSize];
    ujoVipc_sharedBuffer_t *target = nullptr;
    // Counted from 1, four calls each request one more buffer and raise the counter to 5. After
    // that no new ones are requested, and the next buffer in the ring that is marked as given is
    // used.
    if (slot->shm_rounds > 4) {
        int start = indexOf(slot->client_desc_table, given);
        for (int k = 1; k <= VIPC_TEST_MAX_SHM_DESC; k++) {
            ujoVipc_sharedBuffer_t *e = entry(slot->client_desc_table, (start + k) % VIPC_TEST_MAX_SHM_DESC);
            if (e->service_addr && (e->state & UJO_VIPC_SHBUF_GIVEN)) {
                target = e;
                break;
            }
        }
        if (!target) return -1;
    } else {
        // Raised before the request, so a failed request uses up a round too.
        slot->shm_rounds++;
        ujoVipc_sharedBuffer_t req{};
        req.size = kShmBufSize;
        int st = ujoVipc_clientRequestSharedBuffer(slot->handle, &req, 1);
        if (st != 0) {
            VT_ERR("request shared buffer failed");
            return st;
        }
        ujoVipcTest_copyShmBufDesc(&req, slot->client_desc_table, VIPC_TEST_MAX_SHM_DESC);
        // The descriptor is looked up again because the copy may have found no room in the table;
        // the release below works on the table's entry and not on req.
        int i = indexOf(slot->client_desc_table, &req);
        if (i < 0) return -1;
        target = entry(slot->client_desc_table, i);
    }
    // The client sends both marks as 0, since first contact and end are decided by the service.
    int st = ujoVipcTest_fillBuf(target, false, msg, 0, 0);
    if (st != 0) return st;
    target->user_data = msg;
    target->user_data_len = kMsgSize;
    st = ujoVipc_clientReleaseSharedBuffer(slot->handle, target);
    // As on the service side, the entry must not keep a pointer to the local message.
    target->user_data = nullptr;
    target->user_data_len = 0;
    return st;
}

// Connects, requests the first buffer and then leaves the exchange to the handlers until the
// service sends its last mark. Returns 1 for passed and 0 for failed.
int run_shared_memory_buffer_stress_test(server_args_t *slot, int, uint32_t media) {
    const char *prog = program_invocation_short_name;
    if (!slot) return 0;
    VT_ERR("%s test on server %d started", prog, slot->service_uuid);
    if (!vt::ensureDescTable(&slot->client_desc_table)) {
        VT_ERR("allocate buffer descriptors failed");
        return 0;
    }
    auto failed = [&] {
        VT_ERR("%s test on server %d failed", prog, slot->service_uuid);
        return 0;
    };
    /* A fresh table per run: the buffers of an earlier connection are gone. */
    for (int i = 0; i < VIPC_TEST_MAX_SHM_DESC; i++) memset(slot->client_desc_table[i], 0, sizeof(ujoVipc_sharedBuffer_t));
    slot->shm_rounds = 0;
    if (VT_STEP(execute_connect(slot, media)) != 0) return failed();
    // Must be cleared before the first request, which sets the exchange in motion; clearing it
    // later could wipe out the end signal.
    reinterpret_cast<std::atomic<int32_t> *>(&slot->shm_done)->store(0);
    ujoVipc_sharedBuffer_t req{};
    req.size = kShmBufSize;
    if (VT_STEP(ujoVipc_clientRequestSharedBuffer(slot->handle, &req, 0)) != 0) {
        execute_disconnect(slot);
        return failed();
    }
    slot->shm_rounds = 1;
    int st = VT_STEP(execute_waitForShmTestDone(slot));
    // The disconnect comes first in the condition so that it is carried out even when the wait has
    // failed.
    if (VT_STEP(execute_disconnect(slot)) != 0 || st != 0) return failed();
    return 1;
}

/* ---- descriptor-passing pair ---- */

namespace {

// Descriptors are numbered 0 to 49. The comparisons with 48 in both handlers follow from this
// number and have to change with it.
constexpr int kFdCount = 50;
constexpr const char *kFdTag = "SHARE_FD";

#define FD_ERR(fmt, ...) VT_ERR_TAG(kFdTag, fmt, ##__VA_ARGS__)

std::string vipcDir() { return port::path("/dev/vipc"); }

/* Opens (creating) a file and writes its own path into it. A symbolic link
 * left in the socket folder is not followed. */
int labelledFile(const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0) {
        FD_ERR("open %s failed, %s", path.c_str(), strerror(errno));
        return -1;
    }
    // Writes the closing zero as well, which ends the path even if the file already existed with
    // longer content. The caller owns the returned descriptor.
    ssize_t n = pwrite(fd, path.c_str(), path.size() + 1, 0);
    if (n != (ssize_t)path.size() + 1) {
        FD_ERR("write error!");
        close(fd);
        return -1;
    }
    return fd;
}

// Reads from offset 0 with pread, since a passed descriptor shares its file position with the
// sender's. A failed read leaves an empty text and so a mismatch. At most 100 bytes are read, so a
// longer expected path cannot match.
bool fileStartsWith(int fd, const std::string &expected) {
    char buf[101] = {};
    ssize_t n = pread(fd, buf, 100, 0);
    if (n < 0) n = 0;
    buf[n] = '\0';
    if (strncmp(buf, expected.c_str(), expected.size()) == 0) return true;
    FD_ERR("failed to verify received fd expected: %s vs receivedi %s", expected.c_str(), buf);
    return false;
}

// Number of the i-th descriptor, or 0 if the metadata is too short. With 200 bytes, index 49 ends
// exactly at 200 and is read, while index 50 would need 204.
int32_t metaAt(const ujoVipc_sharedFdMsg_t *m, int i) {
    int32_t v = 0;
    if (m->metadata && (uint32_t)(i + 1) * 4 <= m->metadata_size) {
        memcpy(&v, static_cast<const uint8_t *>(m->metadata) + 4 * i, 4);
    }
    return v;
}

// Opened before the service starts and kept open until it has stopped, because the handler sends
// from this table for each new client.
int g_fd_server_fds[kFdCount];
int32_t g_fd_server_handle = -1;

/* Sends descriptors first .. first + count - 1 of a side's table, each
 * with its number as metadata. */
template <typename Send>
int shareFds(const int *fds, int first, int count, Send send) {
    ujoVipc_sharedFdMsg_t *msg = ujoVipcTest_createSharedFdMsg(count, 4u * (uint32_t)count);
    if (!msg) return UJO_STATUS_OUT_OF_MEMORY;
    for (int i = 0; i < count; i++) {
        msg->fds[i] = fds[first + i];
        // The number is the position in the table and not the descriptor's value, which can differ
        // in the other process. The receiver builds the expected path from it.
        int32_t v = first + i;
        memcpy(static_cast<uint8_t *>(msg->metadata) + 4 * i, &v, 4);
    }
    int st = send(msg);
    // Releases the message alone; the descriptors in the sender's table stay open for later
    // messages.
    ujoVipcTest_freeSharedFdMsg(msg);
    return st;
}

int sendServerFds(uint16_t clientId, int first, int count) {
    return shareFds(g_fd_server_fds, first, count, [clientId](ujoVipc_sharedFdMsg_t *msg) {
        int st = ujoVipc_serviceShareFd(g_fd_server_handle, clientId, msg);
        if (st != 0) FD_ERR("ujoVipc_serviceShareFd error %d", st);
        return st;
    });
}

// A client that comes up gets all 50 descriptors in one message. Afterwards the handler checks the
// descriptors the client shares and reports the last number back, or answers a reported number
// with the next descriptor.
int sharefdServerHandler(ujoVipc_parameter_t *p) {
    if (!p) return -1;
    if (p->type >= 3 && p->type <= 5) {
        if (p->event_id == CLIENT_UP) return sendServerFds(p->client_id, 0, kFdCount);
        if (p->event_id != CLIENT_DOWN) FD_ERR("unknown event ID");
        return 0;
    }
    if (p->type != UJO_VIPC_MSG_ASYNC) return 0;
    if (p->function_id == 0xFFF5) {
        auto *m = static_cast<ujoVipc_sharedFdMsg_t *>(p->data);
        if (!m) {
            FD_ERR("Received share_fd function while task buffer is NULL");
            return -1;
        }
        bool ok = true;
        for (int i = 0; i < m->num_fds; i++) {
            char expected[160];
            snprintf(expected, sizeof expected, "%s/%s_%d_shared_fd_%d", vipcDir().c_str(), "client", p->client_id,
                     metaAt(m, i));
            // Goes on after a mismatch so that every wrong file is logged before the process
            // exits. The received descriptors belong to this process and are closed after the
            // check.
            if (!fileStartsWith(m->fds[i], expected)) ok = false;
            close(m->fds[i]);
        }
        if (!ok) exit(1);
        // Acknowledges the whole message with its highest position: 50 descriptors give 49, which
        // the client takes as the end.
        int32_t last = m->num_fds > 0 ? metaAt(m, m->num_fds - 1) : 0;
        ujoVipc_callbackParams_t cb{};
        cb.callback_type = UJO_VIPC_CALLBACK_ID;
        cb.callback_id = VIPC_TEST_CALLBACK_SHAREFD_ACK;
        cb.data = &last;
        cb.data_length = 4;
        return ujoVipc_callback(g_fd_server_handle, p->client_id, &cb);
    }
    if ((p->function_id & 0xFF) == 0x88) {
        uint32_t len = p->data_length ? *p->data_length : 0;
        int32_t v = 0;
        if (p->data && len >= 4) memcpy(&v, p->data, 4);
        // Number 7 leads to descriptor 8, and 48 to the last one, 49. A report of 49 needs no
        // answer. A message without four bytes of data counts as 0 and leads to descriptor 1.
        if (v >= 0 && v <= 48) return sendServerFds(p->client_id, v + 1, 1);
        return 0;
    }
    FD_ERR("undefined user function id %d", p->function_id);
    return 0;
}

// State shared by run_sharefd_client and its handler. The mutex guards finished, connected is
// polled without it, and fds holds valid descriptors while opened is true.
struct FdClient {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t c;
    int finished = 0;
    int32_t handle = -1;
    int fds[kFdCount];
    bool opened = false;
    std::atomic<int> connected{0};
};

/* The service sends its descriptors as soon as the client is up, which can
 * be before ujoVipc_connect has returned here; calls made before then would
 * go out without the registration and be dropped. */
bool waitConnected(FdClient *st) {
    // Polls for about three seconds; a connection that is not ready by then makes the handler
    // return -1.
    for (int i = 0; i < 3000 && !st->connected.load(); i++) vt::sleepUs(1000);
    return st->connected.load() != 0;
}

// The flag is set under the mutex, so the main thread cannot miss the signal between its check and
// its wait.
void signalExit(FdClient *st) {
    pthread_mutex_lock(&st->m);
    st->finished = 1;
    pthread_cond_signal(&st->c);
    pthread_mutex_unlock(&st->m);
}

int sendClientFds(FdClient *st, int first, int count) {
    return shareFds(st->fds, first, count, [st](ujoVipc_sharedFdMsg_t *msg) {
        int rc = ujoVipc_clientShareFd(st->handle, msg);
        if (rc != 0) FD_ERR("ujoVipc_clientShareFd error %d", rc);
        return rc;
    });
}

// Checks the service's descriptors and acknowledges them, then shares 50 of its own and waits for
// the acknowledgement of number 49. Events are handled before the wait for the connection, so the
// end of the service is noticed without that delay.
int sharefdClientHandler(ujoVipc_parameter_t *p) {
    if (!p) return -1;
    auto *st = static_cast<FdClient *>(p->user_context);
    if (p->type >= 3 && p->type <= 5) {
        // Without a service nothing more can arrive, so the main thread has to be woken here or it
        // would wait for ever.
        if (p->event_id == SERVER_DOWN) {
            FD_ERR("%s, server %d is down, exit test and treat as success", program_invocation_short_name,
                   p->client_id);
            signalExit(st);
        }
        return 0;
    }
    if (p->type != UJO_VIPC_MSG_CALLBACK) return 0;
    if (!waitConnected(st)) return -1;
    if (p->function_id == 0xFFF4) {
        auto *m = static_cast<ujoVipc_sharedFdMsg_t *>(p->data);
        if (!m) {
            FD_ERR("unexpected data is NULL");
            return -1;
        }
        for (int i = 0; i < m->num_fds; i++) {
            char expected[160];
            snprintf(expected, sizeof expected, "%s/%s_shared_fd_%d", vipcDir().c_str(), "server", metaAt(m, i));
            if (!fileStartsWith(m->fds[i], expected)) exit(1);
            close(m->fds[i]);
        }
        int32_t last = m->num_fds > 0 ? metaAt(m, m->num_fds - 1) : 0;
        ujoVipc_rpcAsyncParams_t ap{};
        ap.function_id = VIPC_TEST_FUNC_SHAREFD_ACK;
        ap.data = &last;
        ap.data_length = 4;
        ap.callback_type = UJO_VIPC_CALLBACK_NONE;
        ap.callback_id = 0xFFFF;
        int rc = ujoVipc_rpcAsync(st->handle, &ap);
        // Number 49 shows that the service's last descriptor has arrived. The own files are
        // created at that point, and opened prevents a repeat from creating them again and losing
        // the first set.
        if (last > 48 && !st->opened) {
            uint16_t id = ujoVipc_getClientId(st->handle);
            for (int i = 0; i < kFdCount; i++) {
                char path[160];
                // The service builds the same path from the client id it sees, for example
                // client_3_shared_fd_7, so the id must come from the library.
                snprintf(path, sizeof path, "%s/client_%d_shared_fd_%d", vipcDir().c_str(), id, i);
                st->fds[i] = labelledFile(path);
                if (st->fds[i] < 0) {
                    // Closes the files opened so far. Since opened stays false, run_sharefd_client
                    // does not close them a second time.
                    for (int j = 0; j < i; j++) close(st->fds[j]);
                    return -1;
                }
            }
            // Set before sending, because the acknowledgement is evaluated with this flag, and so
            // that the files get closed even if sending fails.
            st->opened = true;
            rc = sendClientFds(st, 0, kFdCount);
        }
        return rc;
    }
    if (p->function_id == VIPC_TEST_CALLBACK_SHAREFD_ACK) {
        uint32_t len = p->data_length ? *p->data_length : 0;
        int32_t v = 0;
        if (p->data && len >= 4) memcpy(&v, p->data, 4);
        // The service has checked the last descriptor, so both directions are complete and the
        // main thread may finish.
        if (v > 48) {
            signalExit(st);
            return VIPC_TEST_EXCHANGE_DONE;
        }
        if (st->opened && v >= 0) return sendClientFds(st, v + 1, 1);
    }
    return 0;
}

}  // namespace

int run_sharefd_server(void) {
    std::string dir = vipcDir();
    for (int i = 0; i < kFdCount; i++) {
        char path[160];
        snprintf(path, sizeof path, "%s/server_shared_fd_%d", dir.c_str(), i);
        // The files must exist before the service starts, as a client can come up at once and is
        // sent all of them.
        g_fd_server_fds[i] = labelledFile(path);
        if (g_fd_server_fds[i] < 0) {
            for (int j = 0; j < i; j++) close(g_fd_server_fds[j]);
            return 0;
        }
    }
    ujoVipc_serverConfig_t c;
    vt::buildServerConfig(&c, VIPC_TEST_SHAREFD_SERVICE_UUID, sharefdServerHandler, UJO_VIPC_DOMAIN_SOCKET,
                          UJO_VIPC_THREAD_NON_BLOCKING, 128);
    c.user_context = g_fd_server_fds;
    int st = vt::startService(&g_fd_server_handle, &c);
    if (st != 0) {
        FD_ERR("start service uuid = %d Error %d", VIPC_TEST_SHAREFD_SERVICE_UUID, st);
        for (int i = 0; i < kFdCount; i++) close(g_fd_server_fds[i]);
        return 0;
    }
    static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    static pthread_cond_t cond;
    vt::initMonotonicCond(&cond);
    ujoVipcTest_waitForExit(&cond, &m);
    // Stops the service before closing the files, because its handler still uses the table.
    // Returns 1 if the stop succeeded, otherwise 0.
    st = ujoVipc_stop(&g_fd_server_handle);
    for (int i = 0; i < kFdCount; i++) close(g_fd_server_fds[i]);
    return st == 0 ? 1 : 0;
}

int run_sharefd_client(void) {
    // Static, so the pointer handed over as user context stays valid after the return. The fields
    // are therefore reset for a further run.
    static FdClient st;
    vt::initMonotonicCond(&st.c);
    st.finished = 0;
    st.opened = false;
    st.connected = 0;
    ujoVipc_clientConfig_t c;
    vt::buildClientConfig(&c, VIPC_TEST_SHAREFD_SERVICE_UUID, sharefdClientHandler, UJO_VIPC_DOMAIN_SOCKET);
    c.user_context = &st;
    if (VT_STEP(vt::connectClient(&st.handle, &c)) != 0) return 0;
    // Set after the handle has been stored; the handler waits for this before it makes calls with
    // st.handle.
    st.connected = 1;
    // Has no time limit: the wait ends with the acknowledgement of number 49 or when the service
    // goes down, and both lead to the result 1.
    pthread_mutex_lock(&st.m);
    while (!st.finished) pthread_cond_wait(&st.c, &st.m);
    pthread_mutex_unlock(&st.m);
    // Disconnects before the files are closed, since the handler may still be sending them.
    ujoVipc_disconnect(&st.handle);
    if (st.opened) {
        for (int i = 0; i < kFdCount; i++) close(st.fds[i]);
        st.opened = false;
    }
    return 1;
}
