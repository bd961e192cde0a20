// Every message of the client goes to the audio framework's log backend
// with its tag; formats begin with "%s()", filled with the operation.
#ifndef AUDIOMGR_LOG_H
#define AUDIOMGR_LOG_H

#include "audiofw/aud_log.h"

#define AM_LOG(level, operation, format, ...) \
    _aud_log_to_backend(level, "AudioManagerMipc", format, operation, ##__VA_ARGS__)
#define AM_BASE_LOG(level, operation, format, ...) \
    _aud_log_to_backend(level, "AudioManagerBase", format, operation, ##__VA_ARGS__)

#endif
