/*
 * Sorts the members by audio-source score and takes the front as audio source, then searches the
 * rest for the time-sync server. Both roles start from the same sort, so separate calls agree on
 * who the audio source is as long as scores and members stay the same.
 */
#include "oxad/RoleSelectionUtil.h"

#include <algorithm>
#include <vector>

#include "oxad/Log.h"

namespace Oxad {

std::shared_ptr<Device> RoleSelectionUtil::getBestDevice(int type, const std::set<std::shared_ptr<Device>> &members) {
    if (members.empty()) return nullptr;
    if (type != AudioSource && type != TimeSyncServer) {
        OXAD_LOG(kLogError, "RoleSelectionUtil:getBestDevice failed:reason=unknownType,type=%d", type);
        return nullptr;
    }
    std::vector<std::shared_ptr<Device>> ordered(members.begin(), members.end());
    std::sort(ordered.begin(), ordered.end(), [](const std::shared_ptr<Device> &a, const std::shared_ptr<Device> &b) {
        if (a->audioSourceDeviceScore() != b->audioSourceDeviceScore()) {
            return a->audioSourceDeviceScore() > b->audioSourceDeviceScore();
        }
        // The set is ordered by pointer, so the id makes ties independent of memory addresses.
        return a->uniqueId() < b->uniqueId();
    });
    std::shared_ptr<Device> audioSource = ordered.front();
    if (type == AudioSource || ordered.size() == 1) return audioSource;
    // The comparator puts higher scores first, so the minimum is the best. At least two members
    // remain here, so the range is not empty.
    auto best = std::min_element(ordered.begin() + 1, ordered.end(),
                                 [](const std::shared_ptr<Device> &a, const std::shared_ptr<Device> &b) {
                                     if (a->timeSyncServerScore() != b->timeSyncServerScore()) {
                                         return a->timeSyncServerScore() > b->timeSyncServerScore();
                                     }
                                     return a->uniqueId() > b->uniqueId();
                                 });
    return *best;
}

}  // namespace Oxad
