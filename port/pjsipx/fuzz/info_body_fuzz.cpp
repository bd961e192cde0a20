// The bodies and header values a call reads from INFO requests and session
// timer answers: "application/dtmf-relay" bodies, media types,
// Session-Expires and Min-SE values. The first line is the header value,
// the rest the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dtmfinfo.h"
#include "msg.h"
#include "sesstimer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    size_t newline = input.find('\n');
    std::string value = input.substr(0, newline);
    std::string body = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    pjsipx::DtmfRelay relay;
    if (pjsipx::parseDtmfRelay(body, relay)) {
        pjsipx::DtmfRelay again;
        // A digit taken prints back as a body that gives the same digit.
        if (!pjsipx::parseDtmfRelay(pjsipx::formatDtmfRelay(relay.signal, int(relay.durationMs)), again) ||
            again.signal != relay.signal) {
            __builtin_trap();
        }
    }
    std::string type, subtype;
    std::vector<std::pair<std::string, std::string>> params;
    pjsipx::parseMediaType(value, type, subtype, params);
    pjsipx::canonicalHeaderName(value);
    pjsipx::SessionExpires se;
    pjsipx::parseSessionExpiresValue(value, se);
    unsigned minSe = 0;
    pjsipx::parseMinSe(value, minSe);
    return 0;
}
