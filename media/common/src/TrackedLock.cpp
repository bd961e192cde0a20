#include "media/common/TrackedLock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "media/common/Logger.h"

namespace Media {
namespace Common {

int currentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

void logBlockedBy(const char *tag, const char *operation, const char *mutexName, const char *holderTag,
                  const char *holderFn, int holderTid) {
    log(LOG_WARN, LogEntry(tag, operation)
                      .add("blockedBy", mutexName)
                      .add("heldBy", holderTag)
                      .add("fn", holderFn)
                      .add("tid", holderTid));
}

template class BasicTrackedMutex<std::timed_mutex>;
template class BasicTrackedMutex<std::recursive_timed_mutex>;

}  // namespace Common
}  // namespace Media
