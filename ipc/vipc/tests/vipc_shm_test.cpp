/* Shared buffers and descriptor passing between real processes, and what a
 * service or a client does with malformed messages of these kinds. */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <thread>

#include "port/testing/eventually.h"
#include "port/testing/quiet.h"
#include "vipc_internal.h"
#include "vipc_test_util.h"

using namespace vipctest;

// Sends descriptors and shared buffers over real sockets and checks their content, their limits
// and that none stays open. In the two-process tests a child runs the service and reports what it
// got and did as text lines on a pipe, while the test process is the client and its handler stores
// each message in a list under a mutex. Such a test clears the list, starts the service, connects,
// then reads pipe lines and list entries in the order they were caused. The malformed-message
// tests replace one end by a raw socket that builds its own task blocks and control messages.
static TempRoot &g_root = tempRoot();

static const uint16_t kUuid = 21;
enum : uint16_t {
    FID_GIVE_NEW = 30, /* service creates a buffer, writes "created" and gives it with user data "hello" */
};

// The scan's own directory descriptor is counted too. It is in each count alike, so only the
// difference between two calls has a meaning; -1 means the directory could not be opened.
static int countFds() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

// Reads from offset 0 with pread: a passed descriptor shares its file position with the sender's,
// and after fileWith() that position is at the end, where a plain read would find nothing. Gives
// at most 128 bytes; an error and an empty file both give an empty string.
static std::string readFd(int fd) {
    char b[128];
    ssize_t n = pread(fd, b, sizeof(b), 0);
    return n > 0 ? std::string(b, (size_t)n) : std::string();
}

// The caller owns the descriptor and closes it. The file has no name to remove, and a short write
// counts as a failure: the file is closed and -1 returned.
static int fileWith(const std::string &content) {
    int fd = memfd_create("vipc-test", MFD_CLOEXEC);
    if (fd >= 0 && write(fd, content.data(), content.size()) != (ssize_t)content.size()) {
        close(fd);
        return -1;
    }
    return fd;
}

// Gives -1 when the directory cannot be opened, so a check against 0 also fails then instead of
// passing for want of anything to count.
static int shmFilesLeft() {
    int n = 0;
    DIR *d = opendir(g_root.at("/dev/vipc").c_str());
    if (!d) return -1;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, "shm_", 4) == 0) n++;
    closedir(d);
    return n;
}

/* ---- the service, in a child process ---- */
static int32_t g_svc = -1;
// Write end of the report pipe. Set in the child before the service starts, so the handler has it
// from its first message on.
static int g_notify = -1;

// Runs in the child. For a descriptor message and for a released buffer it writes what it got as
// one line, sends its answer through the library and writes that call's result as a second line.
// The tests read the lines in exactly this order, so a new line here needs a matching read there.
static int serviceHandler(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_ASYNC && p->function_id == 0xFFF5) {
        auto *m = static_cast<ujoVipc_sharedFdMsg_t *>(p->data);
        std::string meta(static_cast<char *>(m->metadata), m->metadata_size);
        std::string line =
            "FDS " + std::to_string(m->num_fds) + " " + std::to_string((uintptr_t)p->user_data) + " " + meta;
        // The received descriptors belong to the handler, which closes each after reading it and
        // makes a new file to send back: "c0" returns as "svc:c0". Only the first three contents
        // go into the line, which keeps the report of a 50-descriptor message short.
        std::vector<int> back;
        for (int i = 0; i < m->num_fds; i++) {
            std::string c = readFd(m->fds[i]);
            if (i < 3) line += " " + c;
            close(m->fds[i]);
            back.push_back(fileWith("svc:" + c));
        }
        dprintf(g_notify, "%s\n", line.c_str());
        ujoVipc_sharedFdMsg_t r{};
        r.num_fds = (int32_t)back.size();
        r.fds = back.data();
        r.metadata = &meta[0];
        r.metadata_size = (uint32_t)meta.size();
        // The context arrives as the value of the user_data pointer. It goes back one higher, so
        // the test can tell the answer's context from the one it sent: 0x90000001 becomes
        // 0x90000002.
        r.context = (uint32_t)(uintptr_t)p->user_data + 1;
        int rc = ujoVipc_serviceShareFd(g_svc, p->client_id, &r);
        // Sharing does not hand the descriptors over, so they are closed here whether the call
        // succeeded or not.
        for (int fd : back) close(fd);
        dprintf(g_notify, "SHARED %d\n", rc);
        return 0;
    }
    if (p->type == UJO_VIPC_MSG_ASYNC && p->function_id == 0xFFF6) {
        auto *b = static_cast<ujoVipc_sharedBuffer_t *>(p->data);
        std::string content(static_cast<char *>(b->service_addr));
        std::string ud(static_cast<char *>(b->user_data), b->user_data_len);
        dprintf(g_notify, "REL %s %s %d %u\n", content.c_str(), ud.c_str(), b->holder, b->state);
        // Overwrites the client's text only after it was copied into content. The client must find
        // the new text through the mapping it already has.
        strcpy(static_cast<char *>(b->service_addr), "from-service");
        // Works on a copy of the record, so that user_data can point to a local array for the
        // length of the call.
        ujoVipc_sharedBuffer_t again = *b;
        char more[] = "again";
        again.user_data = more;
        again.user_data_len = 5;
        dprintf(g_notify, "SET %d\n", ujoVipc_serviceSetSharedBuffer(g_svc, p->client_id, &again));
        return 0;
    }
    if (p->type == UJO_VIPC_MSG_SYNC && p->function_id == FID_GIVE_NEW) {
        ujoVipc_sharedBuffer_t req{}, out{};
        req.size = 8192;
        *p->status = ujoVipc_serviceCreateSharedBuffer(g_svc, &req, &out);
        // The text is in the buffer before the buffer is given, because the client's handler reads
        // it on arrival. A failed create skips the giving and stays in the status as the result of
        // the call.
        if (*p->status == 0) {
            strcpy(static_cast<char *>(out.service_addr), "created");
            char hello[] = "hello";
            out.user_data = hello;
            out.user_data_len = 5;
            *p->status = ujoVipc_serviceSetSharedBuffer(g_svc, p->client_id, &out);
        }
        *p->data_length = 0;
        return 0;
    }
    return 0;
}

// The service process together with the read end of its report pipe. start() comes back after the
// READY line, which the child writes only when ujoVipc_start has succeeded, so a client may
// connect right after it. The destructor closes the pipe first; the child member is destroyed
// after that.
struct ServiceProc {
    std::unique_ptr<port::testing::Child> child;
    int notify = -1;
    void start() {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        child = std::make_unique<port::testing::Child>([&]() -> int {
            close(fds[0]);
            g_notify = fds[1];
            ujoVipc_serverConfig_t c = serverConfig(kUuid, serviceHandler);
            if (ujoVipc_start(&g_svc, &c) != 0) _exit(3);
            dprintf(g_notify, "READY\n");
            for (;;) pause();
        });
        // Without this close the parent itself would keep the pipe's write end open, and a child
        // that exits early would never bring the reader an end of file.
        close(fds[1]);
        notify = fds[0];
        ASSERT_EQ(readLine(notify), "READY");
    }
    ~ServiceProc() {
        if (notify >= 0) close(notify);
    }
};

/* ---- the client, in the test process ---- */
struct Got {
    uint16_t fid;
    uint32_t type;
    // What each received file held, in the order of the message's descriptors; the descriptors
    // themselves are closed by then.
    std::vector<std::string> contents;
    std::string meta;
    uint32_t context;
    std::string buffer, user;
    // A plain copy, for its addresses, descriptor number and state. The texts its pointers lead to
    // are copied into buffer and user while the handler still runs.
    ujoVipc_sharedBuffer_t rec;
};
// Guards g_got, which the library's threads fill and the test thread reads; g_cv is signalled
// after each new entry.
static std::mutex g_m;
static std::condition_variable g_cv;
static std::vector<Got> g_got;

// Turns each message into one list entry. Received files are read and closed here, so that they do
// not show up as leaks in the descriptor counts; a shared buffer stays mapped, since the tests go
// on to compare its address. Messages with other ids are stored with id and type alone. The
// reading is done before the lock is taken, so a waiting test is held up only for the insertion.
static int clientHandler(ujoVipc_parameter_t *p) {
    Got g{};
    g.fid = p->function_id;
    g.type = p->type;
    if (p->type == UJO_VIPC_MSG_CALLBACK && p->function_id == 0xFFF4) {
        auto *m = static_cast<ujoVipc_sharedFdMsg_t *>(p->data);
        for (int i = 0; i < m->num_fds; i++) {
            g.contents.push_back(readFd(m->fds[i]));
            close(m->fds[i]);
        }
        g.meta.assign(static_cast<char *>(m->metadata), m->metadata_size);
        g.context = (uint32_t)(uintptr_t)p->user_data;
    } else if (p->type == UJO_VIPC_MSG_CALLBACK && p->function_id == 0xFFF8) {
        auto *b = static_cast<ujoVipc_sharedBuffer_t *>(p->data);
        g.rec = *b;
        if (b->client_addr) g.buffer = static_cast<char *>(b->client_addr);
        if (b->user_data_len) g.user.assign(static_cast<char *>(b->user_data), b->user_data_len);
    }
    std::lock_guard<std::mutex> l(g_m);
    g_got.push_back(g);
    g_cv.notify_all();
    return 0;
}

// Waits for the entry number nth, counted from 0, among those with this function id, and copies it
// to out. Nothing is taken off the list, so a test asks for 0, 1, 2 in turn: with one entry
// present, nth 0 returns at once and nth 1 waits for the next. On a timeout out keeps its old
// value.
static bool waitGot(uint16_t fid, Got *out, size_t nth = 0, int ms = 3000) {
    std::unique_lock<std::mutex> l(g_m);
    return g_cv.wait_for(l, port::testing::scaled(std::chrono::milliseconds(ms)), [&] {
        size_t seen = 0;
        for (auto &g : g_got)
            if (g.fid == fid && seen++ == nth) {
                *out = g;
                return true;
            }
        return false;
    });
}
// Counts what is there now, without waiting. A result of 0 says something only after a message
// sent later has already arrived.
static size_t gotCount(uint16_t fid) {
    std::lock_guard<std::mutex> l(g_m);
    size_t n = 0;
    for (auto &g : g_got)
        if (g.fid == fid) n++;
    return n;
}
// The list outlives a single test. A test that uses waitGot() has to empty it first, or nth would
// also count the entries of the test before.
static void clearGot() {
    std::lock_guard<std::mutex> l(g_m);
    g_got.clear();
}

// Uses EXPECT because ASSERT works only in functions that return void; the caller gets the handle
// even when the connect has failed.
static int32_t connectTo(uint16_t uuid) {
    ujoVipc_clientConfig_t c = clientConfig(uuid, clientHandler);
    int32_t h = -1;
    EXPECT_EQ(ujoVipc_connect(&h, &c), UJO_STATUS_OK);
    return h;
}

TEST(VipcShareFd, DescriptorsTravelBothWaysWithTheirContent) {
    clearGot();
    ServiceProc svc;
    svc.start();
    int32_t h = connectTo(kUuid);
    // Counted once the connection stands, so that its own descriptors are in both this count and
    // the last one.
    int before = countFds();

    /* Three files, one of them already without a name: the descriptor keeps
     * the file alive and its content travels. */
    std::vector<int> fds = {fileWith("c0"), fileWith("c1"), -1};
    char tmpl[] = "/tmp/vipcfdXXXXXX";
    fds[2] = mkstemp(tmpl);
    ASSERT_EQ(write(fds[2], "c2", 2), 2);
    unlink(tmpl);
    std::string meta = "meta-block";
    ujoVipc_sharedFdMsg_t m{};
    m.num_fds = 3;
    m.fds = fds.data();
    m.metadata = &meta[0];
    m.metadata_size = (uint32_t)meta.size();
    // Above 0x7FFFFFFF on purpose: widened as a signed number on its way through a 64-bit pointer,
    // it would come back as a different value. The service prints it in decimal, as 2415919105.
    m.context = 0x90000001u;
    ASSERT_EQ(ujoVipc_clientShareFd(h, &m), UJO_STATUS_OK);
    EXPECT_EQ(readLine(svc.notify), "FDS 3 " + std::to_string(0x90000001u) + " meta-block c0 c1 c2");
    EXPECT_EQ(readLine(svc.notify), "SHARED 0");
    Got g;
    ASSERT_TRUE(waitGot(0xFFF4, &g));
    EXPECT_EQ(g.contents, (std::vector<std::string>{"svc:c0", "svc:c1", "svc:c2"}));
    EXPECT_EQ(g.meta, "meta-block");
    EXPECT_EQ(g.context, 0x90000002u);
    /* The sender's descriptors stay open and its own. */
    for (int fd : fds) EXPECT_EQ(readFd(fd).substr(0, 1), "c");
    for (int fd : fds) close(fd);

    /* 50 descriptors, the most one message carries, go in one message. */
    std::vector<int> many;
    for (int i = 0; i < 50; i++) many.push_back(fileWith("f" + std::to_string(i)));
    m.num_fds = 50;
    m.fds = many.data();
    ASSERT_EQ(ujoVipc_clientShareFd(h, &m), UJO_STATUS_OK);
    EXPECT_EQ(readLine(svc.notify).substr(0, 7), "FDS 50 ");
    EXPECT_EQ(readLine(svc.notify), "SHARED 0");
    // The second descriptor message since the list was cleared, hence nth 1. Its last file is
    // compared as well, which shows that all 50 arrived and kept their order.
    ASSERT_TRUE(waitGot(0xFFF4, &g, 1));
    ASSERT_EQ(g.contents.size(), 50u);
    EXPECT_EQ(g.contents[49], "svc:f49");

    /* More than one message carries, a descriptor 0, a closed descriptor:
     * refused, nothing reaches the service. */
    many.push_back(fileWith("f50"));
    m.num_fds = 51;
    EXPECT_EQ(ujoVipc_clientShareFd(h, &m), UJO_STATUS_GENERAL_ERROR);
    // One good descriptor next to the 0: a single bad entry has to refuse the whole message.
    std::vector<int> withZero = {many[0], 0};
    m.num_fds = 2;
    m.fds = withZero.data();
    EXPECT_EQ(ujoVipc_clientShareFd(h, &m), UJO_STATUS_GENERAL_ERROR);
    // The number itself looks valid, so a check of its range is not enough to refuse this one.
    int closedFd = fileWith("gone");
    close(closedFd);
    m.num_fds = 1;
    m.fds = &closedFd;
    EXPECT_EQ(ujoVipc_clientShareFd(h, &m), UJO_STATUS_GENERAL_ERROR);
    for (int fd : many) close(fd);
    /* The service hears of the connection's messages in order: the next
     * thing it reports is a good message sent after the refused ones. */
    int witness = fileWith("w");
    m.num_fds = 1;
    m.fds = &witness;
    ASSERT_EQ(ujoVipc_clientShareFd(h, &m), UJO_STATUS_OK);
    // Context and metadata are those of the first message, because m is reused and only its
    // descriptors were changed.
    EXPECT_EQ(readLine(svc.notify), "FDS 1 " + std::to_string(0x90000001u) + " meta-block w");
    EXPECT_EQ(readLine(svc.notify), "SHARED 0");
    ASSERT_TRUE(waitGot(0xFFF4, &g, 2));
    EXPECT_EQ(g.contents, std::vector<std::string>{"svc:w"});
    close(witness);

    /* An application call that happens to use function id 0xFFF5 is a call,
     * not a descriptor message: none of our descriptors go with it. */
    std::string word = std::string("\x01\0\0\0", 4) + std::string(16, '\0') + std::string("\x01\0\0\0", 4);
    ujoVipc_rpcSyncParams_t sp{};
    // The 24 bytes of word have the layout of a descriptor message: count 1, four zero words, then
    // descriptor number 1. Were the call taken for such a message, that number would be treated as
    // a descriptor of this process. The service's handler ignores the call and leaves its data
    // length alone, so the same bytes are expected back.
    sp.function_id = 0xFFF5;
    sp.request = &word[0];
    sp.request_length = (uint32_t)word.size();
    std::string sent = word;
    EXPECT_EQ(ujoVipc_rpcSync(h, &sp), UJO_STATUS_OK);
    EXPECT_EQ(sp.request_length, word.size());
    EXPECT_EQ(word, sent); /* no descriptor number was rewritten on the way */
    EXPECT_EQ(countFds(), before);
    ujoVipc_disconnect(&h);
}

TEST(VipcShareFd, MessageLimits) {
    int fd = fileWith("x");
    // The array has 50 entries while some cases claim 51 or 251, so the count has to be refused
    // before the entries are looked at. The same descriptor may stand in it more than once.
    std::vector<int> fds(50, fd);
    std::vector<char> meta(UJO_VIPC_MAX_MSG_PAYLOAD_SIZE);
    ujoVipc_sharedFdMsg_t m{};
    m.fds = fds.data();
    m.metadata = meta.data();
    // The size checked is 20 bytes of header, 4 for each descriptor and the metadata. With one
    // descriptor, 24 + 16360 is exactly 16384 and passes; one byte more fails. In 32 bits
    // 0xFFFFFFF0 + 24 would wrap around to 8 and pass, so that case needs a check that does not
    // overflow.
    struct {
        int32_t n;
        uint32_t meta;
        int rc;
    } cases[] = {
        {1, 0, 0},
        {50, 0, 0},
        {51, 0, -1},
        {0, 0, -1},
        {-1, 0, -1},
        {251, 0, -1},
        {1, UJO_VIPC_MAX_MSG_PAYLOAD_SIZE - 24, 0}, /* exactly 16384 */
        {1, UJO_VIPC_MAX_MSG_PAYLOAD_SIZE - 23, -1},
        {1, 0xFFFFFFF0u, -1}, /* no wrap-around */
    };
    for (auto &c : cases) {
        m.num_fds = c.n;
        m.metadata_size = c.meta;
        EXPECT_EQ(ujoVipc_validateSharedFdMsg(&m), c.rc) << c.n << " " << c.meta;
    }
    EXPECT_EQ(ujoVipc_validateSharedFdMsg(nullptr), -1);
    // One byte of metadata is announced, but the pointer to it is null.
    m.num_fds = 1;
    m.metadata_size = 1;
    m.metadata = nullptr;
    EXPECT_EQ(ujoVipc_validateSharedFdMsg(&m), -1);
    EXPECT_EQ(ujoVipc_clientShareFd(12345, nullptr), UJO_STATUS_GENERAL_ERROR);
    close(fd);
}

TEST(VipcSharedBuffer, LentGivenBackAndGivenAgain) {
    clearGot();
    ServiceProc svc;
    svc.start();
    int32_t h = connectTo(kUuid);
    int before = countFds();

    ujoVipc_sharedBuffer_t b{};
    // Not a multiple of the page size: the service may hand out a larger buffer, and the check
    // below asks only for at least this much.
    b.size = 5000;
    // With a last argument of 1 the call waits and fills in b itself. With 0, as further down, it
    // returns at once and the buffer comes to the handler as a callback.
    ASSERT_EQ(ujoVipc_clientRequestSharedBuffer(h, &b, 1), UJO_STATUS_OK);
    ASSERT_NE(b.client_addr, nullptr);
    EXPECT_GE(b.size, 5000u);
    EXPECT_GT(b.client_fd, 0);
    EXPECT_EQ(b.holder, ujoVipc_getClientId(h));
    EXPECT_TRUE(b.state & UJO_VIPC_SHBUF_GIVEN);
    EXPECT_EQ(shmFilesLeft(), 0); /* only descriptors keep the file */
    int firstFd = b.client_fd;
    // Written through the client's mapping; the REL line then shows that the service reads the
    // same memory through its own.
    strcpy(static_cast<char *>(b.client_addr), "from-client");

    char bye[] = "bye";
    b.user_data = bye;
    b.user_data_len = 3;
    ASSERT_EQ(ujoVipc_clientReleaseSharedBuffer(h, &b), UJO_STATUS_OK);
    // The state is back to 0, but the holder is still this client. Both are in the record the
    // service then gives again.
    EXPECT_EQ(readLine(svc.notify), "REL from-client bye " + std::to_string(ujoVipc_getClientId(h)) + " 0");
    EXPECT_EQ(readLine(svc.notify), "SET 0");
    /* Given again to the same client: no new descriptor, same mapping. */
    Got g;
    ASSERT_TRUE(waitGot(0xFFF8, &g));
    EXPECT_EQ(g.buffer, "from-service");
    EXPECT_EQ(g.user, "again");
    EXPECT_EQ(g.rec.client_fd, firstFd);
    EXPECT_EQ(g.rec.client_addr, b.client_addr);

    /* The buffer given back still has its holder's descriptor, so a request
     * gets a new one; asynchronously it arrives as a callback. */
    ujoVipc_sharedBuffer_t a{};
    a.size = 100;
    ASSERT_EQ(ujoVipc_clientRequestSharedBuffer(h, &a, 0), UJO_STATUS_OK);
    // The buffer callbacks are counted from 0 over the whole test: the buffer given again was 0,
    // this request's is 1 and the one the service creates is 2.
    ASSERT_TRUE(waitGot(0xFFF8, &g, 1));
    EXPECT_NE(g.rec.client_addr, nullptr);
    EXPECT_NE(g.rec.client_fd, firstFd);
    EXPECT_NE(sharedBufferKey(g.rec.service_addr), sharedBufferKey(b.service_addr));

    /* A buffer the service application created and gives with user data. */
    ujoVipc_rpcSyncParams_t sp{};
    char dummy[4] = {};
    sp.function_id = FID_GIVE_NEW;
    sp.request = dummy;
    sp.request_length = 1;
    ASSERT_EQ(ujoVipc_rpcSync(h, &sp), UJO_STATUS_OK);
    EXPECT_EQ(sp.response_mode, 0);
    ASSERT_TRUE(waitGot(0xFFF8, &g, 2));
    EXPECT_EQ(g.buffer, "created");
    EXPECT_EQ(g.user, "hello");
    EXPECT_TRUE(g.rec.state & UJO_VIPC_SHBUF_CREATED);

    /* Unknown buffers are refused. */
    ujoVipc_sharedBuffer_t unknown{};
    unknown.service_addr = (void *)(uintptr_t)0x7FFF000;
    EXPECT_EQ(ujoVipc_clientReleaseSharedBuffer(h, &unknown), UJO_STATUS_GENERAL_ERROR);
    // Now with user data announced behind a null pointer; the result must be the same error.
    unknown.user_data_len = 3;
    EXPECT_EQ(ujoVipc_clientReleaseSharedBuffer(h, &unknown), UJO_STATUS_GENERAL_ERROR);
    EXPECT_EQ(ujoVipc_clientRequestSharedBuffer(h, nullptr, 1), UJO_STATUS_BAD_PARAM);
    EXPECT_EQ(shmFilesLeft(), 0);
    ujoVipc_disconnect(&h);
    /* The pool's mappings and descriptors went with the connection. */
    EXPECT_LE(countFds(), before);
}

/* Application-supplied buffers: nothing is created on request. */
TEST(VipcSharedBuffer, ApplicationBuffersAreNeverCreatedOnRequest) {
    ujoVipc_serverConfig_t c = serverConfig(23, [](ujoVipc_parameter_t *) { return 0; });
    c.service_options = UJO_VIPC_SHBUF_OPTION_APP_BUFFERS;
    int32_t s = -1;
    ASSERT_EQ(ujoVipc_start(&s, &c), 0);
    int32_t h = connectTo(23);
    ujoVipc_sharedBuffer_t b{};
    b.size = 64;
    EXPECT_NE(ujoVipc_clientRequestSharedBuffer(h, &b, 1), UJO_STATUS_OK);
    /* The service records the application's own memory. */
    void *mem = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ujoVipc_sharedBuffer_t req{}, out{};
    // The service takes over both the memory and the descriptor: destroying the buffer further
    // down releases them, so the test does neither itself.
    req.client_addr = mem;
    req.size = 4096;
    req.client_fd = fileWith("app");
    ASSERT_EQ(ujoVipc_serviceCreateSharedBuffer(s, &req, &out), 0);
    EXPECT_EQ(out.service_addr, mem);
    EXPECT_EQ(out.state, UJO_VIPC_SHBUF_CREATED);
    ujoVipc_sharedBuffer_t stranger = out;
    // An address 256 MB further on that was never recorded. All other fields are those of the real
    // buffer, so the refusal has to come from the address.
    stranger.service_addr = (char *)mem + 0x10000000;
    EXPECT_EQ(ujoVipc_serviceSetSharedBuffer(s, 1, &stranger), UJO_STATUS_GENERAL_ERROR);
    EXPECT_EQ(ujoVipc_serviceCreateSharedBuffer(s, nullptr, &out), UJO_STATUS_BAD_PARAM);
    EXPECT_EQ(ujoVipc_serviceDestroySharedbuffer(s, &out), 0); /* closes and unmaps it */
    EXPECT_EQ(ujoVipc_serviceDestroySharedbuffer(s, &out), 0); /* gone: still 0 */
    ujoVipc_disconnect(&h);
    ujoVipc_stop(&s);
}

/* ---- malformed messages ---- */

static void sendWithFds(int sock, const ujoVipc_taskBlock_t &tb, const std::string &payload,
                        const std::vector<int> &fds) {
    // Task block and payload travel as one datagram, while the descriptors go beside it in a
    // control message. Nothing compares the numbers in the payload with the descriptors attached,
    // which is how the tests make the two disagree.
    std::string d(VIPC_TASK_BLOCK_SIZE, '\0');
    encodeTaskBlock(&tb, reinterpret_cast<uint8_t *>(&d[0]));
    d += payload;
    struct iovec iov = {&d[0], d.size()};
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Room for 64 descriptors, aligned for the header that is written into it; a caller must not
    // pass more.
    alignas(struct cmsghdr) char cbuf[CMSG_SPACE(sizeof(int) * 64)];
    if (!fds.empty()) {
        msg.msg_control = cbuf;
        // The buffer length includes the padding and cmsg_len does not. The receiver works out the
        // number of descriptors from cmsg_len, so the two must not be swapped.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    ASSERT_EQ(sendmsg(sock, &msg, 0), (ssize_t)d.size());
}

// Lowest byte first, whatever the byte order of the machine: 4096 becomes 00 10 00 00.
static std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = (char)(v >> (8 * i));
    return s;
}
// Builds a descriptor message's payload: five words, the first two being the count and the
// metadata size, then one number for each descriptor, then the metadata. The sizes are written as
// given, so a test can announce 9 bytes and send 3. The number 3 is only a filler, and for a
// negative count the loop writes none.
static std::string fdMsg(int32_t n, uint32_t meta, const std::string &metadata, int fdsInPayload = -1) {
    std::string s = le32((uint32_t)n) + le32(meta) + le32(0) + le32(0) + le32(7);
    for (int i = 0; i < (fdsInPayload < 0 ? n : fdsInPayload); i++) s += le32(3);
    return s + metadata;
}
// 240 zero bytes with two marker words in front and a text at offset 28. The callers announce
// exactly 240 bytes of metadata, so size and content agree and only the sender is wrong.
static std::string proxyPeer() {
    std::string s(240, '\0');
    std::string magic = le32(0x4CA9E74Au) + le32(0x7904969Fu);
    s.replace(0, 8, magic);
    s.replace(28, 5, "label");
    return s;
}

/* Every malformed message of the new kinds a fake service can send: none
 * reaches the handler, no descriptor stays open, the connection lives. */
TEST(VipcShareFd, MalformedMessagesToAClientLeakNothing) {
    clearGot();
    // The fake service listens where the library looks for service 78, so an ordinary connect
    // finds it.
    std::string dir = g_root.at("/dev/vipc") + "/78";
    mkdir(dir.c_str(), 0700);
    int ls = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof(a.sun_path), "%s/ss", dir.c_str());
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(ls, 4), 0);
    int c = -1;
    // Set as the thread's last step. A failed ASSERT in there ends only the lambda, so the test
    // has to check this after the join.
    std::atomic<bool> registered{false};
    // The connect waits for the answer to its registration, so the fake service needs a thread of
    // its own. It sends the client's own task block back with a payload of 32 bytes.
    std::thread fake([&] {
        c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        std::vector<uint8_t> b(VIPC_TASK_BLOCK_SIZE + 64);
        ssize_t n = recv(c, b.data(), b.size(), 0);
        ASSERT_GE(n, VIPC_TASK_BLOCK_SIZE);
        ujoVipc_taskBlock_t tb{};
        decodeTaskBlock(b.data(), &tb);
        // Byte 12 holds the client id, which the last check of this test reads back as 5. The
        // connection's token begins at byte 14.
        std::string pl(32, '\0');
        pl[12] = 5;
        pl[14] = 1;
        sendWithFds(c, tb, pl, {});
        registered = true;
    });
    int32_t h = connectTo(78);
    fake.join();
    ASSERT_TRUE(registered);
    int before = countFds();
    int f1 = fileWith("a"), f2 = fileWith("b");

    // A well-formed callback header that the messages below share, so that each is refused for its
    // payload, its descriptors or the one field changed in it.
    ujoVipc_taskBlock_t t{};
    t.kind = 2;
    t.function_id = 0xFFF4;
    t.callback_type = UJO_VIPC_CALLBACK_ID;
    t.source_id = 78;
    sendWithFds(c, t, fdMsg(2, 0, ""), {f1});            /* count differs from the control message */
    sendWithFds(c, t, fdMsg(1, 0, ""), {});              /* numbers without descriptors */
    sendWithFds(c, t, fdMsg(0, 0, ""), {f1});            /* empty message with a descriptor */
    sendWithFds(c, t, fdMsg(1, 9, "abc"), {f1});         /* lying metadata size */
    sendWithFds(c, t, fdMsg(1, 240, proxyPeer()), {f1}); /* a proxy peer record not from the proxy */
    sendWithFds(c, t, fdMsg(-5, 0, ""), {f1});
    sendWithFds(c, t, std::string("xy"), {f1, f2}); /* too short */
    ujoVipc_taskBlock_t s = t;
    s.kind = 1;
    s.function_id = 0xFFF5; /* the service-bound kind */
    sendWithFds(c, s, fdMsg(1, 0, ""), {f1});
    ujoVipc_taskBlock_t buf = t;
    buf.function_id = 0xFFF8;
    sendWithFds(c, buf, std::string(20, '\0'), {f1}); /* short buffer record */
    // A record of full length. Byte 1 set to 0x10 makes its first word 0x1000, and bytes 8 to 11
    // hold the size, which is filled in only for the answer further down.
    std::string rec(36, '\0');
    rec[1] = 0x10; /* key 1, size 0: mapping fails */
    sendWithFds(c, buf, rec, {f1});
    ujoVipc_taskBlock_t sync = t;
    sync.kind = 0;
    sync.function_id = 0xFFF7; /* an answer nobody waits for */
    rec.replace(8, 4, le32(4096));
    sendWithFds(c, sync, rec, {f1});
    ujoVipc_taskBlock_t plain = t;
    plain.function_id = 9; /* an ordinary callback with a stray descriptor */
    sendWithFds(c, plain, "p", {f1, f2});
    /* Finally a good one. */
    sendWithFds(c, t, fdMsg(1, 2, "ok"), {f2});
    Got g;
    ASSERT_TRUE(waitGot(0xFFF4, &g));
    EXPECT_EQ(g.meta, "ok");
    EXPECT_EQ(g.contents, std::vector<std::string>{"b"});
    // The ordinary callback does reach the handler, without the descriptors sent along; the count
    // at the end shows that those were closed.
    ASSERT_TRUE(waitGot(9, &g));
    EXPECT_EQ(gotCount(0xFFF4), 1u);
    EXPECT_EQ(gotCount(0xFFF8), 0u);
    close(f1);
    close(f2);
    EXPECT_EQ(countFds(), before);
    EXPECT_EQ(ujoVipc_getClientId(h), 5);
    ujoVipc_disconnect(&h);
    close(c);
    close(ls);
}

/* The same on the service side: a raw client registers and sends malformed
 * descriptor messages and buffer requests; the service (in this process)
 * keeps no descriptor and its handler sees only the good message. */
static Recorder g_svcRec;
// Closes the descriptors it was given, then records the message with the metadata in place of its
// data, so that a test can look for "good". The copy points to the local len and is valid only
// during add().
static int recHandler(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_ASYNC && p->function_id == 0xFFF5) {
        auto *m = static_cast<ujoVipc_sharedFdMsg_t *>(p->data);
        for (int i = 0; i < m->num_fds; i++) close(m->fds[i]);
        ujoVipc_parameter_t copy = *p;
        uint32_t len = m->metadata_size;
        copy.data = m->metadata;
        copy.data_length = &len;
        g_svcRec.add(&copy);
        return 0;
    }
    g_svcRec.add(p);
    return 0;
}

TEST(VipcShareFd, MalformedMessagesToAServiceLeakNothing) {
    ujoVipc_serverConfig_t cfg = serverConfig(24, recHandler);
    int32_t s = -1;
    ASSERT_EQ(ujoVipc_start(&s, &cfg), 0);
    int raw = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof(a.sun_path), "%s/24/ss", g_root.at("/dev/vipc").c_str());
    ASSERT_EQ(connect(raw, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    // Registers by hand, as the library's client would: the register function id, the source id
    // reserved for it and 32 bytes of payload.
    ujoVipc_taskBlock_t reg{};
    reg.kind = 0;
    reg.function_id = VIPC_FID_REGISTER;
    reg.source_id = VIPC_REGISTER_SOURCE_ID;
    reg.dest_id = 24;
    sendWithFds(raw, reg, std::string(32, '\0'), {});
    std::vector<uint8_t> b(VIPC_TASK_BLOCK_SIZE + 64);
    ASSERT_GE(recv(raw, b.data(), b.size(), 0), VIPC_TASK_BLOCK_SIZE + 30);
    uint8_t token[16];
    // The token is 16 bytes at offset 14 of the answer's payload, which is why at least 30 bytes
    // are required above. Later messages have to carry it; the forged one differs in a single bit
    // and is dropped.
    memcpy(token, b.data() + VIPC_TASK_BLOCK_SIZE + 14, 16);
    ASSERT_EQ(g_svcRec.waitFor([](const Rec &r) { return r.type == 3 && r.event_id == CLIENT_UP; }).type, 3u);
    /* The service's threads are done with the new client (the second
     * queue's copy of its CLIENT_UP included) before anything is counted. */
    EXPECT_TRUE(port::testing::waitQuiet({getpid()}));
    // Service and raw client share this process, so the count covers both ends of the connection
    // and a descriptor kept by either would show.
    int before = countFds();
    size_t seen = g_svcRec.count([](const Rec &) { return true; });

    int f1 = fileWith("a");
    ujoVipc_taskBlock_t t{};
    t.kind = 1;
    t.function_id = 0xFFF5;
    t.callback_type = UJO_VIPC_CALLBACK_NONE;
    t.dest_id = 24;
    memcpy(t.token, token, 16);
    sendWithFds(raw, t, fdMsg(2, 0, ""), {f1});
    sendWithFds(raw, t, fdMsg(1, 0, ""), {});
    sendWithFds(raw, t, fdMsg(1, 7, "abc"), {f1});
    sendWithFds(raw, t, fdMsg(1, 240, proxyPeer()), {f1});
    sendWithFds(raw, t, "tiny", {f1});
    ujoVipc_taskBlock_t wrongKind = t;
    // The client-bound kind and id, sent in the wrong direction.
    wrongKind.kind = 2;
    wrongKind.function_id = 0xFFF4;
    sendWithFds(raw, wrongKind, fdMsg(1, 0, ""), {f1});
    ujoVipc_taskBlock_t forged = t;
    forged.token[0] ^= 1; /* not this connection's token */
    sendWithFds(raw, forged, fdMsg(1, 0, ""), {f1});
    ujoVipc_taskBlock_t rel = t;
    rel.function_id = 0xFFF6;
    sendWithFds(raw, rel, "short", {f1});
    std::string rec(36, '\0');
    rec[1] = 0x30;
    rec[24] = 4;
    sendWithFds(raw, rel, rec, {}); /* a buffer the pool does not have */
    ujoVipc_taskBlock_t req = t;
    req.function_id = 0xFFF7;
    sendWithFds(raw, req, "short", {f1});
    ujoVipc_taskBlock_t sreq = req;
    sreq.kind = 0;
    sendWithFds(raw, sreq, "short", {}); /* no answer */
    sendWithFds(raw, t, fdMsg(1, 4, "good"), {f1});
    /* One worker hands the connection's messages to the handler in order:
     * once the good one, sent last, has reached it, every other one was
     * dropped before it. */
    Rec r = g_svcRec.waitFor([](const Rec &r) { return r.function_id == 0xFFF5; });
    EXPECT_EQ(r.data, "good");
    EXPECT_EQ(g_svcRec.count([](const Rec &) { return true; }), seen + 1);
    close(f1);
    EXPECT_EQ(countFds(), before);

    /* A real request on the raw connection still gets a buffer and its
     * descriptor, and its answer is the first thing the connection gets:
     * none of the malformed messages before it was answered. */
    std::string want(36, '\0');
    want.replace(8, 4, le32(4096));
    // The same header as the request that got no answer, now with a full record asking for 4096
    // bytes: only the payload makes the difference.
    sendWithFds(raw, sreq, want, {});
    char data[VIPC_TASK_BLOCK_SIZE + 64];
    struct iovec iov = {data, sizeof(data)};
    alignas(struct cmsghdr) char cbuf[CMSG_SPACE(sizeof(int))];
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = cbuf;
    msg.msg_controllen = sizeof(cbuf);
    struct pollfd pf = {raw, POLLIN, 0};
    // Bounds the wait: recvmsg on this blocking socket would hang the test if no answer came.
    ASSERT_EQ(poll(&pf, 1, (int)port::testing::scaled(port::testing::kDefaultWait).count()), 1);
    ASSERT_EQ(recvmsg(raw, &msg, MSG_CMSG_CLOEXEC), VIPC_TASK_BLOCK_SIZE + 36);
    ujoVipc_taskBlock_t answer{};
    decodeTaskBlock(reinterpret_cast<uint8_t *>(data), &answer);
    EXPECT_EQ(answer.function_id, VIPC_FID_BUF_REQUEST);
    struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
    ASSERT_NE(cm, nullptr);
    int got;
    memcpy(&got, CMSG_DATA(cm), sizeof(int));
    struct stat st;
    ASSERT_EQ(fstat(got, &st), 0);
    EXPECT_EQ(st.st_size, 4096);
    // No links means that the file has no name any more and goes away with its last descriptor and
    // mapping.
    EXPECT_EQ(st.st_nlink, 0u);
    close(got);
    close(raw);
    ujoVipc_stop(&s);
}
