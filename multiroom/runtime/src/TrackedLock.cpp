#include "oxad/TrackedLock.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Oxad {

int32_t currentTid() { return int32_t(syscall(SYS_gettid)); }

}  // namespace Oxad
