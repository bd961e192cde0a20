#include "TestSupport.h"

#include <ujo_metric_reader.h>

#include <memory>

#include <ujo_log.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vutiltest {

LogCapture::LogCapture() {
    ujoLog_setLevel(0);
    ujoLog_setSink(&LogCapture::sink, this);
}

LogCapture::~LogCapture() {
    ujoLog_setSink(nullptr, nullptr);
    ujoLog_setLevel(-1);
}

void LogCapture::sink(int level, const char* tag, const char* text, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_lines.push_back({level, tag, text});
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

bool LogCapture::contains(const std::string& needle, int level) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& line : m_lines) {
        if (line.text.find(needle) != std::string::npos && (level < 0 || line.level == level)) return true;
    }
    return false;
}

size_t LogCapture::count(const std::string& needle) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const auto& line : m_lines) {
        if (line.text.find(needle) != std::string::npos) ++n;
    }
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

TempRoot::TempRoot() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vutil-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
    setenv("PORT_ROOT", m_path.c_str(), 1);
}

TempRoot::~TempRoot() {
    unsetenv("PORT_ROOT");
    std::string command = "rm -rf '" + m_path + "'";
    if (std::system(command.c_str()) != 0) {
        // Best effort; a leftover temp folder does not fail a test.
    }
}

void TempRoot::writeFile(const std::string& relative, const std::string& content) const {
    std::string full = m_path + "/" + relative;
    for (size_t slash = full.find('/', 1); slash != std::string::npos; slash = full.find('/', slash + 1)) {
        mkdir(full.substr(0, slash).c_str(), 0755);
    }
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace vutiltest

bool vutiltest::counted(const std::string& source, const std::string& counter, const std::string& reason) {
    return eventually([&] {
        // Another process writes to the same file; a record it is still
        // writing does not parse yet, so that look is simply repeated.
        std::vector<std::unique_ptr<rapidjson::Document>> records;
        try {
            records = port::metrics::readRecords(port::metrics::qmetFile());
        } catch (const std::exception&) {
            return false;
        }
        for (const auto& record : records) {
            const auto& r = *record;
            if (std::string(r["program"].GetString()) != "VantorUtil" || source != r["source"].GetString()) continue;
            bool hasCounter = false, hasReason = reason.empty();
            for (const auto& dp : r["datapoints"].GetArray()) {
                std::string name = dp["name"].GetString();
                if (name == counter && dp["value"].IsInt64() && dp["value"].GetInt64() == 1) hasCounter = true;
                if (name == "reason" && dp["value"].IsString() && reason == dp["value"].GetString()) hasReason = true;
            }
            if (hasCounter && hasReason) return true;
        }
        return false;
    });
}
