#include "oxad/TimeSyncManager.h"

namespace Oxad {

TimeSyncManager::~TimeSyncManager() = default;

}  // namespace Oxad
