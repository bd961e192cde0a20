#include "oxad/AudioDistributionManager.h"

#include "oxad/AudioPipeline.h"
#include "oxad/CommonUtil.h"
#include "oxad/CryptoKeyUtil.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/Log.h"
#include "oxad/Vp.h"

namespace Oxad {

AudioDistributionManager::~AudioDistributionManager() = default;

int64_t AudioDistributionManager::playbackIdleTime() const { return 0; }

int AudioDistributionManager::dataPlanePort() const {
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    std::shared_ptr<Device> local = clusters ? clusters->localDevice() : nullptr;
    return local ? local->dataPlanePort() : Device::kDefaultDataPlanePort;
}

void AudioDistributionManager::postForceDeletePipeline(std::shared_ptr<AudioPipeline> pipeline, bool headOfQueue,
                                                       bool priority) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postForceDeletePipeline:id=%u,headOfQueue=%d,priority=%d",
             pipeline ? pipeline->id() : 0u, int(headOfQueue), int(priority));
}

void AudioDistributionManager::postZombiePipelinesCleanup(std::shared_ptr<AudioPipeline> pipeline,
                                                          ZombieCleanupReason reason) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postZombiePipelinesCleanup:id=%u,reason=%s",
             pipeline ? pipeline->id() : 0u, CommonUtil::toString(reason).c_str());
}

void AudioDistributionManager::postLocalDistributionComplete(std::shared_ptr<AudioPipeline> pipeline) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postLocalDistributionComplete:id=%u", pipeline ? pipeline->id() : 0u);
}

void AudioDistributionManager::postLocalDistributionStarted(std::shared_ptr<AudioPipeline> pipeline,
                                                            ZombieCleanupReason reason) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postLocalDistributionStarted:id=%u,reason=%s",
             pipeline ? pipeline->id() : 0u, CommonUtil::toString(reason).c_str());
}

void AudioDistributionManager::invalidatePipeline(std::shared_ptr<AudioPipeline> pipeline) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:invalidatePipeline:id=%u", pipeline ? pipeline->id() : 0u);
}

void AudioDistributionManager::postPipelineFetchComplete(std::shared_ptr<AudioPipeline> pipeline, bool ok) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postPipelineFetchComplete:id=%u,ok=%d", pipeline->id(), int(ok));
}

void AudioDistributionManager::postPipelineDataThresholdReached(std::shared_ptr<AudioPipeline> pipeline) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postPipelineDataThresholdReached:id=%u", pipeline->id());
}

void AudioDistributionManager::postPipelineDistributionComplete(std::shared_ptr<AudioPipeline> pipeline) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postPipelineDistributionComplete:id=%u", pipeline->id());
}

void AudioDistributionManager::postNextCryptoKeyData(std::shared_ptr<DeviceCluster> cluster,
                                                     const std::string &contentId,
                                                     const std::set<std::shared_ptr<Device>> &devices,
                                                     const CryptoKeyData &key, uint32_t streamId) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postNextCryptoKeyData:streamId=%u,keyIndex=%u,devices=%zu", streamId,
             key.index(), devices.size());
}

void AudioDistributionManager::onOxaspStreamEndOrDestruct(const std::string &streamId, unsigned joinedDevices,
                                                          bool hasEverPlayed) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:onOxaspStreamEndOrDestruct:streamId=%s,devices=%u,played=%d",
             streamId.c_str(), joinedDevices, int(hasEverPlayed));
}

void AudioDistributionManager::setSourceMetricInfo(const std::string &sourceId,
                                                   const std::map<std::string, std::string> &metrics) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:setSourceMetricInfo:source=%s,metrics=%s",
             Device::getLoggableId(sourceId).c_str(), CommonUtil::toString(metrics).c_str());
}

void AudioDistributionManager::setPipelineMetricInfo(const std::string &streamId, ClientId clientId,
                                                     unsigned devices, int oxaspVersion) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:setPipelineMetricInfo:streamId=%s,clientId=%d,devices=%u,version=%d",
             streamId.c_str(), int(clientId), devices, oxaspVersion);
}

int AudioDistributionManager::controlPlanePort() const {
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    std::shared_ptr<Device> local = clusters ? clusters->localDevice() : nullptr;
    return local ? local->controlPlanePort() : Device::kDefaultControlPlanePort;
}

ReceiverFeedbackObserver::~ReceiverFeedbackObserver() = default;

}  // namespace Oxad
