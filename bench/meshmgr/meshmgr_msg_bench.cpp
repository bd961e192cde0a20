/* Model messages per second through the manager, beside a bare provisioner
 * on the same stack and radio, in one run against one meshnode on meshair:
 *   manager, advertising   mesh_mgr_modmsg_send of a Generic OnOff Get,
 *                          posted to the manager thread as the client
 *                          interface posts it, until the client is told
 *                          the node's status for that request (no proxy
 *                          known);
 *   manager, proxy         the same with the node known as its own proxy and
 *                          a proxy link held open (as proxy management keeps
 *                          it): each message joins the link, gets the stored
 *                          filter status (no filter request reaches the
 *                          stack, counted, or the benchmark fails) and
 *                          leaves the link again; the
 *                          message itself goes out on the bearer the stack
 *                          is called with, counted per send (a model
 *                          message's first transmission is on advertising,
 *                          repeated over GATT only when the link had to be
 *                          opened for it, so with the link held it stays
 *                          on advertising);
 *   bare, advertising      pxSendModelMessage of the same Get on the stack,
 *                          driven directly, until the stack reports the
 *                          node's status;
 *   bare, proxy            the same with a GATT proxy link to the node that
 *                          the bare provisioner opened and filtered, held
 *                          open: sent on advertising and through the link,
 *                          both timed; the row's floor is the one on the
 *                          bearer the manager's messages took, the other
 *                          printed beside it.
 * The manager and the bare provisioner take turns in rounds, each turn in a
 * process of its own (the stack is one per process). Target: the
 * manager's time per message at most 2x the bare exchange's over the same
 * bearer, each taken from its fastest block of 100 (the machine may be
 * busy); every exchange must end with the node's status.
 * The stack asks the manager to back its sequence number up durably once per
 * reserved block of 500 numbers (a restart resumes 500 past the stored one);
 * that backup's own cost is printed beside the ratios.
 * Printed beside them: the bare advertising exchange with the manager's
 * hand-offs (the request and every radio event, the advertisement's started
 * and ended states and the node's status, passed to one thread of the bare
 * provisioner through a queue and a semaphore, as the manager's thread
 * takes them), timed in the same turns, which tells how much of the
 * manager's time those hand-offs are. */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "blemesh_btal.h"
#include "blemesh_osal.h"
#include "blemesh_stack.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_msg.h"
#include "mesh_mgr_queue.h"
#include "mesh_mgr_persist.h"
#include "mesh_mgr_rtable.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"
#include "meshmgr/mesh_if.h"
#include "meshmgr/mesh_pdb.h"
#include "bench/report.h"

extern char **environ;

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 3;        // turns of each side
constexpr int kBlocks = 3;        // blocks of each kind per turn
constexpr int kPerBlock = 100;
constexpr int kBackups = 200;
constexpr double kTarget = 2.0;
constexpr uint16_t kNode = 0x0040;
constexpr uint32_t kOnOffGet = 0x8201;
constexpr uint32_t kOnOffStatus = 0x8204;
constexpr char kNodeUuid[] = "11111111222222223333333344444444";
const uint8_t kNodeBda[6] = {0xC0, 0, 0, 0, 0, 0x10};
constexpr uint16_t kBareAddress = 0x0070;
constexpr uint16_t kProxyService = 0x1828, kProxyIn = 0x2add, kProxyOut = 0x2ade, kMtu = 69;
constexpr auto kWait = std::chrono::seconds(10);
constexpr uint32_t kSequenceReserve = 500;  // the manager's restore offset, the stack's block
constexpr uint32_t kBareSequenceStep = 100000;  // the bare provisioner's numbers per turn

// A program of the build on two pipes, read line by line.
struct Program {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string buffered;

    bool start(const std::vector<std::string> &args) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        return err == 0;
    }
    // True once a line containing `needle` was read.
    bool waitFor(const std::string &needle) {
        const auto until = Clock::now() + kWait;
        while (Clock::now() < until) {
            size_t eol;
            while ((eol = buffered.find('\n')) != std::string::npos) {
                const std::string line = buffered.substr(0, eol);
                buffered.erase(0, eol + 1);
                if (line.find(needle) != std::string::npos) return true;
            }
            char chunk[512];
            const ssize_t n = read(out, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffered.append(chunk, size_t(n));
        }
        return false;
    }
    void send(const std::string &line) {
        const std::string text = line + "\n";
        (void)!write(in, text.data(), text.size());
    }
    ~Program() {
        if (pid <= 0) return;
        send("quit");
        close(in);
        int status = 0;
        for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        close(out);
    }
};

void runCall(void *data) { (*static_cast<std::packaged_task<void()> *>(data))(); }

// Runs `body` on the manager thread and waits for it.
bool onManager(const std::function<void()> &body) {
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    if (mesh_mgr_event_post(runCall, &task) != 0) return false;
    return done.wait_for(kWait) == std::future_status::ready;
}

// The threads that answer (the radio's reader, the manager's client
// callbacks) change the flags below and then call wake(); a waiter sleeps
// until its flag is set rather than spinning, so on a busy machine it
// takes no processor from the threads it waits for. Both sides wait alike.
std::mutex wakeMutex;
std::condition_variable woken;

void wake() {
    { std::lock_guard<std::mutex> lock(wakeMutex); }
    woken.notify_all();
}

bool until(const std::function<bool()> &done) {
    std::unique_lock<std::mutex> lock(wakeMutex);
    return woken.wait_until(lock, Clock::now() + kWait, done);
}

// One turn's figures (seconds per message; -1 when not measured).
struct Turn {
    double advertising = -1;
    double proxy = -1;
    double backup = -1;
    double handedAdvertising = -1;  // the bare exchange with the manager's hand-offs
    double proxyOnAdvertising = -1;  // bare: on advertising with its proxy link held
    int proxyBearer = 0;             // manager: the one bearer of its proxy-path sends (0: none or mixed)
    int proxyFilterRequests = -1;    // manager: proxy filter requests its proxy path handed to the stack
};

// Runs `body` in a forked child (this process has no threads of its own at
// that point); the child sends its Turn back through a pipe.
Turn inChild(const std::function<Turn()> &body) {
    int fds[2];
    Turn t;
    if (pipe(fds) != 0) return t;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Turn result = body();
        _exit(write(fds[1], &result, sizeof result) == ssize_t(sizeof result) ? 0 : 1);
    }
    close(fds[1]);
    if (pid < 0 || read(fds[0], &t, sizeof t) != ssize_t(sizeof t)) t = Turn();
    close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return t;
}

// --- the manager ---

std::atomic<int> initStatus{-1};
std::atomic<int> holderConnected{0}, holderFiltered{0};
// The highest request whose OnOff Status reached the manager's client.
std::atomic<uint32_t> managerAnswered{0};

const mesh_if_model_client_callbacks kManagerClient{
    [](uint8_t, uint32_t) {},
    [](uint8_t, const uint8_t *, uint16_t, uint32_t opcode, const mesh_if_msg_info *info, uint8_t status) {
        if (opcode == kOnOffStatus && status == 0 && info && info->source == kNode) {
            managerAnswered = info->request_id;
            wake();
        }
    }};

bool startManager(const std::string &cdbPath) {
    if (mesh_mgr_if_start() != 0) return false;
    static int block = 0;
    initStatus = -1;
    holderConnected = 0;
    holderFiltered = 0;
    if (mesh_mgr_if_init([](int s) {
            initStatus = s;
            wake();
        }, &block) != 0)
        return false;
    if (!until([] { return initStatus.load() != -1; }) || initStatus != 0) return false;
    bool ok = false;
    onManager([&] {
        mesh_cdb *loaded = nullptr;
        if (mesh_cdb_load_file(&loaded, cdbPath.c_str(), nullptr) != MESH_CDB_SUCCESS) return;
        if (mesh_cdb_set(loaded) != MESH_CDB_SUCCESS) return;
        const uint8_t speaker[16] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8,
                                     0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0};
        mesh_cdb_load_tessel_info(loaded, speaker);
        // The counters the last turn backed up (none before the first):
        // the node refuses sequence numbers it has seen.
        mesh_pdb pdb{};
        mesh_pdb_read(&pdb);
        ok = mesh_mgr_persist_restore_stack_config_from_cdb_pdb(speaker, &pdb) == 0 && mesh_mgr_adv_scan(1) == 0;
    });
    return ok && mesh_mgr_model_if_register_callbacks(1, &kManagerClient) == 0;
}

// The stack as the manager calls it, every model message's bearer counted.
BLEMesh_Gateway countingGateway{};
const BLEMesh_Gateway *stackGateway = nullptr;
std::atomic<int> sendsOnBearer[4];
// Proxy filter requests the manager hands the stack (each one a message
// through the link).
std::atomic<int> filterRequests{0};

int countedFilterRequest(uint16_t handle, uint16_t netKeyIndex, const uint16_t *addresses, uint16_t count) {
    ++filterRequests;
    return stackGateway->pxProxyFilterAddAddr(handle, netKeyIndex, addresses, count);
}

int countedSend(uint16_t element, uint8_t net, uint16_t app, uint32_t opcode, const uint8_t *payload,
                uint16_t length, const uint8_t *tx) {
    const uint8_t bearer = tx ? tx[MESH_MGR_USRCTX_BEARER] : 0;
    ++sendsOnBearer[bearer < 4 ? bearer : 0];
    return stackGateway->pxSendModelMessage(element, net, app, opcode, payload, length, tx);
}

// From here on the manager's model messages are counted by bearer.
bool countSends() {
    bool ok = false;
    onManager([&] {
        if (!mesh_gateway || !mesh_gateway->pxSendModelMessage) return;
        stackGateway = mesh_gateway;
        countingGateway = *mesh_gateway;
        countingGateway.pxSendModelMessage = countedSend;
        if (mesh_gateway->pxProxyFilterAddAddr) countingGateway.pxProxyFilterAddAddr = countedFilterRequest;
        mesh_gateway = &countingGateway;
        ok = true;
    });
    for (auto &count : sendsOnBearer) count = 0;
    filterRequests = 0;
    return ok;
}

// The one bearer every counted send took, or 0.
int onlyBearer() {
    int only = 0;
    for (int bearer = 0; bearer < 4; ++bearer) {
        if (sendsOnBearer[bearer] == 0) continue;
        if (only != 0 || bearer == 0) return 0;
        only = bearer;
    }
    return only;
}

// Seconds per message of the fastest of kBlocks blocks of kPerBlock
// exchanges, one after the other (`exchange(i)` runs the i-th and is false
// when it fails; -1 then). The fastest block is the one least disturbed by
// whatever else the machine runs; all paths are measured alike.
double bestBlock(const std::function<bool(int)> &exchange) {
    double best = -1;
    static int next = 0;
    for (int block = 0; block < kBlocks; ++block) {
        const auto start = Clock::now();
        for (int i = 0; i < kPerBlock; ++i)
            if (!exchange(++next)) return -1;
        const double perMessage = std::chrono::duration<double>(Clock::now() - start).count() / kPerBlock;
        if (best < 0 || perMessage < best) best = perMessage;
    }
    return best;
}

// Runs on the manager thread: the Get with request id `data`.
void sendGet(void *data) {
    mesh_mgr_modmsg_send(kNode, 0x1000, kOnOffGet, nullptr, 0, 7, uint32_t(reinterpret_cast<uintptr_t>(data)));
}

// Request `i` posted to the manager thread, as the client interface posts
// it (without waiting for the post to run), until the client has the
// node's status for it.
double managerRun() {
    return bestBlock([](int i) {
        return mesh_mgr_event_post(sendGet, reinterpret_cast<void *>(uintptr_t(i))) == 0 &&
               until([i] { return managerAnswered.load() == uint32_t(i); });
    });
}

// The durable backup of the stack's sequence number (a PDB write with
// fsync), on its own.
double backupRun() {
    const auto start = Clock::now();
    onManager([] {
        for (int i = 0; i < kBackups; ++i) mesh_mgr_persist_backup_pdb();
    });
    return std::chrono::duration<double>(Clock::now() - start).count() / kBackups;
}

// A proxy link to the node held by a client of its own, its filter set.
bool holdProxyLink() {
    uint8_t client = 0;
    onManager([&] {
        mesh_mgr_rtable_reachability_table_add_onehop(kNode, kNodeBda, nullptr);
        mesh_mgr_gatt_register([](uint8_t, uint16_t handle, int32_t status, const uint8_t *) {
            if (status == 0) holderConnected = handle;
            wake();
        }, [](uint8_t, uint16_t, int32_t, const uint8_t *) {},
        [](uint8_t, uint16_t, uint16_t, uint16_t, int32_t status, uint8_t, uint16_t) {
            if (status == 0) holderFiltered = 1;
            wake();
        }, &client);
        mesh_mgr_gatt_connect(client, kNodeBda, 0x1828, 0, 30);
    });
    if (!until([] { return holderConnected.load() != 0; })) return false;
    onManager([&] {
        const uint16_t filter[2] = {0xD000, 0x0001};
        mesh_mgr_gatt_add_filter_addresses(client, uint16_t(holderConnected.load()), 0, filter, 2);
    });
    return until([] { return holderFiltered.load() != 0; });
}

// --- the bare provisioner ---

std::mutex stackMutex;
const BLEMesh_Interface *mesh = nullptr;
const BLEMesh_Gateway *gateway = nullptr;
std::atomic<int> statuses{0};

std::atomic<int> proxyConnected{0}, proxyNotifying{0}, proxyFiltered{0};

// One thread running the tasks posted to it in order, woken through a
// semaphore per task as the manager's thread is.
class HandOffThread {
public:
    HandOffThread() : thread_([this] { run(); }) {}
    ~HandOffThread() {
        post(nullptr);
        thread_.join();
    }
    void post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        blemeshOsal_semaphorePost(&semaphore_.handle);
    }

private:
    void run() {
        for (;;) {
            blemeshOsal_semaphoreTimedWait(&semaphore_.handle, BLEMESH_OSAL_WAIT_FOREVER);
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            if (!task) return;
            task();
        }
    }
    struct Semaphore {
        blemeshOsal_semaphore_t handle{};
        Semaphore() { blemeshOsal_semaphoreCreate(&handle, 0); }
        ~Semaphore() { blemeshOsal_semaphoreDelete(&handle); }
    };
    Semaphore semaphore_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::thread thread_;
};
// Set while the bare provisioner hands its work to a thread, as the manager does.
std::atomic<HandOffThread *> handOff{nullptr};

const adapter_cb kAdapter = {
    [](const uint8_t *data, uint16_t length, const uint8_t *, void *, void *) {
        return blemeshBtal_startAdv(0, 20, 200, data, uint8_t(length));
    },
    [](uint16_t handle, const uint8_t *data, uint16_t length, const uint8_t *) {
        return blemeshBtal_writeCharacteristic(handle, kProxyService, kProxyIn, data, length);
    },
    // Its one unsegmented exchange arms no timer that has to fire.
    [](void **timer, blemesh_timer_fn, void *) {
        static int dummy;
        *timer = &dummy;
        return 0;
    },
    [](void *) { return 0; },
    [](void *, uint32_t) { return 0; },
    [](void *, uint32_t) { return 0u; },
};

gateway_cb bareCallbacks() {
    gateway_cb cb{};
    cb.mesh_model_status_cb = [](uint16_t source, uint16_t, uint8_t, uint8_t, const uint8_t *, uint16_t,
                                 uint32_t opcode, const uint8_t *) {
        if (source == kNode && opcode == kOnOffStatus) ++statuses;
        wake();
    };
    cb.mesh_proxy_filter_status_cb = [](uint16_t, uint8_t, uint16_t size) {
        if (size > 0) proxyFiltered = 1;
        wake();
    };
    return cb;
}
const gateway_cb kBareCallbacks = bareCallbacks();

void bareReceive(const uint8_t *address, const uint8_t *data) {
    uint8_t rx[BLEMESH_USER_CTX_SIZE] = {BLEMESH_BEARER_ADV};
    std::memcpy(rx + 4, address, 6);
    std::lock_guard<std::mutex> lock(stackMutex);
    mesh->pxRecvData(rx, data, BLEMESH_BTAL_ADV_DATA_SIZE);
}

void onBareScan(const blemeshBtal_scanRecord_t *record, int) {
    HandOffThread *thread = handOff;
    if (!thread) return bareReceive(record->address, record->data);
    std::array<uint8_t, 6> address;
    std::array<uint8_t, BLEMESH_BTAL_ADV_DATA_SIZE> data;
    std::memcpy(address.data(), record->address, address.size());
    std::memcpy(data.data(), record->data, data.size());
    thread->post([address, data] { bareReceive(address.data(), data.data()); });
}

// The 46 context bytes that name a bearer: GATT with its handle, or ADV.
struct BearerContext {
    uint8_t bytes[BLEMESH_USER_CTX_SIZE]{};
    explicit BearerContext(uint16_t gattHandle) {
        bytes[0] = BLEMESH_BEARER_GATT;
        bytes[4] = uint8_t(gattHandle);
        bytes[5] = uint8_t(gattHandle >> 8);
    }
};

void onBareNotification(uint16_t handle, uint16_t, uint16_t, const uint8_t *data, uint16_t length) {
    const BearerContext rx(handle);
    std::lock_guard<std::mutex> lock(stackMutex);
    mesh->pxRecvData(rx.bytes, data, length);
}

uint8_t hexByte(const char *at) { return uint8_t(std::strtoul(std::string(at, 2).c_str(), nullptr, 16)); }

bool startBare(uint32_t sequence) {
    mesh = BLEMesh_GetMeshInterface();
    if (!mesh || mesh->pxInit(&kAdapter) != 0) return false;
    gateway = mesh->pxGetGateway();
    if (!gateway || gateway->pxRegisterCallbacks(&kBareCallbacks) != 0) return false;
    // The home network's key and application key, from its own address.
    const char *net = "00112233445566778899aabbccddeeff", *app = "0f0e0d0c0b0a09080706050403020100";
    std::vector<uint8_t> keys(2 * BLEMESH_KEY_ENTRY_SIZE, 0);
    keys[0] = 2;
    keys[BLEMESH_KEY_ENTRY_SIZE] = 1;
    for (int i = 0; i < 16; ++i) {
        keys[4 + i] = hexByte(net + 2 * i);
        keys[BLEMESH_KEY_ENTRY_SIZE + 7 + i] = hexByte(app + 2 * i);
    }
    blemesh_config_t c{};
    c.sourceAddress = 0x0070;
    c.addressCount = 1;
    c.defaultTtl = 7;
    c.keyList = keys.data();
    c.keyCount = 2;
    c.sequenceNumber = sequence;
    if (gateway->pxSetNetworkConfig(&c) != 0) return false;
    blemeshBtal_callbacks_t cb{};
    cb.scanResult = onBareScan;
    // The manager's thread takes each advertisement state event; the bare
    // stack needs none.
    cb.advState = [](int, uint8_t, uint8_t) {
        if (HandOffThread *thread = handOff) thread->post([] {});
    };
    cb.notification = onBareNotification;
    cb.connState = [](int status, uint8_t state, uint16_t handle, const uint8_t *) {
        if (status == 0 && state) proxyConnected = handle;
        wake();
    };
    cb.setNotification = [](int status, uint16_t, uint8_t enabled, uint16_t, uint16_t) {
        if (status == 0 && enabled) proxyNotifying = 1;
        wake();
    };
    proxyConnected = proxyNotifying = proxyFiltered = 0;
    return blemeshBtal_init(&cb) == 0 && blemeshBtal_startScan() == 0;
}

// A proxy link of the bare provisioner to the node, its filter accepting
// the provisioner's address; the link's handle, or 0.
uint16_t bareProxyLink() {
    if (blemeshBtal_connect(kNodeBda, 0) != 0 || !until([] { return proxyConnected.load() != 0; })) return 0;
    const uint16_t handle = uint16_t(proxyConnected.load());
    blemeshBtal_configMtu(handle, kMtu);
    blemeshBtal_setNotification(handle, 1, kProxyService, kProxyOut);
    if (!until([] { return proxyNotifying.load() != 0; })) return 0;
    const uint16_t self[] = {kBareAddress};
    {
        std::lock_guard<std::mutex> lock(stackMutex);
        if (gateway->pxGattBearerStatus(handle, kMtu, 1) != 0 || gateway->pxProxyFilterAddAddr(handle, 0, self, 1) != 0)
            return 0;
    }
    return until([] { return proxyFiltered.load() != 0; }) ? handle : 0;
}

// The Get on the stack over the bearer `tx` names, until the stack reports
// the node's status.
double bareRun(const uint8_t *tx) {
    return bestBlock([tx](int) {
        const int before = statuses;
        {
            std::lock_guard<std::mutex> lock(stackMutex);
            if (gateway->pxSendModelMessage(kNode, 0, 0, kOnOffGet, nullptr, 0, tx) != 0) return false;
        }
        return until([&] { return statuses.load() > before; });
    });
}

// The same Get with the manager's hand-offs: sent from a thread of its own,
// every radio event passed to that thread.
double bareHandedRun(const uint8_t *tx) {
    // Kept to the end of the turn's process: the radio's thread may still be
    // posting to it after the last exchange.
    static HandOffThread thread;
    handOff = &thread;
    const double perMessage = bestBlock([tx](int) {
        const int before = statuses;
        constexpr int kNotYet = INT32_MIN;
        std::atomic<int> sent{kNotYet};
        thread.post([tx, &sent] {
            std::lock_guard<std::mutex> lock(stackMutex);
            sent = gateway->pxSendModelMessage(kNode, 0, 0, kOnOffGet, nullptr, 0, tx);
            wake();
        });
        // Ends with the node's status, or at once with a refused send.
        const bool ended =
            until([&] { return sent.load() != kNotYet && (sent.load() != 0 || statuses.load() > before); });
        return ended && sent.load() == 0;
    });
    handOff = nullptr;
    return perMessage;
}

void stopBare() {
    blemeshBtal_deinit();
    gateway->pxGatewayDeinit();
    mesh->pxDeinit();
}

std::string run(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
        pclose(p);
    }
    return out;
}

int fail(const char *what) {
    std::fprintf(stderr, "meshmgr_msg_bench: %s\n", what);
    return 1;
}

void report(bench::Report &out, const char *name, double manager, double bare) {
    out.compare(std::string("manager, ") + name + " (bare provisioner on the same bearer as peer)",
                manager * 1e3, bare * 1e3, "ms/msg", manager / bare, bench::atMost(kTarget));
}

}  // namespace

int main() {
    char rootTemplate[] = "/tmp/meshmgr_msg_bench.XXXXXX";
    const char *root = mkdtemp(rootTemplate);
    if (!root) return fail("no temporary folder");
    setenv("PORT_ROOT", root, 1);
    const std::string socket = std::string(root) + "/air.sock";
    setenv("MESHAIR_SOCKET", socket.c_str(), 1);
    // The home network with its node at 0x0040 as a plain OnOff server.
    const std::string cdb = std::string(root) + "/home.json";
    const std::string edited = run(
        "/usr/bin/jq '.nodes[1].unicastAddress = \"0040\" | .nodes[1].pid = \"0001\"' " MESHMGR_HOME_JSON);
    if (edited.empty()) return fail("cannot edit the home database with jq");
    if (FILE *f = std::fopen(cdb.c_str(), "w")) {
        std::fputs(edited.c_str(), f);
        std::fclose(f);
    }

    bench::Report out;
    {
        Program air, node;
        if (!air.start({MESHAIR_PROGRAM, "--socket", socket}) || !air.waitFor("ready")) return fail("meshair");
        if (!node.start({MESHNODE_PROGRAM, "--cdb", cdb, "--uuid", kNodeUuid, "--bdaddr", "c0:00:00:00:00:10"}) ||
            !node.waitFor("ready"))
            return fail("meshnode");
        if (!air.waitFor("scan c0:00:00:00:00:10 1")) return fail("meshnode scanning");

        double advertising = -1, proxy = -1, bareAdv = -1, bareProxy = -1, backup = -1, handedAdv = -1;
        double bareProxyAdv = -1;
        int managerBearer = -1;  // the bearer of every turn's proxy-path sends
        int managerFilterRequests = 0;  // every turn's, summed
        const auto least = [](double &best, double value) {
            if (value > 0 && (best < 0 || value < best)) best = value;
            return value > 0;
        };
        bool ok = true;
        for (int round = 0; round < kRounds && ok; ++round) {
            // The manager's turn, in a process of its own (the stack is one
            // per process, and a manager starts once).
            const Turn manager = inChild([&] {
                Turn t;
                if (!startManager(cdb)) return t;
                t.advertising = managerRun();
                t.proxy = t.advertising > 0 && holdProxyLink() && countSends() ? managerRun() : -1;
                t.proxyBearer = onlyBearer();
                t.proxyFilterRequests = filterRequests;
                if (t.proxy > 0) {
                    const double backup = backupRun();  // also what the next turn resumes from
                    if (round == 0) t.backup = backup;
                }
                mesh_mgr_if_deinit();
                return t;
            });
            // The bare provisioner's turn, its sequence numbers past the
            // last turn's.
            const Turn bare = inChild([&] {
                Turn t;
                if (!startBare(uint32_t(round + 1) * kBareSequenceStep)) return t;
                const uint8_t adv[BLEMESH_USER_CTX_SIZE] = {BLEMESH_BEARER_ADV};
                t.advertising = bareRun(adv);
                if (t.advertising > 0) t.handedAdvertising = bareHandedRun(adv);
                const uint16_t link = t.advertising > 0 ? bareProxyLink() : 0;
                t.proxy = link ? bareRun(BearerContext(link).bytes) : -1;
                t.proxyOnAdvertising = link ? bareRun(adv) : -1;
                if (link) blemeshBtal_disconnect(link);
                stopBare();
                return t;
            });
            ok = least(advertising, manager.advertising) && least(proxy, manager.proxy) &&
                 least(bareAdv, bare.advertising) && least(bareProxy, bare.proxy) &&
                 least(handedAdv, bare.handedAdvertising) && least(bareProxyAdv, bare.proxyOnAdvertising);
            if (managerBearer == -1) managerBearer = manager.proxyBearer;
            if (managerBearer != manager.proxyBearer) managerBearer = 0;
            managerFilterRequests += manager.proxyFilterRequests;
            if (manager.backup > 0) backup = manager.backup;
        }
        if (!out.expect(ok, "an exchange got no status in time, or a proxy link did not open")) {
            run(std::string("rm -rf ") + root);
            return out.exitCode();
        }
        std::printf("meshmgr_msg_bench: Generic OnOff Get/Status exchanges with one meshnode on meshair; the fastest "
                    "of %d blocks of %d per path\n",
                    kRounds * kBlocks, kPerBlock);
        std::printf("the bare advertising exchange with the manager's hand-offs to one thread: %.3f ms/msg\n",
                    handedAdv * 1e3);
        report(out, "advertising", advertising, bareAdv);
        const bool onLink = managerBearer == BLEMESH_BEARER_GATT || managerBearer == BLEMESH_BEARER_GATT_RETRANSMIT;
        if (!out.expect(managerBearer == BLEMESH_BEARER_ADV || onLink,
                        "the manager's proxy-path messages did not all take one bearer")) {
            run(std::string("rm -rf ") + root);
            return out.exitCode();
        }
        std::printf("with the proxy link held the manager's messages went out on %s; the bare provisioner with its "
                    "link held: %.3f ms/msg on advertising, %.3f ms/msg through the link\n",
                    onLink ? "the link" : "advertising", bareProxyAdv * 1e3, bareProxy * 1e3);
        // Each proxy-path message joins the held link and is given the
        // filter status the link already has: none goes through the link, so
        // the floor is the bare exchange on the same bearer with its link
        // held. A filter request handed to the stack would be traffic the
        // floor does not carry.
        std::printf("the manager's proxy-path messages handed the stack %d proxy filter requests\n",
                    managerFilterRequests);
        if (!out.expect(managerFilterRequests == 0,
                        "the manager's proxy path sent proxy filter requests through the link, which the floor "
                        "does not")) {
            run(std::string("rm -rf ") + root);
            return out.exitCode();
        }
        report(out, "proxy link", proxy, onLink ? bareProxy : bareProxyAdv);
        std::printf("a sequence backup (a PDB write with fsync) takes %.3f ms; the stack asks for one per %u "
                    "sequence numbers\n",
                    backup * 1e3, unsigned(kSequenceReserve));
    }
    run(std::string("rm -rf ") + root);
    return out.exitCode();
}
