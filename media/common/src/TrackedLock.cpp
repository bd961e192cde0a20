#include "media/common/TrackedLock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "media/common/Logger.h"

namespace Media {
namespace Common {

int currentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

template <typename Mutex>
void BasicTrackedMutex<Mutex>::logBlocked(const char *tag, const char *operation) const {
    log(LOG_WARN, LogEntry(tag, operation)
                      .add("blockedBy", mName)
                      .add("heldBy", mHolderTag.load())
                      .add("fn", mHolderFn.load())
                      .add("tid", mHolderTid.load()));
}

template class BasicTrackedMutex<std::timed_mutex>;
template class BasicTrackedMutex<std::recursive_timed_mutex>;

}  // namespace Common
}  // namespace Media
