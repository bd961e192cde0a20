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
 *   tavira: {"kind":"tavira","time_ms","pid","group","schema","sampling_rate",
 *            "datapoints":[{"name","type":"long32|long64|string|double|
 *                           boolean|timestamp","value"}],
 *            "predefined":[{"code","field"}]} */
#ifndef UJO_METRIC_READER_H
#define UJO_METRIC_READER_H

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "port/port_path.h"

namespace port {
namespace metrics {

inline std::string qmetFile() { return port::path("/data/metrics/qmet.jsonl"); }
inline std::string taviraFile() { return port::path("/data/metrics/tavira.jsonl"); }

/* The lines of `file` without their newlines; none when it does not exist. */
inline std::vector<std::string> readLines(const std::string &file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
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

}  // namespace metrics
}  // namespace port

#endif
