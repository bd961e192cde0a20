// The audio distribution manager and the receivers' feedback, as far as the
// runtime reads them.
#ifndef OXAD_AUDIODISTRIBUTIONMANAGER_H
#define OXAD_AUDIODISTRIBUTIONMANAGER_H

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "oxad/OSInterface.h"
#include "oxaengine_export.h"

namespace Oxad {

class AudioPipeline;

class OXA_EXPORT AudioDistributionManager {
public:
    virtual ~AudioDistributionManager();
    // Whole seconds since playback stopped; 0 while playing or fetching.
    virtual int64_t playbackIdleTime() const;
    // Asks for the pipeline's forced deletion on the manager's work queue
    // (ahead of ordinary work when `priority`) and returns at once. So far
    // no work queue runs here: the request is logged.
    virtual void postForceDeletePipeline(std::shared_ptr<AudioPipeline> pipeline, bool headOfQueue, bool priority);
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
