// Told by a call once it has ended: the service takes it out of its map.
#ifndef CALLCORE_CALL_FINISHED_LISTENER_INTERFACE_H
#define CALLCORE_CALL_FINISHED_LISTENER_INTERFACE_H

#include <string>

namespace commsPackage {
namespace callCore {

class CallFinishedListenerInterface {
public:
    virtual void onCallFinished(const std::string &callId) = 0;
    virtual ~CallFinishedListenerInterface();
};

}  // namespace callCore
}  // namespace commsPackage

#endif
