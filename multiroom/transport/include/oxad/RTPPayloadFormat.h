// The audio payload of an RTP stream of the data plane.
#ifndef OXAD_RTPPAYLOADFORMAT_H
#define OXAD_RTPPAYLOADFORMAT_H

namespace Oxad {

enum class RTPPayloadFormat : int { Opus = 0, EAC3 = 1, FLAC = 2 };

}  // namespace Oxad

#endif
