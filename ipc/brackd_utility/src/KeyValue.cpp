#include "brackd/KeyValue.h"

#include "brackd_log.h"

#include <fstream>

namespace util {

KeyValue::RequiredOptionNotFound::RequiredOptionNotFound(const std::string &key)
    : std::runtime_error("No entry exists for option '" + key + "'.") {
    BRACKD_LOG(brackd::LOG_ERROR, "E KeyValue:RequiredOptionNotFound:key=%s:No option found for key", key.c_str());
}

KeyValue::BadOptionType::BadOptionType(const std::string &key)
    : std::runtime_error("Cannot convert value for key '" + key + "' to expected type.") {
    BRACKD_LOG(brackd::LOG_ERROR, "E KeyValue:BadOptionType:key=%s:Cannot convert value for key to expected type",
               key.c_str());
}

KeyValue::KeyValue() = default;

KeyValue::KeyValue(std::istream &in, char separator) : separator_(separator) { parseInput(in, separator); }

KeyValue::KeyValue(const std::string &path, char separator) : separator_(separator) {
    std::ifstream in(path);  // a file that cannot be opened reads as an empty stream
    parseInput(in, separator);
}

void KeyValue::parseInput(std::istream &in, char separator) {
    size_t lineNumber = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        if (line[0] == '#') continue;
        size_t at = line.find(separator);
        std::string key = line.substr(0, at);
        std::string value = at == std::string::npos ? std::string() : line.substr(at + 1);
        if (value.empty()) {
            BRACKD_LOG(brackd::LOG_WARNING, "W KeyValue:parseInputFailed:line=%zu:Parse error: value=%s", lineNumber,
                       value.c_str());
            throw std::runtime_error("Encountered a parse error - " + value);
        }
        options_[key] = value;
    }
    if (lineNumber == 0) throw std::runtime_error("Empty stream");
}

void KeyValue::setOption(const std::string &key, const std::string &value) { options_[key] = value; }

std::string KeyValue::getOption(const std::string &key, const std::string &defaultValue) const {
    auto it = options_.find(key);
    return it == options_.end() ? defaultValue : it->second;
}

unsigned KeyValue::getOptionCount() const { return static_cast<unsigned>(options_.size()); }

void KeyValue::getOptionAt(unsigned index, std::string &key, std::string &value) {
    if (index >= options_.size()) throw std::runtime_error("Exceeds the bounds of known keys");
    auto it = options_.begin();
    std::advance(it, index);
    key = it->first;
    value = it->second;
}

std::string KeyValue::getOptionRequired(const std::string &key) const {
    auto it = options_.find(key);
    if (it == options_.end()) throw RequiredOptionNotFound(key);
    return it->second;
}

void KeyValue::getAllOptions(std::ostream &out) const { getAllOptions(out, separator_); }

void KeyValue::getAllOptions(std::ostream &out, char separator) const {
    for (const auto &option : options_) out << option.first << separator << option.second << std::endl;
}

unsigned KeyValue::eraseOption(const std::string &key) { return static_cast<unsigned>(options_.erase(key)); }

}  // namespace util
