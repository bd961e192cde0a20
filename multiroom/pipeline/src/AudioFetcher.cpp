/*
 * Chooses and builds the fetcher for an audio source: the HTTP, OS-stream, file and UDP types are
 * asked in that order, and the first that accepts the source wins. The first three kinds are built
 * from the source and fork alone, while UDP fetchers are connected as receivers behind one data
 * source shared by the whole process. The base-class part keeps the fork, from which the fetcher's
 * pipeline id is read.
 */
#include "oxad/AudioFetcher.h"

#include <mutex>

#include "oxad/DeviceCluster.h"
#include "oxad/FileAudioFetcher.h"
#include "oxad/HttpAudioFetcher.h"
#include "oxad/Log.h"
#include "oxad/OSStreamAudioFetcher.h"
#include "oxad/UDPDataSource.h"

namespace Oxad {
namespace {
// The one data-plane source of the process, on the port of its first use.
std::mutex sUdpSourceMutex;
// Guarded by sUdpSourceMutex and never reset here, so it stays alive when the last UDP fetcher
// goes.
std::shared_ptr<UDPDataSource> sUdpSource;

// Falls back to the default port when the fork, its pipeline, the cluster manager or the local
// device is missing.
int dataPlanePort(const std::shared_ptr<AudioPipeline::Fork> &fork) {
    if (!fork || fork->pipeline().expired()) return Device::kDefaultDataPlanePort;
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    std::shared_ptr<Device> local = clusters ? clusters->localDevice() : nullptr;
    return local ? local->dataPlanePort() : Device::kDefaultDataPlanePort;
}

// The lock is held through construction, so two threads cannot each create a source. The fork
// matters only on the first call: later forks get the existing source, whatever port their device
// reports.
std::shared_ptr<UDPDataSource> udpSource(const std::shared_ptr<AudioPipeline::Fork> &fork) {
    std::lock_guard<std::mutex> lock(sUdpSourceMutex);
    if (!sUdpSource) {
        const int port = dataPlanePort(fork);
        sUdpSource = std::make_shared<UDPDataSource>(static_cast<unsigned short>(port));
        OXAD_LOG(kLogInfo, "AudioFetcher:createAudioFetcher:Listening for OXASP traffic on port %d", port);
    }
    return sUdpSource;
}
}  // namespace

AudioFetcher::AudioFetcher(std::shared_ptr<AudioPipeline::Fork> fork, const std::string &name,
                           const std::string &sourceUrl)
    : mFork(std::move(fork)), mName(name), mSourceUrl(sourceUrl) {}

AudioFetcher::~AudioFetcher() = default;

// Read from the current fork on each call, so updatePipelineFork also changes the id.
int AudioFetcher::cid() const { return mFork ? int(mFork->id()) : InvalidCid; }

void AudioFetcher::updatePipelineFork(std::shared_ptr<AudioPipeline::Fork> fork) { mFork = std::move(fork); }

std::shared_ptr<AudioFetcher> AudioFetcher::createAudioFetcher(const AudioSource &source,
                                                               std::shared_ptr<AudioPipeline::Fork> fork) {
    return createAudioFetcher(source, std::move(fork), HttpOptions());
}

std::shared_ptr<AudioFetcher> AudioFetcher::createAudioFetcher(const AudioSource &source,
                                                               std::shared_ptr<AudioPipeline::Fork> fork,
                                                               const HttpOptions &http) {
    if (HttpAudioFetcher::supportsAudioSource(source)) {
        return std::make_shared<HttpAudioFetcher>(fork, source.url(), http.fetchingFromCloud, http.startOffset,
                                                  http.secondOffset, http.uniqueIdentifier, http.peerTuning,
                                                  http.playbackContext, http.useDemuxedSource, http.mcStream);
    }
    if (OSStreamAudioFetcher::supportsAudioSource(source)) return std::make_shared<OSStreamAudioFetcher>(fork, source);
    if (FileAudioFetcher::supportsAudioSource(source)) return std::make_shared<FileAudioFetcher>(fork, source.url());
    // Tested before udpSource runs, so an unsupported source does not start the shared listener;
    // the caller gets null.
    if (!UDPDataFetcher::supportsAudioSource(source)) {
        OXAD_LOG(kLogError, "AudioFetcher:createAudioFetcher:reason=unknownFetcherType,source=%s", source.url().c_str());
        return nullptr;
    }
    std::shared_ptr<UDPDataSource> udp = udpSource(fork);
    auto fetcher = std::make_shared<UDPDataFetcher>(udp, source.ssrc, std::move(fork), "OXASP");
    // Done after make_shared because connecting needs a shared pointer to the fetcher. The fetcher
    // then co-owns the source, which knows it only by plain pointer.
    qzf::connect(udp, fetcher);
    return fetcher;
}

}  // namespace Oxad
