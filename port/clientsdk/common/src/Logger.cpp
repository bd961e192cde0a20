#include "clientsdk/Logger.h"

#include <ctime>
#include <iomanip>

#include <ujo_log.h>

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace logger {

namespace {

constexpr const char* kLevelNames[] = {"DEBUG9", "DEBUG8", "DEBUG7", "DEBUG6", "DEBUG5", "DEBUG4",
                                       "DEBUG3", "DEBUG2", "DEBUG1", "DEBUG0", "INFO",   "WARN",
                                       "ERROR",  "CRITICAL", "NONE", "UNKNOWN"};
constexpr const char* kDefaultSinkTag = "ClientSdk";

// Entry levels that are never written.
bool isWritable(Level level) { return level >= Level::DEBUG9 && level < Level::NONE; }

int platformLevel(Level level) {
    if (level < Level::INFO) return UJO_LOG_DEBUG;
    if (level == Level::INFO) return UJO_LOG_INFO;
    if (level == Level::WARN) return UJO_LOG_WARNING;
    return UJO_LOG_ERROR;
}

// Line breaks are written as "\n" and "\r", so a value cannot start a
// line of its own in the log.
void appendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
}

void appendPair(std::string& pairs, const std::string& key, const std::string& value) {
    if (!pairs.empty()) pairs += ',';
    appendEscaped(pairs, key);
    pairs += '=';
    appendEscaped(pairs, value);
}

}  // namespace

const char* levelName(Level level) {
    const int index = static_cast<int>(level);
    if (index < 0 || index > static_cast<int>(Level::UNKNOWN)) return "UNKNOWN";
    return kLevelNames[index];
}

LogEntry::LogEntry(const std::string& source, const std::string& event) : m_source(source), m_event(event) {}

LogEntry& LogEntry::d(const std::string& key, const std::string& value) {
    appendPair(m_pairs, key, value);
    return *this;
}

LogEntry& LogEntry::d(const std::string& key, const char* value) { return d(key, std::string(value ? value : "")); }

LogEntry& LogEntry::d(const std::string& key, bool value) { return d(key, std::string(value ? "true" : "false")); }

LogEntry& LogEntry::obfuscated(const std::string& key, const std::string&) { return d(key, "[obfuscated]"); }

LogEntry& LogEntry::m(const std::string& message) {
    m_message.clear();
    appendEscaped(m_message, message);
    return *this;
}

std::string LogEntry::c_str() const {
    std::string text = m_source;
    text += ':';
    text += m_event;
    if (!m_pairs.empty()) {
        text += ':';
        text += m_pairs;
    }
    if (!m_message.empty()) {
        text += ':';
        text += m_message;
    }
    return text;
}

std::string LogStringFormatter::format(Level level, std::chrono::system_clock::time_point time,
                                       const char* threadMoniker, const char* text) const {
    const auto since = time.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::ostringstream out;
    out << std::put_time(&utc, "%Y-%m-%d %H:%M:%S") << '.' << std::setw(3) << std::setfill('0') << millis << " ["
        << (threadMoniker ? threadMoniker : "") << "] " << levelName(level)[0] << ' ' << (text ? text : "");
    return out.str();
}

Logger::Logger(Level level) : m_level(level) {}

void Logger::setLevel(Level level) { m_level.store(level); }

bool Logger::shouldLog(Level level) const { return isWritable(level) && m_level.load() <= level; }

void Logger::write(Level level, const LogEntry& entry) {
    if (!shouldLog(level) || !accepts(level)) return;
    emit(level, std::chrono::system_clock::now(), threadMoniker().c_str(), entry.c_str().c_str());
}

void Logger::log(Level level, const LogEntry& entry) {
    const auto sink = LoggerSinkManager::instance().getSink();
    if (sink) sink->write(level, entry);
}

bool Logger::wouldLog(Level level) {
    const auto sink = LoggerSinkManager::instance().getSink();
    return sink && sink->shouldLog(level) && sink->accepts(level);
}

LoggerSinkManager& LoggerSinkManager::instance() {
    // Never destroyed: entries may be written while the process exits.
    static LoggerSinkManager* manager = new LoggerSinkManager();
    return *manager;
}

LoggerSinkManager::LoggerSinkManager() : m_sink(std::make_shared<PlatformLogSink>(kDefaultSinkTag)) {}

void LoggerSinkManager::initialize(const std::shared_ptr<Logger>& sink) {
    if (!sink) return;
    std::shared_ptr<Logger> previous;
    std::lock_guard<std::mutex> lock(m_mutex);
    previous.swap(m_sink);
    m_sink = sink;
}

std::shared_ptr<Logger> LoggerSinkManager::getSink() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sink;
}

ModuleLogger::ModuleLogger(const std::string& name) : Logger(Level::DEBUG9), m_name(name) {}

void ModuleLogger::emit(Level level, std::chrono::system_clock::time_point time, const char* moniker,
                        const char* text) {
    const auto sink = LoggerSinkManager::instance().getSink();
    if (sink.get() == this || !sink) {
        ::ujo_log(0, platformLevel(level), m_name.empty() ? kDefaultSinkTag : m_name.c_str(), "[%s] %s",
                  moniker ? moniker : "", text ? text : "");
        return;
    }
    if (sink->shouldLog(level)) sink->emit(level, time, moniker, text);
}

PlatformLogSink::PlatformLogSink(std::string tag, Level level) : Logger(level), m_tag(std::move(tag)) {}

bool PlatformLogSink::accepts(Level level) const { return ::ujoLog_isLoggable(platformLevel(level)) != 0; }

void PlatformLogSink::emit(Level level, std::chrono::system_clock::time_point, const char* moniker,
                           const char* text) {
    // The platform log writes each call as one whole line.
    ::ujo_log(0, platformLevel(level), m_tag.c_str(), "[%s] %s", moniker ? moniker : "", text ? text : "");
}

std::string threadMoniker() {
    static std::atomic<unsigned> next{1};
    thread_local const std::string moniker = [] {
        std::ostringstream out;
        out << std::setw(4) << std::setfill('0') << next.fetch_add(1);
        return out.str();
    }();
    return moniker;
}

void ocsdkDebug(const LogEntry& entry) { Logger::log(Level::DEBUG0, entry); }
void ocsdkInfo(const LogEntry& entry) { Logger::log(Level::INFO, entry); }
void ocsdkWarn(const LogEntry& entry) { Logger::log(Level::WARN, entry); }
void ocsdkError(const LogEntry& entry) { Logger::log(Level::ERROR, entry); }
void ocsdkCritical(const LogEntry& entry) { Logger::log(Level::CRITICAL, entry); }

}  // namespace logger
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK
