// Shared by both metrics libraries: the files and how lines reach them.
#ifndef PORT_METRICS_JSONL_H
#define PORT_METRICS_JSONL_H

#include <cstdint>
#include <string>

namespace port_metrics {

// Appends `line` and a newline as one whole line, under an exclusive lock
// of the file, creating folders as needed. False when it cannot.
bool appendLine(const std::string &path, const std::string &line);

// `bytes` as valid UTF-8: every byte that does not start a well-formed
// sequence is replaced by U+FFFD.
std::string validUtf8(const char *bytes, size_t length);

// Wall-clock time in milliseconds since the epoch.
int64_t nowMs();

}  // namespace port_metrics

#endif
