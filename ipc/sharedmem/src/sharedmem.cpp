/*
 * Gives a process System V style segments and named regions whose memory is opened through a
 * service proxy and mapped locally. Calls that need the service fetch the proxy through
 * serviceFor, and the first fetch also registers a token with the service. shmget turns a key into
 * an id that owns a descriptor, shmat maps it and notes the address, and shmdt goes back from
 * address to id to record. One State per process holds the proxy and these tables, and its mutex
 * guards the tables. The named calls keep no table entry: the descriptor goes straight to the
 * caller.
 */
#include "sharedmem/sharedmem.h"

#include "ujo_log.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <cstdlib>
#include <map>
#include <new>
#include <mutex>
#include <string>

namespace SharedMem {

namespace {

/* Log lines never change errno: the calls set it before they report, and
 * a failed write of the line (a daemon without stderr) must not replace it. */
#define SHM_LOG(level, ...)                          \
    do {                                             \
        int savedErrno_ = errno;                     \
        ujo_log(0, (level), "", __VA_ARGS__);        \
        errno = savedErrno_;                         \
    } while (0)
#define SHM_LOG_E(...) SHM_LOG(UJO_LOG_ERROR, __VA_ARGS__)
#define SHM_LOG_W(...) SHM_LOG(UJO_LOG_WARNING, __VA_ARGS__)

// One shmget result. The key rebuilds the service's name for the region, and size is what the
// caller asked for, used alike to map and to unmap.
struct shm_rec {
    int32_t key;
    int32_t fd;  // -1 once closed
    uint32_t size;
};

struct State {
    std::once_flag firstUse;
    bool deferred = false;  // the connection waits for the first use
    sp<IShmInterface> proxy;
    sp<IBinder> token;  // kept while registered
    std::mutex mutex;
    std::map<int, shm_rec> segments;
    // Mapped address to segment id. Several addresses may lead to one id, since shmat can be
    // repeated until the first detach.
    std::map<const void *, int> addresses;
    int nextId = 0;
};

State &state() {
    static State *s = new State;  // outlives every caller, also at exit
    return *s;
}

// Runs once per process: from onLoad, or from the first getShmInterface when onLoad set deferred.
void connect(State &s) {
    s.proxy = IShmInterface::asInterface(binderlite::getService(SHM_SERVICE_NAME));
    if (!s.proxy) SHM_LOG_E("SharedMem: Failed to initialize %s service", SHM_SERVICE_NAME);
}

std::string generateFileName(int key) { return "_key_" + std::to_string(key); }

// Carries over the two IPC bits and drops the rest, permission bits included. IPC_CREAT | IPC_EXCL
// | 0666 becomes O_RDWR | O_CREAT | O_EXCL, which is 2 + 64 + 128 = 194.
int shm2fopen_flags(int flags) {
    int out = O_RDWR;
    if (flags & IPC_CREAT) out |= O_CREAT;
    if (flags & IPC_EXCL) out |= O_EXCL;
    return out;
}

// The name must not be null, so callers check it with nameGiven first. "//mic" gives "mic", and
// the result points into the caller's string.
const char *skipLeading(const char *name) {
    while (*name == '/' || *name == ' ') ++name;
    return name;
}

__attribute__((constructor)) void onLoad() {
    State &s = state();
    if (std::getenv("SHMLIB_DISABLE_ONLOAD")) {
        SHM_LOG_W("Process signalled that onLoad should be disabled");
        s.deferred = true;
        return;
    }
    connect(s);
}

// Releases the two references but leaves the State, with its mutex and tables, in place for
// callers that still run during exit.
__attribute__((destructor)) void onUnload() {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.proxy.reset();
    s.token.reset();
}

/* The service proxy, or null after the call's "not registered" line. The
 * attach calls name no call: theirs read "SharedMem: <service> ...". */
sp<IShmInterface> serviceFor(const char *call) {
    sp<IShmInterface> shm = getShmInterface();
    if (!shm) SHM_LOG_E("SharedMem:%s %s service is not registered", call, SHM_SERVICE_NAME);
    return shm;
}

bool nameGiven(const char *call, const char *name) {
    if (name && *name) return true;
    SHM_LOG_E("SharedMem:%s name should not be NULL or empty", call);
    return false;
}

}  // namespace

sp<IShmInterface> getShmInterface() {
    State &s = state();
    // The deferred connect's failures must not show through errno: a
    // missing service leaves errno as the caller had it.
    int callerErrno = errno;
    // Threads that arrive during the first use wait here until the connection and the registration
    // are both settled.
    std::call_once(s.firstUse, [&s] {
        // What the environment said at load decides, whatever the process
        // did to its environment since.
        if (s.deferred) connect(s);
        // The flag is spent even when there is no proxy, so later calls do not try to connect
        // again.
        if (!s.proxy) return;
        sp<IBinder> token;
        try {
            // An exception leaving this lambda would keep the once flag unset and make the next
            // call repeat the whole step, so a failed allocation is caught and handled as a null
            // token.
            token = std::make_shared<DummyService>();
        } catch (const std::bad_alloc &) {
        }
        if (!token) {
            SHM_LOG_E("SharedMem: Failed to create DummyService. So we will run shm service without listening to "
                      "client dead, and it will cause memory leak if clients crash");
            return;
        }
        // A refused token is dropped when the lambda ends, but the proxy stays in use.
        if (s.proxy->registerBinder(token)) {
            s.token = token;
        } else {
            SHM_LOG_E("SharedMem: Failed to register binder. So we will run shm service without listening to client "
                      "dead, and it will cause memory leak if clients crash");
        }
    });
    errno = callerErrno;
    // onUnload resets the proxy under this mutex, so the copy is taken under it too.
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.proxy;
}

// Opens the region before taking the lock, so a slow service does not hold up other threads' table
// work. Two calls with one key get two ids, each with its own descriptor.
int shmget(int key, unsigned int size, int flags) {
    sp<IShmInterface> shm = serviceFor("shmget");
    if (!shm) return -1;
    int fd = shm->openFile(generateFileName(key).c_str(), size, shm2fopen_flags(flags));
    if (fd == -1) {
        // The errno is derived from the caller's flags, with IPC_CREAT tested first; the service's
        // own error is not asked for.
        if (flags & IPC_CREAT) {
            errno = EACCES;
            SHM_LOG_E("SharedMem:shmget could not create segment \"%u\"", static_cast<unsigned>(key));
        } else if (flags & IPC_EXCL) {
            errno = EINVAL;
            SHM_LOG_E("SharedMem:shmget segment \"%u\" already exists", static_cast<unsigned>(key));
        } else {
            errno = ENOENT;
            SHM_LOG_E("SharedMem:shmget failed to open file \"%u\"", static_cast<unsigned>(key));
        }
        return -1;
    }
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.nextId == INT_MAX) {  // ids are never reused: the supply is spent
        ::close(fd);
        errno = ENOSPC;
        SHM_LOG_E("SharedMem:shmget no segment ids left");
        return -1;
    }
    int id = s.nextId++;
    // From here the record owns the descriptor; shmdt or shmctl closes it.
    s.segments[id] = shm_rec{key, fd, size};
    return id;
}

void *shmat(int id, const void *address, int flags) {
    if (address) {
        errno = EINVAL;
        SHM_LOG_E("SharedMem:shmat feature not supported");
        return reinterpret_cast<void *>(-1);
    }
    sp<IShmInterface> shm = serviceFor("");
    if (!shm) return reinterpret_cast<void *>(-1);
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.segments.find(id);
    // A descriptor of -1 means the id was detached or removed before, while its record still waits
    // for other mappings.
    if (it == s.segments.end() || it->second.fd == -1) {
        errno = EINVAL;  // as the system's shmat for an id it does not know
        return reinterpret_cast<void *>(-1);
    }
    // The length is the one given to shmget; mmap refuses a length of 0 with EINVAL.
    void *mapped = ::mmap(nullptr, it->second.size, PROT_READ | PROT_WRITE, MAP_SHARED, it->second.fd, 0);
    if (mapped == MAP_FAILED) {
        int err = errno;
        SHM_LOG_E("SharedMem: mmap failed, errno=%d, %s", err, strerror(err));
        return reinterpret_cast<void *>(-1);
    }
    s.addresses[mapped] = id;
    // Counted after the mapping succeeded, so a failed mmap leaves no reference behind at the
    // service.
    shm->incRefCount(generateFileName(it->second.key).c_str());
    return mapped;
}

int shmdt(const void *address) {
    if (!address) {
        errno = EINVAL;
        SHM_LOG_E("SharedMem:shmdt NULL address");
        return -1;
    }
    sp<IShmInterface> shm = serviceFor("");
    if (!shm) {
        errno = EINVAL;
        SHM_LOG_E("SharedMem:shmdt invalid address");
        return -1;
    }
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto at = s.addresses.find(address);
    if (at == s.addresses.end()) {
        SHM_LOG_E("SharedMem: addr %p is not found", address);
        errno = EINVAL;
        SHM_LOG_E("SharedMem:shmdt invalid address");
        return -1;
    }
    auto it = s.segments.find(at->second);
    // The record can already be gone: shmctl, or shmdt on another address of the same id, erases
    // it when the service reports the region deleted.
    if (it == s.segments.end()) {
        SHM_LOG_E("SharedMem: shmid for addr %p is not found", address);
        s.addresses.erase(at);
        errno = EINVAL;
        SHM_LOG_E("SharedMem:shmdt invalid address");
        return -1;
    }
    ::munmap(const_cast<void *>(address), it->second.size);
    bool deleted = false;
    shm->decRefCount(generateFileName(it->second.key).c_str(), deleted);
    // The first detach closes the descriptor, which ends further attaching through this id. Other
    // mappings live on, because a mapping does not depend on its descriptor staying open.
    if (it->second.fd != -1) {
        ::close(it->second.fd);
        it->second.fd = -1;
    }
    // Otherwise the record stays with descriptor -1, so that remaining addresses still find their
    // size and IPC_RMID still finds the key.
    if (deleted) s.segments.erase(it);
    s.addresses.erase(at);
    return 0;
}

int shmctl(int id, int command, void *descriptor) {
    switch (command) {
    case IPC_RMID: {
        sp<IShmInterface> shm = serviceFor("shmctl");
        if (!shm) return 0;
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.segments.find(id);
        if (it == s.segments.end()) {
            errno = ENOENT;
            SHM_LOG_E("SharedMem:shmctl segment \"%u\" does not exist", static_cast<unsigned>(id));
            return -1;
        }
        bool deleted = false;
        // The false tells the service this is a removal request and not an unlink; shm_unlink
        // passes true.
        if (shm->deleteFile(generateFileName(it->second.key).c_str(), false, deleted) != 0) {
            SHM_LOG_E("SharedMem:shmctl id=%d, shared buffer release failed", id);
            return 0;
        }
        // Closing here makes later shmat calls on this id fail with EINVAL, while existing
        // mappings keep working until their shmdt.
        if (it->second.fd != -1) {
            ::close(it->second.fd);
            it->second.fd = -1;
        }
        if (deleted) s.segments.erase(it);
        return 0;
    }
    case IPC_SET:
        SHM_LOG_W("SharedMem:shmctl IPC_SET is not supported");
        return 0;
    case IPC_STAT:
        SHM_LOG_W("SharedMem:shmctl IPC_STAT is not supported");
        return 0;
    default:
        errno = EINVAL;
        SHM_LOG_E("SharedMem:shmctl feature is not supported");
        return -1;
    }
}

int shm_open(const char *name, int oflag, int mode) {
    sp<IShmInterface> shm = serviceFor("shm_open");
    if (!shm || !nameGiven("shm_open", name)) return -1;
    // The region is opened with size 0 and always with O_RDWR added: "/mic" with O_CREAT (64)
    // reaches the service as "mic", 0, 66.
    return shm->openFile(skipLeading(name), 0, oflag | O_RDWR);
}

int shm_unlink(const char *name) {
    sp<IShmInterface> shm = serviceFor("shm_unlink");
    if (!shm || !nameGiven("shm_unlink", name)) return -1;
    bool deleted = false;
    return shm->deleteFile(skipLeading(name), true, deleted);
}

/* Regions are memory files here: their size is the file's size. */
int shm_set_size(int fd, int size) {
    if (size < 0) {
        errno = EINVAL;
        return -1;
    }
    return ::ftruncate(fd, size) == 0 ? 0 : -1;
}

int shm_get_size(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    // A size above INT_MAX would not survive the cast: a file of exactly 2147483648 bytes, one
    // more than fits, gives EOVERFLOW.
    if (st.st_size > INT_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<int>(st.st_size);
}

int get_file_id(const char *name) {
    sp<IShmInterface> shm = serviceFor("get_file_id");
    if (!shm || !nameGiven("get_file_id", name)) return -1;
    // The name goes out as given, without skipLeading: "/mic" stays "/mic".
    return shm->getFileId(name);
}

}  // namespace SharedMem
