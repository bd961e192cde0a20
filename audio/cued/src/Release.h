// A task may hold the last reference to an object that owns the executor
// running it; such a reference is let go here, on a process-wide thread of
// its own, never on the executor's.
#ifndef CUED_RELEASE_H
#define CUED_RELEASE_H

#include <memory>

namespace cued {

void releaseElsewhere(std::shared_ptr<void> last);

}  // namespace cued

#endif
