/*
 * Turns script lines into Instruction values and builds the texts that the fake answers with.
 * Parsing cuts a line at its first blank, splits the rest at tabs and only then resolves escapes,
 * so an escaped tab or newline stays inside its field. The functions keep no state: the caller
 * holds the access points and rules, and passes in what is needed.
 */
#include "fake_script.h"

#include <errno.h>
#include <stdlib.h>

namespace port {
namespace wpa {
namespace fake {

namespace {

// An escaped character other than 'n' or 't' stands for itself, which is how a doubled backslash
// gives one. A lone backslash at the end of the text is kept.
std::string unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

// Empty fields are kept, so n tabs give n + 1 fields and an empty text gives one empty field. The
// callers rely on this for their exact field counts.
std::vector<std::string> fields(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1)
        out.push_back(text.substr(start, tab - start));
    out.push_back(text.substr(start));
    return out;
}

// Takes a whole decimal number within min and max: "12x" fails because strtol stops at the 'x'.
// `out` may be written even when the result is false.
bool number(const std::string &text, long min, long max, long &out) {
    if (text.empty()) return false;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would spoil
    // the check.
    errno = 0;
    out = strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && out >= min && out <= max;
}

// The command must not be empty, but the text may be: an empty reply is a valid one.
bool pair(const std::string &rest, Instruction &out) {
    std::vector<std::string> f = fields(rest);
    if (f.size() != 2 || f[0].empty()) return false;
    out.command = unescape(f[0]);
    out.text = unescape(f[1]);
    return true;
}

bool accessPoint(const std::string &rest, AccessPoint &ap) {
    std::vector<std::string> f = fields(rest);
    long frequency, level;
    if (f.size() != 5 || f[0].empty() || !number(f[1], 0, 100000, frequency) || !number(f[2], -1000, 1000, level))
        return false;
    ap.bssid = f[0];
    ap.frequency = static_cast<unsigned>(frequency);
    ap.level = static_cast<int>(level);
    ap.flags = f[3];
    ap.ssid = unescape(f[4]);
    // A newline in the SSID would break the one-line-per-field form that bssPage writes.
    return ap.ssid.find('\n') == std::string::npos;
}

}  // namespace

// For an empty line or a comment the result is true and `out` is left untouched, so callers must
// look at `empty` before using it.
bool parseInstruction(const std::string &line, Instruction &out, bool &empty, std::string &error) {
    empty = line.empty() || line[0] == '#';
    if (empty) return true;
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    // Later blanks belong to the fields: "reply GET x\tOK" gives the command "GET x".
    const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    bool ok = false;
    if (word == "ap") {
        out.kind = Instruction::Kind::AccessPoint;
        ok = accessPoint(rest, out.accessPoint);
    } else if (word == "clear-aps") {
        out.kind = Instruction::Kind::ClearAccessPoints;
        ok = rest.empty();
    } else if (word == "reply" || word == "reply-prefix" || word == "after") {
        out.kind = word == "reply"          ? Instruction::Kind::Reply
                   : word == "reply-prefix" ? Instruction::Kind::ReplyPrefix
                                            : Instruction::Kind::After;
        // A reply starting with '<' would be taken for a notification.
        ok = pair(rest, out) && !(out.kind != Instruction::Kind::After && !out.text.empty() && out.text[0] == '<');
    } else if (word == "event") {
        out.kind = Instruction::Kind::Event;
        // The event text is not split, so a raw tab in it is kept.
        out.text = unescape(rest);
        ok = !out.text.empty();
    } else if (word == "bss-reply-max") {
        out.kind = Instruction::Kind::BssReplyMax;
        long n;
        ok = number(rest, 1, kMaxBssReply, n);
        out.number = static_cast<size_t>(n);
    }
    if (!ok) error = "bad instruction: " + line.substr(0, 80);
    return ok;
}

// Entries are added until the limit is reached, then the surplus is cut. A `first` at or past the
// end gives an empty string, which tells a paging client that the list is over.
std::string bssPage(const std::vector<AccessPoint> &aps, size_t first, size_t limit) {
    std::string out;
    for (size_t id = first; id < aps.size() && out.size() < limit; ++id) {
        const AccessPoint &ap = aps[id];
        out += "id=" + std::to_string(id) + "\nbssid=" + ap.bssid + "\nfreq=" + std::to_string(ap.frequency) +
               "\nlevel=" + std::to_string(ap.level) + "\nflags=" + ap.flags + "\nssid=" + ap.ssid + "\n====\n";
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

std::string withoutInterface(const std::string &command, std::string *interface) {
    const std::string prefix = "IFNAME=";
    if (command.compare(0, prefix.size(), prefix) != 0) return command;
    const size_t blank = command.find(' ');
    // For "IFNAME=wlan0 PING" the blank is at 12 and the name is the 5 characters from 7. Without
    // a blank the name runs to the end and the command is empty.
    if (interface) *interface = command.substr(prefix.size(), blank - prefix.size());
    return blank == std::string::npos ? std::string() : command.substr(blank + 1);
}

}  // namespace fake
}  // namespace wpa
}  // namespace port
