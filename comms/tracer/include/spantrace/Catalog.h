// The tracer's fixed vocabulary: the call events that may be marked and
// the intervals (start event, end event) that are measured.
#ifndef SPANTRACE_CATALOG_H
#define SPANTRACE_CATALOG_H

#include <cstdint>
#include <string>
#include <vector>

#include "spantrace_export.h"

namespace spanTrace {

// The position of the event in the events catalog.
using Event = int32_t;

// Fixes the numbers of the call events and declares the catalogs that list those events and the
// intervals between them. A caller gets a catalog from CatalogProvider as a base class pointer and
// reads its events or intervals through it. Both concrete catalogs have private constructors and
// one static instance pointer, and are destroyed through their base class. The enumerators have
// the underlying type of Event, so they convert to it without a cast.
enum : Event {
    ENDOFUTTERANCE_INVITE_STANDARD = 0,
    ENDOFUTTERANCE_INVITE_DROPIN = 1,
    ENDOFUTTERANCE_ACCEPT = 2,
    ENDOFUTTERANCE_STOP = 3,
    // Values are written out because the numbering has gaps, here at 4 and later for instance at
    // 8, 19 and 20. Renumbering to close a gap would shift the catalog positions.
    CALLER_INVITE_DIRECTIVE = 5,
    CALLER_INVITE_DIRECTIVE_DROPIN = 6,
    CALLER_INVITE_DEFERRED = 7,
    CALLER_INVITE_SENT = 9,
    CALLER_PLAYING_OUTGOINGRINGBACK_TONE = 10,
    CALLER_180RINGING_RECEIVED = 11,
    CALLER_200OK_RECEIVED = 12,
    CALLER_200OK_DROPIN_RECEIVED = 13,
    CALLER_SETRINGTONE_DIRECTIVE = 14,
    CALLEE_INVITE_RECEIVED = 15,
    CALLEE_INVITE_RECEIVED_DROPIN = 16,
    CALLEE_180RINGING_SENT = 17,
    CALLEE_RING_DIRECTIVE = 18,
    CALLEE_ACCEPT_DIRECTIVE_DROPIN = 21,
    CALLEE_USER_ANSWERS = 22,
    CALLEE_DROPIN_ACCEPTED = 23,
    CALLEE_200OK_SENT = 24,
    CALLEE_SPEECHLET_INVITERECEIVED = 25,
    CALLEE_SPEECHLET_CALLERIDRECEIVED = 26,
    CALLEE_INFO_RECEIVED = 27,
    CALLEE_REJECT_DIRECTIVE = 28,
    CALL_ADDED = 29,
    CALL_CONFIRMED = 30,
    CALL_STOP_DIRECTIVE = 31,
    CALL_DISCONNECTED = 32,
    CALL_MEDIASTART = 33,
    CALL_MEDIASTOP = 34,
    CALL_UPDATE_DIRECTIVE = 36,
    CALL_ACCEPTED_NOTIFYLISTENERS = 37,
    CALL_EARLYMEDIA_NOTIFYLISTENERS = 38,
    RECONNECT_INITIATOR_NETWORK_DOWN = 42,
    RECONNECT_INITIATOR_NETWORK_UP = 43,
    RECONNECT_INITIATOR_SIGNALING_SHUTDOWN = 44,
    RECONNECT_INITIATOR_SIGNALING_INIT = 45,
    RECONNECT_INITIATOR_SIGNALING_REGISTERED = 46,
    RECONNECT_INITIATOR_SIGNALING_OFFER = 47,
    RECONNECT_INITIATOR_SIGNALING_ANSWER = 48,
    RECONNECT_INITIATOR_FAIL = 49,
    RECONNECT_RECEIVER_SIGNALING_OFFER = 50,
    RECONNECT_RECEIVER_SIGNALING_ANSWER = 51,
    RECONNECT_RECEIVER_FAIL = 52,
    CALL_INFOS_DIRECTIVE_RECEIVED = 53,
    CALL_INFO_SENT = 54,
    CALL_INFO_FAILED = 55,
    CALL_INFO_RESPONSE_RECEIVED = 56,
    CALL_DTMF_DIRECTIVE_RECEIVED = 57,
    CALL_DTMF_SENT = 58,
    CALL_DTMF_FAILED = 59,
    // One past the highest position, not the number of names above: the last named event is 59,
    // and 60 to 64 have no name here.
    EVENT_COUNT = 65,
};

// Ordered and compared by name only.
struct SPANTRACE_EXPORT Interval {
    std::string name;
    Event start;
    Event end;
    // In an ordered set or map, {"a", 0, 2} and {"a", 5, 7} are therefore the same key, and the
    // second would not be inserted.
    bool operator<(const Interval &other) const { return name < other.name; }
    bool operator==(const Interval &other) const { return name == other.name; }
};

// The name of an event, or "UNKNOWN_EVENT" for a value outside the catalog.
SPANTRACE_EXPORT std::string eventName(Event event);

class SPANTRACE_EXPORT EventsCatalog {
public:
    // Hands out a reference into the catalog, so it must not be used after destroyInstance.
    virtual const std::vector<Event> &getEvents() = 0;
    virtual ~EventsCatalog();
    static void destroyInstance();

    std::vector<std::string> names;
};

class SPANTRACE_EXPORT CCSEventsCatalog : public EventsCatalog {
public:
    static CCSEventsCatalog *getEventsCatalog();
    const std::vector<Event> &getEvents() override { return m_events; }

private:
    // Lets the static destroyInstance of the base class reach the private m_instance.
    friend class EventsCatalog;
    CCSEventsCatalog();
    std::vector<Event> m_events;
    static CCSEventsCatalog *m_instance;
};

class SPANTRACE_EXPORT SpanTraceCatalog {
public:
    // Returns a copy, unlike getEvents: the caller may change it or keep it after the catalog is
    // gone, at the cost of copying the interval names on each call.
    virtual std::vector<Interval> getSpanTraceIntervals() = 0;
    virtual ~SpanTraceCatalog();
    static void destroyInstance();
};

class SPANTRACE_EXPORT CCSSpanTraceCatalog : public SpanTraceCatalog {
public:
    static CCSSpanTraceCatalog *getSpanTraceCatalog();
    std::vector<Interval> getSpanTraceIntervals() override { return m_intervals; }

private:
    // Needed for the same reason as in CCSEventsCatalog: the base class destroys the instance held
    // here.
    friend class SpanTraceCatalog;
    CCSSpanTraceCatalog();
    void createSpanTraceCatalog();
    std::vector<Interval> m_intervals;
    static CCSSpanTraceCatalog *m_instance;
};

// Returns the base types, so callers need not name the concrete CCS classes.
class SPANTRACE_EXPORT CatalogProvider {
public:
    static EventsCatalog *getEventsCatalog();
    static SpanTraceCatalog *getSpanTraceCatalog();
};

}  // namespace spanTrace

#endif
