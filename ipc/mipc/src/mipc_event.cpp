// Events: building and sending signals (with the power resource held for
// the send), the format-driven send, subscriptions and their match rules,
// and the dispatch of received signals on the callback thread.
#include "mipc_internal.h"

#include "pwrsvc.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

// Builds D-Bus signals one parameter at a time and sends them, and hands incoming signals to
// subscribed callbacks. One event struct serves both directions: an outgoing one owns its message
// and appends through the cursor, while a received one lives on the stack of MipcProcessSignal,
// borrows the message and reads through the cursor. The cursor points into the struct itself, so
// an event must not be copied or moved. Subscribing adds a bus match rule and a table entry keyed
// "source:event" under multiClientMutex, and dispatch looks that key up under the same mutex.
struct MipcEventHandleStruct {
    DBusMessage *msg;
    DBusMessageIter *cursor;  // append position, or read position; null: no parameters
    int paramSize;
    char firstParam[32];
    bool received;
    int signatureLength;   // type codes appended so far
    DBusMessageIter iter;  // storage behind cursor
};

namespace {

// Budget for basic parameters, each costing its payload plus kParamOverhead. An int costs 4 + 128
// = 132, so 255 of them take 33660 and the signature limit is reached before this one.
const int kMaxParamsSize = 65535;
const int kParamOverhead = 128;
const size_t kMaxRule = 255;

struct Subscription {
    MipcEventCallback callback;
    void *data;
};

// One power resource serves the whole process: it is opened on first use, kept from then on, and
// guarded by m_mutex.
pwr_res *m_pwrResHandle = nullptr;
pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;

// Value destructor of the subscription table. It leaves the user's data pointer alone;
// MipcUnsubscribeExt hands that back to the caller.
void freeSubscription(gpointer p) { delete static_cast<Subscription *>(p); }

// After mipcErrNone the caller holds the mutex and has to unlock it on each way out.
int lockMultiClient(MipcHandleStruct *h) {
    if (pthread_mutex_lock(&h->multiClientMutex) != 0) {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:mcmg::Failed to get multi client mutex");
        return mipcErrUnknown;
    }
    return mipcErrNone;
}

// The first text wins, which is how a marker set at creation keeps the real value of a private
// event out of the log. Text beyond 31 characters is cut.
void setFirstParam(MipcEventHandleStruct *e, const char *text) {
    if (e->firstParam[0]) return;
    snprintf(e->firstParam, sizeof e->firstParam, "%s", text);
}

// The limit itself is still allowed: a 65407-byte string costs 65535 and fits an empty event, one
// byte more is refused.
int checkBudget(MipcEventHandleStruct *e, long cost) {
    if (e->paramSize + cost > kMaxParamsSize) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:prms::Rejecting params because size will exceed max");
        return mipcErrParamsSizeExceeded;
    }
    return mipcErrNone;
}

// A D-Bus signature holds at most 255 type codes; libdbus does not stop a
// message from growing past that by itself.
bool roomInSignature(MipcEventHandleStruct *e, int codes) {
    // A basic value adds one code and a byte array two ("ay"), so at 254 codes an int still fits
    // but an array does not.
    return e->signatureLength + codes <= DBUS_MAXIMUM_SIGNATURE_LENGTH;
}

// Common checks of the Add*Param functions.
int checkAddable(MipcEventHandleStruct *e) {
    if (!e) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:evtn::Event handle null");
        return mipcErrInvalidHandle;
    }
    // A received event is read-only.
    if (e->received) return mipcErrInvalidArg;
    return mipcErrNone;
}

// The totals change only after a successful append, so a refused parameter costs nothing. For a
// string, value is the address of the char pointer, as libdbus expects. A full signature is
// reported as mipcErrOutOfMemory, like a failed append.
int appendBasic(MipcEventHandleStruct *e, int type, const void *value, long cost, const char *text) {
    int st = checkAddable(e);
    if (st != mipcErrNone) return st;
    st = checkBudget(e, cost);
    if (st != mipcErrNone) return st;
    if (!roomInSignature(e, 1) || !dbus_message_iter_append_basic(e->cursor, type, value)) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:prma::Failed to append event parameter");
        return mipcErrOutOfMemory;
    }
    e->paramSize += static_cast<int>(cost);
    e->signatureLength += 1;
    setFirstParam(e, text);
    return mipcErrNone;
}

// Returns null on any failure without saying which, so callers choose their own status code. The
// result belongs to the caller and is released with MipcEventFree.
MipcEventHandleStruct *newEvent(MipcHandleStruct *h, const char *name, bool isPrivate) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return nullptr;
    }
    if (!name) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:evtn::Event name null");
        return nullptr;
    }
    // The service name becomes the signal's interface, so a handle without one cannot create
    // events.
    if (!h->serviceName) return nullptr;
    // libdbus aborts the process on a malformed interface or member.
    if (!dbus_validate_interface(h->serviceName, nullptr) || !dbus_validate_member(name, nullptr)) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:ec::Event create failed");
        return nullptr;
    }
    MipcEventHandleStruct *e = new (std::nothrow) MipcEventHandleStruct();
    if (!e) {
        MIPC_LOG_OOM("event");
        return nullptr;
    }
    e->msg = dbus_message_new_signal(MIPC_OBJECT_PATH, h->serviceName, name);
    if (!e->msg) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:ec::Event create failed");
        delete e;
        return nullptr;
    }
    dbus_message_iter_init_append(e->msg, &e->iter);
    e->cursor = &e->iter;
    // Takes the log slot before any parameter is added, so setFirstParam ignores the real values
    // that follow.
    if (isPrivate) setFirstParam(e, "[redacted]");
    return e;
}

// The bus lock covers both the power request and the send. Nothing here gives the power resource
// back; it is requested for 5000 ms and left to run out. The result reflects the send alone, as a
// failed unlock is only logged.
bool PrvSendDbusSignal(MipcHandleStruct *h, DBusMessage *msg) {
    if (PrvLockBus(h) != 0) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:bdbus::Block dbus failed");
        return false;
    }
    acquirePowerResource(h->serviceName, 1, 5000);
    bool ok = PrvSendLocked(h, msg, nullptr);
    if (!ok) MIPC_LOG_OOM("signal send");
    if (PrvReleaseBus(h) != 0) MIPC_LOG(MIPC_LOG_ERROR, "E mipc:rdbus::Release dbus failed");
    return ok;
}

// An empty firstParam means the event had no parameters, and the field is left out of the line.
void logSent(MipcHandleStruct *h, const char *name, const char *firstParam) {
    if (firstParam && firstParam[0])
        MIPC_LOG(MIPC_LOG_INFO, "I mipc:evts:name=%s, origin=%s, fparam=%s:Event sent", name, h->serviceName,
                 firstParam);
    else
        MIPC_LOG(MIPC_LOG_INFO, "I mipc:evts:name=%s, origin=%s:Event sent", name, h->serviceName);
}

// Only the owner of the source name may deliver its events: the sender
// clause makes the bus check that (signals carry whatever interface their
// sender chose). The length limit applies to the rule without it.
int PrvAddRemoveMatchRule(MipcHandleStruct *h, const char *source, const char *eventName, bool remove) {
    // The names go into the rule unescaped, so callers must first pass them through
    // PrvCreatePublisherEventKey, whose checks exclude quotes and commas.
    std::string rule = std::string("type='signal',interface='") + source + "'";
    if (eventName) rule += std::string(",member='") + eventName + "'";
    // The fixed text takes 26 characters, or 36 with a member clause, so source and event name
    // together may have at most 219 characters, and a source alone 229.
    if (rule.size() > kMaxRule) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:rb::Out of rule buffer space");
        return remove ? mipcErrUnsubscribeFailed : mipcErrSubscriptionFailed;
    }
    // Puts the sender clause after the type: type='signal',interface='a.b' becomes
    // type='signal',sender='a.b',interface='a.b'.
    rule = std::string("type='signal',sender='") + source + "'," + rule.substr(strlen("type='signal',"));
    if (PrvLockBus(h) != 0) return mipcErrUnknown;
    DBusError err;
    dbus_error_init(&err);
    // Given an error object, libdbus waits for the bus to answer, so a refused rule is known here,
    // before the caller touches its table.
    if (remove) dbus_bus_remove_match(h->conn, rule.c_str(), &err);
    else dbus_bus_add_match(h->conn, rule.c_str(), &err);
    dbus_connection_flush(h->conn);
    PrvReleaseBus(h);
    if (dbus_error_is_set(&err)) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:mr::Error adding match rule (%s)", err.message ? err.message : "");
        dbus_error_free(&err);
        return mipcErrInternal;
    }
    return mipcErrNone;
}

// False for a bad source or event name (they end up in a match rule).
bool PrvCreatePublisherEventKey(const char *source, const char *eventName, std::string *key) {
    // The source serves as both sender and interface in the rule, so it must be valid as both;
    // unique names such as ":1.5" are refused. Source "a.b" gives the key "a.b:" for all events
    // and "a.b:Ready" for one. Neither name can contain a colon, so two different pairs never
    // share a key.
    if (!source || source[0] == ':' || !dbus_validate_bus_name(source, nullptr) ||
        !dbus_validate_interface(source, nullptr))
        return false;
    if (eventName && !dbus_validate_member(eventName, nullptr)) return false;
    *key = std::string(source) + ":" + (eventName ? eventName : "");
    return true;
}

// MipcSubscribe registers this function instead of the user's callback, so a default callback set
// or replaced after subscribing takes effect with the next event. It runs with multiClientMutex
// held, the mutex MipcSetEventCallback takes to change the field.
void PrvEventCallback(MipcHandleStruct *h, const char *eventName, MipcEventHandleStruct *event, void *) {
    MipcEventCallback cb = h->defaultEventCallback;
    if (cb) cb(h, eventName, event, nullptr);
    else MIPC_DBG(MIPC_LOG_DEBUG, "Event received but no callback set");
}

}  // namespace

// Frees the keys and entries but neither takes multiClientMutex nor removes match rules, so no
// signal may be in dispatch on this handle when it is called.
void MipcDeInitEventHandling(MipcHandleStruct *h) {
    if (h->subscriptions) g_hash_table_destroy(h->subscriptions);
    h->subscriptions = nullptr;
}

void MipcProcessSignal(MipcHandleStruct *h, DBusMessage *msg) {
    const char *member = dbus_message_get_member(msg);
    const char *iface = dbus_message_get_interface(msg);
    if (!member || !iface) return;
    if (strcmp(member, "NameAcquired") == 0) return;
    // libdbus creates this signal locally when the connection drops. Checking interface and path
    // as well tells it apart from a service's own event named Disconnected.
    if (strcmp(member, "Disconnected") == 0 && strcmp(iface, DBUS_INTERFACE_LOCAL) == 0 &&
        dbus_message_has_path(msg, DBUS_PATH_LOCAL)) {
        PrvHandleDisconnect(h);
        return;
    }
    // Events are broadcast; a signal addressed to us alone did not come
    // through the sender-checked match rules.
    if (dbus_message_get_destination(msg)) {
        MIPC_DBG(MIPC_LOG_DEBUG, "ignoring unicast signal %s.%s", iface, member);
        return;
    }

    // The event exists only for this call and msg stays the caller's, so a callback must copy
    // whatever it wants to keep. The received flag makes the add, send and free functions refuse
    // or ignore it.
    MipcEventHandleStruct event = {};
    event.msg = msg;
    event.received = true;
    // A signal without arguments gets a null cursor, which the getters answer with
    // mipcErrNoSuchParam.
    event.cursor = dbus_message_iter_init(msg, &event.iter) ? &event.iter : nullptr;

    if (lockMultiClient(h) != mipcErrNone) return;
    Subscription *sub = nullptr;
    if (h->subscriptions) {
        // A subscription to this very event wins over one to the whole source, and one callback at
        // most runs. With "a.b:Ready" and "a.b:" both present, Ready goes to the first and other
        // events to the second.
        std::string key = std::string(iface) + ":" + member;
        sub = static_cast<Subscription *>(g_hash_table_lookup(h->subscriptions, key.c_str()));
        if (!sub) {
            key = std::string(iface) + ":";
            sub = static_cast<Subscription *>(g_hash_table_lookup(h->subscriptions, key.c_str()));
        }
    }
    // The mutex stays held during the callback, so another thread cannot unsubscribe and free sub
    // while it is in use; such calls wait until the callback returns.
    if (sub && sub->callback) sub->callback(h, member, &event, sub->data);
    else MIPC_DBG(MIPC_LOG_DEBUG, "Event received but no callback set");
    pthread_mutex_unlock(&h->multiClientMutex);
}

extern "C" {

__attribute__((visibility("default"))) void acquirePowerResource(const char *component, int flags, int timeoutMs) {
    if (!component) component = "";
    // Either a real or an effective root user is turned away. The function returns nothing, so a
    // sender goes on and sends without the power resource.
    if (getuid() == 0 || geteuid() == 0) {
        MIPC_LOG(MIPC_LOG_ERROR,
                 "E power-resource-wrapper:acquirePowerResource:Failed to create power resource, Root user is not "
                 "allowed to use VIPC:component: %s",
                 component);
        return;
    }
    pthread_mutex_lock(&m_mutex);
    char name[32];
    // The prefix takes 5 of the 32 bytes and the terminator one, so a component is cut after 26
    // characters.
    snprintf(name, sizeof name, "mipc_%s", component);
    if (!m_pwrResHandle) {
        MIPC_LOG(MIPC_LOG_INFO,
                 "I power-resource-wrapper:acquirePowerResource:Power resource handle is null. Create new power "
                 "resource handle:component: %s",
                 component);
        // The name and flags of the first successful open stay in force for the process; later
        // calls use their component only for logging. Flags above 2 are passed as 2.
        m_pwrResHandle = pwr_res_open(name, static_cast<uint32_t>(flags > 2 ? 2 : flags));
        // The handle stays null after a failure, so the next call tries to open it again.
        if (!m_pwrResHandle) {
            MIPC_LOG(MIPC_LOG_ERROR,
                     "E power-resource-wrapper:acquirePowerResource:Failed to create power resource:component: %s",
                     component);
            pthread_mutex_unlock(&m_mutex);
            return;
        }
    }
    if (pwr_res_acquire(m_pwrResHandle, static_cast<uint32_t>(timeoutMs)) != 0)
        MIPC_LOG(MIPC_LOG_ERROR,
                 "E power-resource-wrapper:acquirePowerResource:Failed to acquire power resource:component: %s",
                 component);
    else
        MIPC_LOG(MIPC_LOG_INFO,
                 "I power-resource-wrapper:acquirePowerResource:Power resource was acquired:component: %s",
                 component);
    pthread_mutex_unlock(&m_mutex);
}

MipcEventHandleStruct *MipcNewEvent(MipcHandleStruct *h, const char *name) { return newEvent(h, name, false); }

MipcEventHandleStruct *MipcNewPrivateEvent(MipcHandleStruct *h, const char *name) {
    return newEvent(h, name, true);
}

// The decimal text is only for the log; the message carries the binary value.
int MipcAddIntParam(MipcEventHandleStruct *event, int value) {
    char text[32];
    snprintf(text, sizeof text, "%d", value);
    dbus_int32_t v = value;
    return appendBasic(event, DBUS_TYPE_INT32, &v, 4 + kParamOverhead, text);
}

int MipcAddInt64Param(MipcEventHandleStruct *event, int64_t value) {
    char text[32];
    snprintf(text, sizeof text, "%lli", static_cast<long long>(value));
    dbus_int64_t v = value;
    return appendBasic(event, DBUS_TYPE_INT64, &v, 8 + kParamOverhead, text);
}

int MipcAddUInt64Param(MipcEventHandleStruct *event, uint64_t value) {
    char text[32];
    snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    dbus_uint64_t v = value;
    return appendBasic(event, DBUS_TYPE_UINT64, &v, 8 + kParamOverhead, text);
}

int MipcAddStringParam(MipcEventHandleStruct *event, const char *value) {
    // Has to come before the budget check, which reads through event.
    int st = checkAddable(event);
    if (st != mipcErrNone) return st;
    if (!value) return mipcErrInvalidArg;
    // D-Bus strings are UTF-8 (libdbus aborts on anything else).
    if (!g_utf8_validate(value, -1, nullptr)) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:prma::Failed to append event parameter");
        return mipcErrInvalidArg;
    }
    long cost = static_cast<long>(strlen(value)) + kParamOverhead;
    st = checkBudget(event, cost);
    if (st != mipcErrNone) return st;
    // An empty string is logged as a space: an empty firstParam would count as unset, and the next
    // parameter would be logged as the first.
    return appendBasic(event, DBUS_TYPE_STRING, &value, cost, value[0] ? value : " ");
}

// Unlike a string, an array must not be empty: a zero length is refused. Its bytes are never
// written to the log.
int MipcAddCharArrayParam(MipcEventHandleStruct *event, const char *bytes, int length) {
    int st = checkAddable(event);
    if (st != mipcErrNone) return st;
    if (!bytes || length <= 0) return mipcErrInvalidArg;
    if (!roomInSignature(event, 2)) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:prma::Failed to append event parameter");
        return mipcErrOutOfMemory;
    }
    // Not held to the parameter budget, but to what the bus carries.
    if (static_cast<unsigned long>(event->paramSize) + static_cast<unsigned long>(length) > MIPC_MAX_VALUE_BYTES) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:prms::Rejecting params because size will exceed max");
        return mipcErrParamsSizeExceeded;
    }
    DBusMessageIter sub;
    if (!dbus_message_iter_open_container(event->cursor, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &sub)) {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C mipc:prma::Failed to open event array parameter");
        return mipcErrOutOfMemory;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    if (!dbus_message_iter_append_fixed_array(&sub, DBUS_TYPE_BYTE, &p, length)) {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C mipc:prma::Failed to append event array parameter");
        // An opened container must be closed or abandoned before the parent iterator is used
        // again.
        dbus_message_iter_abandon_container(event->cursor, &sub);
        return mipcErrOutOfMemory;
    }
    if (!dbus_message_iter_close_container(event->cursor, &sub)) {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C mipc:prma::Failed to close event array parameter");
        return mipcErrOutOfMemory;
    }
    // Arrays are not refused for size, but count against later parameters.
    long total = static_cast<long>(event->paramSize) + length;
    // Once arrays have brought the total to 65535, even an empty string (cost 128) is refused,
    // while another array is measured against MIPC_MAX_VALUE_BYTES instead. The clamp keeps the
    // sum within an int.
    event->paramSize = total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
    event->signatureLength += 2;
    // Holds the log slot when the array comes first, so that a later parameter is not shown as the
    // first one.
    setFirstParam(event, " ");
    return mipcErrNone;
}

// The event is not consumed: whether the send succeeds or fails, the caller still has to free it.
int MipcSendEvent(MipcHandleStruct *h, MipcEventHandleStruct *event) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return mipcErrInvalidHandle;
    }
    if (!event) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:evtn::Event handle null");
        return mipcErrInvalidHandle;
    }
    if (event->received || !h->serviceName) return mipcErrOperationNotAllowed;
    if (!PrvSendDbusSignal(h, event->msg)) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:dbuscs::Dbus signal send failed");
        return mipcErrUnknown;
    }
    logSent(h, dbus_message_get_member(event->msg), event->firstParam);
    return mipcErrNone;
}

// A received event is ignored because it sits on the dispatcher's stack and its message reference
// is not ours to drop.
void MipcEventFree(MipcEventHandleStruct *event) {
    if (!event || event->received) return;
    dbus_message_unref(event->msg);
    delete event;
}

int MipcCreateAndSendEvent(MipcHandleStruct *h, const char *name) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return mipcErrInvalidHandle;
    }
    // Tested here to give this case its own status; newEvent would only return null, which is
    // reported below as mipcErrOutOfMemory, as a malformed name is.
    if (!h->serviceName) return mipcErrOperationNotAllowed;
    MipcEventHandleStruct *e = newEvent(h, name, false);
    if (!e) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:ec::Event create failed");
        return mipcErrOutOfMemory;
    }
    int st = MipcSendEvent(h, e);
    MipcEventFree(e);
    return st;
}

// Adds one parameter per conversion and sends only when the whole format went through; the first
// failure stops the walk and nothing is sent. The event is freed either way. The format "%d%s"
// with 7 and "on" sends an int followed by a string.
int MipcCreateAndSendEventWithVAListParameters(MipcHandleStruct *h, const char *name, const char *format,
                                               va_list args) {
    MipcEventHandleStruct *e = MipcNewEvent(h, name);
    if (!e) return mipcErrUnknown;
    if (!format) format = "";
    int st = mipcErrNone;
    bool logOn = true;
    bool redact = false;
    bool first = true;
    bool badFormat = false;
    for (const char *p = format; *p; ++p) {
        if (*p != '%') {
            badFormat = true;
            break;
        }
        // After a lone "%" at the end, p stands on the terminator. The default case then refuses
        // the format and the loop is left before p can step past the end.
        ++p;
        bool hidden = false;
        if (p[0] == '.' && p[1] == '0') {
            hidden = true;
            p += 2;
        }
        switch (*p) {
        case 'd':
            st = MipcAddIntParam(e, va_arg(args, int));
            break;
        case 's':
            st = MipcAddStringParam(e, va_arg(args, const char *));
            break;
        case 'x':
            st = MipcAddInt64Param(e, va_arg(args, int64_t));
            break;
        case 't':
            st = MipcAddUInt64Param(e, va_arg(args, uint64_t));
            break;
        case 'l':
            // Takes an int from the arguments but adds nothing to the event.
            logOn = va_arg(args, int) != 0;
            break;
        default:
            badFormat = true;
            break;
        }
        // The breaks above leave only the switch; this one leaves the loop.
        if (badFormat || st != mipcErrNone) break;
        // The log shows just the first parameter, so hiding matters there alone: "%.0s%d" logs the
        // marker, while "%d%.0s" logs the int and the string does not appear anyway.
        if (first && hidden) redact = true;
        first = false;
    }
    if (badFormat) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:badarg:format=%s:Bad format for event parameters", format);
        st = mipcErrInvalidArg;
    }
    if (st == mipcErrNone) {
        // Sends directly instead of through MipcSendEvent, which would write its own log line
        // regardless of logOn and redact.
        if (!PrvSendDbusSignal(h, e->msg)) {
            MIPC_LOG(MIPC_LOG_ERROR, "E mipc:dbuscs::Dbus signal send failed");
            st = mipcErrUnknown;
        } else if (logOn) {
            logSent(h, name, redact ? "[redacted]" : e->firstParam);
        }
    }
    MipcEventFree(e);
    return st;
}

int MipcCreateAndSendEventWithParameters(MipcHandleStruct *h, const char *name, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int st = MipcCreateAndSendEventWithVAListParameters(h, name, format, args);
    va_end(args);
    return st;
}

const char *MipcGetEventName(MipcEventHandleStruct *event) { return event ? dbus_message_get_member(event->msg) : nullptr; }

// The interface can stand for the source because the match rules require the sender to own that
// same name. The pointer is valid as long as the event's message.
const char *MipcGetEventSource(MipcEventHandleStruct *event) {
    return event ? dbus_message_get_interface(event->msg) : nullptr;
}

}  // extern "C"

namespace {

// On a type mismatch the cursor stays put, so a caller can try another getter on the same
// parameter. Past the last parameter the type is invalid and matches none. Strings are returned as
// pointers into the message.
int readBasic(MipcEventHandleStruct *event, int type, void *out) {
    if (!event || !out || !event->received || !event->cursor) return mipcErrNoSuchParam;
    if (dbus_message_iter_get_arg_type(event->cursor) != type) return mipcErrNoSuchParam;
    dbus_message_iter_get_basic(event->cursor, out);
    dbus_message_iter_next(event->cursor);
    return mipcErrNone;
}

}  // namespace

extern "C" {

int MipcGetIntParam(MipcEventHandleStruct *event, int *value) {
    dbus_int32_t v;
    // A null value is passed on as a null out, so readBasic refuses before the cursor moves.
    int st = readBasic(event, DBUS_TYPE_INT32, value ? &v : nullptr);
    if (st == mipcErrNone) *value = v;
    return st;
}

int MipcGetInt64Param(MipcEventHandleStruct *event, int64_t *value) {
    dbus_int64_t v;
    int st = readBasic(event, DBUS_TYPE_INT64, value ? &v : nullptr);
    if (st == mipcErrNone) *value = v;
    return st;
}

int MipcGetUInt64Param(MipcEventHandleStruct *event, uint64_t *value) {
    dbus_uint64_t v;
    int st = readBasic(event, DBUS_TYPE_UINT64, value ? &v : nullptr);
    if (st == mipcErrNone) *value = v;
    return st;
}

int MipcGetStringParam(MipcEventHandleStruct *event, const char **value) {
    return readBasic(event, DBUS_TYPE_STRING, value);
}

int MipcGetCharArrayParam(MipcEventHandleStruct *event, const char **bytes, int *length) {
    if (!event || !bytes || !length || !event->received || !event->cursor) return mipcErrNoSuchParam;
    if (dbus_message_iter_get_arg_type(event->cursor) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(event->cursor) != DBUS_TYPE_BYTE)
        return mipcErrNoSuchParam;
    DBusMessageIter sub;
    dbus_message_iter_recurse(event->cursor, &sub);
    const unsigned char *p = nullptr;
    int n = 0;
    // An empty array may come back as a null pointer; the caller then gets "" with length 0 and
    // need not test for null.
    dbus_message_iter_get_fixed_array(&sub, &p, &n);
    *bytes = p ? reinterpret_cast<const char *>(p) : "";
    *length = n;
    dbus_message_iter_next(event->cursor);
    return mipcErrNone;
}

int MipcRewindParams(MipcEventHandleStruct *event) {
    if (!event || !event->received) return mipcErrInvalidArg;
    // Starts again from the message itself, so it also works after the last parameter has been
    // read.
    event->cursor = dbus_message_iter_init(event->msg, &event->iter) ? &event->iter : nullptr;
    return mipcErrNone;
}

// Null is accepted and silences the subscriptions made with MipcSubscribe without removing them.
int MipcSetEventCallback(MipcHandleStruct *h, MipcEventCallback callback) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return mipcErrInvalidHandle;
    }
    if (lockMultiClient(h) != mipcErrNone) return mipcErrUnknown;
    h->defaultEventCallback = callback;
    pthread_mutex_unlock(&h->multiClientMutex);
    return mipcErrNone;
}

int MipcSubscribeExt(MipcHandleStruct *h, const char *source, const char *eventName, MipcEventCallback callback,
                     void *data) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return mipcErrInvalidHandle;
    }
    std::string key;
    if (!PrvCreatePublisherEventKey(source, eventName, &key)) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:badname:source=%s:Not a valid service or event name",
                 source ? source : "(null)");
        return mipcErrInvalidArg;
    }
    // Held from the duplicate check to the insert, so two threads cannot both add the same key,
    // and a signal that arrives right after the rule is added waits until its entry exists. The
    // bus lock is taken inside this one.
    if (lockMultiClient(h) != mipcErrNone) return mipcErrUnknown;
    int st = mipcErrNone;
    if (!h->subscriptions) h->subscriptions = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, freeSubscription);
    // Only the exact key counts as a duplicate; "a.b:" and "a.b:Ready" can exist side by side.
    if (g_hash_table_contains(h->subscriptions, key.c_str())) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:dupsub::Duplicate subscription (%s)", key.c_str());
        st = mipcErrDuplicateSubscription;
    } else {
        // The rule goes first, so if the bus refuses it the table has nothing to undo.
        st = PrvAddRemoveMatchRule(h, source, eventName, false);
        if (st == mipcErrNone) {
            Subscription *sub = new (std::nothrow) Subscription{callback, data};
            if (!sub) {
                MIPC_LOG_OOM("subscription");
                // Takes back the rule just added, or the bus would keep delivering events that
                // have no entry.
                PrvAddRemoveMatchRule(h, source, eventName, true);
                st = mipcErrOutOfMemory;
            } else {
                g_hash_table_insert(h->subscriptions, g_strdup(key.c_str()), sub);
                h->expectsCallbacks.store(true);
            }
        }
    }
    pthread_mutex_unlock(&h->multiClientMutex);
    return st;
}

int MipcSubscribe(MipcHandleStruct *h, const char *source) {
    return MipcSubscribeExt(h, source, nullptr, PrvEventCallback, nullptr);
}

// A failing entry does not stop the rest. The return value is the last failure, not the first, so
// the status field of each entry tells which ones failed.
int MipcSubscribeExtMulti(MipcHandleStruct *h, MipcSubscriptionEntry *table) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return mipcErrInvalidHandle;
    }
    if (!table) return mipcErrInvalidArg;
    int last = mipcErrNone;
    for (MipcSubscriptionEntry *e = table; e->source; ++e) {
        int st = MipcSubscribeExt(h, e->source, e->eventName, e->callback, e->data);
        e->status = st;
        if (st != mipcErrNone) last = st;
    }
    return last;
}

int MipcUnsubscribeExt(MipcHandleStruct *h, const char *source, const char *eventName, void **data) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return mipcErrInvalidHandle;
    }
    if (lockMultiClient(h) != mipcErrNone) return mipcErrUnknown;
    // With no table there is nothing to remove, so this succeeds without checking the names and
    // leaves *data untouched.
    if (!h->subscriptions) {
        pthread_mutex_unlock(&h->multiClientMutex);
        return mipcErrNone;
    }
    std::string key;
    int st = mipcErrNone;
    if (!PrvCreatePublisherEventKey(source, eventName, &key)) {
        st = mipcErrInvalidArg;
    } else {
        // If the rule cannot be removed, the entry stays and events are still delivered. The bus
        // reports an error for a rule it does not hold, so a subscription that was never made
        // normally ends here with mipcErrInternal.
        st = PrvAddRemoveMatchRule(h, source, eventName, true);
        if (st == mipcErrNone) {
            Subscription *sub = static_cast<Subscription *>(g_hash_table_lookup(h->subscriptions, key.c_str()));
            if (!sub) {
                MIPC_LOG(MIPC_LOG_WARNING, "W mipc:rmpropfail:prop=%s:Can not remove property", key.c_str());
            } else {
                // Must be read before the removal, which deletes sub through freeSubscription.
                if (data) *data = sub->data;
                g_hash_table_remove(h->subscriptions, key.c_str());
            }
        }
    }
    pthread_mutex_unlock(&h->multiClientMutex);
    return st;
}

}  // extern "C"
