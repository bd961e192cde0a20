/*
 * Turns the text of the Session-Expires and Min-SE headers into checked numbers and decides what a
 * refused or too short interval leads to. Each reader goes through parseSeconds(), so they share
 * one notion of a valid interval. Nothing is kept between calls; results go to the caller's
 * references.
 */
#include "sesstimer.h"

#include <cctype>

#include "re_incl.h"
#include "util.h"

namespace pjsipx {

namespace {

constexpr unsigned long kMaxInterval = 86400;

// Trims, then takes one to six digits, so the sum cannot overflow. "86400" passes; "0", "86401"
// and "90s" are refused, with `out` left alone.
bool parseSeconds(const std::string &text, unsigned &out) {
    std::string t = trim(text);
    if (t.empty() || t.size() > 6) return false;
    unsigned long value = 0;
    for (char c : t) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > kMaxInterval) return false;
    out = unsigned(value);
    return true;
}

std::string headerValue(const sip_msg &msg, enum sip_hdrid id, const char *name) {
    const sip_hdr *hdr = sip_msg_hdr(&msg, id);
    if (!hdr) hdr = sip_msg_xhdr(&msg, name);
    return hdr ? toString(hdr->val) : "";
}

}  // namespace

bool parseSessionExpiresValue(const std::string &value, SessionExpires &out) {
    size_t semi = value.find(';');
    SessionExpires se;
    if (!parseSeconds(value.substr(0, semi), se.interval)) return false;
    while (semi != std::string::npos) {
        size_t next = value.find(';', semi + 1);
        std::string param = value.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1);
        semi = next;
        size_t eq = param.find('=');
        std::string name = lowerCase(trim(param.substr(0, eq)));
        std::string val = eq == std::string::npos ? "" : lowerCase(trim(param.substr(eq + 1)));
        if (name == "refresher") {
            if (val != "uac" && val != "uas") return false;
            se.refresher = val;
        }
    }
    // Written only after the last parameter passed, so a bad refresher leaves the caller's value
    // unchanged.
    out = se;
    return true;
}

bool parseSessionExpires(const sip_msg &msg, SessionExpires &out) {
    std::string value = headerValue(msg, SIP_HDR_SESSION_EXPIRES, "x");
    return !value.empty() && parseSessionExpiresValue(value, out);
}

bool parseMinSe(const std::string &value, unsigned &out) {
    return parseSeconds(value.substr(0, value.find(';')), out);
}

bool sessionTimerTooSmall(const sip_msg &msg, unsigned minSe, unsigned &requested) {
    requested = 0;
    SessionExpires se;
    if (!parseSessionExpires(msg, se)) return false;
    requested = se.interval;
    return se.interval < minSe;
}

bool sessionTimerAccept422(const sip_msg &msg, unsigned &interval, unsigned &minSe, unsigned configured) {
    unsigned wanted = 0;
    if (!parseMinSe(headerValue(msg, SIP_HDR_MIN_SE, "Min-SE"), wanted)) return false;
    // With wanted 1800, minSe 90 and interval 1800 the first answer raises minSe; the same answer
    // again ends here.
    if (wanted <= minSe && interval >= wanted) return false;  // nothing would change: no loop
    minSe = std::max(minSe, wanted);
    // An interval of 0 starts from the configured one: configured 600 with minSe 900 gives 900.
    interval = std::max(interval ? interval : configured, minSe);
    return true;
}

}  // namespace pjsipx
