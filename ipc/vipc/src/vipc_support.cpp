/* Bounded waits and locks, bounded copies, thread attributes, socket paths,
 * the root check and the id map. */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "port/port_path.h"
#include "ujo_vipc_clock.h"
#include "vipc_internal.h"

// The returned pointer is the C library's own string, not a copy, so callers must not free or
// change it.
extern "C" const char *vipc_progname(void) {
    extern char *program_invocation_short_name;
    return program_invocation_short_name ? program_invocation_short_name : "?";
}

// At most 79 characters are copied over a zeroed buffer, so the result is terminated however long
// the name is, and the bytes after it are zero.
void vipcProgName(char out[80]) {
    memset(out, 0, 80);
    strncpy(out, vipc_progname(), 79);
}

const char *vipcRoot(void) {
    /* Read once: the root is a process-wide setting. Never destroyed: a
       detached reconnect thread may still build a path while the process's
       exit handlers run. */
    static const std::string *root = new std::string(port::path("/dev/vipc"));
    return root->c_str();
}

// Ties the condition to the monotonic clock, so absolute deadlines for timed waits on it must be
// taken from CLOCK_MONOTONIC too. The result is that of pthread_cond_init alone.
int vipcInitCond(pthread_cond_t *cond) {
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(cond, &a);
    pthread_condattr_destroy(&a);
    return rc;
}

// The caller holds the mutex and holds it again on return. Zero seconds means no limit. A result
// of 0 only says that the wait ended, possibly spuriously, so the caller must test its own
// condition again.
extern "C" int conditionTimedWait(pthread_cond_t *cond, pthread_mutex_t *mutex, uint32_t seconds) {
    if (!cond || !mutex) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    int rc;
    if (seconds == 0) {
        rc = pthread_cond_wait(cond, mutex);
    } else {
        /* On the clock of the library's time limits (ujo_vipc_clock.h). */
        rc = vipcClockCondWait(cond, mutex, ujoVipc_clockNowMs() + (int64_t)seconds * 1000);
    }
    if (rc == 0) return 0;
    return rc == ETIMEDOUT ? UJO_STATUS_TIMEOUT : UJO_STATUS_GENERAL_ERROR;
}

// Absolute deadline for the pthread clock-lock calls. One carry is enough because both nanosecond
// parts are below a second: 1500 ms after 10.7 s gives 11 s and 1200000000 ns, which becomes 12 s
// and 200000000 ns.
static struct timespec monotonicAfterMs(int64_t ms) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000;
    if (t.tv_nsec >= 1000000000) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000;
    }
    return t;
}

/* The limit counts on the clock of the library's time limits
 * (ujo_vipc_clock.h). A free lock is taken without looking at that clock;
 * a held one is waited for on the monotonic clock in slices as long as the
 * clock's lookAgainMs (the whole limit on the default clock), so that
 * neither a jump of the wall clock nor a test's clock that stands still
 * stretches or shortens the limit. */
template <typename TryFn>
static int timedLock(TryFn tryLock, uint32_t seconds, int *errOut) {
    const int64_t until = ujoVipc_clockNowMs() + (int64_t)seconds * 1000;
    for (bool first = true;; first = false) {
        // The first round's deadline has already passed when it is used: a free lock is still
        // granted, while a held one gives ETIMEDOUT at once. Later rounds wait for one slice each.
        const struct timespec deadline = monotonicAfterMs(first ? 0 : ujoVipc_clockLookAgainMs(until));
        const int rc = tryLock(&deadline);
        if (rc == 0) return 0;
        // Anything but a timeout, such as EDEADLK, would not improve by waiting, so it ends the
        // loop. The caller gets the pthread code through errOut because the return value no longer
        // carries it.
        if (rc != ETIMEDOUT) {
            *errOut = rc;
            return UJO_STATUS_GENERAL_ERROR;
        }
        // The first round has not waited yet, so the limit is tested only after at least one
        // slice. The lock is tried before the limit is looked at, so a lock that comes free in the
        // last slice is still taken.
        if (!first && ujoVipc_clockNowMs() >= until) return UJO_STATUS_TIMEOUT;
    }
}

extern "C" int mutexTimedLock(pthread_mutex_t *mutex, uint32_t seconds) {
    if (!mutex) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    // Zero seconds blocks without limit, here and in both rwlock variants; it is not a try-lock.
    if (seconds == 0) return pthread_mutex_lock(mutex) == 0 ? 0 : UJO_STATUS_GENERAL_ERROR;
    int err = 0;
    int rc = timedLock([&](const struct timespec *d) { return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, d); },
                       seconds, &err);
    if (rc == UJO_STATUS_TIMEOUT) VIPC_ERR(":mutex lock timeout!\n");
    return rc;
}

extern "C" int rwlockTimedRdLock(pthread_rwlock_t *lock, uint32_t seconds) {
    if (!lock) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    if (seconds == 0) return pthread_rwlock_rdlock(lock) == 0 ? 0 : UJO_STATUS_GENERAL_ERROR;
    int err = 0;
    int rc = timedLock([&](const struct timespec *d) { return pthread_rwlock_clockrdlock(lock, CLOCK_MONOTONIC, d); },
                       seconds, &err);
    if (rc == UJO_STATUS_TIMEOUT) VIPC_ERR(":rdlock lock timeout!\n");
    return rc;
}

extern "C" int rwlockTimedWrLock(pthread_rwlock_t *lock, uint32_t seconds) {
    if (!lock) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    if (seconds == 0) return pthread_rwlock_wrlock(lock) == 0 ? 0 : UJO_STATUS_GENERAL_ERROR;
    int err = 0;
    int rc = timedLock([&](const struct timespec *d) { return pthread_rwlock_clockwrlock(lock, CLOCK_MONOTONIC, d); },
                       seconds, &err);
    if (rc == UJO_STATUS_TIMEOUT) VIPC_ERR(":wrlock lock timeout!\n");
    if (rc == UJO_STATUS_GENERAL_ERROR) VIPC_ERR(":wrlock lock error %d, %s!\n", err, strerror(err));
    return rc;
}

// Whole milliseconds from start to end, with any rest below a millisecond dropped. A null pointer
// or an end before the start gives -1, so a negative result is an error and not a duration.
extern "C" int64_t getTimeDiffInMs(const struct timespec *start, const struct timespec *end) {
    if (!start || !end) {
        VIPC_NULL();
        return -1;
    }
    if (end->tv_sec < start->tv_sec || (end->tv_sec == start->tv_sec && end->tv_nsec < start->tv_nsec)) {
        VIPC_ERR("error: end time %ld is behind start time %ld\n", (long)end->tv_sec, (long)start->tv_sec);
        return -1;
    }
    int64_t s = end->tv_sec - start->tv_sec;
    int64_t ns = end->tv_nsec - start->tv_nsec;
    // Borrow a second when the nanoseconds go negative: from 1.9 s to 3.2 s gives 2 s and
    // -700000000 ns, then 1 s and 300000000 ns, so 1300 ms.
    if (ns < 0) {
        s -= 1;
        ns += 1000000000;
    }
    return s * 1000 + ns / 1000000;
}

// Copies everything or nothing: a length of zero or one above dest_size is refused and leaves dest
// untouched. The two areas may overlap, as memmove is used.
extern "C" int safeMemCopy(void *dest, size_t dest_size, const void *src, size_t length) {
    if (!dest || !src) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    if (length == 0 || length > dest_size) {
        VIPC_INFO(" Invalid length, dest_len=%d, src_len=%d\n", (int)dest_size, (int)length);
        return UJO_STATUS_BAD_PARAM;
    }
    memmove(dest, src, length);
    return 0;
}

// For text that may be cut: dest ends with at least one zero byte whenever the copy succeeds, and
// the caller is not told that something was cut off.
extern "C" int safeMemCopyAllowTrim(void *dest, size_t dest_size, const void *src, size_t length) {
    if (!dest || !src) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    if (dest_size == 0 || length == 0) return UJO_STATUS_BAD_PARAM;
    // With a dest_size of 8, a length of 5 copies 5 bytes and clears 3; a length of 8 or more
    // copies 7 and clears the last one.
    size_t n = length < dest_size ? length : dest_size - 1;
    memmove(dest, src, n);
    memset(static_cast<char *>(dest) + n, 0, dest_size - n);
    return 0;
}

// The length is taken as given, so the caller must make sure that dest is that large.
extern "C" int safeMemSet(void *dest, size_t length, int byte) {
    if (!dest) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    memset(dest, byte, length);
    return 0;
}

// Worked out once per process and then reused. If the attribute calls fail, the size stays 0 and
// is not tried again; pthread_attr_setstacksize refuses that value, so initThreadAttr then fails
// as well.
extern "C" size_t getVipcStackSize(void) {
    static std::once_flag once;
    static size_t size = 0;
    std::call_once(once, [] {
        pthread_attr_t a;
        int rc = pthread_attr_init(&a);
        if (rc != 0) {
            VIPC_ERR("error in pthread_attr_init, err=%d", rc);
            return;
        }
        size_t s = 0;
        rc = pthread_attr_getstacksize(&a, &s);
        if (rc != 0) {
            VIPC_ERR("error in pthread_attr_getstacksize, err=%d", rc);
        } else {
            // The default stack size is raised to at least 128 KiB: 65536 becomes 131072, while
            // 8388608 stays as it is.
            size = s <= 131072 ? 131072 : s;
        }
        rc = pthread_attr_destroy(&a);
        if (rc != 0) VIPC_ERR("error in pthread_attr_destroy, err=%d", rc);
    });
    return size;
}

// On success the caller owns the attributes and must destroy them after use; on failure nothing is
// left to destroy.
extern "C" int initThreadAttr(pthread_attr_t *attr, int detached) {
    if (!attr) {
        VIPC_NULL();
        return UJO_STATUS_GENERAL_ERROR;
    }
    int rc = pthread_attr_init(attr);
    if (rc != 0) {
        VIPC_ERR("error in pthread_attr_init, err=%d, %s\n", rc, strerror(rc));
        errno = rc; /* for callers that report it */
        return UJO_STATUS_GENERAL_ERROR;
    }
    rc = pthread_attr_setstacksize(attr, getVipcStackSize());
    if (rc != 0) {
        VIPC_ERR("error in pthread_attr_setstacksize, err = %d, %s\n", rc, strerror(rc));
        pthread_attr_destroy(attr);
        errno = rc;
        return UJO_STATUS_GENERAL_ERROR;
    }
    // Only the value 1 detaches; with any other the thread stays joinable, and somebody has to
    // join it.
    if (detached == 1) {
        rc = pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED);
        if (rc != 0) {
            VIPC_ERR("error in pthread_attr_setdetachstate, err = %d, %s\n", rc, strerror(rc));
            pthread_attr_destroy(attr);
            return UJO_STATUS_GENERAL_ERROR;
        }
    }
    return 0;
}

// The format must have three string fields when tail is given and two when it is null, the first
// being the root. The length is measured before anything is written, so dest is unchanged when the
// path does not fit.
static int buildPath(char *dest, size_t size, const char *fmt, const char *name, const char *tail) {
    int len = tail ? snprintf(nullptr, 0, fmt, vipcRoot(), name, tail) : snprintf(nullptr, 0, fmt, vipcRoot(), name);
    // The extra one is for the terminator: with a root of /dev/vipc, the name cam and the tail ss
    // make 16 characters and need a buffer of 17.
    if (len < 0 || (size_t)len + 1 > size) {
        VIPC_ERR("Name is too long, len=%d, exceed the buffer size %d\n", len, (int)size - 1);
        return UJO_STATUS_GENERAL_ERROR;
    }
    if (tail)
        snprintf(dest, size, fmt, vipcRoot(), name, tail);
    else
        snprintf(dest, size, fmt, vipcRoot(), name);
    return 0;
}

extern "C" int genServerSocketName(char *dest, size_t size, const char *name) {
    if (!dest || !name) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    return buildPath(dest, size, "%s/%s/%s", name, "ss");
}

// Leaves the path of the name's folder in dest and tells whether it exists. A path that fits stays
// in dest even when stat fails.
extern "C" int checkSocketPath(char *dest, size_t size, const char *name) {
    if (!dest || !name) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    int rc = buildPath(dest, size, "%s/%s", name, nullptr);
    if (rc != 0) return rc;
    struct stat st;
    if (stat(dest, &st) == 0) return 0;
    // A path that does not exist gets its own code, so that callers can tell it from a failed look
    // such as one without permission.
    return errno == ENOENT ? -109 : UJO_STATUS_GENERAL_ERROR;
}

// Returns 1 or 0, not a status code. Links and dot-dot parts are resolved before comparing, so the
// real location counts and not the spelling. The path must exist, as realpath fails otherwise.
extern "C" int isPathValid(const char *path) {
    if (!path) {
        VIPC_ERR("path is NULL\n");
        return 0;
    }
    char real[PATH_MAX];
    if (!realpath(path, real)) {
        VIPC_ERR("real_path is %s\n", path);
        return 0;
    }
    char root[PATH_MAX];
    // The root is resolved as well; if it were itself a link, no resolved path would begin with
    // its unresolved form.
    if (!realpath(vipcRoot(), root)) {
        VIPC_ERR("real_path is %s\n", vipcRoot());
        return 0;
    }
    /* Below the root means the root followed by a separator: "/dev/vipcX"
     * is a different folder. */
    size_t n = strlen(root);
    // Reading real[n] stays within the string because the first n characters have just matched.
    // The root itself passes too, through the terminator case.
    if (strncmp(real, root, n) == 0 && (real[n] == '/' || real[n] == '\0')) {
        VIPC_INFO(" Path is validated\n");
        return 1;
    }
    VIPC_INFO(" Path is illegal\n");
    return 0;
}

// A missing file is turned away by the path check, which logs it. A link below the root that
// points outside is left in place, since the check follows it.
extern "C" void unlinkIfExist(const char *path) {
    if (isPathValid(path) == 1) unlink(path);
}

extern "C" int64_t getInode(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        VIPC_ERR("get_inode error %d, %s for fd %d\n", e, strerror(e), fd);
        return -1;
    }
    return (int64_t)st.st_ino;
}

// Either the real or the effective user id being 0 is enough.
extern "C" int isRunningAsRoot(void) {
    if (getuid() == 0) return 1;
    return geteuid() == 0 ? 1 : 0;
}

/* ---- id map ---- */

extern "C" int mapInit(vipc_map_t **map) {
    // The caller's pointer is written only on success. The zeroed structure is already a valid
    // empty map.
    if (!map) return -1;
    auto *m = static_cast<vipc_map_t *>(calloc(1, sizeof(vipc_map_t)));
    if (!m) return -1;
    m->buckets = static_cast<vipc_map_entry_t **>(calloc(VIPC_MAP_BUCKETS, sizeof(vipc_map_entry_t *)));
    if (!m->buckets) {
        free(m);
        return -1;
    }
    *map = m;
    return 0;
}

// Frees the entries through the list that links them all, not bucket by bucket. The values belong
// to the caller and are not freed.
extern "C" void mapDeinit(vipc_map_t *map) {
    if (!map) return;
    vipc_map_entry_t *e = map->first;
    while (e) {
        vipc_map_entry_t *n = e->next;
        free(e);
        e = n;
    }
    free(map->buckets);
    free(map);
}

// The key must not be negative, as the remainder would then index before the bucket array; the
// public functions refuse such keys first.
static vipc_map_entry_t *mapLookup(vipc_map_t *map, int32_t key) {
    for (vipc_map_entry_t *e = map->buckets[key % VIPC_MAP_BUCKETS]; e; e = e->bucket_next)
        if (e->key == key) return e;
    return nullptr;
}

// Inserting the same key and value again succeeds without a second entry; another value for a
// present key fails and keeps the old one. The map takes no lock, so callers sharing it must
// serialize access.
extern "C" int mapInsert(vipc_map_t *map, int32_t key, void *value) {
    if (!map || key < 0) return -1;
    if (vipc_map_entry_t *e = mapLookup(map, key)) return e->value == value ? 0 : -1;
    auto *e = static_cast<vipc_map_entry_t *>(calloc(1, sizeof(vipc_map_entry_t)));
    if (!e) return -1;
    e->key = key;
    e->value = value;
    // Each entry is in two lists: the chain of its bucket, for lookups, and the list of all
    // entries in order of insertion, for walks. Both must be kept in step here and in mapErase.
    vipc_map_entry_t **head = &map->buckets[key % VIPC_MAP_BUCKETS];
    if (!*head) {
        *head = e;
    } else {
        vipc_map_entry_t *t = *head;
        while (t->bucket_next) t = t->bucket_next;
        t->bucket_next = e;
        e->bucket_prev = t;
    }
    e->prev = map->last;
    if (map->last)
        map->last->next = e;
    else
        map->first = e;
    map->last = e;
    map->count++;
    return 0;
}

// The entry handed out is the map's own, valid only until its key is erased or the map is freed. A
// null entry pointer just asks whether the key is present.
extern "C" int mapFind(vipc_map_t *map, int32_t key, vipc_map_entry_t **entry) {
    if (!map || key < 0) return -1;
    vipc_map_entry_t *e = mapLookup(map, key);
    if (!e) return -1;
    if (entry) *entry = e;
    return 0;
}

// Erasing an absent key counts as success. The entry is unlinked from both lists before it is
// freed, and its value is left to the caller.
extern "C" int mapErase(vipc_map_t *map, int32_t key) {
    if (!map || key < 0) return -1;
    vipc_map_entry_t *e = mapLookup(map, key);
    if (!e) return 0;
    if (e->bucket_prev)
        e->bucket_prev->bucket_next = e->bucket_next;
    else
        map->buckets[key % VIPC_MAP_BUCKETS] = e->bucket_next;
    if (e->bucket_next) e->bucket_next->bucket_prev = e->bucket_prev;
    if (e->prev)
        e->prev->next = e->next;
    else
        map->first = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        map->last = e->prev;
    free(e);
    map->count--;
    return 0;
}

extern "C" vipc_map_entry_t *mapBegin(vipc_map_t *map) { return map ? map->first : nullptr; }

extern "C" vipc_map_entry_t *mapNext(vipc_map_t *map, vipc_map_entry_t *entry) {
    if (!map || !entry) return nullptr;
    /* The entry is looked up again by key so that a stale entry ends the walk. */
    vipc_map_entry_t *e = mapLookup(map, entry->key);
    return e == entry ? e->next : nullptr;
}

extern "C" uint32_t numEntriesInMap(vipc_map_t *map) { return map ? map->count : 0; }

// Tells equal from different only: 0 when all bytes match, otherwise some nonzero value that gives
// no order. The loop does not stop at the first difference, so its length does not show where the
// inputs differ; volatile keeps the reads from being optimized away.
extern "C" int cst_memcmp(const void *a, const void *b, size_t length) {
    const volatile uint8_t *x = static_cast<const uint8_t *>(a);
    const volatile uint8_t *y = static_cast<const uint8_t *>(b);
    uint8_t acc = 0;
    for (size_t i = 0; i < length; i++) acc |= x[i] ^ y[i];
    return acc;
}

// Returns what epoll_wait returns, so the caller must handle -1 with errno, including EINTR.
int vipcEpollWait(int ep, struct epoll_event *evs, int max, vipc_spin_t *st) {
    int64_t start = vipcNowNs();
    int n = 0;
    /* The look's first round is an epoll_wait that does not sleep; a
     * thread that may not look goes to sleep at once (a sleeping
     * epoll_wait returns at once too when something is there). */
    if (vipcSpin(
            [&] {
                n = epoll_wait(ep, evs, max, 0);
                // An error ends the look just as a ready descriptor does, so -1 reaches the caller
                // instead of being retried.
                return n != 0;
            },
            st, start))
        return n;
    n = epoll_wait(ep, evs, max, -1);
    // Passes on the start taken before the look, not the moment when the sleep began.
    vipcSpinRecord(st, start);
    return n;
}
