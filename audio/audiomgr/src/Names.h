// The texts printed for the audio vocabulary's values in log messages.
#ifndef AUDIOMGR_NAMES_H
#define AUDIOMGR_NAMES_H

#include <cstdint>

namespace calvex {
namespace audio {
namespace framework {

const char *volumeTypeName(int32_t type);
const char *auxModeName(int32_t mode);
const char *auxInputStateName(int32_t state);
const char *roleName(int32_t role);
const char *modeName(int32_t mode);

}  // namespace framework
}  // namespace audio
}  // namespace calvex

#endif
