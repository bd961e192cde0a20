/* Reading back what the metrics libraries recorded (tests and tools).
 *
 * Header-only; needs RapidJSON. Each line of qmet.jsonl or tavira.jsonl is
 * one JSON object:
 *   qmet:   {"kind":"qmet","time_ms","pid","program","source","size_kib",
 *            "event_type","flags","priority",
 *            "datapoints":[{"name","type":"counter|timer|string","value"}]}
 *   vitals: {"kind":"vitals","time_ms","pid",["group","schema",]"program",
 *            "source","key","value","flags",
 *            "dimensions":[{"name","value"(text or null)}],["dimensions2"]}
 *   record: {"kind":"record","time_ms","pid","flags","size_kib","event_type",
 *            "program","source","form","key","name","value",["group","schema"]}
 *   tavira: {"kind":"tavira","time_ms","pid","group","schema","sampling_rate",
 *            "datapoints":[{"name","type":"long32|long64|string|double|
 *                           boolean|timestamp","value"}],
 *            "predefined":[{"code","field"}]} */
#ifndef UJO_METRIC_READER_H
#define UJO_METRIC_READER_H

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "port/port_path.h"

namespace port {
namespace metrics {

inline std::string qmetFile() { return port::path("/data/metrics/qmet.jsonl"); }
inline std::string taviraFile() { return port::path("/data/metrics/tavira.jsonl"); }

/* The lines of `file` without their newlines; none when it does not exist.
 * Read under a shared lock of the file: writers append each line whole
 * under the exclusive lock, and a line that crosses a page may otherwise be
 * seen half written while a writer of another thread or process is at it. */
inline std::vector<std::string> readLines(const std::string &file) {
    std::vector<std::string> lines;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lines;
    while (flock(fd, LOCK_SH) != 0) {
        if (errno != EINTR) {
            close(fd);
            throw std::runtime_error("cannot lock " + file);
        }
    }
    std::string text;
    char buffer[1 << 14];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            close(fd);
            throw std::runtime_error("cannot read " + file);
        }
        if (got == 0) break;
        text.append(buffer, size_t(got));
    }
    close(fd);  // releases the lock
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

/* Every line parsed; throws std::runtime_error for a line that is not a
 * JSON object. */
inline std::vector<std::unique_ptr<rapidjson::Document>> readRecords(const std::string &file) {
    std::vector<std::unique_ptr<rapidjson::Document>> out;
    for (const std::string &line : readLines(file)) {
        auto doc = std::make_unique<rapidjson::Document>();
        doc->Parse(line.c_str(), line.size());
        if (doc->HasParseError() || !doc->IsObject()) throw std::runtime_error("not a JSON object: " + line);
        out.push_back(std::move(doc));
    }
    return out;
}

/* One qmet record as a test checks it: its source, flags, and its counter
 * and string datapoints by name (timers are left out). */
struct QmetEvent {
    std::string source;
    int flags = 0;
    std::map<std::string, int64_t> counters;
    std::map<std::string, std::string> strings;
};

/* Every qmet record of `file` decoded; throws std::runtime_error as
 * readRecords does, or for a record without its source, flags or
 * datapoints; records of another kind are left out. */
inline std::vector<QmetEvent> readQmetEvents(const std::string &file = qmetFile()) {
    std::vector<QmetEvent> events;
    for (const auto &record : readRecords(file)) {
        const rapidjson::Document &doc = *record;
        // Vitals and counted values share the file.
        if (doc.HasMember("kind") && doc["kind"].IsString() && std::string(doc["kind"].GetString()) != "qmet") continue;
        if (!doc.HasMember("source") || !doc["source"].IsString() || !doc.HasMember("flags") ||
            !doc["flags"].IsInt() || !doc.HasMember("datapoints") || !doc["datapoints"].IsArray()) {
            throw std::runtime_error("not a qmet record");
        }
        QmetEvent event;
        event.source = doc["source"].GetString();
        event.flags = doc["flags"].GetInt();
        for (const auto &point : doc["datapoints"].GetArray()) {
            const std::string type = point["type"].GetString();
            if (type == "counter") {
                event.counters[point["name"].GetString()] = point["value"].GetInt64();
            } else if (type == "string") {
                event.strings[point["name"].GetString()] = point["value"].GetString();
            }
        }
        events.push_back(std::move(event));
    }
    return events;
}

}  // namespace metrics
}  // namespace port

#endif
