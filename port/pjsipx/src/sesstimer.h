// Session-Expires and Min-SE (RFC 4028) as received.
#ifndef PJSIPX_SESSTIMER_H
#define PJSIPX_SESSTIMER_H

#include <string>

struct sip_msg;

namespace pjsipx {

struct SessionExpires {
    unsigned interval = 0;  // seconds
    std::string refresher;  // "uac", "uas" or ""
};

// "<seconds>[;refresher=uac|uas][;other params]"; false for anything else
// (no number, 0, more than a day's worth of digits, a bad refresher).
bool parseSessionExpiresValue(const std::string &value, SessionExpires &out);
// The header of a message (full or compact name "x").
bool parseSessionExpires(const sip_msg &msg, SessionExpires &out);
// A Min-SE value ("<seconds>[;params]"); false when it does not parse.
bool parseMinSe(const std::string &value, unsigned &out);
// An INVITE asking for a shorter interval than `minSe` (what it asked for
// in `requested`, 0 without the header).
bool sessionTimerTooSmall(const sip_msg &msg, unsigned minSe, unsigned &requested);
// A 422 answer: raises `minSe` to its Min-SE and `interval` to at least
// that; false when the answer gives no usable Min-SE.
bool sessionTimerAccept422(const sip_msg &msg, unsigned &interval, unsigned &minSe, unsigned configured);

}  // namespace pjsipx

#endif
