#include "oxad/TrackedLock.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Oxad {

int32_t currentTid() {
    // Asked once per thread: every tracked acquisition records it.
    thread_local const int32_t tid = int32_t(syscall(SYS_gettid));
    return tid;
}

}  // namespace Oxad
