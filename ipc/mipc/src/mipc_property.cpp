// Properties: publishing (registration and the method dispatcher on the
// callback thread) and accessing (requests, replies on the listen thread,
// synchronous waits).
#include "mipc_internal.h"

#include <errno.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// A service keeps a table of callbacks by property name, and a client sends method calls whose
// names encode access, property and kind. On the service side a call is parsed, its callback runs
// under the registry lock, and the reply carries a status, then an optional value or array key. On
// the client side a request is filed under its D-Bus serial until MipcProcessReply takes it out
// and runs its callback. A synchronous access is the same request with PrvSyncComplete as callback
// and a shared record the caller sleeps on. Locks nest in the order sync-wait, bus, pending.
typedef void (*AnyCallback)(void);

// One registered property. Callbacks of different signatures share the two pointer fields, so kind
// and setThenGet must be checked before either is cast back and called. A re-registration under
// the same name replaces the whole record.
struct PropRecord {
    AnyCallback setter;  // setter, or the set-then-get callback
    AnyCallback getter;
    uint8_t kind;
    uint8_t setThenGet;  // setter holds a set-then-get callback
    // Handed to the callbacks as it is and not freed with the record; MipcUnregisterProperty gives
    // it back to its owner.
    void *data;
};

// What a sent request needs once its reply comes, kept in pendingReplies under the message's
// serial. For a synchronous access data is a SyncRecord, which can outlive this entry or be freed
// along with it; see freePending.
struct PendingReply {
    MipcAccessResultCallback callback;
    void *data;
    int kind;  // of the request: only a hash-array request is answered with a key
};

// Meeting point of a sleeping caller and the thread that handles its reply. The flags are read and
// written under syncWaitMutex, and together they settle who frees the record: the waiter when it
// is completed or dropped, otherwise whoever deals with the reply after the waiter has left.
struct SyncRecord {
    int status;
    bool intPresent;
    int intValue;
    char *stringValue;
    char *bytes;
    // Length of bytes, which carry no terminator. It is set to 0 when the copy of the value could
    // not be allocated.
    unsigned int length;
    // Tells a reply that held a byte array from one that held none, since length is 0 for an empty
    // array too.
    bool bytesPresent;
    MipcHasharrayHandleStruct *hasharray;
    // True from just before the send until the waiter gives up. Once it is false without completed
    // or dropped being set, the record belongs to the reply, or to the teardown of the pending
    // table.
    bool waiting;
    bool completed;
    bool dropped;  // the reply came but was not usable: no completion follows
    // Posted once the record is completed, after the completer has let go
    // of the sync-wait mutex: a waiter woken by it (or spinning for it)
    // then takes that mutex without waiting for the completer. The post is
    // the completer's last touch of the record.
    sem_t done;
};

// Capacity offered to a getter on its first call; a longer value costs one more call with a larger
// buffer.
const unsigned int kFirstBufferSize = 256;
// Indexed by property kind, so the order has to match the MIPC_PROP_KIND numbers. Slot 0 is empty
// because kindOfSuffix uses 0 for an unknown suffix. The strings are part of the method names on
// the bus: client and service must agree on them.
const char *const kSuffixes[] = {nullptr, "Int", "Str", "Has", "Cha"};

void freeRecord(gpointer p) { delete static_cast<PropRecord *>(p); }
// Frees the record with whatever value was not taken from it. Takers set the pointers they take to
// null, so what is still here has no other owner. The semaphore must be initialised and no longer
// in use by the completer.
void freeSyncRecord(SyncRecord *r) {
    // An answer array nobody took: the requester owns (and removes) it.
    if (r->hasharray) MipcHasharrayDestroy(r->hasharray);
    sem_destroy(&r->done);
    free(r->stringValue);
    free(r->bytes);
    delete r;
}

// Declared ahead because freePending and MipcProcessReply recognise a synchronous request by
// comparing its callback with this function.
void PrvSyncComplete(MipcHandleStruct *h, int status, int *intValue, const char *stringValue,
                     MipcHasharrayHandleStruct *hasharray, const char *bytes, unsigned int length, void *data);

// Value destructor of pendingReplies. It runs for entries still in the table when that is
// destroyed; an answered request is taken out with a steal, which bypasses it. The request's
// callback is not called from here.
void freePending(gpointer p) {
    PendingReply *r = static_cast<PendingReply *>(p);
    // A synchronous record whose waiter gave up belongs to its reply; with
    // the handle closing, no reply will come.
    if (r->callback == PrvSyncComplete) {
        SyncRecord *rec = static_cast<SyncRecord *>(r->data);
        // A record still waited for stays alive, because its waiter will look at it again and free
        // it.
        if (!rec->waiting) freeSyncRecord(rec);
    }
    delete r;
}

bool validUtf8(const char *s) { return g_utf8_validate(s, -1, nullptr); }

bool validMember(const std::string &member) { return dbus_validate_member(member.c_str(), nullptr); }

// A service name usable as destination and interface.
bool validServiceName(const char *name) {
    // The same string serves as destination and as interface of a call, so it must pass both
    // rules. Unique connection names, which start with a colon, are valid bus names but are
    // refused here.
    return name[0] != ':' && dbus_validate_bus_name(name, nullptr) && dbus_validate_interface(name, nullptr);
}

// Maps the tail of a method name to a kind from 1 to 4, or 0 when it matches none. The comparison
// is exact, so "Int" gives 1 while "int" gives 0.
int kindOfSuffix(const char *suffix) {
    for (int k = 1; k <= 4; ++k)
        if (strcmp(suffix, kSuffixes[k]) == 0) return k;
    return 0;
}

// Milliseconds of a clock that does not jump when the wall time is set. Fractions are cut off: 12
// s and 345678901 ns give 12345. On success ok is left as set to true, on failure it is false and
// the 0 returned means nothing.
int64_t monotonicMs(bool *ok) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        *ok = false;
        return 0;
    }
    *ok = true;
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Takes the registry mutex, which guards the property table and the records in it. On failure
// nothing is held, so the caller must not unlock.
int lockMultiClient(MipcHandleStruct *h) {
    if (pthread_mutex_lock(&h->multiClientMutex) != 0) {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:mcmg::Failed to get multi client mutex");
        return mipcErrUnknown;
    }
    return mipcErrNone;
}

// Creates the property table on the first registration and does nothing afterwards. The caller
// holds the registry lock, so two first registrations cannot both create one. The table owns its
// keys and records, and frees both on replacement or removal.
int PrvInitPublishing(MipcHandleStruct *h) {
    if (h->properties) return mipcErrNone;
    h->properties = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, freeRecord);
    if (!h->properties) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:prophi::Failed to init prop hash");
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:pubi::Failed to init publishing");
        return mipcErrOutOfMemory;
    }
    return mipcErrNone;
}

// Common end of the public register functions. Callbacks arrive with their types erased, and the
// kind and setThenGet values given here are what the dispatcher later relies on to cast them back.
int PrvRegisterProperty(MipcHandleStruct *h, const char *name, int kind, AnyCallback getter, AnyCallback setter,
                        bool setThenGet, void *data) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return mipcErrInvalidHandle;
    }
    if (!name) return mipcErrInvalidArg;
    if (lockMultiClient(h) != mipcErrNone) return mipcErrUnknown;
    int st = PrvInitPublishing(h);
    if (st == mipcErrNone) {
        // The initialiser follows the field order of PropRecord, setter before getter, which is
        // the reverse of this function's parameters.
        PropRecord *r = new (std::nothrow) PropRecord{setter, getter, static_cast<uint8_t>(kind), setThenGet, data};
        char *key = g_strdup(name);
        if (!r || !key) {
            MIPC_LOG_OOM("property");
            delete r;
            g_free(key);
            st = mipcErrOutOfMemory;
        } else {
            // Registering a name again frees the old key and record. That cannot pull a record
            // from under a running callback on another thread, since the dispatcher keeps the
            // registry lock until the callback returns.
            g_hash_table_replace(h->properties, key, r);
            h->expectsCallbacks.store(true);
            MIPC_DBG(MIPC_LOG_DEBUG, "registered %s kind %d", name, kind);
        }
    }
    pthread_mutex_unlock(&h->multiClientMutex);
    return st;
}

// ---- Dispatcher helpers ----

bool appendUint32(DBusMessage *m, uint32_t v) { return dbus_message_append_args(m, DBUS_TYPE_UINT32, &v, DBUS_TYPE_INVALID); }

// Appends one byte-array argument. A container that was opened has to be closed or abandoned
// before the message is used further, hence the abandon on failure. A null pointer is replaced by
// an empty string because libdbus wants a valid address even for length 0.
bool appendBytes(DBusMessageIter *it, const char *bytes, unsigned int length) {
    DBusMessageIter sub;
    if (!dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &sub)) return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes ? bytes : "");
    if (!dbus_message_iter_append_fixed_array(&sub, DBUS_TYPE_BYTE, &p, static_cast<int>(length))) {
        dbus_message_iter_abandon_container(it, &sub);
        return false;
    }
    return dbus_message_iter_close_container(it, &sub);
}

bool isByteArray(DBusMessageIter *it) {
    return dbus_message_iter_get_arg_type(it) == DBUS_TYPE_ARRAY &&
           dbus_message_iter_get_element_type(it) == DBUS_TYPE_BYTE;
}

// Points into the message without copying, so the result is good only while the message is alive.
// An empty array yields a non-null pointer with length 0; MipcProcessReply depends on this to tell
// an empty value from no value.
void readByteArray(DBusMessageIter *it, const char **bytes, int *length) {
    DBusMessageIter sub;
    dbus_message_iter_recurse(it, &sub);
    const unsigned char *p = nullptr;
    int n = 0;
    dbus_message_iter_get_fixed_array(&sub, &p, &n);
    *bytes = p ? reinterpret_cast<const char *>(p) : "";
    *length = n;
}

// The value a getter or set-then-get callback produced; status 0 with
// `out` filled, or the callback's status.
struct BufferResult {
    int status;
    std::string out;
};

// Calls a getter with growing buffers until it answers anything but mipcErrBufferTooSmall. The
// size goes in as the capacity and comes back as the needed or used size. For a 1000-byte value
// the first call gets 256, sets size to 1000 and answers too small, and the second gets 1000. A
// callback that answers too small must therefore have raised the size.
template <typename Call>
BufferResult runBufferProtocol(bool isString, Call call) {
    unsigned int size = kFirstBufferSize;
    for (;;) {
        // A callback may ask for 0 bytes; at least one is allocated so that the terminator written
        // below has room.
        unsigned int allocated = size ? size : 1;
        char *buffer = static_cast<char *>(malloc(allocated));
        if (!buffer) {
            MIPC_LOG_OOM("property buffer");
            return {mipcErrOutOfMemory, {}};
        }
        // Makes the buffer an empty string beforehand, so a string getter that succeeds without
        // writing yields "" and not uninitialised memory.
        buffer[0] = '\0';
        size = allocated;
        int st = call(buffer, &size);
        if (st == mipcErrBufferTooSmall) {
            free(buffer);
            continue;
        }
        BufferResult r{st, {}};
        if (st == mipcErrNone) {
            if (isString) {
                // A string ends at its terminator whatever size the callback reported, and at the
                // end of the buffer if it wrote none.
                r.out.assign(buffer, strnlen(buffer, allocated));
            } else {
                if (size > allocated) {
                    // Never read beyond what was handed out.
                    MIPC_LOG(MIPC_LOG_WARNING, "W mipc:bsz:size=%u:Callback reported more bytes than its buffer",
                             size);
                    size = allocated;
                }
                // Bytes may contain zeros, so here the reported size alone decides the length.
                r.out.assign(buffer, size);
            }
        }
        free(buffer);
        return r;
    }
}

// Sends the filled reply unless the caller flagged that it wants none. It runs after the
// dispatcher has let go of the registry lock, so waiting for the bus does not hold up
// registrations. A failure is logged and the reply is lost; the caller still owns both messages.
void sendReply(MipcHandleStruct *h, DBusMessage *call, DBusMessage *reply) {
    if (dbus_message_get_no_reply(call)) return;
    if (PrvLockBus(h) != 0) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:bdbus::Block dbus failed");
        return;
    }
    if (MipcEnsureBusReadyForWrite(h) != 0)
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:dbusrw::Ensure Dbus ready to write failed");
    else if (!PrvSendLocked(h, reply, nullptr))
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:dbuscs::Dbus connection send failed");
    if (PrvReleaseBus(h) != 0) MIPC_LOG(MIPC_LOG_ERROR, "E mipc:rdbus::Release dbus failed");
}

// Answers "get_propertiesStr": "name kind access " per property.
int builtinProperties(MipcHandleStruct *h, std::string *out) {
    GString *s = g_string_new(nullptr);
    if (!s) return mipcErrOutOfMemory;
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, h->properties);
    while (g_hash_table_iter_next(&it, &key, &value)) {
        PropRecord *r = static_cast<PropRecord *>(value);
        // A set-then-get property has just a setter and is listed as "w". A hash-array property is
        // registered with its callback in both fields and is listed as "rw". One with no callback
        // at all falls through to "r".
        const char *access = (r->getter && r->setter) ? "rw" : (r->setter && !r->getter) ? "w" : "r";
        g_string_append_printf(s, "%s %s %s ", static_cast<const char *>(key), kSuffixes[r->kind], access);
    }
    out->assign(s->str, s->len);
    g_string_free(s, TRUE);
    return mipcErrNone;
}

// A hash-array request on the service side: the callback fills a new answer
// array, which is published and its key returned; the requester removes it.
int processHasharrayRequest(MipcHandleStruct *h, const char *name, PropRecord *rec, DBusMessageIter *args,
                            int *answerKey, bool *hasKey) {
    // Created before the arguments are read, so each early return below has to destroy it.
    MipcHasharrayHandleStruct *answer = MipcHasharrayNew(h);
    if (!answer) return mipcErrOutOfMemory;
    MipcHasharrayHandleStruct *request = nullptr;
    if (args) {
        if (dbus_message_iter_get_arg_type(args) != DBUS_TYPE_UINT32) {
            MIPC_LOG(MIPC_LOG_CRITICAL, "C def:getuid::Failed to get uid");
            MipcHasharrayDestroy(answer);
            return mipcErrInternal;
        }
        dbus_uint32_t uid;
        dbus_message_iter_get_basic(args, &uid);
        // The requester may run as another user, and it is the one to remove the answer later, so
        // ownership is set to its uid before the array is filled or published.
        int err = MipcHasharraySetOwnerUID(answer, static_cast<int>(uid));
        if (err != mipcErrNone) {
            MIPC_LOG(MIPC_LOG_CRITICAL, "C def:setuid:err=%d:Failed to set uid", err);
            MipcHasharrayDestroy(answer);
            return mipcErrInternal;
        }
        // The key is optional: a request without an array ends after the uid, and the callback
        // then gets a null request.
        if (dbus_message_iter_next(args) && dbus_message_iter_get_arg_type(args) == DBUS_TYPE_UINT32) {
            dbus_uint32_t key;
            dbus_message_iter_get_basic(args, &key);
            request = MipcHasharrayReconstruct(h, static_cast<int>(key));
            if (!request) {
                // A key that names no published array is a bad request.
                MipcHasharrayDestroy(answer);
                return mipcErrInternal;
            }
        }
    }
    int status = reinterpret_cast<MipcHasharrayCallback>(rec->setter)(h, name, request, answer, rec->data);
    bool keep = false;
    // An empty answer is not published. The requester then receives the status alone, with no key,
    // and the array is destroyed here.
    if (status == mipcErrNone && MipcHasharrayGetHashCount(answer) > 0) {
        keep = MipcHasharrayPrepareToSend(answer) == mipcErrNone;
        if (!keep) status = mipcErrInternal;
    }
    // Lets go of this side's handle only; the request array remains the requester's.
    if (request) MipcHasharrayFree(request, 0);
    if (keep) {
        // The key is read before the handle is freed. Freeing with 0 leaves the published array in
        // place for the requester to open by that key.
        MipcHasharrayGetKey(answer, answerKey);
        *hasKey = true;
        MipcHasharrayFree(answer, 0);
    } else {
        MipcHasharrayDestroy(answer);
    }
    return status;
}

// What one method call answers: its status and, on success, a value and
// the key of a hash-array answer.
enum class ValueType { None, Int, Str, Bytes };
// Collects what a callback produced so that the reply can be built after the registry lock is
// released. It holds copies, not pointers into a record or buffer. A type other than None goes
// together with status mipcErrNone; dispatch enforces this before the reply is written.
struct DispatchResult {
    int status = mipcErrNone;
    ValueType type = ValueType::None;
    int intValue = 0;
    std::string value;
    int answerKey = 0;
    bool hasKey = false;
};

// A method name "<get|set|stg><property><Int|Str|Has|Cha>".
struct MethodName {
    int access = 0;
    int kind = 0;
    std::string property;
};

const size_t kAccessPrefixLength = 3;
const size_t kKindSuffixLength = 3;
// Comes to 7, so that at least one character remains for the property: "getInt" has 6 and is
// refused, "getxInt" is the shortest form that passes.
const size_t kShortestMethodName = kAccessPrefixLength + 1 + kKindSuffixLength;

int accessOfPrefix(const char *member) {
    if (strncmp(member, "get", kAccessPrefixLength) == 0) return MIPC_PROP_ACCESS_GET;
    if (strncmp(member, "set", kAccessPrefixLength) == 0) return MIPC_PROP_ACCESS_SET;
    if (strncmp(member, "stg", kAccessPrefixLength) == 0) return MIPC_PROP_ACCESS_SET_THEN_GET;
    return 0;
}

// Cuts the name from both ends, so a property may itself contain "get" or "Int". For
// "getvolumeInt", 12 characters long, the prefix gives get, the tail from offset 9 gives Int, and
// the 6 characters between are "volume". A name that is too short leaves access at 0 and fails in
// the check below.
bool parseMethodName(const char *member, MethodName *out) {
    size_t mlen = strlen(member);
    if (mlen >= kShortestMethodName) {
        out->access = accessOfPrefix(member);
        if (!out->access) {
            MIPC_LOG(MIPC_LOG_WARNING, "W mipc:mns::Method name not starting with get or set");
        } else {
            out->kind = kindOfSuffix(member + mlen - kKindSuffixLength);
            if (!out->kind) MIPC_LOG(MIPC_LOG_WARNING, "W mipc:mne::Method name not ending with Str or Int");
        }
    }
    if (!out->access || !out->kind) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:pp:method=%s:Error parsing method name into parse name", member);
        return false;
    }
    out->property.assign(member + kAccessPrefixLength, mlen - kAccessPrefixLength - kKindSuffixLength);
    return true;
}

// Holds the registry lock of a handle for one scope.
class MultiClientHold {
public:
    explicit MultiClientHold(MipcHandleStruct *h) : h_(h), locked_(lockMultiClient(h) == mipcErrNone) {}
    ~MultiClientHold() { release(); }
    MultiClientHold(const MultiClientHold &) = delete;
    MultiClientHold &operator=(const MultiClientHold &) = delete;
    bool locked() const { return locked_; }
    // May be called more than once: the flag is cleared after the first unlock, so the destructor
    // does not unlock again.
    void release() {
        if (locked_) pthread_mutex_unlock(&h_->multiClientMutex);
        locked_ = false;
    }

private:
    MipcHandleStruct *h_;
    bool locked_;
};

// The arguments of one call, read in order.
struct CallArgs {
    DBusMessageIter it;
    bool present = false;
};

// Moves a successful value into the result. After a failure the type stays None, so no partial
// value can reach the reply.
void takeBufferResult(BufferResult &&r, ValueType type, DispatchResult *res) {
    res->status = r.status;
    if (r.status != mipcErrNone) return;
    res->value = std::move(r.out);
    res->type = type;
}

// The type check has to come first, because reading a fixed array from an argument of another type
// is a misuse of libdbus. The pointer handed back lies inside the call message, which
// MipcProcessMethod's caller keeps alive while the callback runs.
bool readCharArrayArg(const std::string &name, CallArgs *args, const char **in, int *inLen) {
    if (!isByteArray(&args->it)) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:sia:prop=%s:CharArray set request but not a chararray arg", name.c_str());
        return false;
    }
    readByteArray(&args->it, in, inLen);
    return true;
}

// Serves "stg" calls: the input bytes and the output buffer go to one callback. Only a char-array
// property registered with a set-then-get callback qualifies. A plain setter sits in the same
// field with a different signature, so the setThenGet test must come before the cast.
void handleSetThenGet(MipcHandleStruct *h, const std::string &name, const PropRecord *rec, CallArgs *args,
                      DispatchResult *res) {
    if (!rec->setter) {
        res->status = mipcErrAccessNotAllowed;
        return;
    }
    if (rec->kind != MIPC_PROP_KIND_CHARARRAY) {
        res->status = mipcErrOperationNotAllowed;
        return;
    }
    if (!rec->setThenGet) {
        res->status = mipcErrAccessNotAllowed;
        return;
    }
    if (!args->present) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:sna:prop=%s:Set request with no args", name.c_str());
        res->status = mipcErrInternal;
        return;
    }
    const char *in;
    int inLen;
    if (!readCharArrayArg(name, args, &in, &inLen)) {
        res->status = mipcErrInternal;
        return;
    }
    MipcCharArraySetThenGet cb = reinterpret_cast<MipcCharArraySetThenGet>(rec->setter);
    // When the first buffer is too small the callback runs again with the same input. A
    // set-then-get callback must therefore allow for being called more than once per request.
    takeBufferResult(runBufferProtocol(false,
                                       [&](char *buf, unsigned int *size) {
                                           return cb(h, name.c_str(), in, static_cast<unsigned int>(inLen), buf, size,
                                                     rec->data);
                                       }),
                     ValueType::Bytes, res);
}

// The argument must be an INT32, since reading a basic value writes as many bytes as the
// argument's own type has. The setter's status becomes the status of the reply.
int setInt(MipcHandleStruct *h, const std::string &name, const PropRecord *rec, CallArgs *args) {
    if (dbus_message_iter_get_arg_type(&args->it) != DBUS_TYPE_INT32) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:sia:prop=%s:Int set request but not an int arg", name.c_str());
        return mipcErrInternal;
    }
    dbus_int32_t v;
    dbus_message_iter_get_basic(&args->it, &v);
    return reinterpret_cast<MipcIntSetter>(rec->setter)(h, name.c_str(), v, rec->data);
}

// The string is libdbus's own, inside the message. A setter that wants to keep it beyond the call
// has to copy it.
int setString(MipcHandleStruct *h, const std::string &name, const PropRecord *rec, CallArgs *args) {
    if (dbus_message_iter_get_arg_type(&args->it) != DBUS_TYPE_STRING) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:ssa:prop=%s:String set request but not a string arg", name.c_str());
        return mipcErrInternal;
    }
    const char *v;
    dbus_message_iter_get_basic(&args->it, &v);
    return reinterpret_cast<MipcStringSetter>(rec->setter)(h, name.c_str(), v, rec->data);
}

// Passes pointer and length as they lie in the message. The bytes have no terminator, and an empty
// array arrives as a non-null pointer with length 0.
int setCharArray(MipcHandleStruct *h, const std::string &name, const PropRecord *rec, CallArgs *args) {
    const char *in;
    int inLen;
    if (!readCharArrayArg(name, args, &in, &inLen)) return mipcErrInternal;
    return reinterpret_cast<MipcCharArraySetter>(rec->setter)(h, name.c_str(), in, static_cast<unsigned int>(inLen),
                                                                rec->data);
}

void handleSet(MipcHandleStruct *h, const std::string &name, const PropRecord *rec, CallArgs *args,
               DispatchResult *res) {
    // A set-then-get callback also sits in the setter field but takes more parameters, so a plain
    // set of such a property is refused before it could be called with the wrong signature.
    if (!rec->setter || rec->setThenGet) {
        res->status = mipcErrAccessNotAllowed;
        return;
    }
    if (!args->present) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:sna:prop=%s:Set request with no args", name.c_str());
        res->status = mipcErrInternal;
        return;
    }
    if (rec->kind == MIPC_PROP_KIND_INT)
        res->status = setInt(h, name, rec, args);
    else if (rec->kind == MIPC_PROP_KIND_STRING)
        res->status = setString(h, name, rec, args);
    else
        res->status = setCharArray(h, name, rec, args);
}

// An int getter is called once and writes straight into the result. Strings and byte arrays go
// through runBufferProtocol, as their length is not known beforehand.
void handleGet(MipcHandleStruct *h, const std::string &name, const PropRecord *rec, DispatchResult *res) {
    if (!rec->getter) {
        res->status = mipcErrAccessNotAllowed;
        return;
    }
    if (rec->kind == MIPC_PROP_KIND_INT) {
        res->status = reinterpret_cast<MipcIntGetter>(rec->getter)(h, name.c_str(), &res->intValue, rec->data);
        if (res->status == mipcErrNone) res->type = ValueType::Int;
        return;
    }
    bool isString = rec->kind == MIPC_PROP_KIND_STRING;
    // Char-array getters are called through the string getter's type as well, so the two callback
    // types must keep the same parameter list.
    MipcStringGetter cb = reinterpret_cast<MipcStringGetter>(rec->getter);
    takeBufferResult(runBufferProtocol(isString,
                                       [&](char *buf, unsigned int *size) {
                                           return cb(h, name.c_str(), buf, size, rec->data);
                                       }),
                     isString ? ValueType::Str : ValueType::Bytes, res);
    if (res->type == ValueType::Str && !validUtf8(res->value.c_str())) {
        // D-Bus strings are UTF-8; the bus would drop the reply.
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:utf:prop=%s:String property value is not UTF-8", name.c_str());
        res->status = mipcErrInternal;
        res->type = ValueType::None;
    }
}

// Runs the callback a request names; the registry lock is held.
void handleRequest(MipcHandleStruct *h, const MethodName &m, const char *member, CallArgs *args,
                   DispatchResult *res) {
    // The table is keyed by the bare name, without its kind, so one name can hold one property
    // only. The caller has made sure that the table exists.
    const std::string &name = m.property;
    PropRecord *rec = static_cast<PropRecord *>(g_hash_table_lookup(h->properties, name.c_str()));
    if (!rec) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:pnr:prop=%s:Property not registered", name.c_str());
        res->status = mipcErrNoSuchProperty;
        return;
    }
    // A wrong kind is answered like an unknown property. With "volume" registered as Int,
    // "getvolumeStr" finds the record, but 1 and 2 differ and the client gets
    // mipcErrNoSuchProperty.
    if (rec->kind != m.kind) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:pt:prop=%s:Property found but with a differnt type", member);
        res->status = mipcErrNoSuchProperty;
        return;
    }
    // Decided before the access is looked at: get, set and set-then-get of a hash array all lead
    // to the same callback, which takes a request and fills an answer.
    if (m.kind == MIPC_PROP_KIND_HASHARRAY) {
        // A hash-array property registered without a callback answers no
        // request, like any other access that has no callback.
        if (!rec->setter) {
            res->status = mipcErrAccessNotAllowed;
            return;
        }
        res->status = processHasharrayRequest(h, name.c_str(), rec, args->present ? &args->it : nullptr,
                                              &res->answerKey, &res->hasKey);
        return;
    }
    if (m.access == MIPC_PROP_ACCESS_SET_THEN_GET)
        handleSetThenGet(h, name, rec, args, res);
    else if (m.access == MIPC_PROP_ACCESS_SET)
        handleSet(h, name, rec, args, res);
    else
        handleGet(h, name, rec, res);
}

// Writes the reply in the order MipcProcessReply reads it: a UINT32 status first, then at most one
// value, or the UINT32 key of an answer array. The status is present even on success, since the
// reader rejects a reply that does not start with one.
bool appendResult(DBusMessage *reply, const DispatchResult &res) {
    DBusMessageIter out;
    dbus_message_iter_init_append(reply, &out);
    dbus_uint32_t st = static_cast<dbus_uint32_t>(res.status);
    if (!dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &st)) return false;
    bool ok = true;
    if (res.type == ValueType::Int) {
        dbus_int32_t v = res.intValue;
        ok = dbus_message_iter_append_basic(&out, DBUS_TYPE_INT32, &v);
    } else if (res.type == ValueType::Str) {
        const char *p = res.value.c_str();
        ok = dbus_message_iter_append_basic(&out, DBUS_TYPE_STRING, &p);
    } else if (res.type == ValueType::Bytes) {
        ok = appendBytes(&out, res.value.data(), static_cast<unsigned int>(res.value.size()));
    }
    if (ok && res.status == mipcErrNone && res.hasKey) {
        dbus_uint32_t key = static_cast<dbus_uint32_t>(res.answerKey);
        ok = dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &key);
    }
    return ok;
}

bool answerBuiltinProperties(MipcHandleStruct *h, DBusMessage *reply) {
    std::string value;
    int status;
    {
        MultiClientHold hold(h);
        if (!hold.locked()) return false;
        status = builtinProperties(h, &value);
    }
    if (status != mipcErrNone) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:bip::processing builtin properties failed");
        return appendUint32(reply, status);
    }
    if (!appendUint32(reply, status)) return false;
    const char *p = value.c_str();
    return dbus_message_append_args(reply, DBUS_TYPE_STRING, &p, DBUS_TYPE_INVALID);
}

// The built-in list is requested as "get_propertiesStr"; with the 3-character prefix and suffix
// removed, "_properties" remains. It is matched before the table is searched, so a string property
// registered under that name cannot be read.
bool isBuiltinPropertiesCall(const MethodName &m) {
    return m.access == MIPC_PROP_ACCESS_GET && m.kind == MIPC_PROP_KIND_STRING && m.property == "_properties";
}

// Fills the reply of one method call; returns false when the reply is to
// carry no status at all.
bool dispatch(MipcHandleStruct *h, DBusMessage *msg, DBusMessage *reply) {
    if (!h->properties) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:nop::No properties registered");
        return appendUint32(reply, mipcErrNoSuchProperty);
    }
    const char *member = dbus_message_get_member(msg);
    if (!member) member = "";
    MethodName m;
    // A name that cannot be parsed is answered with an internal error, not with an unknown
    // property.
    if (!parseMethodName(member, &m)) return appendUint32(reply, mipcErrInternal);
    if (isBuiltinPropertiesCall(m)) return answerBuiltinProperties(h, reply);

    DispatchResult res;
    {
        MultiClientHold hold(h);
        if (!hold.locked()) return false;
        CallArgs args;
        // False for a call without arguments; the handlers decide whether that is an error for
        // their access.
        args.present = dbus_message_iter_init(msg, &args.it);
        handleRequest(h, m, member, &args, &res);
    }
    bool isValue = res.type == ValueType::Str || res.type == ValueType::Bytes;
    // The limit works out to 33488896 bytes: a value of exactly that size is sent, one byte more
    // becomes mipcErrInternal. Sending it would risk the whole connection, not just this reply.
    if (res.status == mipcErrNone && isValue && res.value.size() > MIPC_MAX_VALUE_BYTES) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:vsz:prop=%s:Value too large for the bus", m.property.c_str());
        res.status = mipcErrInternal;
    }
    // Drops a value that was produced before a later check failed, so that an error reply consists
    // of its status alone.
    if (res.status != mipcErrNone) res.type = ValueType::None;
    if (!appendResult(reply, res)) MIPC_LOG_OOM("reply");
    return true;
}

// ---- Client side ----

int PrvStartAccess(MipcHandleStruct *h, const char *publisher, const char *prop, int kind, int access,
                   int *intValue, const char *stringValue, MipcHasharrayHandleStruct *hasharray, const char *bytes,
                   unsigned int length, MipcAccessResultCallback callback, void *data) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return mipcErrInvalidHandle;
    }
    // The kind is checked here because it indexes kSuffixes below.
    if (!publisher || !prop || kind < MIPC_PROP_KIND_INT || kind > MIPC_PROP_KIND_CHARARRAY)
        return mipcErrInvalidArg;
    std::string member = access == MIPC_PROP_ACCESS_GET   ? "get"
                         : access == MIPC_PROP_ACCESS_SET ? "set"
                                                          : "stg";
    member += prop;
    member += kSuffixes[kind];
    // libdbus aborts the process on malformed names and strings.
    if (!validServiceName(publisher) || !validMember(member)) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:badname:publisher=%s, method=%s:Not a valid service or property name",
                 publisher, member.c_str());
        return mipcErrInvalidArg;
    }
    // A set needs a value. A hash-array access does not: without a request array it sends the uid
    // alone, and the service calls its callback with a null request.
    if (access != MIPC_PROP_ACCESS_GET && kind != MIPC_PROP_KIND_HASHARRAY && !intValue && !stringValue && !bytes) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:aspn::Int, str and chararr params are all null in async call");
        return mipcErrInvalidArg;
    }
    if (!intValue && stringValue && !validUtf8(stringValue)) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:utf:prop=%s:String value is not UTF-8", prop);
        return mipcErrInvalidArg;
    }
    // The checks follow the order in which values are chosen for sending, so a string or byte
    // array that an int overrides is not measured.
    if (!intValue && ((stringValue && strlen(stringValue) > MIPC_MAX_VALUE_BYTES) ||
                      (!stringValue && bytes && length > MIPC_MAX_VALUE_BYTES))) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:vsz:prop=%s:Value too large for the bus", prop);
        return mipcErrInvalidArg;
    }
    DBusMessage *msg = dbus_message_new_method_call(publisher, MIPC_OBJECT_PATH, publisher, member.c_str());
    if (!msg) {
        MIPC_LOG_OOM("method call");
        return mipcErrOutOfMemory;
    }
    DBusMessageIter it;
    dbus_message_iter_init_append(msg, &it);
    bool ok = true;
    if (kind == MIPC_PROP_KIND_HASHARRAY) {
        // The service makes this uid the owner of the answer array, which lets this process remove
        // it afterwards. It must come first, ahead of the optional key.
        dbus_uint32_t uid = static_cast<dbus_uint32_t>(getuid());
        ok = dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &uid);
    }
    if (!ok) {
    } else if (intValue) {
        dbus_int32_t v = *intValue;
        ok = dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &v);
    } else if (stringValue) {
        ok = dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &stringValue);
    } else if (bytes) {
        ok = appendBytes(&it, bytes, length);
    } else if (hasharray) {
        int key = 0;
        // The array must be published before its key goes out, or the service could not find it
        // when it opens the key.
        if (MipcHasharrayPrepareToSend(hasharray) != mipcErrNone || MipcHasharrayGetKey(hasharray, &key) != 0) {
            MIPC_LOG(MIPC_LOG_ERROR, "E mipc:hap::Error preparing hasharray for sending");
            dbus_message_unref(msg);
            return mipcErrInternal;
        }
        dbus_uint32_t k = static_cast<dbus_uint32_t>(key);
        ok = dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &k);
    }
    if (!ok) {
        MIPC_LOG_OOM("request value");
        dbus_message_unref(msg);
        return mipcErrOutOfMemory;
    }

    // Allocated before the send: once the message is out there must be no step left that can fail
    // for lack of memory, or a reply would come for a request nobody recorded.
    PendingReply *pending = new (std::nothrow) PendingReply{callback, data, kind};
    if (!pending) {
        MIPC_LOG_OOM("pending reply");
        dbus_message_unref(msg);
        return mipcErrOutOfMemory;
    }
    if (PrvLockBus(h) != 0) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:bdbus::Block dbus failed");
        delete pending;
        dbus_message_unref(msg);
        return mipcErrInternal;
    }
    int st = mipcErrNone;
    dbus_uint32_t serial = 0;
    if (MipcEnsureBusReadyForWrite(h) != 0) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:dbusrw::Ensure Dbus ready to write failed");
        st = mipcErrInternal;
    } else if (!PrvSendLocked(h, msg, &serial)) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:dbuscs::Dbus connection send failed");
        st = mipcErrOutOfMemory;
    } else {
        // Entered before the bus is released: the listen thread needs the bus
        // mutex to read the reply.
        pthread_mutex_lock(&h->pendingMutex);
        g_hash_table_insert(h->pendingReplies, GUINT_TO_POINTER(serial), pending);
        pthread_mutex_unlock(&h->pendingMutex);
        // The table owns the entry now, so the delete below must see null.
        pending = nullptr;
        MIPC_DBG(MIPC_LOG_DETAIL, "sent %s serial %u", member.c_str(), serial);
    }
    PrvReleaseBus(h);
    // Still set only when the send failed. A plain delete leaves data alone, unlike freePending,
    // so a synchronous caller can free its record itself without a double free.
    delete pending;
    dbus_message_unref(msg);
    return st;
}

// Completion callback of synchronous accesses, run on the thread that processes the reply. The
// values it is given point into the reply message and do not outlive this call, so strings and
// bytes are copied. The answer array is handed over as it is, and the record becomes its owner.
void PrvSyncComplete(MipcHandleStruct *h, int status, int *intValue, const char *stringValue,
                     MipcHasharrayHandleStruct *hasharray, const char *bytes, unsigned int length, void *data) {
    SyncRecord *r = static_cast<SyncRecord *>(data);
    pthread_mutex_lock(&h->syncWaitMutex);
    if (!r->waiting) {
        pthread_mutex_unlock(&h->syncWaitMutex);
        // The waiter gave up: a late answer array is ours to remove.
        r->hasharray = hasharray;
        freeSyncRecord(r);
        return;
    }
    r->status = status;
    if (intValue) {
        r->intPresent = true;
        r->intValue = *intValue;
    }
    if (stringValue) {
        // A failed copy turns the result into an out-of-memory status, so the caller does not take
        // a missing string for a successful read.
        r->stringValue = strdup(stringValue);
        if (!r->stringValue) {
            MIPC_LOG_OOM("property value");
            r->status = mipcErrOutOfMemory;
        }
    }
    if (bytes) {
        r->bytesPresent = true;
        // An empty array still gets one byte, so the caller receives a pointer it can free and not
        // null.
        r->bytes = static_cast<char *>(malloc(length ? length : 1));
        if (r->bytes) {
            memcpy(r->bytes, bytes, length);
            r->length = length;
        } else {
            r->length = 0;
        }
    }
    r->hasharray = hasharray;
    // Set under the mutex and before the post, so a waiter that was woken finds the record
    // complete.
    r->completed = true;
    pthread_mutex_unlock(&h->syncWaitMutex);
    sem_post(&r->done);
}

// Where a synchronous access stores its result. At most one kind of value is wanted, and null
// pointers mark the others as not asked for; a set passes the struct with all of them null.
struct SyncOut {
    MipcHasharrayHandleStruct **answer = nullptr;
    int *intValue = nullptr;
    char **stringValue = nullptr;
    char **bytes = nullptr;
    unsigned int *length = nullptr;
};

int newSyncRecord(SyncRecord **out) {
    // The parentheses zero the whole record. freeSyncRecord and the completer rely on null
    // pointers and cleared flags at the start.
    SyncRecord *rec = new (std::nothrow) SyncRecord();
    if (!rec) {
        MIPC_LOG_OOM("sync record");
        return mipcErrOutOfMemory;
    }
    if (sem_init(&rec->done, 0, 0) != 0) {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:ci::Cond init failed");
        // Deleted directly, because freeSyncRecord would destroy a semaphore that was never
        // initialised.
        delete rec;
        return mipcErrInternal;
    }
    *out = rec;
    return mipcErrNone;
}

// Sends the request with the record marked as waited for; on failure the
// record is freed.
int startSyncAccess(MipcHandleStruct *h, SyncRecord *rec, const char *source, const char *prop, int kind,
                    int access, int *intIn, const char *stringIn, const char *bytesIn, unsigned int lengthIn,
                    MipcHasharrayHandleStruct *request) {
    // Held across the send. A reply may arrive before PrvStartAccess returns, and its completer
    // then blocks on this mutex until the start is finished. The bus and pending mutexes are taken
    // inside it, so code holding either of those must not wait for this one.
    if (pthread_mutex_lock(&h->syncWaitMutex) != 0) {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:swmg::Failed to get sync wait mutex");
        freeSyncRecord(rec);
        return mipcErrInternal;
    }
    rec->waiting = true;
    int st = PrvStartAccess(h, source, prop, kind, access, intIn, stringIn, request, bytesIn, lengthIn,
                            PrvSyncComplete, rec);
    pthread_mutex_unlock(&h->syncWaitMutex);
    if (st != mipcErrNone) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:sps::Sync prop access start failed");
        // Reaching this means no pending entry refers to the record, so no reply can touch it
        // after it is freed.
        freeSyncRecord(rec);
    }
    return st;
}

// Waits until the record is completed or the deadline passes; returns the
// error of the wait (0 when it was posted).
// The caller sleeps for its reply: the threads that bring it (the bus
// daemon, the service's and this handle's listen threads) are woken on the
// CPU it would otherwise hold while looking for it, and a loaded machine
// then runs them only once it gives that CPU up.
int waitForSyncRecord(SyncRecord *rec, int64_t deadlineMs) {
    struct timespec deadline;
    // Splits the absolute deadline: 6250 ms become 6 s and 250000000 ns.
    deadline.tv_sec = static_cast<time_t>(deadlineMs / 1000);
    deadline.tv_nsec = static_cast<long>((deadlineMs % 1000) * 1000000);
    // A deadline already behind (a time-out of 0) ends the wait before it
    // starts, even when the reply has come meanwhile.
    if (deadlineMs * 1000 <= MipcMonotonicUs()) return ETIMEDOUT;
    int waitErr = 0;
    while (sem_clockwait(&rec->done, CLOCK_MONOTONIC, &deadline) != 0) {
        waitErr = errno;
        // A signal ends the sleep early without meaning anything here. The deadline is absolute,
        // so waiting again does not lengthen the total time.
        if (waitErr != EINTR) break;
        waitErr = 0;
    }
    return waitErr;
}

// Hands the completed record's value to the caller.
void takeSyncValue(SyncRecord *rec, const SyncOut &out) {
    if (out.answer && rec->hasharray) {
        *out.answer = rec->hasharray;
        rec->hasharray = nullptr;
    } else if (out.intValue && rec->intPresent) {
        *out.intValue = rec->intValue;
    } else if (out.stringValue && rec->stringValue) {
        *out.stringValue = rec->stringValue;
        rec->stringValue = nullptr;
    } else if (out.bytes && rec->bytesPresent) {
        *out.bytes = rec->bytes;
        if (out.length) *out.length = rec->length;
        rec->bytes = nullptr;
    }
}

// The outcome of a wait; the record is freed here unless a late reply will
// free it.
int finishSyncAccess(MipcHandleStruct *h, SyncRecord *rec, int waitErr, const char *source, const char *prop,
                     const SyncOut &out) {
    // Under the mutex the completer either has completed the record or
    // will leave it to the reply (see below); it posts after letting go.
    pthread_mutex_lock(&h->syncWaitMutex);
    int st;
    bool completed = rec->completed;
    // A reply that completed the record after the deadline passed is late,
    // however close it came: the wait's outcome decides.
    bool timedOut = waitErr == ETIMEDOUT;
    if (completed && !timedOut) {
        st = rec->status;
        takeSyncValue(rec, out);
    } else if (timedOut) {
        MIPC_LOG(MIPC_LOG_ERROR,
                 "E mipc:pto:timeout=%u, property=%s, publisher=%s:Timed out waiting for sync prop access to "
                 "complete",
                 static_cast<unsigned>(h->propAccessTimeoutMs), prop, source);
        st = mipcErrTimedOut;
    } else {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:cw:errno=%d:Cond wait failed", waitErr);
        st = mipcErrInternal;
    }
    bool freeNow = completed;
    if (!completed) {
        // A late reply frees the record; one that came and was dropped left it here.
        rec->waiting = false;
        // With dropped set, the reply has come and gone and nobody else will free the record.
        // Otherwise its pending entry still points to it, and waiting being false passes the duty
        // on.
        freeNow = rec->dropped;
    }
    pthread_mutex_unlock(&h->syncWaitMutex);
    // Completed but not taken by the wait (it ran out first): the post is
    // on its way, and the record stays until the completer has made it.
    if (completed && waitErr != 0)
        while (sem_wait(&rec->done) != 0 && errno == EINTR) {
        }
    if (freeNow) freeSyncRecord(rec);
    return st;
}

const unsigned int kSlowAccessMs = 1000;
const unsigned int kNotableAccessMs = 250;

// Sorts an access by its duration: 1000 ms and more is reported as too long, 250 to 999 ms as
// notable, and anything shorter goes to the trace level. Timed-out accesses are measured too.
void logAccessDuration(const char *source, const char *prop, unsigned int ms) {
    if (ms >= kSlowAccessMs)
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:perf:prop=%s, source=%s, ms=%u:mipc property access took too long", prop,
                 source, ms);
    else if (ms >= kNotableAccessMs)
        MIPC_LOG(MIPC_LOG_WARNING,
                 "W mipc:axstime:prop=%s, source=%s, ms=%u:mipc property access time in milliseconds", prop, source,
                 ms);
    else
        MIPC_DBG(MIPC_LOG_PROP_TRACE, "access of %s on %s took %u ms", prop, source, ms);
}

// Runs one blocking access: create the record, send, wait, take the result. The public get and set
// functions differ only in the kind, access and pointers they pass.
int PrvAccessPropertySync(MipcHandleStruct *h, const char *source, const char *prop, int kind, int access,
                          int *intIn, const char *stringIn, const char *bytesIn, unsigned int lengthIn,
                          MipcHasharrayHandleStruct *request, const SyncOut &out) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return mipcErrInvalidHandle;
    }
    // Cleared before the remaining checks, so the caller finds null and not an old handle after
    // any later error.
    if (out.answer) *out.answer = nullptr;
    if (!source || !prop) return mipcErrInvalidArg;
    if (!*source || !*prop) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:emp::Empty publisher or property name");
        return mipcErrInvalidArg;
    }
    MIPC_DBG(MIPC_LOG_PROP_TRACE, "access %s of %s kind %d access %d timeout %d", prop, source, kind, access,
             h->propAccessTimeoutMs);
    bool clockOk;
    // Taken before the message is built, so the time spent on sending and on waiting for the bus
    // counts against the time-out.
    int64_t start = monotonicMs(&clockOk);
    if (!clockOk) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:mono::Failed to get monotonic time");
        return mipcErrInternal;
    }
    SyncRecord *rec = nullptr;
    int st = newSyncRecord(&rec);
    if (st != mipcErrNone) return st;
    st = startSyncAccess(h, rec, source, prop, kind, access, intIn, stringIn, bytesIn, lengthIn, request);
    // No cleanup is needed: startSyncAccess has already freed the record on failure.
    if (st != mipcErrNone) return st;
    int waitErr = waitForSyncRecord(rec, start + h->propAccessTimeoutMs);
    st = finishSyncAccess(h, rec, waitErr, source, prop, out);

    int64_t end = monotonicMs(&clockOk);
    if (!clockOk) return mipcErrInternal;
    logAccessDuration(source, prop, static_cast<unsigned int>(end - start));
    return st;
}

}  // namespace

// ---- Internal interface ----

int MipcInitPropertyHandling(MipcHandleStruct *h) {
    // Keys are serial numbers packed into pointers, so they are compared directly and have no
    // destructor. The property table is not created here but by the first registration.
    h->pendingReplies = g_hash_table_new_full(g_direct_hash, g_direct_equal, nullptr, freePending);
    return h->pendingReplies ? mipcErrNone : mipcErrOutOfMemory;
}

// Frees both tables without taking their locks, so no other thread may be using them any more.
// User data of properties is left to its owner, and asynchronous requests still open are discarded
// without a callback.
void MipcDeInitPropertyHandling(MipcHandleStruct *h) {
    if (h->properties) g_hash_table_destroy(h->properties);
    h->properties = nullptr;
    if (h->pendingReplies) g_hash_table_destroy(h->pendingReplies);
    h->pendingReplies = nullptr;
}

// Answers one incoming method call from start to end. The message stays the caller's; arguments
// passed to callbacks point into it.
void MipcProcessMethod(MipcHandleStruct *h, DBusMessage *msg) {
    DBusMessage *reply = dbus_message_new_method_return(msg);
    if (!reply) {
        MIPC_LOG_OOM("method return");
        return;
    }
    // The result is not needed: even a reply without a status is sent. The client then finds no
    // leading UINT32 and logs an invalid reply.
    dispatch(h, msg, reply);
    sendReply(h, msg, reply);
    dbus_message_unref(reply);
}

// Matches a reply to its request, decodes it and runs the request's callback. The variable call
// records whether there is an outcome to report; if not, the callback is skipped and a synchronous
// waiter sleeps on to its deadline.
void MipcProcessReply(MipcHandleStruct *h, DBusMessage *msg) {
    dbus_uint32_t serial = dbus_message_get_reply_serial(msg);
    PendingReply *pending = nullptr;
    pthread_mutex_lock(&h->pendingMutex);
    gpointer key = GUINT_TO_POINTER(serial);
    if (g_hash_table_lookup_extended(h->pendingReplies, key, nullptr, reinterpret_cast<gpointer *>(&pending)))
        g_hash_table_steal(h->pendingReplies, key);
    pthread_mutex_unlock(&h->pendingMutex);
    if (!pending) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:sun:serial=%d:Reply for unknown serial", static_cast<int>(serial));
        return;
    }

    bool call = false;
    int status = mipcErrNone;
    bool intPresent = false;
    int intValue = 0;
    const char *str = nullptr;
    const char *bytes = nullptr;
    int length = 0;
    MipcHasharrayHandleStruct *hasharray = nullptr;

    if (dbus_message_get_type(msg) == DBUS_MESSAGE_TYPE_ERROR) {
        const char *name = dbus_message_get_error_name(msg);
        const char *text = nullptr;
        DBusMessageIter it;
        if (dbus_message_iter_init(msg, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING)
            dbus_message_iter_get_basic(&it, &text);
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:dbuserr:name=%s:Receive Dbus error message (DBUS_MESSAGE_TYPE_ERROR): %s",
                 name ? name : "", text ? text : "[no message]");
        // The one bus error passed on to the callback, as it says plainly that nobody owns the
        // publisher's name. Other errors are logged and produce no completion.
        if (name && strcmp(name, DBUS_ERROR_SERVICE_UNKNOWN) == 0) {
            status = mipcErrNoSuchSource;
            call = true;
        }
    } else {
        DBusMessageIter it;
        if (!dbus_message_iter_init(msg, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) {
            MIPC_LOG(MIPC_LOG_ERROR, "E mipc:rf::Invalid reply format");
        } else {
            dbus_uint32_t st;
            dbus_message_iter_get_basic(&it, &st);
            status = static_cast<int>(st);
            call = true;
            // A value is looked for only after success. A reply that ends after its status is
            // complete, as the answer to a set is.
            if (status == mipcErrNone && dbus_message_iter_next(&it)) {
                int type = dbus_message_iter_get_arg_type(&it);
                if (type == DBUS_TYPE_INT32) {
                    dbus_int32_t v;
                    dbus_message_iter_get_basic(&it, &v);
                    intValue = v;
                    intPresent = true;
                } else if (type == DBUS_TYPE_STRING) {
                    dbus_message_iter_get_basic(&it, &str);
                } else if (isByteArray(&it)) {
                    readByteArray(&it, &bytes, &length);
                } else if (type == DBUS_TYPE_UINT32 && pending->kind == MIPC_PROP_KIND_HASHARRAY) {
                    // Only an answer array is attached (and later removed by
                    // us): a key in any other reply could name a segment that
                    // is not the replier's to give away.
                    dbus_uint32_t key;
                    dbus_message_iter_get_basic(&it, &key);
                    hasharray = MipcHasharrayReconstruct(h, static_cast<int>(key));
                } else {
                    MIPC_LOG(MIPC_LOG_ERROR, "E mipc:rf::Invalid reply format");
                    call = false;
                }
            }
        }
    }
    if (call && pending->callback) {
        // Strings and bytes point into the message and are valid only during the callback. An
        // answer array is passed on for good: whoever receives it has to destroy it. No mutex is
        // held by this function here, so PrvSyncComplete can take the sync-wait mutex.
        pending->callback(h, status, intPresent ? &intValue : nullptr, str, hasharray, bytes,
                          static_cast<unsigned int>(length), pending->data);
    } else if (hasharray) {
        // An array came but the request has no callback to receive it, so it is removed here or it
        // would stay behind.
        MipcHasharrayDestroy(hasharray);
    } else if (!call && pending->callback == PrvSyncComplete) {
        // No completion will come for this waiter: it keeps its record.
        SyncRecord *r = static_cast<SyncRecord *>(pending->data);
        pthread_mutex_lock(&h->syncWaitMutex);
        // Copied while the mutex is held. If the waiter is still there, it may free the record as
        // soon as the mutex is released, so the record must not be read after that.
        bool waiting = r->waiting;
        r->dropped = true;
        pthread_mutex_unlock(&h->syncWaitMutex);
        // The waiter had already left the record to this reply, which makes this the last place
        // that knows of it.
        if (!waiting) freeSyncRecord(r);
    }
    delete pending;
}

// ---- Public interface ----

extern "C" {

int MipcRegisterIntProperty(MipcHandleStruct *h, const char *name, MipcIntGetter getter, MipcIntSetter setter,
                            void *data) {
    return PrvRegisterProperty(h, name, MIPC_PROP_KIND_INT, reinterpret_cast<AnyCallback>(getter),
                               reinterpret_cast<AnyCallback>(setter), false, data);
}

int MipcRegisterStringProperty(MipcHandleStruct *h, const char *name, MipcStringGetter getter,
                               MipcStringSetter setter, void *data) {
    return PrvRegisterProperty(h, name, MIPC_PROP_KIND_STRING, reinterpret_cast<AnyCallback>(getter),
                               reinterpret_cast<AnyCallback>(setter), false, data);
}

// A set-then-get callback excludes the other two, because it occupies the setter field of the
// record. Giving it together with either is refused with mipcErrSubscriptionFailed.
int MipcRegisterCharArrayProperty(MipcHandleStruct *h, const char *name, MipcCharArrayGetter getter,
                                  MipcCharArraySetter setter, MipcCharArraySetThenGet setThenGet, void *data) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return mipcErrInvalidHandle;
    }
    if (setThenGet) {
        if (getter || setter) return mipcErrSubscriptionFailed;
        return PrvRegisterProperty(h, name, MIPC_PROP_KIND_CHARARRAY, nullptr,
                                   reinterpret_cast<AnyCallback>(setThenGet), true, data);
    }
    return PrvRegisterProperty(h, name, MIPC_PROP_KIND_CHARARRAY, reinterpret_cast<AnyCallback>(getter),
                               reinterpret_cast<AnyCallback>(setter), false, data);
}

int MipcRegisterHasharrayProperty(MipcHandleStruct *h, const char *name, MipcHasharrayCallback callback,
                                  void *data) {
    // The one callback goes into both fields: the dispatcher calls the setter field, and having
    // both makes the property list show "rw".
    return PrvRegisterProperty(h, name, MIPC_PROP_KIND_HASHARRAY, reinterpret_cast<AnyCallback>(callback),
                               reinterpret_cast<AnyCallback>(callback), false, data);
}

// Registers entries up to the one with a null name, which must end the table. It stops at the
// first failure and leaves the earlier entries registered. If the third entry fails, failedIndex
// becomes 2; on success it is not written.
int MipcRegisterHasharrayProperties(MipcHandleStruct *h, const MipcHasharrayPropertyEntry *table, int *failedIndex) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return mipcErrInvalidHandle;
    }
    if (!table) return mipcErrInvalidArg;
    for (int i = 0; table[i].name; ++i) {
        int st = MipcRegisterHasharrayProperty(h, table[i].name, table[i].callback, table[i].data);
        if (st != mipcErrNone) {
            if (failedIndex) *failedIndex = i;
            return st;
        }
    }
    return mipcErrNone;
}

int MipcAccessHasharrayProperty(MipcHandleStruct *h, const char *source, const char *prop,
                                MipcHasharrayHandleStruct *request, MipcHasharrayHandleStruct **answer) {
    // The null check applies only to a valid handle. With an invalid one the call goes on, so that
    // it is reported as mipcErrInvalidHandle and not as a bad argument. The other access functions
    // use the same order.
    if (MipcHandleValid(h) && !answer) return mipcErrInvalidArg;
    SyncOut out;
    out.answer = answer;
    // Sent as a set whether or not there is a request array; the service does not distinguish
    // accesses for this kind. On success answer may still be null, when the callback filled in
    // nothing.
    return PrvAccessPropertySync(h, source, prop, MIPC_PROP_KIND_HASHARRAY, MIPC_PROP_ACCESS_SET, nullptr, nullptr,
                                 nullptr, 0, request, out);
}

// Works like the hash-array table above: a null name ends it, and a failure keeps what was
// registered before it.
int MipcRegisterIntProperties(MipcHandleStruct *h, const MipcIntPropertyEntry *table, int *failedIndex) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return mipcErrInvalidHandle;
    }
    if (!table) return mipcErrInvalidArg;
    for (int i = 0; table[i].name; ++i) {
        int st = MipcRegisterIntProperty(h, table[i].name, table[i].getter, table[i].setter, table[i].data);
        if (st != mipcErrNone) {
            if (failedIndex) *failedIndex = i;
            return st;
        }
    }
    return mipcErrNone;
}

int MipcRegisterStringProperties(MipcHandleStruct *h, const MipcStringPropertyEntry *table, int *failedIndex) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return mipcErrInvalidHandle;
    }
    if (!table) return mipcErrInvalidArg;
    for (int i = 0; table[i].name; ++i) {
        int st = MipcRegisterStringProperty(h, table[i].name, table[i].getter, table[i].setter, table[i].data);
        if (st != mipcErrNone) {
            if (failedIndex) *failedIndex = i;
            return st;
        }
    }
    return mipcErrNone;
}

// Returns mipcErrNone even when the name is null or not registered; only the log tells, and data
// is then left unwritten. Taking the registry lock means that a callback running on another thread
// has returned before its record is freed.
int MipcUnregisterProperty(MipcHandleStruct *h, const char *name, void **data) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return mipcErrInvalidHandle;
    }
    if (lockMultiClient(h) != mipcErrNone) return mipcErrUnknown;
    PropRecord *rec = (h->properties && name) ? static_cast<PropRecord *>(g_hash_table_lookup(h->properties, name))
                                              : nullptr;
    if (!rec) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:rmpropfail:prop=%s:Can not remove property", name ? name : "(null)");
    } else {
        // Copied out before the removal, which deletes the record. The caller can then free its
        // own data.
        if (data) *data = rec->data;
        g_hash_table_remove(h->properties, name);
    }
    pthread_mutex_unlock(&h->multiClientMutex);
    return mipcErrNone;
}

// The value is written only when the access succeeds and the reply holds an int; otherwise the
// caller's variable keeps its content.
int MipcGetIntProperty(MipcHandleStruct *h, const char *source, const char *prop, int *value) {
    if (MipcHandleValid(h) && !value) return mipcErrInvalidArg;
    SyncOut out;
    out.intValue = value;
    return PrvAccessPropertySync(h, source, prop, MIPC_PROP_KIND_INT, MIPC_PROP_ACCESS_GET, nullptr, nullptr,
                                 nullptr, 0, nullptr, out);
}

int MipcSetIntProperty(MipcHandleStruct *h, const char *source, const char *prop, int value) {
    // The address of the parameter is good enough, since the number is copied into the message
    // before the request is sent.
    return PrvAccessPropertySync(h, source, prop, MIPC_PROP_KIND_INT, MIPC_PROP_ACCESS_SET, &value, nullptr,
                                 nullptr, 0, nullptr, SyncOut());
}

// On success the caller owns the string and releases it with MipcFreeString. It is set to null
// first, so after a failure there is nothing to free.
int MipcGetStringProperty(MipcHandleStruct *h, const char *source, const char *prop, char **value) {
    if (MipcHandleValid(h) && !value) return mipcErrInvalidArg;
    if (value) *value = nullptr;
    SyncOut out;
    out.stringValue = value;
    return PrvAccessPropertySync(h, source, prop, MIPC_PROP_KIND_STRING, MIPC_PROP_ACCESS_GET, nullptr, nullptr,
                                 nullptr, 0, nullptr, out);
}

int MipcSetStringProperty(MipcHandleStruct *h, const char *source, const char *prop, const char *value) {
    if (MipcHandleValid(h) && !value) return mipcErrInvalidArg;
    return PrvAccessPropertySync(h, source, prop, MIPC_PROP_KIND_STRING, MIPC_PROP_ACCESS_SET, nullptr, value,
                                 nullptr, 0, nullptr, SyncOut());
}

int MipcGetCharArrayProperty(MipcHandleStruct *h, const char *source, const char *prop, char **bytes,
                             unsigned int *length) {
    if (MipcHandleValid(h) && (!bytes || !length)) return mipcErrInvalidArg;
    // Both outputs are reset before the request, so an error leaves null and 0. The caller
    // releases the bytes with MipcFreeCharArray.
    if (bytes) *bytes = nullptr;
    if (length) *length = 0;
    SyncOut out;
    out.bytes = bytes;
    out.length = length;
    return PrvAccessPropertySync(h, source, prop, MIPC_PROP_KIND_CHARARRAY, MIPC_PROP_ACCESS_GET, nullptr, nullptr,
                                 nullptr, 0, nullptr, out);
}

int MipcSetCharArrayProperty(MipcHandleStruct *h, const char *source, const char *prop, const char *bytes,
                             unsigned int length) {
    // An empty array cannot be set through this function: length 0 is refused as a bad argument
    // before anything is sent.
    if (MipcHandleValid(h) && (!bytes || length == 0)) return mipcErrInvalidArg;
    return PrvAccessPropertySync(h, source, prop, MIPC_PROP_KIND_CHARARRAY, MIPC_PROP_ACCESS_SET, nullptr, nullptr,
                                 bytes, length, nullptr, SyncOut());
}

// The outputs are optional here, unlike in the plain get: with outBytes null the returned bytes
// are freed together with the record. The input must not be empty.
int MipcSetThenGetCharArrayProperty(MipcHandleStruct *h, const char *source, const char *prop, const char *bytes,
                                    unsigned int length, char **outBytes, unsigned int *outLength) {
    if (MipcHandleValid(h) && (!bytes || length == 0)) return mipcErrInvalidArg;
    if (outBytes) *outBytes = nullptr;
    if (outLength) *outLength = 0;
    SyncOut out;
    out.bytes = outBytes;
    out.length = outLength;
    return PrvAccessPropertySync(h, source, prop, MIPC_PROP_KIND_CHARARRAY, MIPC_PROP_ACCESS_SET_THEN_GET, nullptr,
                                 nullptr, bytes, length, nullptr, out);
}

// Returns once the request is sent; the callback later runs on the thread that processes the
// reply. It is not called when this returns an error, when the reply is unusable, or when the
// handle closes first, so data must not depend on the callback alone for its release.
int MipcAccessPropertyAsync(MipcHandleStruct *h, const char *publisher, const char *prop, int kind, int access,
                            int *intValue, const char *stringValue, MipcHasharrayHandleStruct *hasharray,
                            const char *bytes, unsigned int length, MipcAccessResultCallback callback, void *data) {
    return PrvStartAccess(h, publisher, prop, kind, access, intValue, stringValue, hasharray, bytes, length,
                          callback, data);
}

// Values handed out by the synchronous gets come from strdup and malloc, so they are released with
// free. Null is allowed.
void MipcFreeString(char *value) { free(value); }
void MipcFreeCharArray(char *bytes) { free(bytes); }

}  // extern "C"
