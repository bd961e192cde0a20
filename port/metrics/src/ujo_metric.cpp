// Metrics service stand-in: open events live in a process table; recorded
// events and vitals go to qmet.jsonl as JSON lines.
#include "ujo_metric.h"

#include <cstdarg>

#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "jsonl.h"
#include "port/port_path.h"

namespace {

// Structs passed in by callers are recognised by their magic field. A zeroed struct matches none
// of these, so it reads as not started or not initialised.
constexpr uint32_t kEventMagic = 0x716d6574;     // "qmet"
constexpr uint32_t kMetadataMagic = 0x76697461;  // "vita"
constexpr uint32_t kParamsMagic = 0x7061726d;    // "parm"
constexpr size_t kDefaultMaxPoints = 256;
constexpr size_t kMaxOpenEvents = 4096;  // a bound on events started and never recorded
constexpr size_t kMaxNameBytes = 255;

// Callers receive these numbers as plain return values, and the tests compare against the bare
// numbers, so renumbering one changes the interface.
enum : int {
    kOk = 0,
    kFullCount = -3,
    kFullBytes = -4,
    kNull = -9,
    kRange = -10,
    kBad = -11,
    kIo = -13,
    kTooLong = -18,
    kNotStarted = -25,
    kStarted = -26,
};

// A Counter or Timer keeps its value in number, a String in text; the other member stays at its
// default. The name is left empty by the public add functions and filled in by addPoint.
struct Point {
    enum Kind { Counter, Timer, String } kind;
    std::string name;
    int64_t number = 0;
    std::string text;
};

// The contents of a started event live here, in this process; the caller's struct carries just a
// magic and an id. That is why a byte copy of the struct names the same event.
struct OpenEvent {
    std::string program;
    std::string source;
    uint32_t sizeKib = 0;
    uint32_t eventType = 0;
    // Both are in bytes. addPoint keeps used at or below budget.
    size_t budget = 0;
    size_t used = 0;
    // Taken from the environment when the event starts, so a later change of the variable affects
    // events started after it and not this one.
    size_t maxPoints = kDefaultMaxPoints;
    std::vector<Point> points;
};

// Guards g_events and g_nextId, and also the OpenEvent pointers that findLocked hands out.
std::mutex g_mutex;
std::map<uint64_t, OpenEvent> g_events;
// Ids start at 1 and go up with each start, so the id of a recorded event is not given out again
// here, and an old copy of its handle finds nothing.
uint64_t g_nextId = 1;

// A fork waits until no other thread is inside the tables, so the child
// gets them whole and its lock free.
void lockForFork() { g_mutex.lock(); }
// Runs in the parent and in the child after a fork. In both, the running thread is the one that
// took the lock in lockForFork, or its copy, so it may release it.
void unlockAfterFork() { g_mutex.unlock(); }
// The static object registers the handlers once, during static initialisation: the first runs
// before the fork, the second in the parent, the third in the child.
struct ForkSetup {
    ForkSetup() { pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork); }
} g_forkSetup;

std::string qmetPath() { return port::path("/data/metrics/qmet.jsonl"); }

// Reads the limit anew on each call. "300" gives 300, while "12x", "0" and "2000000" fall back to
// 256.
size_t maxPointsSetting() {
    const char *v = getenv("PORT_METRIC_MAX_DATAPOINTS");
    if (!v || !*v) return kDefaultMaxPoints;
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    // A nonzero *end means text was left after the digits. A number too large for long comes back
    // as LONG_MAX, which the upper bound turns away.
    if (*end || n < 1 || n > 1000000) return kDefaultMaxPoints;
    return size_t(n);
}

// The caller must hold g_mutex and may use the result only while holding it, since another thread
// could erase the entry. Null covers a handle that was not started as well as one already
// recorded.
OpenEvent *findLocked(const ujoMetric_event_t *event) {
    if (event->magic != kEventMagic) return nullptr;
    auto it = g_events.find(event->id);
    return it == g_events.end() ? nullptr : &it->second;
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Passing the size keeps a text with an embedded NUL whole; the writer escapes the NUL.
void writeText(Writer &w, const std::string &s) { w.String(s.data(), rapidjson::SizeType(s.size())); }

// Must follow StartObject directly, as it writes the first keys of the line. The time and pid are
// those of the recording call, so an event started before a fork carries the pid of the process
// that records it.
void writeHeader(Writer &w, const char *kind) {
    w.Key("kind");
    w.String(kind);
    w.Key("time_ms");
    w.Int64(port_metrics::nowMs());
    w.Key("pid");
    w.Int(int(getpid()));
}

// Common end of the three add functions. The name is checked before the lock is taken, and the
// point count before the byte budget, so an event that is full in both ways reports kFullCount.
int addPoint(ujoMetric_event_t *event, const char *name, Point p) {
    if (!event || !name) return kNull;
    size_t nameLen = strlen(name);
    if (nameLen == 0) return kBad;
    if (nameLen > kMaxNameBytes) return kTooLong;
    std::lock_guard<std::mutex> lock(g_mutex);
    OpenEvent *e = findLocked(event);
    if (!e) return kNotStarted;
    if (e->points.size() >= e->maxPoints) return kFullCount;
    // A number costs a flat 8 bytes and a string its length after UTF-8 repair, plus the name as
    // passed. A timer named "latency" costs 7 + 8 = 15. Keys, quotes and escapes in the JSON are
    // not charged.
    size_t cost = nameLen + (p.kind == Point::String ? p.text.size() : sizeof(int64_t));
    // A refused point leaves used as it was, so a smaller one may still fit afterwards.
    if (e->used + cost > e->budget) return kFullBytes;
    e->used += cost;
    p.name = port_metrics::validUtf8(name, nameLen);
    e->points.push_back(std::move(p));
    return kOk;
}

// Texts of a metadata record, in order: (name, value or null).
std::vector<std::pair<std::string, const char *>> dimensions(const ujoMetric_vitalsMetadata_t *m) {
    // The values in the result point into m->data, so the metadata must outlive it. Callers run
    // validMetadata first.
    std::vector<std::pair<std::string, const char *>> out;
    size_t pos = 0;
    for (uint32_t i = 0; i < m->count && pos < m->used; ++i) {
        // Each entry is packed as a flag byte, the name with its NUL and, if the flag is nonzero,
        // the value with its NUL.
        bool hasValue = m->data[pos++] != 0;
        const char *name = m->data + pos;
        pos += strlen(name) + 1;
        const char *value = nullptr;
        if (hasValue) {
            value = m->data + pos;
            pos += strlen(value) + 1;
        }
        out.emplace_back(name, value);
    }
    return out;
}

// The struct lives in the caller's memory, so its counters are checked before they steer a walk
// through data. A fresh set has used at 0; after an add the last used byte is the NUL of a name or
// value.
bool validMetadata(const ujoMetric_vitalsMetadata_t *m) {
    return m->magic == kMetadataMagic && m->used <= sizeof m->data && m->count <= UJO_METRIC_VITALS_METADATA_MAX &&
           (m->used == 0 || m->data[m->used - 1] == '\0');
}

// Writes one array as the value of a key the caller has just written. A dimension added without a
// value becomes null, which keeps it apart from an empty string.
void writeDimensions(Writer &w, const ujoMetric_vitalsMetadata_t *m) {
    w.StartArray();
    for (auto &d : dimensions(m)) {
        w.StartObject();
        w.Key("name");
        writeText(w, port_metrics::validUtf8(d.first.data(), d.first.size()));
        w.Key("value");
        if (d.second)
            writeText(w, port_metrics::validUtf8(d.second, strlen(d.second)));
        else
            w.Null();
        w.EndObject();
    }
    w.EndArray();
}

// Writes *out only on success. The returned codes tell a null text, an empty one and one over max
// bytes apart.
int checkedText(const char *s, size_t max, std::string *out) {
    if (!s) return kNull;
    // Looking one byte past max is enough to tell too long from just fitting: with max 255, a text
    // of 256 or more gives n = 256 and is refused, and the rest of it is not read.
    size_t n = strnlen(s, max + 1);
    if (n == 0) return kBad;
    if (n > max) return kTooLong;
    *out = port_metrics::validUtf8(s, n);
    return kOk;
}

}  // namespace

// Fills the entry on the stack first and takes the lock just for the table work. The caller's
// struct is changed only when the start succeeds.
extern "C" ujoMetric_ret_t ujo_metric_qmet_start_event(ujoMetric_event_t *event, uint32_t size_kib,
                                                       uint32_t event_type, const char *program, const char *source) {
    if (!event) return kNull;
    OpenEvent e;
    int r = checkedText(program, kMaxNameBytes, &e.program);
    if (r == kOk) r = checkedText(source, kMaxNameBytes, &e.source);
    if (r != kOk) return r;
    if (size_kib == 0 || size_kib > 1024) return kRange;
    e.sizeKib = size_kib;
    e.eventType = event_type;
    // The range check above keeps this between 1024 and 1048576 bytes; a size of 16 gives 16384.
    e.budget = size_t(size_kib) * 1024;
    e.maxPoints = maxPointsSetting();
    std::lock_guard<std::mutex> lock(g_mutex);
    // This reads the caller's struct before anything has been written to it, so a new one must be
    // zeroed. Refusing an open handle keeps its entry from being orphaned by a new id.
    if (findLocked(event)) return kStarted;
    if (g_events.size() >= kMaxOpenEvents) return kFullCount;
    uint64_t id = g_nextId++;
    g_events.emplace(id, std::move(e));
    memset(event, 0, sizeof *event);
    event->magic = kEventMagic;
    event->id = id;
    return kOk;
}

extern "C" ujoMetric_ret_t ujo_metric_qmet_add_counter(ujoMetric_event_t *event, const char *name, int32_t value) {
    Point p{Point::Counter, {}, value, {}};
    return addPoint(event, name, std::move(p));
}

extern "C" ujoMetric_ret_t ujo_metric_qmet_add_timer(ujoMetric_event_t *event, const char *name, int64_t ms) {
    Point p{Point::Timer, {}, ms, {}};
    return addPoint(event, name, std::move(p));
}

// The length is explicit, so the value needs no terminator and may contain NULs. A null value is
// refused even with length 0.
extern "C" ujoMetric_ret_t ujo_metric_qmet_add_string(ujoMetric_event_t *event, const char *name, const char *value,
                                                      size_t length) {
    if (!value) return kNull;
    Point p{Point::String, {}, 0, port_metrics::validUtf8(value, length)};
    return addPoint(event, name, std::move(p));
}

// Moves the event out of the table under the lock, then formats and writes it unlocked, so file
// output does not hold up other threads. The event is used up even when the write fails with kIo;
// calling again gives kNotStarted.
extern "C" ujoMetric_ret_t ujo_metric_qmet_record_event(ujoMetric_event_t *event, uint32_t flags, int priority) {
    if (!event) return kNull;
    OpenEvent e;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        OpenEvent *found = findLocked(event);
        if (!found) return kNotStarted;
        e = std::move(*found);
        // The erase needs the id, so it comes before the handle is cleared. Clearing lets the same
        // struct be started again; a copy keeps its magic, but its id is gone from the table.
        g_events.erase(event->id);
        event->magic = 0;
        event->id = 0;
    }
    rapidjson::StringBuffer buf;
    Writer w(buf);
    w.StartObject();
    writeHeader(w, "qmet");
    w.Key("program");
    writeText(w, e.program);
    w.Key("source");
    writeText(w, e.source);
    w.Key("size_kib");
    w.Uint(e.sizeKib);
    w.Key("event_type");
    w.Uint(e.eventType);
    w.Key("flags");
    w.Uint(flags);
    w.Key("priority");
    w.Int(priority);
    w.Key("datapoints");
    w.StartArray();
    for (const Point &p : e.points) {
        w.StartObject();
        w.Key("name");
        writeText(w, p.name);
        w.Key("type");
        w.String(p.kind == Point::Counter ? "counter" : p.kind == Point::Timer ? "timer" : "string");
        w.Key("value");
        if (p.kind == Point::String)
            writeText(w, p.text);
        else
            w.Int64(p.number);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    // The writer escapes control characters inside strings, so the buffer holds no raw newline or
    // NUL: it can pass as a C string and stays one line.
    return port_metrics::appendLine(qmetPath(), buf.GetString()) ? kOk : kIo;
}

// Zeroing resets count and used, so calling this on a filled set empties it for reuse.
extern "C" ujoMetric_ret_t ujo_vitals_init_metadata(ujoMetric_vitalsMetadata_t *metadata, uint32_t flags) {
    if (!metadata) return kNull;
    memset(metadata, 0, sizeof *metadata);
    metadata->magic = kMetadataMagic;
    metadata->flags = flags;
    return kOk;
}

// Appends one packed entry in the layout that dimensions() reads back. A null value is allowed and
// stored as a flag of 0 with no value text.
extern "C" ujoMetric_ret_t ujo_vitals_add_metadata(ujoMetric_vitalsMetadata_t *metadata, const char *name,
                                                   const char *value) {
    if (!metadata || !name) return kNull;
    if (!validMetadata(metadata)) return kNotStarted;
    size_t nameLen = strlen(name);
    if (nameLen == 0) return kBad;
    if (metadata->count >= UJO_METRIC_VITALS_METADATA_MAX) return kFullCount;
    // Flag byte, name, NUL, then value and NUL if there is one. "band" with "5G" needs 1 + 4 + 1 +
    // 3 = 9 bytes; "empty" without a value needs 1 + 5 + 1 = 7.
    size_t need = 1 + nameLen + 1 + (value ? strlen(value) + 1 : 0);
    // Checked before the first byte is written, so a refused entry leaves the set unchanged.
    if (metadata->used + need > sizeof metadata->data) return kFullBytes;
    char *p = metadata->data + metadata->used;
    *p++ = value ? 1 : 0;
    memcpy(p, name, nameLen + 1);
    p += nameLen + 1;
    if (value) memcpy(p, value, strlen(value) + 1);
    metadata->used += uint32_t(need);
    ++metadata->count;
    return kOk;
}

// Writes its line at once and does not touch the event table; event is ignored and may be null.
// The metadata may be null too, but if given it must have been initialised.
extern "C" ujoMetric_ret_t ujo_vitals_record_event(ujoMetric_event_t *event, const char *program, const char *source,
                                                   float value, const char *key,
                                                   const ujoMetric_vitalsMetadata_t *metadata, uint32_t flags) {
    (void)event;
    std::string prog, src, k;
    int r = checkedText(program, kMaxNameBytes, &prog);
    if (r == kOk) r = checkedText(source, kMaxNameBytes, &src);
    if (r == kOk) r = checkedText(key, kMaxNameBytes, &k);
    if (r != kOk) return r;
    if (metadata && !validMetadata(metadata)) return kNotStarted;
    // JSON has no infinity or NaN, and the writer would refuse the number after its key was
    // already written.
    if (!std::isfinite(value)) return kBad;
    rapidjson::StringBuffer buf;
    Writer w(buf);
    w.StartObject();
    writeHeader(w, "vitals");
    w.Key("program");
    writeText(w, prog);
    w.Key("source");
    writeText(w, src);
    w.Key("key");
    writeText(w, k);
    w.Key("value");
    w.Double(double(value));
    w.Key("flags");
    w.Uint(flags);
    w.Key("dimensions");
    // Without metadata the key still appears, with an empty array, so readers can rely on it.
    if (metadata)
        writeDimensions(w, metadata);
    else
        w.StartArray(), w.EndArray();
    w.EndObject();
    return port_metrics::appendLine(qmetPath(), buf.GetString()) ? kOk : kIo;
}

extern "C" ujoMetric_ret_t ujoMetric_vitalsInitMetadata(ujoMetric_vitalsMetadata_t *metadata, uint32_t flags) {
    return ujo_vitals_init_metadata(metadata, flags);
}

extern "C" ujoMetric_ret_t ujoMetric_vitalsAddMetadata(ujoMetric_vitalsMetadata_t *metadata, const char *name,
                                                       const char *value) {
    return ujo_vitals_add_metadata(metadata, name, value);
}

// Stores one pair of texts per call: index 0 holds group and schema, index 1 program and source.
// Both calls are needed before recording, in either order.
extern "C" ujoMetric_ret_t ujoMetric_initParams(ujoMetric_params_t *params, uint32_t index, const char *first,
                                                const char *second) {
    if (!params || !first || !second) return kNull;
    if (index > 1) return kRange;
    // A result equal to the maximum means no NUL was found within it, so the longest accepted text
    // is one byte shorter and leaves room for its terminator.
    size_t a = strnlen(first, UJO_METRIC_PARAM_TEXT_MAX), b = strnlen(second, UJO_METRIC_PARAM_TEXT_MAX);
    if (a == 0 || b == 0) return kBad;
    if (a >= UJO_METRIC_PARAM_TEXT_MAX || b >= UJO_METRIC_PARAM_TEXT_MAX) return kTooLong;
    // Only the first call on a struct wipes it; the second finds the magic in place and keeps the
    // pair already stored.
    if (params->magic != kParamsMagic) {
        memset(params, 0, sizeof *params);
        params->magic = kParamsMagic;
    }
    memcpy(params->text[index][0], first, a + 1);
    memcpy(params->text[index][1], second, b + 1);
    // Index 0 sets bit 1 and index 1 sets bit 2, so 3 means both pairs are present.
    params->set |= 1u << index;
    return kOk;
}

extern "C" ujoMetric_ret_t ujoMetric_vitalsRecordEventWithParams(ujoMetric_event_t *event, uint32_t flags,
                                                                 uint64_t value, const char *key,
                                                                 const ujoMetric_vitalsMetadata_t *metadata,
                                                                 const ujoMetric_vitalsMetadata_t *metadata2,
                                                                 const ujoMetric_params_t *params) {
    (void)event;
    if (!params) return kNull;
    if (params->magic != kParamsMagic || params->set != 3u) return kNotStarted;
    std::string k;
    int r = checkedText(key, kMaxNameBytes, &k);
    if (r != kOk) return r;
    if ((metadata && !validMetadata(metadata)) || (metadata2 && !validMetadata(metadata2))) return kNotStarted;
    // Row i is the index given to ujoMetric_initParams and j picks the first or second text. The
    // bound keeps the read inside the array even if a terminator is missing.
    auto text = [&](int i, int j) {
        const char *s = params->text[i][j];
        return port_metrics::validUtf8(s, strnlen(s, UJO_METRIC_PARAM_TEXT_MAX - 1));
    };
    rapidjson::StringBuffer buf;
    Writer w(buf);
    w.StartObject();
    writeHeader(w, "vitals");
    w.Key("group");
    writeText(w, text(0, 0));
    w.Key("schema");
    writeText(w, text(0, 1));
    w.Key("program");
    writeText(w, text(1, 0));
    w.Key("source");
    writeText(w, text(1, 1));
    w.Key("key");
    writeText(w, k);
    w.Key("value");
    w.Uint64(value);
    w.Key("flags");
    w.Uint(flags);
    w.Key("dimensions");
    if (metadata)
        writeDimensions(w, metadata);
    else
        w.StartArray(), w.EndArray();
    // Unlike dimensions, this key is left out altogether when there is no second set.
    if (metadata2) {
        w.Key("dimensions2");
        writeDimensions(w, metadata2);
    }
    w.EndObject();
    return port_metrics::appendLine(qmetPath(), buf.GetString()) ? kOk : kIo;
}

// The arguments after reserved depend on form: one double for UJO_METRIC_VALUE_DOUBLE; an int64_t,
// then group and schema texts, for UJO_METRIC_VALUE_INT64.
extern "C" ujoMetric_ret_t ujo_metric_record(uint32_t flags, uint32_t size_kib, uint32_t event_type,
                                             const char *program, const char *source, int form, const char *key,
                                             const char *name, int reserved, ...) {
    std::string prog, src, k, n, group, schema;
    int r = checkedText(program, kMaxNameBytes, &prog);
    if (r == kOk) r = checkedText(source, kMaxNameBytes, &src);
    if (r == kOk) r = checkedText(key, kMaxNameBytes, &k);
    // The name may be null and is then written as null, but an empty one is refused.
    if (r == kOk && name) r = checkedText(name, kMaxNameBytes, &n);
    if (r != kOk) return r;
    // The form decides which types are read below, so an unknown one has to be turned away before
    // va_start.
    if (form != UJO_METRIC_VALUE_DOUBLE && form != UJO_METRIC_VALUE_INT64) return kBad;
    va_list args;
    va_start(args, reserved);
    double real = 0;
    int64_t whole = 0;
    if (form == UJO_METRIC_VALUE_DOUBLE) {
        real = va_arg(args, double);
    } else {
        // The caller must pass a true int64_t. A plain int literal would be read with the wrong
        // type, which is undefined.
        whole = va_arg(args, int64_t);
        const char *g = va_arg(args, const char *);
        const char *sc = va_arg(args, const char *);
        r = checkedText(g, kMaxNameBytes, &group);
        if (r == kOk) r = checkedText(sc, kMaxNameBytes, &schema);
    }
    va_end(args);
    // A bad group or schema is reported only here, so that va_end has run on every path that
    // called va_start.
    if (r != kOk) return r;
    if (form == UJO_METRIC_VALUE_DOUBLE && !std::isfinite(real)) return kBad;
    rapidjson::StringBuffer buf;
    Writer w(buf);
    w.StartObject();
    writeHeader(w, "record");
    w.Key("flags");
    w.Uint(flags);
    w.Key("size_kib");
    w.Uint(size_kib);
    w.Key("event_type");
    w.Uint(event_type);
    w.Key("program");
    writeText(w, prog);
    w.Key("source");
    writeText(w, src);
    w.Key("form");
    w.Int(form);
    w.Key("key");
    writeText(w, k);
    w.Key("name");
    if (name)
        writeText(w, n);
    else
        w.Null();
    w.Key("value");
    if (form == UJO_METRIC_VALUE_DOUBLE) {
        w.Double(real);
    } else {
        w.Int64(whole);
        w.Key("group");
        writeText(w, group);
        w.Key("schema");
        writeText(w, schema);
    }
    w.EndObject();
    return port_metrics::appendLine(qmetPath(), buf.GetString()) ? kOk : kIo;
}
