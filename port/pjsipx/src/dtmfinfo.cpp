/*
 * Reads and writes the text that carries one DTMF digit and its length in a SIP INFO. The parser
 * goes line by line and fills a local result, which reaches the caller only if every check passes;
 * the formatter just joins the two lines.
 */
#include "dtmfinfo.h"

#include <cctype>

#include "util.h"

namespace pjsipx {

namespace {

constexpr size_t kMaxBody = 1024;
constexpr unsigned long kMaxDurationMs = 60000;

bool validSignal(const std::string &signal) {
    if (signal == "16") return true;
    if (signal.size() != 1) return false;
    char c = char(std::toupper(static_cast<unsigned char>(signal[0])));
    return std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}

}  // namespace

bool parseDtmfRelay(const std::string &body, DtmfRelay &out) {
    if (body.size() > kMaxBody) return false;
    DtmfRelay relay;
    bool haveSignal = false;
    size_t at = 0;
    while (at < body.size()) {
        size_t end = body.find('\n', at);
        if (end == std::string::npos) end = body.size();
        std::string line = trim(body.substr(at, end - at));
        // Without a final newline `end` is the body's size, so this step moves `at` past it and
        // ends the loop.
        at = end + 1;
        if (line.empty()) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) return false;
        std::string name = lowerCase(trim(line.substr(0, eq)));
        std::string value = trim(line.substr(eq + 1));
        if (name == "signal") {
            // A second Signal makes the whole body bad, whereas a repeated Duration replaces the
            // earlier one.
            if (haveSignal || !validSignal(value)) return false;
            relay.signal = value.size() == 1 ? std::string(1, char(std::toupper(static_cast<unsigned char>(value[0]))))
                                             : value;
            haveSignal = true;
        } else if (name == "duration") {
            // At most six digits keep the value at or below 999999, far from overflow, before the
            // 60000 ms limit is tested.
            if (value.empty() || value.size() > 6) return false;
            unsigned long ms = 0;
            for (char c : value) {
                if (!std::isdigit(static_cast<unsigned char>(c))) return false;
                ms = ms * 10 + unsigned(c - '0');
            }
            if (ms > kMaxDurationMs) return false;
            relay.durationMs = unsigned(ms);
        }
        // Other lines are ignored, as receivers of this format do.
    }
    if (!haveSignal) return false;
    out = relay;
    return true;
}

std::string formatDtmfRelay(const std::string &signal, int durationMs) {
    return "Signal=" + signal + "\r\nDuration=" + std::to_string(durationMs) + "\r\n";
}

}  // namespace pjsipx
