// The body of an "application/dtmf-relay" SIP INFO: "Signal=<digit>" and
// "Duration=<ms>" lines.
#ifndef PJSIPX_DTMFINFO_H
#define PJSIPX_DTMFINFO_H

#include <string>

namespace pjsipx {

struct DtmfRelay {
    std::string signal;
    unsigned durationMs = 0;
};

// Digits 0-9, *, #, A-D (either case) and the flash event "16". Lines end
// with CR LF or LF; names match without regard to case; a missing Duration
// is 0. False for anything else (no Signal, a bad digit, a bad duration).
bool parseDtmfRelay(const std::string &body, DtmfRelay &out);
std::string formatDtmfRelay(const std::string &signal, int durationMs);

}  // namespace pjsipx

#endif
