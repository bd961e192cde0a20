// Hash arrays: ordered lists of small typed key/value tables in one
// shared-memory segment, passed between processes by the segment key.
//
// Segment layout (u32 words little-endian, as on the device):
//   0  hash count
//   4  index-table offset (0 while the array is being built)
//   8  entries, each at a multiple of 4:
//        0 next entry of the same hash (0: last), 4 key (32 bytes, NUL-
//        terminated), 36 value type, 40 value length, 44 value, padding
//   index table: per hash the offset of its first entry (0: empty hash)
// The segment may be written by anyone who can attach it, so everything
// read back from it is bounds-checked.
#include "mipc_internal.h"

#include "sharedmem/sharedmem.h"

#include <errno.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Builds, publishes, reads, saves and restores arrays of hashes held in one shared-memory segment.
// While an array is writable, its hash heads live in a process-local vector and entries are
// appended at a moving offset. Preparing it for sending writes the heads into the segment as the
// index table and makes the handle read-only, after which another process can attach by key. The
// extern "C" functions check the handle, take the mutex of the IPC handle that owns the array, and
// then call the unlocked-state helpers in the unnamed namespace. Reads, copies and printing all go
// through one bounded chain walk.
#define MIPC_HASHARRAY_MAGIC 0xfeedf00du

// State of one array in this process. A handle is either writable, with its heads in the vector,
// or read-only, with its heads in the segment's index table; hashCount and headOf hide the
// difference. While it is writable, used + 4 * heads->size() + freeBytes equals the segment size.
struct MipcHasharrayHandleStruct {
    uint8_t *base;
    // Offset where the next entry goes, and also where writeIndexTable puts the table, so the
    // table always follows the last entry.
    uint32_t used;
    // Meaningful only once the array is read-only; until then the heads vector is the authority.
    uint32_t indexTable;
    std::vector<uint32_t> *heads;  // writable arrays only
    // Room left after subtracting the entries and one 4-byte index slot for each hash added so
    // far, so the index table fits whenever it is written.
    uint32_t freeBytes;
    uint8_t writable;
    int32_t key;
    // Supplies the mutex for every lock taken on this array, so the IPC handle must outlive it.
    MipcHandleStruct *owner;
    // Segment id used for removal and ownership changes; -1 marks a view of a plain memory image.
    int shmid;
    // Set by newHandle and cleared by freeHandle; valid() compares it before an operation touches
    // the rest of the handle.
    uint32_t magic;
};

namespace {

const uint32_t kSegment = MIPC_HASHARRAY_SEGMENT_SIZE;
const uint32_t kHeader = 8;
// Next offset 4 + key 32 + type 4 + length 4 = 44, so a value starts at a multiple of 4 when its
// entry does.
const uint32_t kEntryHeader = 44;
// Includes the terminating NUL, so a key has at most 31 characters.
const uint32_t kKeyBytes = 32;
// Step limit for walk, which ends a chain whose links form a loop.
const uint32_t kMaxEntries = kSegment / 48 + 1;
// These numbers are stored in the segment and in saved files, so renumbering them would make
// existing data unreadable. TYPE_BLOB must stay the highest, because PrvPutLocked rejects anything
// above it.
enum { TYPE_INT = 0, TYPE_INT64 = 1, TYPE_UINT64 = 2, TYPE_STRING = 3, TYPE_BLOB = 4 };

// Assembles the word byte by byte, so the result depends neither on the host's byte order nor on
// the alignment of p.
uint32_t rd32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// Counterpart of rd32: 0x12345678 is stored as the bytes 78 56 34 12.
void wr32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
// The low word comes first, matching wr64.
uint64_t rd64(const uint8_t *p) { return static_cast<uint64_t>(rd32(p)) | static_cast<uint64_t>(rd32(p + 4)) << 32; }
void wr64(uint8_t *p, uint64_t v) {
    wr32(p, static_cast<uint32_t>(v));
    wr32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Header plus value, rounded up to a multiple of 4: 47 is the 44-byte header plus 3 for rounding.
// A 4-byte value gives 51 & ~3 = 48, a 5-byte value 52, an empty one 44. The sum wraps for lengths
// close to 2^32, so callers must bound the length as well.
uint32_t entrySize(uint32_t valueLength) { return (valueLength + 47u) & ~3u; }

// Accepts a non-null handle that carries the magic number; otherwise logs the name of the
// operation and returns false. The magic is printed as 0 for a null handle so that the log line
// itself does not dereference it.
bool valid(MipcHasharrayHandleStruct *a, const char *op) {
    if (a && a->magic == MIPC_HASHARRAY_MAGIC) return true;
    MIPC_LOG(MIPC_LOG_ERROR, "E mipc:hainv:handle=%p, magic=%p:Invalid handle passed %s", static_cast<void *>(a),
             a ? reinterpret_cast<void *>(static_cast<uintptr_t>(a->magic)) : nullptr, op);
    return false;
}

void logNull(const char *what, const char *op) {
    MIPC_LOG(MIPC_LOG_ERROR, "E mipc:null::Null pointer (%s) passed to %s", what, op);
}

// Locks the hash-array mutex of the array's IPC handle for a scope.
class Lock {
public:
    // Callers must test ok() before touching the array, since a failed lock is only logged here.
    // The mutex is shared by all arrays of the same IPC handle, so a function holding a Lock must
    // not call another one that takes it.
    explicit Lock(MipcHasharrayHandleStruct *a) : m_(&a->owner->hasharrayMutex) {
        ok_ = pthread_mutex_lock(m_) == 0;
        if (!ok_) MIPC_LOG(MIPC_LOG_CRITICAL, "C def:hamg::Failed to get hasharray mutex");
    }
    ~Lock() {
        // Unlocks only what the constructor really locked.
        if (ok_ && pthread_mutex_unlock(m_) != 0)
            MIPC_LOG(MIPC_LOG_CRITICAL, "C def:hamr::Failed to release hasharray mutex");
    }
    bool ok() const { return ok_; }

private:
    pthread_mutex_t *m_;
    bool ok_;
};

// Number of hashes, from the vector while writable and from the segment afterwards. Callers
// compare an index with this before they use headOf.
uint32_t hashCount(MipcHasharrayHandleStruct *a) {
    if (a->writable) return static_cast<uint32_t>(a->heads->size());
    // The count word was checked at attach, but the segment is shared and
    // may have changed since: never index past the end of the segment.
    uint32_t count = rd32(a->base);
    // Number of 4-byte slots between the index table and the segment end; a table starting 8 bytes
    // before the end can hold 2 hashes whatever the count word says.
    uint32_t room = (kSegment - a->indexTable) / 4;
    return count < room ? count : room;
}

// Offset of the first entry, 0 for an empty hash. The index must be below hashCount, as nothing is
// checked here.
uint32_t headOf(MipcHasharrayHandleStruct *a, uint32_t index) {
    return a->writable ? (*a->heads)[index] : rd32(a->base + a->indexTable + 4 * index);
}

// An entry offset that can be read without leaving the segment.
bool entryOk(const uint8_t *base, uint32_t off) {
    // The smallest offset is 8, just after the header, and the whole 44-byte entry header must fit
    // before its length is read. Both limits are written as subtractions from the segment size, so
    // a huge offset or length cannot wrap round and pass.
    if (off < kHeader || (off & 3u) || off > kSegment - kEntryHeader) return false;
    uint32_t len = rd32(base + off + 40);
    return len <= kSegment - kEntryHeader - off;
}

// Walks the chain of a hash; `visit` returns false to stop. False when the
// chain leaves the segment or does not end.
template <typename Visit>
bool walk(MipcHasharrayHandleStruct *a, uint32_t index, Visit visit) {
    // A chain stopped early by the visitor also counts as success, so callers that stop on an
    // error carry their own status out through a captured variable.
    uint32_t off = headOf(a, index);
    for (uint32_t steps = 0; off != 0; ++steps) {
        // Every offset is checked before the visitor sees it, and the step count is checked too,
        // because links that are individually valid can still form a loop.
        if (steps > kMaxEntries || !entryOk(a->base, off)) {
            MIPC_LOG(MIPC_LOG_ERROR, "E mipc:hacorrupt:key=%d:Hash array entries are corrupt", a->key);
            return false;
        }
        if (!visit(off)) return true;
        // The link is read after the visit, so an entry appended to this same chain by the visitor
        // would be visited as well.
        off = rd32(a->base + off);
    }
    return true;
}

bool sameKey(const uint8_t *base, uint32_t off, const char *key) {
    // The comparison stops after the 32-byte field, so a stored key without a NUL is not read past
    // its end.
    return strncmp(reinterpret_cast<const char *>(base + off + 4), key, kKeyBytes) == 0;
}

// Offset of the entry with this key, or 0 if there is none. 0 can mean "not found" because entries
// start at 8. A corrupt chain is logged by walk and also gives 0 here unless the key was met
// first.
uint32_t findKey(MipcHasharrayHandleStruct *a, uint32_t index, const char *key) {
    uint32_t found = 0;
    walk(a, index, [&](uint32_t off) {
        if (sameKey(a->base, off, key)) {
            found = off;
            return false;
        }
        return true;
    });
    return found;
}

// Writes the index table at the used offset and records it in the header.
void writeIndexTable(MipcHasharrayHandleStruct *a) {
    uint32_t count = static_cast<uint32_t>(a->heads->size());
    // The slots fit because addHashLocked took 4 bytes from freeBytes for each hash. `used` is not
    // advanced, so the array could still grow over this copy of the table.
    for (uint32_t i = 0; i < count; ++i) wr32(a->base + a->used + 4 * i, (*a->heads)[i]);
    wr32(a->base, count);
    // A nonzero offset marks the array as published, so it is stored after the table and the
    // count.
    wr32(a->base + 4, a->used);
}

// Appends one entry and links it at the end of its hash's chain, which keeps insertion order. The
// caller holds the lock and has checked the pointers. All checks come before the first write, so a
// refused put leaves the array unchanged.
int PrvPutLocked(MipcHasharrayHandleStruct *a, int index, const char *key, uint32_t type, const void *value,
                 uint32_t length) {
    if (!a->writable) return mipcErrHasharrayReadOnly;
    if (type > TYPE_BLOB) return mipcErrBadValueType;
    uint32_t size = entrySize(length);
    // The length test also covers the lengths for which entrySize would wrap to a small number.
    // freeBytes already excludes the index slots, so a put that passes cannot take their room.
    if (length > kSegment || size > a->freeBytes) return mipcErrHasharrayFull;
    if (strlen(key) >= kKeyBytes) return mipcErrKeyTooLong;
    if (index < 0 || static_cast<uint32_t>(index) >= hashCount(a)) return mipcErrNoSuchHash;
    // Remains 0 if the hash is empty, which later selects the head instead of a predecessor's
    // link.
    uint32_t last = 0;
    bool dup = false;
    // One pass does two jobs: it looks for the key and remembers the last entry, to which the new
    // one is linked.
    if (!walk(a, static_cast<uint32_t>(index), [&](uint32_t off) {
            if (sameKey(a->base, off, key)) {
                dup = true;
                return false;
            }
            last = off;
            return true;
        }))
        return mipcErrInternal;
    if (dup) return mipcErrDuplicateKey;
    uint8_t *e = a->base + a->used;
    // The bytes may hold an index table left by an earlier save. Clearing them also supplies the
    // key's terminating NUL and zeroes the padding.
    memset(e, 0, size);
    wr32(e, 0);
    memcpy(e + 4, key, strlen(key));
    wr32(e + 36, type);
    wr32(e + 40, length);
    if (length) memcpy(e + kEntryHeader, value, length);
    // Linking happens once the entry is complete. With entries at 8 and 56 in one hash, the word
    // at 8 becomes 56; the first entry of a hash goes into the heads vector instead.
    if (last) wr32(a->base + last, a->used);
    else (*a->heads)[static_cast<uint32_t>(index)] = a->used;
    a->used += size;
    a->freeBytes -= size;
    return mipcErrNone;
}

// Common path of the typed put functions: checks handle and pointers, then locks and stores. A
// null value is refused even for a length of 0.
int PrvPut(MipcHasharrayHandleStruct *a, int index, const char *key, uint32_t type, const void *value,
           uint32_t length, const char *op) {
    if (!valid(a, op)) return mipcErrInvalidHandle;
    if (!key || !value) {
        logNull(!key ? "key" : "value", op);
        return mipcErrInvalidHandle;
    }
    Lock lock(a);
    if (!lock.ok()) return mipcErrInternal;
    return PrvPutLocked(a, index, key, type, value, length);
}

// Finds `key` in hash `index`: 0 and the entry, or the status.
int PrvFind(MipcHasharrayHandleStruct *a, int index, const char *key, uint32_t type, uint32_t *entry) {
    // For the get functions an index out of range looks the same as a missing key, whereas a put
    // reports mipcErrNoSuchHash.
    if (index < 0 || static_cast<uint32_t>(index) >= hashCount(a)) return mipcErrNoSuchKey;
    uint32_t off = findKey(a, static_cast<uint32_t>(index), key);
    if (!off) return mipcErrNoSuchKey;
    // Types must match exactly; an int is not widened when it is asked for as an int64.
    if (rd32(a->base + off + 36) != type) return mipcErrValueTypeMismatch;
    *entry = off;
    return mipcErrNone;
}

// Common path of the typed get functions. Numbers are copied to `out`; strings and blobs are
// returned through `ptr` as addresses inside the segment, so they last only while the array stays
// attached. Nothing is written to the outputs on failure.
int PrvGet(MipcHasharrayHandleStruct *a, int index, const char *key, uint32_t type, void *out, const void **ptr,
           int *length, const char *op) {
    if (!valid(a, op)) return mipcErrInvalidHandle;
    if (!key || (!out && !ptr)) {
        logNull(!key ? "key" : "value", op);
        return mipcErrInvalidHandle;
    }
    // A blob has no terminator, so its pointer is useless without the length.
    if (type == TYPE_BLOB && !length) {
        logNull("valueLen", op);
        return mipcErrInvalidHandle;
    }
    Lock lock(a);
    if (!lock.ok()) return mipcErrInternal;
    uint32_t off = 0;
    int st = PrvFind(a, index, key, type, &off);
    if (st != mipcErrNone) return st;
    const uint8_t *v = a->base + off + kEntryHeader;
    uint32_t len = rd32(a->base + off + 40);
    if (len > kSegment - kEntryHeader - off) return mipcErrInternal;  // changed since it was checked
    switch (type) {
    case TYPE_INT:
        // The stored length must agree with the type before the value is read, as the type word
        // alone does not prove that 4 bytes are there.
        if (len != 4) return mipcErrValueTypeMismatch;
        *static_cast<int32_t *>(out) = static_cast<int32_t>(rd32(v));
        break;
    case TYPE_INT64:
    // Both types share the same 8 bytes; MipcHasharrayGetInt64 converts the result back to signed.
    case TYPE_UINT64:
        if (len != 8) return mipcErrValueTypeMismatch;
        *static_cast<uint64_t *>(out) = rd64(v);
        break;
    case TYPE_STRING:
        // The stored NUL must be there, or the text would run on.
        if (len == 0 || v[len - 1] != '\0') return mipcErrValueTypeMismatch;
        *ptr = v;
        break;
    default:
        *ptr = v;
        *length = static_cast<int>(len);
        break;
    }
    return mipcErrNone;
}

MipcHasharrayHandleStruct *newHandle(MipcHandleStruct *h, uint8_t *base, int shmid, int32_t key, bool writable) {
    // The parentheses zero all fields, so used, indexTable and freeBytes start at 0 and the caller
    // sets those it needs.
    MipcHasharrayHandleStruct *a = new (std::nothrow) MipcHasharrayHandleStruct();
    if (!a) return nullptr;
    // A null vector is normal for a read-only handle and is an allocation failure only for a
    // writable one, hence the double test below.
    a->heads = writable ? new (std::nothrow) std::vector<uint32_t>() : nullptr;
    if (writable && !a->heads) {
        delete a;
        return nullptr;
    }
    a->base = base;
    a->shmid = shmid;
    a->key = key;
    a->owner = h;
    a->writable = writable ? 1 : 0;
    a->magic = MIPC_HASHARRAY_MAGIC;
    return a;
}

// Frees only the process-side state; detaching the segment is up to the caller. Deleting a null
// heads pointer is harmless, so this serves both kinds of handle.
void freeHandle(MipcHasharrayHandleStruct *a) {
    delete a->heads;
    a->heads = nullptr;
    a->magic = 0;
    delete a;
}

// A new segment under a random key, attached; null on failure.
MipcHasharrayHandleStruct *createLocked(MipcHandleStruct *h) {
    int id = -1;
    int key = 0;
    for (int attempt = 1;; ++attempt) {
        // Advances the seed kept in the IPC handle, which is why the caller must hold that
        // handle's mutex.
        key = rand_r(&h->randomSeed);
        // IPC_EXCL makes the call fail if the key is taken, so a segment belonging to somebody
        // else is never reused.
        id = SharedMem::shmget(key, kSegment, IPC_CREAT | IPC_EXCL | 0666);
        if (id >= 0) break;
        // The service reports an existing exclusive key as EINVAL.
        if (errno != EEXIST && errno != EACCES && errno != EINVAL) {
            MIPC_LOG(MIPC_LOG_ERROR, "E mipc:shmget:errno=%d:Failed to get shared memory", errno);
            return nullptr;
        }
        if (attempt >= 10) {
            MIPC_LOG(MIPC_LOG_ERROR, "E mipc:keycmax::Too many key collisions. Giving up");
            return nullptr;
        }
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:keyc:key=%u:Key collision", static_cast<unsigned>(key));
        // After five collisions the sequence is restarted from the microseconds of the clock, so
        // attempts 6 to 10 draw from a different sequence. The tenth collision gives up.
        if (attempt == 5) {
            struct timeval tv;
            gettimeofday(&tv, nullptr);
            h->randomSeed = static_cast<unsigned int>(tv.tv_usec);
        }
    }
    void *base = SharedMem::shmat(id, nullptr, 0);
    if (base == reinterpret_cast<void *>(-1)) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:shmat:errno=%d:shmat failed", errno);
        // Nobody else knows the new key yet, so the segment is removed here or it would stay
        // behind.
        SharedMem::shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    MipcHasharrayHandleStruct *a = newHandle(h, static_cast<uint8_t *>(base), id, key, true);
    if (!a) {
        MIPC_LOG_OOM("hash array");
        SharedMem::shmdt(base);
        SharedMem::shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    // A table offset of 0 keeps MipcHasharrayReconstruct from accepting the segment until it is
    // published.
    wr32(a->base, 0);
    wr32(a->base + 4, 0);
    a->used = kHeader;
    a->freeBytes = kSegment - kHeader;
    return a;
}

// Detaches, and if asked removes the segment. Removal is attempted only after a successful detach,
// and the handle itself is left for the caller to free.
int freeLocked(MipcHasharrayHandleStruct *a, bool remove) {
    int st = mipcErrNone;
    if (SharedMem::shmdt(a->base) != 0) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:shmdt:errno=%d:shmdt failed", errno);
        st = mipcErrInternal;
    } else if (remove && SharedMem::shmctl(a->shmid, IPC_RMID, nullptr) != 0) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:shmctl:errno=%d:shmctl failed", errno);
        st = mipcErrInternal;
    }
    return st;
}

int addHashLocked(MipcHasharrayHandleStruct *a, int *index) {
    if (!a->writable) return mipcErrHasharrayReadOnly;
    // Each hash reserves its index slot now, so that writing the table later cannot run out of
    // room.
    if (a->freeBytes < 4) return mipcErrHasharrayFull;
    uint32_t n = static_cast<uint32_t>(a->heads->size());
    a->heads->push_back(0);
    wr32(a->base, n + 1);
    a->freeBytes -= 4;
    if (index) *index = static_cast<int>(n);
    return mipcErrNone;
}

// Repeats short reads until n bytes have arrived; an interrupted call is retried, while end of
// file or another error gives false.
bool readAll(int fd, uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Repeats short writes until all n bytes are out, with the same retry on EINTR.
bool writeAll(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Locks the mutexes of two arrays' IPC handles (once when they share one).
class PairLock {
public:
    PairLock(MipcHasharrayHandleStruct *a, MipcHasharrayHandleStruct *b) {
        pthread_mutex_t *x = &a->owner->hasharrayMutex, *y = &b->owner->hasharrayMutex;
        if (x == y) y = nullptr;
        else if (y < x) std::swap(x, y);
        first_ = x;
        second_ = y;
        ok_ = pthread_mutex_lock(first_) == 0;
        if (ok_ && second_ && pthread_mutex_lock(second_) != 0) {
            // Both or none: if the second lock fails the first is released, so a failed PairLock
            // holds nothing.
            pthread_mutex_unlock(first_);
            ok_ = false;
        }
        if (!ok_) MIPC_LOG(MIPC_LOG_CRITICAL, "C def:hamg::Failed to get hasharray mutex");
    }
    ~PairLock() {
        if (!ok_) return;
        if (second_) pthread_mutex_unlock(second_);
        pthread_mutex_unlock(first_);
    }
    bool ok() const { return ok_; }

private:
    pthread_mutex_t *first_;
    pthread_mutex_t *second_;
    bool ok_;
};

// Appends all entries of one hash to another, creating the destination if needed. The caller holds
// the locks. A failure part way leaves the entries already copied in place.
int copyHashLocked(MipcHasharrayHandleStruct *dst, int dstIndex, MipcHasharrayHandleStruct *src, int srcIndex) {
    if (!dst->writable) return mipcErrHasharrayReadOnly;
    if (srcIndex < 0 || static_cast<uint32_t>(srcIndex) >= hashCount(src)) return mipcErrNoSuchHash;
    if (dstIndex < 0) return mipcErrNoSuchHash;
    // Recorded before the loop below adds hashes, since afterwards every destination index exists.
    bool existed = static_cast<uint32_t>(dstIndex) < hashCount(dst);
    // Gaps are filled with empty hashes: with 1 hash present and dstIndex 3, hashes 1, 2 and 3 are
    // added, costing 12 bytes. They remain if space runs out on the way.
    while (static_cast<uint32_t>(dstIndex) >= hashCount(dst)) {
        int st = addHashLocked(dst, nullptr);
        if (st != mipcErrNone) return st;
    }
    int st = mipcErrNone;
    if (!walk(src, static_cast<uint32_t>(srcIndex), [&](uint32_t off) {
            const uint8_t *e = src->base + off;
            char key[kKeyBytes];
            // The key is copied and terminated locally, because the source segment need not
            // contain a NUL and PrvPutLocked calls strlen on it.
            memcpy(key, e + 4, kKeyBytes);
            key[kKeyBytes - 1] = '\0';
            uint32_t len = rd32(e + 40);
            if (entrySize(len) > dst->freeBytes) {
                st = mipcErrHasharrayFull;
                return false;
            }
            if (existed && findKey(dst, static_cast<uint32_t>(dstIndex), key)) {
                st = mipcErrDuplicateKey;
                return false;
            }
            st = PrvPutLocked(dst, dstIndex, key, rd32(e + 36), e + kEntryHeader, len);
            // Stopping the walk this way still makes it return true, so the reason reaches the
            // caller through st; only a corrupt source chain gives mipcErrInternal.
            return st == mipcErrNone;
        }))
        return mipcErrInternal;
    return st;
}

// Declared ahead because MipcHasharrayCopy calls it before its definition further down.
int copyHashesLocked(MipcHasharrayHandleStruct *dst, MipcHasharrayHandleStruct *src);

}  // namespace

extern "C" {

// Creates an empty writable array. The mutex is locked directly, as there is no array yet from
// which to build a Lock, and it also guards the random seed.
MipcHasharrayHandleStruct *MipcHasharrayNew(MipcHandleStruct *h) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return nullptr;
    }
    if (pthread_mutex_lock(&h->hasharrayMutex) != 0) {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:hamg::Failed to get hasharray mutex");
        return nullptr;
    }
    MipcHasharrayHandleStruct *a = createLocked(h);
    pthread_mutex_unlock(&h->hasharrayMutex);
    return a;
}

// Attaches an array published by another handle, read-only. The free space of such a handle stays
// 0, and `used` is not needed.
MipcHasharrayHandleStruct *MipcHasharrayReconstruct(MipcHandleStruct *h, int key) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return nullptr;
    }
    int id = SharedMem::shmget(key, kSegment, 0444);
    if (id < 0) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:shmget:errno=%d:Failed to get shared memory", errno);
        return nullptr;
    }
    void *base = SharedMem::shmat(id, nullptr, 0);
    if (base == reinterpret_cast<void *>(-1)) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:shmat:errno=%d:shmat failed", errno);
        return nullptr;
    }
    uint8_t *b = static_cast<uint8_t *>(base);
    // 64-bit on purpose: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass the
    // size check.
    uint64_t count = rd32(b), table = rd32(b + 4);
    // Only a published array can be read: its index table must be inside.
    if (table < kHeader || (table & 3u) || table + 4 * count > kSegment) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:hacorrupt:key=%d:Hash array entries are corrupt", key);
        SharedMem::shmdt(base);
        return nullptr;
    }
    MipcHasharrayHandleStruct *a = newHandle(h, b, id, key, false);
    if (!a) {
        MIPC_LOG_OOM("hash array");
        SharedMem::shmdt(base);
        return nullptr;
    }
    a->indexTable = static_cast<uint32_t>(table);
    return a;
}

// Makes a new writable array with the same contents, even if the source is read-only. It takes no
// lock itself, since the functions it calls lock the same mutex.
MipcHasharrayHandleStruct *MipcHasharrayClone(MipcHasharrayHandleStruct *array) {
    if (!valid(array, "MipcHasharrayClone")) return nullptr;
    MipcHasharrayHandleStruct *copy = MipcHasharrayNew(array->owner);
    if (!copy) return nullptr;
    if (MipcHasharrayCopy(copy, array) != mipcErrNone) {
        MipcHasharrayDestroy(copy);
        return nullptr;
    }
    return copy;
}

int MipcHasharrayFree(MipcHasharrayHandleStruct *array, int remove) {
    if (!array) {
        logNull("hasharray", "MipcHasharrayFree");
        return mipcErrInvalidHandle;
    }
    if (!valid(array, "MipcHasharrayFree")) return mipcErrInvalidHandle;
    int st;
    {
        Lock lock(array);
        st = lock.ok() ? freeLocked(array, remove != 0) : mipcErrInternal;
    }
    // The handle is freed even if locking, detaching or removing failed, so the caller must not
    // use it again after an error status. Only an invalid handle is left alone.
    freeHandle(array);
    return st;
}

int MipcHasharrayDestroy(MipcHasharrayHandleStruct *array) { return MipcHasharrayFree(array, 1); }

// Publishes the array: writes the index table and turns the handle read-only for good. A second
// call, or one on an attached array, does nothing and succeeds.
int MipcHasharrayPrepareToSend(MipcHasharrayHandleStruct *array) {
    if (!valid(array, "MipcHasharrayPrepareToSend")) return mipcErrInvalidHandle;
    Lock lock(array);
    if (!lock.ok()) return mipcErrInternal;
    if (!array->writable) return mipcErrNone;
    writeIndexTable(array);
    // From here on hashCount and headOf read the segment, so they need the table's offset as soon
    // as writable is cleared.
    array->indexTable = array->used;
    array->writable = 0;
    return mipcErrNone;
}

int MipcHasharrayGetKey(MipcHasharrayHandleStruct *array, int *key) {
    if (!valid(array, "MipcHasharrayGetKey")) return mipcErrInvalidHandle;
    if (!key) {
        logNull("key", "MipcHasharrayGetKey");
        return mipcErrInvalidHandle;
    }
    *key = array->key;
    return mipcErrNone;
}

int MipcHasharraySetOwnerUID(MipcHasharrayHandleStruct *array, int uid) {
    if (!valid(array, "MipcHasharraySetOwnerUID")) return mipcErrInvalidHandle;
    Lock lock(array);
    if (!lock.ok()) return mipcErrInternal;
    struct shmid_ds ds;
    memset(&ds, 0, sizeof ds);
    // The current settings are fetched first so that IPC_SET changes the uid and passes the other
    // fields back as they were.
    if (SharedMem::shmctl(array->shmid, IPC_STAT, &ds) == 0) {
        ds.shm_perm.uid = static_cast<uid_t>(uid);
        if (SharedMem::shmctl(array->shmid, IPC_SET, &ds) == 0) return mipcErrNone;
    }
    // Saved at once, because the logging calls may change errno before it is examined.
    int err = errno;
    MIPC_LOG(MIPC_LOG_ERROR, "E mipc:shmctl:errno=%d:shmctl failed", err);
    MIPC_LOG(MIPC_LOG_WARNING, "W mipc:erruid::error setting uid[%d], shmid[%d], processid[%d] \n", uid,
             array->shmid, static_cast<int>(getpid()));
    return err == EPERM ? mipcErrNotSegmentOwner : mipcErrInternal;
}

// Writes the segment from offset 0 to the end of the index table. One hash with one int entry
// takes 8 + 48 + 4 = 60 bytes.
int MipcHasharraySave(MipcHasharrayHandleStruct *array, int fd) {
    if (!valid(array, "MipcHasharraySave")) return mipcErrInvalidHandle;
    Lock lock(array);
    if (!lock.ok()) return mipcErrInternal;
    uint32_t end;
    if (array->writable) {
        // The heads exist only in the vector at this point, so the table is written out first. The
        // array stays writable, and later puts go over that table.
        writeIndexTable(array);
        end = array->used + 4 * static_cast<uint32_t>(array->heads->size());
    } else {
        end = array->indexTable + 4 * hashCount(array);
    }
    if (!writeAll(fd, array->base, end)) {
        MIPC_LOG(MIPC_LOG_ERROR, "E def:writefail:fd=%d:Failed to write", fd);
        return mipcErrInternal;
    }
    return mipcErrNone;
}

// Reads a saved array into a new segment and leaves it writable, so hashes and entries can still
// be added. The file is not trusted: sizes, heads and chains are checked, and any failure destroys
// the new segment.
MipcHasharrayHandleStruct *MipcHasharrayRestore(MipcHandleStruct *h, int fd) {
    MipcHasharrayHandleStruct *a = MipcHasharrayNew(h);
    if (!a) {
        MIPC_LOG(MIPC_LOG_ERROR, "E def:errnew::Error Creating a MipcHashArray");
        return nullptr;
    }
    bool ok;
    {
        Lock lock(a);
        ok = lock.ok() && readAll(fd, a->base, kHeader);
        uint64_t count = ok ? rd32(a->base) : 0, table = ok ? rd32(a->base + 4) : 0;
        // Computed in 64 bits, so a large count from the file cannot wrap round and look small.
        uint64_t end = table + 4 * count;
        if (ok && end == kHeader) {
            // An empty array.
            wr32(a->base, 0);
            wr32(a->base + 4, 0);
        } else if (ok) {
            ok = table >= kHeader && !(table & 3u) && end <= kSegment && readAll(fd, a->base + kHeader, end - kHeader);
            if (ok) {
                // New entries start where the table was read; its contents are moved to the vector
                // first, so overwriting it loses nothing.
                a->used = static_cast<uint32_t>(table);
                // The index slots of the hashes stay reserved.
                a->freeBytes = kSegment - static_cast<uint32_t>(end);
                // The slots are created before they are filled, and walk can then use headOf,
                // which reads the vector for a writable array.
                a->heads->assign(count, 0);
                for (uint32_t i = 0; i < count && ok; ++i) {
                    uint32_t head = rd32(a->base + table + 4 * i);
                    ok = head == 0 || (head < table && entryOk(a->base, head));
                    (*a->heads)[i] = head;
                }
                // Every chain must stay inside what was read.
                for (uint32_t i = 0; i < count && ok; ++i) {
                    bool inside = true;
                    ok = walk(a, i, [&](uint32_t off) {
                        // entryOk only guarantees the segment's bounds. Here an entry must also
                        // end at or before the table, since bytes beyond the used part will be
                        // overwritten by later puts.
                        inside = off + entrySize(rd32(a->base + off + 40)) <= table;
                        return inside;
                    }) && inside;
                }
                // The array is under construction again, so the table offset from the file must
                // not make it look published.
                wr32(a->base + 4, 0);
            }
        }
        if (!ok) MIPC_LOG(MIPC_LOG_ERROR, "E def:hashfread:fd=%d:Error Reading", fd);
    }
    if (!ok) {
        MipcHasharrayDestroy(a);
        return nullptr;
    }
    return a;
}

int MipcHasharrayAddHash(MipcHasharrayHandleStruct *array, int *index) {
    if (!valid(array, "MipcHasharrayAddHash")) return mipcErrInvalidHandle;
    if (!index) {
        logNull("index", "MipcHasharrayAddHash");
        return mipcErrInvalidHandle;
    }
    Lock lock(array);
    if (!lock.ok()) return mipcErrInternal;
    return addHashLocked(array, index);
}

int MipcHasharrayGetHashCount(MipcHasharrayHandleStruct *array) {
    if (!valid(array, "MipcHasharrayGetHashCount")) return mipcErrInvalidHandle;
    Lock lock(array);
    if (!lock.ok()) return -1;
    return static_cast<int>(hashCount(array));
}

int MipcHasharrayAvailSpace(MipcHasharrayHandleStruct *array) {
    if (!valid(array, "MipcHasharrayAvailSpace")) return mipcErrInvalidHandle;
    Lock lock(array);
    if (!lock.ok()) return mipcErrInternal;
    // Bytes left for further entries and hashes; compare with the GetSpaceFor functions, which
    // give the cost of each addition.
    return static_cast<int>(array->freeBytes);
}

int MipcHasharrayCopyHash(MipcHasharrayHandleStruct *dst, int dstIndex, MipcHasharrayHandleStruct *src,
                          int srcIndex) {
    if (!valid(dst, "MipcHasharrayCopyHash") || !valid(src, "MipcHasharrayCopyHash")) return mipcErrInvalidHandle;
    if (dst == src) {
        // Within one array: the same steps (a hash onto itself meets its
        // own first key and gives 84; an empty one copies nothing).
        Lock lock(dst);
        if (!lock.ok()) return mipcErrInternal;
        return copyHashLocked(dst, dstIndex, src, srcIndex);
    }
    // Taken only for two different handles; they may still share one IPC handle, which PairLock
    // allows for.
    PairLock lock(dst, src);
    if (!lock.ok()) return mipcErrInternal;
    return copyHashLocked(dst, dstIndex, src, srcIndex);
}

// Copies hash i of the source to hash i of the destination, adding to hashes that already exist
// there. It stops at the first error and does not undo what was copied.
int MipcHasharrayCopy(MipcHasharrayHandleStruct *dst, MipcHasharrayHandleStruct *src) {
    if (!valid(dst, "MipcHasharrayCopy") || !valid(src, "MipcHasharrayCopy")) return mipcErrInvalidHandle;
    if (dst == src) {
        Lock lock(dst);
        if (!lock.ok()) return mipcErrInternal;
        return copyHashesLocked(dst, src);
    }
    PairLock lock(dst, src);
    if (!lock.ok()) return mipcErrInternal;
    return copyHashesLocked(dst, src);
}

}  // extern "C"

namespace {
int copyHashesLocked(MipcHasharrayHandleStruct *dst, MipcHasharrayHandleStruct *src) {
    // Read once before copying starts, so the number of rounds is fixed.
    uint32_t n = hashCount(src);
    for (uint32_t i = 0; i < n; ++i) {
        int st = copyHashLocked(dst, static_cast<int>(i), src, static_cast<int>(i));
        if (st != mipcErrNone) return st;
    }
    return mipcErrNone;
}
}  // namespace

extern "C" {

// On entry *count is the capacity of `keys`, on success the total number of keys, which may be
// larger: capacity 2 with 5 keys stores 2 and returns 5. Null keys with a count of 0 just asks for
// the number. The pointers lead into the segment and end with its attachment.
int MipcHasharrayKeys(MipcHasharrayHandleStruct *array, int index, const char **keys, int *count) {
    if (!valid(array, "MipcHasharrayKeys")) return mipcErrInvalidHandle;
    if (!count || (!keys && *count > 0)) {
        logNull(!count ? "count" : "keys", "MipcHasharrayKeys");
        return mipcErrInvalidHandle;
    }
    Lock lock(array);
    if (!lock.ok()) return mipcErrInternal;
    if (index < 0 || static_cast<uint32_t>(index) >= hashCount(array)) return mipcErrNoSuchHash;
    int capacity = *count, n = 0;
    bool ok = walk(array, static_cast<uint32_t>(index), [&](uint32_t off) {
        if (n < capacity) keys[n] = reinterpret_cast<const char *>(array->base + off + 4);
        ++n;
        return true;
    });
    if (!ok) return mipcErrInternal;
    *count = n;
    return mipcErrNone;
}

// Reports the type and length of a value without reading the value itself, so a caller can choose
// the matching get function.
int MipcHasharrayCheckKey(MipcHasharrayHandleStruct *array, int index, const char *key, int *type, int *length) {
    if (!valid(array, "MipcHasharrayCheckKey")) return mipcErrInvalidHandle;
    if (!key || !type || !length) {
        logNull(!key ? "key" : !type ? "type" : "length", "MipcHasharrayCheckKey");
        return mipcErrInvalidHandle;
    }
    Lock lock(array);
    if (!lock.ok()) return mipcErrInternal;
    if (index < 0 || static_cast<uint32_t>(index) >= hashCount(array)) return mipcErrNoSuchHash;
    uint32_t off = findKey(array, static_cast<uint32_t>(index), key);
    if (!off) return mipcErrNoSuchHash;
    *type = static_cast<int>(rd32(array->base + off + 36));
    *length = static_cast<int>(rd32(array->base + off + 40));
    return mipcErrNone;
}

// Formats all hashes as text; a first hash holding the int 5 under "a" gives "0:{ a=5 }", a
// newline and a space. On entry *length is the buffer size, on success the full text length
// without the NUL, so a call with 0 tells how much is needed, plus one byte.
int MipcHasharrayToString(MipcHasharrayHandleStruct *array, char *buffer, int *length) {
    if (!valid(array, "MipcHasharrayToString")) return mipcErrInvalidHandle;
    if (!length || (!buffer && *length > 0)) {
        logNull(!length ? "length" : "buffer", "MipcHasharrayToString");
        return mipcErrInvalidHandle;
    }
    Lock lock(array);
    if (!lock.ok()) return mipcErrInternal;
    std::string text;
    uint32_t n = hashCount(array);
    for (uint32_t i = 0; i < n; ++i) {
        text += std::to_string(i) + ":{";
        bool ok = walk(array, i, [&](uint32_t off) {
            const uint8_t *e = array->base + off;
            text += " ";
            text.append(reinterpret_cast<const char *>(e + 4), strnlen(reinterpret_cast<const char *>(e + 4), kKeyBytes));
            text += "=";
            uint32_t len = rd32(e + 40);
            const uint8_t *v = e + kEntryHeader;
            char num[32];
            uint32_t type = rd32(e + 36);
            // A number is read only where its stored length says it is.
            if (((type == TYPE_INT && len != 4) || ((type == TYPE_INT64 || type == TYPE_UINT64) && len != 8)) ||
                len > kSegment - kEntryHeader - off)
                type = TYPE_BLOB + 1;
            switch (type) {
            case TYPE_INT:
                snprintf(num, sizeof num, "%d", static_cast<int32_t>(rd32(v)));
                text += num;
                break;
            case TYPE_INT64:
                snprintf(num, sizeof num, "%lld", static_cast<long long>(rd64(v)));
                text += num;
                break;
            case TYPE_UINT64:
                snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(rd64(v)));
                text += num;
                break;
            case TYPE_STRING:
                text += "\"";
                // Bounded by the stored length, since a string entry is not certain to contain a
                // NUL.
                text.append(reinterpret_cast<const char *>(v), strnlen(reinterpret_cast<const char *>(v), len));
                text += "\"";
                break;
            case TYPE_BLOB:
                text += "(binary)";
                break;
            default:
                break;
            }
            return true;
        });
        if (!ok) return mipcErrInternal;
        text += " }\n ";
    }
    int capacity = *length;
    if (capacity > 0) {
        // One byte is kept for the NUL: a buffer of 10 gets at most 9 characters, and the text is
        // cut there without an error.
        size_t n2 = std::min(text.size(), static_cast<size_t>(capacity - 1));
        memcpy(buffer, text.data(), n2);
        buffer[n2] = '\0';
    }
    *length = static_cast<int>(text.size());
    return mipcErrNone;
}

// One index slot, the amount addHashLocked takes from the free space.
int MipcHasharrayGetSpaceForNewHash(void) { return 4; }
int MipcHasharrayGetSpaceForInt(void) { return static_cast<int>(entrySize(4)); }
// (8 + 47) & ~3 = 52 bytes.
int MipcHasharrayGetSpaceForInt64(void) { return static_cast<int>(entrySize(8)); }
int MipcHasharrayGetSpaceForUInt64(void) { return static_cast<int>(entrySize(8)); }
int MipcHasharrayGetSpaceForString(const char *s) {
    // Same as entrySize(strlen(s) + 1), as the NUL is stored too: "abc" needs 48 bytes, "abcd" 52.
    // A null string gives 0.
    return s ? static_cast<int>((strlen(s) + 48u) & ~3u) : 0;
}
int MipcHasharrayGetSpaceForBlob(int length) { return length >= 0 ? static_cast<int>(entrySize(static_cast<uint32_t>(length))) : 0; }

int MipcHasharrayPutInt(MipcHasharrayHandleStruct *a, int index, const char *key, int value) {
    uint8_t v[4];
    // Encoded to the segment's byte order here, because PrvPutLocked copies the value bytes
    // unchanged.
    wr32(v, static_cast<uint32_t>(value));
    return PrvPut(a, index, key, TYPE_INT, v, 4, "MipcHasharrayPutInt");
}
int MipcHasharrayPutInt64(MipcHasharrayHandleStruct *a, int index, const char *key, int64_t value) {
    uint8_t v[8];
    wr64(v, static_cast<uint64_t>(value));
    return PrvPut(a, index, key, TYPE_INT64, v, 8, "MipcHasharrayPutInt64");
}
int MipcHasharrayPutUInt64(MipcHasharrayHandleStruct *a, int index, const char *key, uint64_t value) {
    uint8_t v[8];
    wr64(v, value);
    return PrvPut(a, index, key, TYPE_UINT64, v, 8, "MipcHasharrayPutUInt64");
}
int MipcHasharrayPutString(MipcHasharrayHandleStruct *a, int index, const char *key, const char *value) {
    // The length counts the NUL, which PrvGet requires when reading. A null value skips strlen and
    // is then rejected and logged by PrvPut.
    return PrvPut(a, index, key, TYPE_STRING, value, value ? static_cast<uint32_t>(strlen(value) + 1) : 0,
                  "MipcHasharrayPutString");
}
int MipcHasharrayPutBlob(MipcHasharrayHandleStruct *a, int index, const char *key, const void *value, int length) {
    // Tested before the cast, which would turn -1 into a length of over 4 billion.
    if (length < 0) return mipcErrInvalidArg;
    return PrvPut(a, index, key, TYPE_BLOB, value, static_cast<uint32_t>(length), "MipcHasharrayPutBlob");
}

int MipcHasharrayGetInt(MipcHasharrayHandleStruct *a, int index, const char *key, int *value) {
    int32_t v = 0;
    // A null `value` is passed on as a null output, so PrvGet logs and refuses it; success
    // therefore implies that `value` can be written.
    int st = PrvGet(a, index, key, TYPE_INT, value ? &v : nullptr, nullptr, nullptr, "MipcHasharrayGetInt");
    if (st == mipcErrNone) *value = v;
    return st;
}
int MipcHasharrayGetInt64(MipcHasharrayHandleStruct *a, int index, const char *key, int64_t *value) {
    uint64_t v = 0;
    int st = PrvGet(a, index, key, TYPE_INT64, value ? &v : nullptr, nullptr, nullptr, "MipcHasharrayGetInt64");
    if (st == mipcErrNone) *value = static_cast<int64_t>(v);
    return st;
}
int MipcHasharrayGetUInt64(MipcHasharrayHandleStruct *a, int index, const char *key, uint64_t *value) {
    uint64_t v = 0;
    int st = PrvGet(a, index, key, TYPE_UINT64, value ? &v : nullptr, nullptr, nullptr, "MipcHasharrayGetUInt64");
    if (st == mipcErrNone) *value = v;
    return st;
}
int MipcHasharrayGetString(MipcHasharrayHandleStruct *a, int index, const char *key, const char **value) {
    const void *p = nullptr;
    int st = PrvGet(a, index, key, TYPE_STRING, nullptr, value ? &p : nullptr, nullptr, "MipcHasharrayGetString");
    // Points into the segment, not to a copy; PrvGet has checked that the last stored byte is a
    // NUL.
    if (st == mipcErrNone) *value = static_cast<const char *>(p);
    return st;
}
int MipcHasharrayGetBlob(MipcHasharrayHandleStruct *a, int index, const char *key, const void **value, int *length) {
    return PrvGet(a, index, key, TYPE_BLOB, nullptr, value, length, "MipcHasharrayGetBlob");
}

}  // extern "C"

// ---- Checking images ----

namespace {
// The owner of image views: only its hash-array mutex is used.
MipcHandleStruct *imageOwner() {
    // Built once on first use and kept for the life of the process; views may still refer to its
    // mutex at any time.
    static MipcHandleStruct *owner = [] {
        auto *h = new MipcHandleStruct();
        pthread_mutex_init(&h->hasharrayMutex, nullptr);
        return h;
    }();
    return owner;
}
}  // namespace

// Wraps memory that is not a segment in a read-only handle. The image must span the full segment
// size, because the bounds checks measure against that and not against the real buffer. It stays
// the caller's and must outlive the view.
MipcHasharrayHandleStruct *MipcHasharrayViewImage(const uint8_t *image) {
    if (!image) return nullptr;
    // The const is cast away only to fit the handle's field; with writable false, the put and add
    // functions refuse the array.
    return newHandle(imageOwner(), const_cast<uint8_t *>(image), -1, 0, false);
}

// Frees the handle but not the image. The -1 test leaves handles of real segments alone, which
// must go through MipcHasharrayFree to be detached; null is ignored.
void MipcHasharrayReleaseView(MipcHasharrayHandleStruct *view) {
    if (view && view->magic == MIPC_HASHARRAY_MAGIC && view->shmid == -1) freeHandle(view);
}
