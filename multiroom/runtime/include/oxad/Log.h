// Engine logging: every line goes to the OS interface of the locator and is
// skipped while none is set. Texts are "Class:function:details".
#ifndef OXAD_LOG_H
#define OXAD_LOG_H

#include "oxad/OSInterface.h"
#include "oxad/Vp.h"

#define OXAD_LOG(level, ...)                                        \
    do {                                                            \
        if (::Oxad::OSInterface *oxadOsi_ = ::Oxad::Vp::mosi) {     \
            oxadOsi_->log((level), __VA_ARGS__);                    \
        }                                                           \
    } while (0)

namespace Oxad {
// Log levels the engine writes.
constexpr int kLogError = 1;
constexpr int kLogWarning = 2;
constexpr int kLogInfo = 3;
constexpr int kLogDetail = 5;
constexpr int kLogTrace = 7;
}  // namespace Oxad

#endif
