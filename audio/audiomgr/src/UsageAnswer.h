// The daemon's answer to a usage-statistics request: "ACTIVE:DURATION".
#ifndef AUDIOMGR_USAGE_ANSWER_H
#define AUDIOMGR_USAGE_ANSWER_H

#include <cstdint>
#include <string>

namespace calvex {
namespace audio {
namespace framework {

// -38 without a colon; otherwise 0, with the active flag and then the
// duration written as far as each reads as a decimal integer (a number
// that does not read is logged and leaves its value alone).
int32_t parseUsageAnswer(const std::string &text, bool *active, uint64_t *durationMs);

}  // namespace framework
}  // namespace audio
}  // namespace calvex

#endif
