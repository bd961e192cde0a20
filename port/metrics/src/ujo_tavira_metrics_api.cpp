// Metrics pipeline stand-in: events are kept in memory until recorded, then
// written to tavira.jsonl as one JSON line each.
#include "ujo_tavira_metrics_api.h"

#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "jsonl.h"
#include "port/port_path.h"

// Carries no data of its own: its address, while listed in g_clients, is what makes a client valid
// for recording.
struct tavira_client_s {
    int unused = 0;
};

namespace {

// integer holds the value for Long32, Long64, Boolean and Timestamp, real for Double and text for
// String. The order of the kinds must match the kinds[] names in ujoTavira_recordMetricEvent.
struct Datapoint {
    enum Kind { Long32, Long64, String, Double, Boolean, Timestamp } kind;
    std::string name;
    int64_t integer = 0;
    double real = 0;
    std::string text;
};

// Applied to the datapoints and the predefined codes separately, so an event can hold 1024 of
// each.
constexpr size_t kMaxDatapoints = 1024;
constexpr size_t kMaxNameBytes = 255;

// The position in this table is the code that callers pass to ujoTavira_addPredefined, so
// reordering entries changes what existing codes mean.
const char *const kPredefinedNames[] = {
    "UJO_TAVIRA_PREDEFINED_BUILD_TYPE",      "UJO_TAVIRA_PREDEFINED_COUNTRY_OF_RESIDENCE",
    "UJO_TAVIRA_PREDEFINED_CUSTOMER_ID",     "UJO_TAVIRA_PREDEFINED_DEVICE_ID",
    "UJO_TAVIRA_PREDEFINED_DEVICE_LANGUAGE", "UJO_TAVIRA_PREDEFINED_DEVICE_TYPE",
    "UJO_TAVIRA_PREDEFINED_HARDWARE",        "UJO_TAVIRA_PREDEFINED_MARKETPLACE_ID",
    "UJO_TAVIRA_PREDEFINED_DEVICE_MODEL",    "UJO_TAVIRA_PREDEFINED_OTA_GROUP_NAME",
    "UJO_TAVIRA_PREDEFINED_PLATFORM",        "UJO_TAVIRA_PREDEFINED_SOFTWARE_VERSION",
    "UJO_TAVIRA_PREDEFINED_TIME_ZONE",       "UJO_TAVIRA_PREDEFINED_OS_FILE_TAG",
};
// Follows the table by itself: the 14 names make 0 to 13 the valid codes.
constexpr int kPredefinedCount = int(sizeof kPredefinedNames / sizeof kPredefinedNames[0]);

}  // namespace

// Handed to the caller as a raw pointer and freed by ujoTavira_recordMetricEvent or
// ujoTavira_freeMetricEvent.
struct tavira_metric_event_s {
    std::string group;
    std::string schema;
    int samplingRate = 100;
    std::vector<Datapoint> datapoints;
    std::vector<int> predefined;
};

namespace {

// Live handles, so that a stale or foreign pointer is refused, not followed.
std::mutex g_mutex;
// Lookups compare addresses and do not follow the pointer. g_mutex guards both sets and the
// contents of the listed events.
std::set<tavira_client_s *> g_clients;
std::set<tavira_metric_event_s *> g_events;

// A fork waits until no other thread is inside the tables, so the child
// gets them whole and its lock free.
void lockForFork() { g_mutex.lock(); }
void unlockAfterFork() { g_mutex.unlock(); }
// Registers the handlers for this file's own lock during static initialisation.
struct ForkSetup {
    ForkSetup() { pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork); }
} g_forkSetup;

std::string taviraPath() { return port::path("/data/metrics/tavira.jsonl"); }

// Common end of the typed add functions. A null argument and an event that is not live both give
// -9, a name outside 1 to 255 bytes gives -11, and a full event gives -3. The event is first
// followed after it is found in g_events, with the lock still held.
int add(tavira_metric_event_s *event, const char *name, Datapoint d) {
    if (!event || !name) return -9;
    size_t n = strnlen(name, kMaxNameBytes + 1);
    if (n == 0 || n > kMaxNameBytes) return -11;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_events.count(event)) return -9;
    if (event->datapoints.size() >= kMaxDatapoints) return -3;
    d.name = port_metrics::validUtf8(name, n);
    event->datapoints.push_back(std::move(d));
    return 0;
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
void writeText(Writer &w, const std::string &s) { w.String(s.data(), rapidjson::SizeType(s.size())); }

}  // namespace

extern "C" tavira_client_s *ujoTavira_createClient(void) {
    auto *c = new (std::nothrow) tavira_client_s;
    if (!c) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_clients.insert(c);
    return c;
}

extern "C" void ujoTavira_destroyClient(tavira_client_s *client) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The erase decides who deletes: of two calls with the same pointer, one removes it and
        // goes on, the other finds nothing and returns.
        if (!client || !g_clients.erase(client)) return;
    }
    delete client;
}

// Returns null for a null or empty id, a rate outside 0 to 100, or when the allocation fails.
extern "C" tavira_metric_event_s *ujoTavira_createMetricEvent(const char *group_id, const char *schema_id,
                                                              int sampling_rate) {
    if (!group_id || !schema_id || !*group_id || !*schema_id) return nullptr;
    if (sampling_rate < 0 || sampling_rate > 100) return nullptr;
    auto *e = new (std::nothrow) tavira_metric_event_s;
    if (!e) return nullptr;
    e->group = port_metrics::validUtf8(group_id, strlen(group_id));
    e->schema = port_metrics::validUtf8(schema_id, strlen(schema_id));
    e->samplingRate = sampling_rate;
    // Listed after its fields are filled in, so other calls cannot accept a half-built event.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.insert(e);
    return e;
}

extern "C" int ujoTavira_addLong32Datapoint(tavira_metric_event_s *event, const char *name, int32_t value) {
    Datapoint d{Datapoint::Long32, {}, value, 0, {}};
    return add(event, name, std::move(d));
}

extern "C" int ujoTavira_addLong64Datapoint(tavira_metric_event_s *event, const char *name, int64_t value) {
    Datapoint d{Datapoint::Long64, {}, value, 0, {}};
    return add(event, name, std::move(d));
}

// The null check must come before strlen. An empty value is accepted.
extern "C" int ujoTavira_addStringDatapoint(tavira_metric_event_s *event, const char *name, const char *value) {
    if (!value) return -9;
    Datapoint d{Datapoint::String, {}, 0, 0, port_metrics::validUtf8(value, strlen(value))};
    return add(event, name, std::move(d));
}

extern "C" int ujoTavira_addDoubleDatapoint(tavira_metric_event_s *event, const char *name, double value) {
    // JSON cannot express infinity or NaN, so they are refused here and not when the line is
    // written.
    if (!std::isfinite(value)) return -11;
    Datapoint d{Datapoint::Double, {}, 0, value, {}};
    return add(event, name, std::move(d));
}

extern "C" int ujoTavira_addBooleanDatapoint(tavira_metric_event_s *event, const char *name, bool value) {
    // Kept as 1 or 0 in integer and turned back into a JSON true or false when recorded.
    Datapoint d{Datapoint::Boolean, {}, value ? 1 : 0, 0, {}};
    return add(event, name, std::move(d));
}

extern "C" int ujoTavira_addTimestampDatapoint(tavira_metric_event_s *event, const char *name, time_t value) {
    Datapoint d{Datapoint::Timestamp, {}, int64_t(value), 0, {}};
    return add(event, name, std::move(d));
}

extern "C" int ujoTavira_addPredefined(tavira_metric_event_s *event, int code) {
    if (!event) return -9;
    // Recording uses the stored code as an index into kPredefinedNames without checking it again,
    // so this range check must stay. Repeated codes are kept as repeated entries.
    if (code < 0 || code >= kPredefinedCount) return -10;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_events.count(event)) return -9;
    if (event->predefined.size() >= kMaxDatapoints) return -3;
    event->predefined.push_back(code);
    return 0;
}

// Consumes the event: once it was found live it is freed, even if the client is invalid (-9) or
// the write fails (-13). Callers must not use the pointer afterwards.
extern "C" int ujoTavira_recordMetricEvent(tavira_client_s *client, tavira_metric_event_s *event) {
    bool clientOk;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Taking the event off the list under the lock makes this call its sole owner, so the JSON
        // can be built and written without the lock.
        if (!event || !g_events.erase(event)) return -9;
        clientOk = client && g_clients.count(client);
    }
    // From here the event is ours to free, whatever happens.
    int status = -9;
    if (clientOk) {
        rapidjson::StringBuffer buf;
        Writer w(buf);
        w.StartObject();
        w.Key("kind");
        w.String("tavira");
        w.Key("time_ms");
        w.Int64(port_metrics::nowMs());
        w.Key("pid");
        w.Int(int(getpid()));
        w.Key("group");
        writeText(w, event->group);
        w.Key("schema");
        writeText(w, event->schema);
        w.Key("sampling_rate");
        w.Int(event->samplingRate);
        w.Key("datapoints");
        w.StartArray();
        for (const Datapoint &d : event->datapoints) {
            // Indexed by d.kind, so it must list the names in the order of Datapoint::Kind.
            static const char *const kinds[] = {"long32", "long64", "string", "double", "boolean", "timestamp"};
            w.StartObject();
            w.Key("name");
            writeText(w, d.name);
            w.Key("type");
            w.String(kinds[d.kind]);
            w.Key("value");
            switch (d.kind) {
            case Datapoint::String: writeText(w, d.text); break;
            case Datapoint::Double: w.Double(d.real); break;
            case Datapoint::Boolean: w.Bool(d.integer != 0); break;
            // Covers Long32, Long64 and Timestamp, which are all written as whole numbers.
            default: w.Int64(d.integer); break;
            }
            w.EndObject();
        }
        w.EndArray();
        w.Key("predefined");
        w.StartArray();
        for (int code : event->predefined) {
            w.StartObject();
            w.Key("code");
            w.Int(code);
            w.Key("field");
            w.String(kPredefinedNames[code]);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
        status = port_metrics::appendLine(taviraPath(), buf.GetString()) ? 0 : -13;
    }
    delete event;
    return status;
}

// Discards an event without writing it. As in ujoTavira_destroyClient, a pointer that is not
// listed is ignored, and the delete runs after the lock is released.
extern "C" void ujoTavira_freeMetricEvent(tavira_metric_event_s *event) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!event || !g_events.erase(event)) return;
    }
    delete event;
}
