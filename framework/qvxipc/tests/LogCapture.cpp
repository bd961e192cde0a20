#include "LogCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <ujo_log.h>

namespace qvxipctest {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;
std::string g_file;

void sink(int level, const char* tag, const char* text, void*) {
    std::string line = std::to_string(level) + " " + tag + " " + text;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_file.empty()) {
        g_lines.push_back(line);
        return;
    }
    line += '\n';
    int fd = ::open(g_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

bool matches(const std::string& line, const std::vector<std::string>& texts) {
    for (const auto& text : texts) {
        if (line.find(text) == std::string::npos) return false;
    }
    return true;
}

}  // namespace

LogCapture::LogCapture(std::string file) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lines.clear();
        g_file = std::move(file);
    }
    ujoLog_setLevel(UJO_LOG_VERBOSE);
    ujoLog_setSink(sink, nullptr);
}

LogCapture::~LogCapture() {
    ujoLog_setSink(nullptr, nullptr);
    ujoLog_setLevel(-1);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

bool LogCapture::has(const std::vector<std::string>& texts) const {
    for (const auto& line : lines()) {
        if (matches(line, texts)) return true;
    }
    return false;
}

bool LogCapture::waitFor(const std::vector<std::string>& texts, std::chrono::milliseconds within) const {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!has(texts)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string LogCapture::dump() const {
    std::string all;
    for (const auto& line : lines()) all += line + "\n";
    return all;
}

std::vector<std::string> LogCapture::readFile(const std::string& path) {
    std::vector<std::string> result;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) result.push_back(line);
    return result;
}

bool LogCapture::fileHas(const std::string& path, const std::vector<std::string>& texts,
                         std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        for (const auto& line : readFile(path)) {
            if (matches(line, texts)) return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace qvxipctest
