// The audio distribution manager and the receivers' feedback, as far as the
// runtime reads them.
#ifndef OXAD_AUDIODISTRIBUTIONMANAGER_H
#define OXAD_AUDIODISTRIBUTIONMANAGER_H

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "oxad/OSInterface.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT AudioDistributionManager {
public:
    virtual ~AudioDistributionManager();
    // Whole seconds since playback stopped; 0 while playing or fetching.
    virtual int64_t playbackIdleTime() const;
};

class OXA_EXPORT ReceiverFeedbackObserver {
public:
    // One receiver's report.
    struct ReceiverMessage {
        std::string deviceId;
        std::map<std::string, std::string> metadata;
    };

    virtual ~ReceiverFeedbackObserver();
    virtual void notifyNewReport(const std::string &name, ClientId clientId, unsigned numDevicesAtStart,
                                 unsigned totalDevicesJoined, unsigned oxaspVersion,
                                 const std::list<ReceiverMessage> &reports) = 0;
};

}  // namespace Oxad

#endif
