// Elections of the roles of a group: audio source and time-sync server.
#ifndef OXAD_ROLESELECTIONUTIL_H
#define OXAD_ROLESELECTIONUTIL_H

#include <memory>
#include <set>

#include "oxad/Device.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT RoleSelectionUtil {
public:
    enum RoleType { AudioSource = 0, TimeSyncServer = 1 };

    // The audio source is the member of highest audio-source score (ties:
    // lowest unique id). The time-sync server is, among the others, the one
    // of highest time-sync score (ties: highest unique id), or the audio
    // source when it is alone. Null for an empty set or an unknown type.
    static std::shared_ptr<Device> getBestDevice(int type, const std::set<std::shared_ptr<Device>> &members);
};

}  // namespace Oxad

#endif
