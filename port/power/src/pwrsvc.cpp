// Power resources: counted acquisitions, timed ones ended by a power timer,
// and a per-process state file so other processes can see who keeps the
// device awake.
#include "pwrsvc.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "port/port_fs.h"
#include "port/json_depth.h"
#include "port/port_path.h"
#include "pwr_timer.h"
#include "pwr_timer_clock.h"

struct pwr_res {
    std::string name;
    uint32_t flags = 0;
    int untimed = 0;
    std::multiset<uint64_t> timedEnds;  // CLOCK_BOOTTIME ms at which each timed acquisition ends
    pwr_timer_struct expiry{};          // armed for the earliest timed end
    bool timerReady = false;
};

namespace {

constexpr int kMaxUntimed = INT32_MAX / 2;  // untimed acquisitions one resource may hold
constexpr off_t kMaxStateFile = 1 << 20;     // a state file larger than this is not ours

// Never destroyed: a handle may be closed by a thread that is still
// running while the process exits, after the static destructors.
std::mutex &g_mutex = *new std::mutex();             // guards every resource and the registry

// The handles not yet closed, in this process. A forked child starts an
// empty set of its own in the next slot (an empty set takes no memory, so
// nothing is allocated at the fork); the parent's is left as it was, its
// handles unusable (-9) and nothing they point at freed. Past the last
// slot the oldest parent's set is left unreferenced.
using OpenHandles = std::set<pwr_res *>;
constexpr size_t kOpenHandleSlots = 16;
alignas(OpenHandles) unsigned char g_openSlots[kOpenHandleSlots][sizeof(OpenHandles)];
size_t g_openSlotsUsed = 1;
OpenHandles *g_openHandles = new (g_openSlots[0]) OpenHandles();
OpenHandles &openHandles() { return *g_openHandles; }

// The timer service's clock (CLOCK_BOOTTIME unless a test put another in
// place), so that the ends of timed acquisitions and their timer agree.
uint64_t bootMs() { return pwr_timer_now_ns() / 1000000ull; }

void pruneLocked(pwr_res *r, uint64_t now) {
    while (!r->timedEnds.empty() && *r->timedEnds.begin() <= now) r->timedEnds.erase(r->timedEnds.begin());
}

int refcountLocked(pwr_res *r, uint64_t now) {
    pruneLocked(r, now);
    return r->untimed + int(r->timedEnds.size());
}

void armExpiryLocked(pwr_res *r, uint64_t now) {
    if (!r->timerReady) return;
    // With nothing left the timer is left to fire once more and find nothing:
    // stopping it here could wait for a callback that waits for our lock.
    if (r->timedEnds.empty()) return;
    uint64_t first = *r->timedEnds.begin();
    pwr_timer_start(&r->expiry, first > now ? first - now : 0);
}

std::string stateFolder() { return port::path("/data/power"); }

// Where a write of the state file may make its folder.
enum class FolderUse {
    kMake,           // a call of this process: the folder is made as needed
    kOnlyIfPresent,  // the timer thread: a folder that is gone stays gone
};

// Rewrites this process's state file; failures only leave the file stale.
// A time-out ends on the timer thread, possibly long after whoever owns the
// folder (a test's whole device tree, say) removed it: that write must not
// bring the folder back behind the owner's back, so it only replaces the
// file in a folder that is still there.
void writeStateLocked(FolderUse use = FolderUse::kMake) {
    const std::string folder = stateFolder();
    const std::string file = folder + "/" + std::to_string(getpid()) + ".json";
    if (openHandles().empty()) {
        unlink(file.c_str());
        return;
    }
    const uint64_t now = bootMs();
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartObject();
    w.Key("pid");
    w.Int(int(getpid()));
    w.Key("resources");
    w.StartArray();
    for (pwr_res *r : openHandles()) {
        int count = refcountLocked(r, now);
        w.StartObject();
        w.Key("name");
        w.String(r->name.c_str(), rapidjson::SizeType(r->name.size()));
        w.Key("flags");
        w.Uint(r->flags);
        w.Key("untimed");
        w.Int(r->untimed);
        w.Key("timed_remaining_ms");
        w.StartArray();
        for (uint64_t end : r->timedEnds) w.Uint64(end - now);
        w.EndArray();
        w.Key("refcount");
        w.Int(count);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    // A temporary file of its own per write: the file is never seen half
    // written. It fails in a folder that does not exist.
    if (use == FolderUse::kOnlyIfPresent || port::makeFolders(folder, 0755))
        port::replaceFile(folder, std::to_string(getpid()) + ".json", buf.GetString(), buf.GetSize(), 0644, false);
}

// Timer thread: timed acquisitions that are due end here.
void onExpiry(void *context) {
    std::lock_guard<std::mutex> lock(g_mutex);
    pwr_res *r = static_cast<pwr_res *>(context);
    if (!openHandles().count(r)) return;  // being closed
    uint64_t now = bootMs();
    pruneLocked(r, now);
    if (!r->timedEnds.empty()) armExpiryLocked(r, now);
    writeStateLocked(FolderUse::kOnlyIfPresent);
}

// A fork waits until no other thread is inside the registry, so the child
// gets it whole and its lock free.
void lockForFork() { g_mutex.lock(); }
void parentAfterFork() { g_mutex.unlock(); }
// A forked child holds none of its parent's acquisitions.
void childAfterFork() {
    if (!openHandles().empty()) g_openHandles = new (g_openSlots[g_openSlotsUsed++ % kOpenHandleSlots]) OpenHandles();
    g_mutex.unlock();
}

struct Setup {
    Setup() { pthread_atfork(lockForFork, parentAfterFork, childAfterFork); }
    // A process that ends normally takes its state file with it.
    ~Setup() {
        std::lock_guard<std::mutex> lock(g_mutex);
        unlink((stateFolder() + "/" + std::to_string(getpid()) + ".json").c_str());
    }
} g_setup;

bool validFlags(uint32_t flags) {
    if (flags > 0xFF) return false;
    for (int k = 0; k < 4; ++k)
        if (((flags >> (2 * k)) & 3u) == 3u) return false;
    return true;
}

}  // namespace

extern "C" pwr_res *pwr_res_open(const char *name, uint32_t flags) {
    if (!name) return nullptr;
    size_t len = strnlen(name, 128);
    if (len == 0 || len > 127 || !validFlags(flags)) return nullptr;
    auto *r = new (std::nothrow) pwr_res;
    if (!r) return nullptr;
    r->name.assign(name, len);
    r->flags = flags;
    if (pwr_timer_new(&r->expiry, 3, PWR_TIMER_ONESHOT, onExpiry, r) != 0) {
        delete r;
        return nullptr;
    }
    r->timerReady = true;
    std::lock_guard<std::mutex> lock(g_mutex);
    openHandles().insert(r);
    writeStateLocked();
    return r;
}

extern "C" int pwr_res_close(pwr_res *handle) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!handle || !openHandles().erase(handle)) return -9;
        writeStateLocked();
    }
    // Without the lock: a running expiry callback needs it to finish.
    pwr_timer_delete(&handle->expiry);
    delete handle;
    return 0;
}

extern "C" int pwr_res_acquire(pwr_res *handle, uint32_t timeout_ms) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!handle || !openHandles().count(handle)) return -9;
    uint64_t now = bootMs();
    pruneLocked(handle, now);
    if (timeout_ms == 0) {
        if (handle->untimed == kMaxUntimed) return -11;
        ++handle->untimed;
    } else {
        bool first = handle->timedEnds.empty() || now + timeout_ms < *handle->timedEnds.begin();
        handle->timedEnds.insert(now + timeout_ms);
        if (first) armExpiryLocked(handle, now);
    }
    writeStateLocked();
    return 0;
}

extern "C" int pwr_res_release(pwr_res *handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!handle || !openHandles().count(handle)) return -9;
    uint64_t now = bootMs();
    pruneLocked(handle, now);
    if (handle->untimed > 0) {
        --handle->untimed;
    } else if (!handle->timedEnds.empty()) {
        handle->timedEnds.erase(handle->timedEnds.begin());
        armExpiryLocked(handle, now);
    } else {
        return -1;
    }
    writeStateLocked();
    return 0;
}

extern "C" int pwr_res_get_refcount(pwr_res *handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!handle || !openHandles().count(handle)) return -9;
    return refcountLocked(handle, bootMs());
}

extern "C" uint64_t pwr_time_since_last_resume_ms(void) { return bootMs(); }

extern "C" int64_t pwr_time_since_last_partial_ms(pwr_res *handle, unsigned *out, unsigned count) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!handle || !openHandles().count(handle)) return -9;
    }
    uint64_t since = bootMs();
    if (out) {
        for (unsigned i = 0; i < count; ++i) out[i] = i == 0 ? unsigned(since > UINT32_MAX ? UINT32_MAX : since) : 0;
    }
    return int64_t(since);
}

extern "C" int pwr_port_process_refcount(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    uint64_t now = bootMs();
    int total = 0;
    for (pwr_res *r : openHandles()) total += refcountLocked(r, now);
    return total;
}

extern "C" int pwr_port_system_refcount(void) {
    const std::string folder = stateFolder();
    const int self = int(getpid());
    int total = pwr_port_process_refcount();
    DIR *dir = opendir(folder.c_str());
    if (!dir) return errno == ENOENT ? total : -1;
    std::vector<std::string> files;
    while (dirent *e = readdir(dir)) {
        const char *n = e->d_name;
        size_t len = strlen(n);
        if (len < 6 || strcmp(n + len - 5, ".json") != 0) continue;
        char *end = nullptr;
        long pid = strtol(n, &end, 10);
        if (end != n + len - 5 || pid <= 0 || pid == self) continue;
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) continue;  // owner gone: stale file
        files.push_back(folder + "/" + n);
    }
    closedir(dir);
    for (const std::string &f : files) {
        // Only plain files of sane size: a link or a device put there by a
        // peer is not followed or read without end.
        int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat fst{};
        if (fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode) || fst.st_size > kMaxStateFile) {
            close(fd);
            continue;
        }
        std::string text;
        char chunk[4096];
        ssize_t n;
        while (text.size() <= size_t(kMaxStateFile) && (n = read(fd, chunk, sizeof chunk)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            text.append(chunk, size_t(n));
        }
        close(fd);
        if (port::jsonTooDeep(text)) continue;
        rapidjson::Document doc;
        doc.Parse(text.c_str(), text.size());
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("resources") || !doc["resources"].IsArray())
            continue;
        // Timed acquisitions are recounted against the file's age.
        uint64_t ageMs = 0;
        {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            int64_t d = (int64_t(now.tv_sec) - int64_t(fst.st_mtim.tv_sec)) * 1000 +
                        (int64_t(now.tv_nsec) - int64_t(fst.st_mtim.tv_nsec)) / 1000000;
            ageMs = d > 0 ? uint64_t(d) : 0;
        }
        // Another process's file: counts outside what a process can hold are ignored.
        for (const auto &r : doc["resources"].GetArray()) {
            if (!r.IsObject()) continue;
            if (r.HasMember("untimed") && r["untimed"].IsInt()) {
                int untimed = r["untimed"].GetInt();
                if (untimed > 0 && untimed <= kMaxUntimed && total <= INT32_MAX - untimed) total += untimed;
            }
            if (r.HasMember("timed_remaining_ms") && r["timed_remaining_ms"].IsArray())
                for (const auto &t : r["timed_remaining_ms"].GetArray())
                    if (t.IsUint64() && t.GetUint64() > ageMs && total < INT32_MAX) ++total;
        }
    }
    return total;
}
