/*
 * Turns status codes, errno values and socket addresses into the codes and texts that errors and
 * logs carry, and supplies string and clock helpers. A libre failure typically passes through
 * statusOfErrno into throwError, and the resulting pj::Error looks up statusText when its long
 * form is requested. The functions keep no state between calls, so they can be called in any
 * order.
 */
#include "util.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "re_incl.h"

namespace pjsipx {

void throwError(pj_status_t status, const std::string &title, const std::string &reason) {
    throw pj::Error(status, title, reason);
}

std::string statusText(pj_status_t status) {
    switch (status) {
    case PJ_SUCCESS: return "Success";
    case PJ_EUNKNOWN: return "Unknown Error";
    case PJ_EPENDING: return "Pending operation";
    case PJ_EINVAL: return "Invalid argument";
    case PJ_ENOTFOUND: return "Not found";
    case PJ_ENOMEM: return "Not enough memory";
    case PJ_EBUG: return "BUG DETECTED!";
    case PJ_ETIMEDOUT: return "Operation timed out";
    case PJ_ETOOMANY: return "Too many objects of the specified type";
    case PJ_EBUSY: return "Object is busy";
    case PJ_ENOTSUP: return "Option/operation is not supported";
    case PJ_EINVALIDOP: return "Invalid operation";
    case PJ_ECANCELLED: return "Operation cancelled";
    case PJ_EEXISTS: return "Object already exists";
    case PJ_ETOOSMALL: return "Size is too short";
    case PJ_EGONE: return "Object no longer exists";
    case PJSIP_EINVALIDURI: return "Invalid URI";
    case PJSIP_ETPNOTAVAIL: return "Transport not available for use";
    case PJSIP_ESESSIONINSECURE: return "Secure signaling is required for SRTP";
    case PJMEDIA_SDP_EINSDP: return "Invalid SDP";
    case PJMEDIA_SDPNEG_ENOMEDIA: return "No suitable media in the SDP";
    case PJMEDIA_EAUD_NODEV: return "No suitable audio device";
    case PJMEDIA_RTP_EREMNORFC2833: return "Remote does not support telephone events";
    case PJNATH_ESTUNTIMEDOUT: return "STUN transaction has timed out";
    case PJNATH_EICEFAILED: return "ICE negotiation failed";
    default: break;
    }
    // Statuses in this range wrap a SIP code as an offset from 1 to 799. Offset 486 gives "Busy
    // Here (486)"; 299 has no phrase in the table and gives "SIP status (299)".
    if (status > PJSIP_ERRNO_START && status < PJSIP_ERRNO_START + 800) {
        const char *phrase = reasonPhrase(status - PJSIP_ERRNO_START);
        return std::string(*phrase ? phrase : "SIP status") + " (" + std::to_string(status - PJSIP_ERRNO_START) + ")";
    }
    return "Unknown error " + std::to_string(status);
}

// Network failures of several kinds collapse into one status, so a port in use and a refused
// connection look alike to the caller; the reason text has to tell them apart. An unlisted value
// such as EACCES becomes PJ_EUNKNOWN.
pj_status_t statusOfErrno(int err) {
    switch (err) {
    case 0: return PJ_SUCCESS;
    case ENOMEM: return PJ_ENOMEM;
    case EINVAL: return PJ_EINVAL;
    case ENOENT: return PJ_ENOTFOUND;
    case ETIMEDOUT: return PJ_ETIMEDOUT;
    case EBUSY: return PJ_EBUSY;
    case ENOTSUP: return PJ_ENOTSUP;
    case EALREADY: return PJ_EEXISTS;
    case ECONNREFUSED:
    case ECONNRESET:
    case EPROTO:
    case ENOTCONN:
    case EPIPE:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EAFNOSUPPORT:
    case EADDRNOTAVAIL:
    case EADDRINUSE: return PJSIP_ETPNOTAVAIL;
    default: return PJ_EUNKNOWN;
    }
}

// A pl is a pointer with a length and need not end in a zero byte, so the length decides. The null
// test matters because std::string must not be built from a null pointer.
std::string toString(const pl &p) { return p.p ? std::string(p.p, p.l) : std::string(); }

std::string addressText(const sa &address) {
    char text[64] = {0};
    // %J is libre's own format for an address with its port, which the standard snprintf does not
    // know. The longest IPv6 text has 45 characters; brackets, colon and five port digits make 53,
    // which fits the buffer.
    re_snprintf(text, sizeof text, "%J", &address);
    return text;
}

std::string hostText(const sa &address) {
    char text[64] = {0};
    // The buffer starts zeroed, so an address that sa_ntop does not convert gives an empty string.
    sa_ntop(&address, text, sizeof text);
    return text;
}

bool startsWith(const std::string &text, const std::string &prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool equalsNoCase(const std::string &a, const std::string &b) {
    // The lengths are compared first because strncasecmp looks only at the first a.size()
    // characters and would take "ab" and "ABC" as equal.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string lowerCase(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which bytes above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string trim(const std::string &text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    // Text made only of whitespace ends here, so the search from the end always finds a character.
    // For "  a b\r\n" begin is 2 and end is 4, giving the three characters "a b".
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Returns string literals that the caller must not free. An unknown code gives "" and not null,
// which lets statusText look at the first character without a null test.
const char *reasonPhrase(int code) {
    switch (code) {
    case 100: return "Trying";
    case 180: return "Ringing";
    case 181: return "Call Is Being Forwarded";
    case 182: return "Queued";
    case 183: return "Session Progress";
    case 200: return "OK";
    case 202: return "Accepted";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Moved Temporarily";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 415: return "Unsupported Media Type";
    case 420: return "Bad Extension";
    case 421: return "Extension Required";
    case 422: return "Session Interval Too Small";
    case 423: return "Interval Too Brief";
    case 480: return "Temporarily Unavailable";
    case 481: return "Call/Transaction Does Not Exist";
    case 482: return "Loop Detected";
    case 483: return "Too Many Hops";
    case 486: return "Busy Here";
    case 487: return "Request Terminated";
    case 488: return "Not Acceptable Here";
    case 491: return "Request Pending";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Server Time-out";
    case 600: return "Busy Everywhere";
    case 603: return "Decline";
    case 604: return "Does Not Exist Anywhere";
    case 606: return "Not Acceptable";
    default: return "";
    }
}

// The steady clock does not jump when the system time is set. Its starting point is arbitrary, so
// only differences between two readings mean anything.
uint64_t nowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Reads the same clock as nowMs, so the two can be compared after scaling by 1000.
uint64_t nowUs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

}  // namespace pjsipx

namespace pj {

Error::Error(pj_status_t status, const string &title, const string &reason, const string &srcFile, int srcLine)
    : status(status), title(title), reason(reason), srcFile(srcFile), srcLine(srcLine) {}

string Error::info(bool multi_line) const {
    // The one-line form leaves out the status code, its text and the source position.
    if (!multi_line) return title + " error: " + reason;
    string out = title + " error: " + reason + "\n  status " + std::to_string(status) + " (" +
                 pjsipx::statusText(status) + ")";
    // The position is added only when a source file was given.
    if (!srcFile.empty()) out += "\n  at " + srcFile + ":" + std::to_string(srcLine);
    return out;
}

}  // namespace pj
