// The manager's audio requests: a GET is bound to a pipeline, a fork and a
// receiver key and streamed through a session sink until the stream ends;
// requests that cannot be served get a reply that closes the connection.
#include <arpa/inet.h>
#include <civetweb.h>

#include <future>

#include "PipelineContext.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/CommonUtil.h"
#include "oxad/EngineEnums.h"
#include "oxad/HttpSessionDataSink.h"
#include "oxad/Log.h"

namespace Oxad {

namespace {

// Stands in for both the loggable name and the unique id of a peer that matches no device, so the
// log lines and the id given to the sink are not left blank.
const std::string kUnknownDevice = "UnknownDevice";
const char *const kConnectionClose = "Connection: close\r\n";

// The peer's IPv4 address in host order; 0 when it is not one.
uint32_t peerAddress(const mg_request_info *info) {
    in_addr address{};
    if (inet_pton(AF_INET, info->remote_addr, &address) != 1) return 0;
    return ntohl(address.s_addr);
}

// This port goes into the receiver key of a local fetch. getAudioStreamHeaders() builds its key
// from the same controlPlanePort(), so the two must stay in step; the default only serves while
// there is no distribution manager.
int controlPort() {
    std::shared_ptr<AudioDistributionManager> manager = Vp::get(Vp::madm);
    return manager ? manager->controlPlanePort() : DeviceClusterManager::kDefaultControlPlanePort;
}

// statusLine must carry its own CRLF, because the last call writes just the blank line that ends
// the headers. No body follows.
void reply(mg_connection *connection, const char *statusLine) {
    mg_printf(connection, "%s", statusLine);
    mg_printf(connection, "%s", kConnectionClose);
    mg_printf(connection, "%s", "\r\n");
}

}  // namespace

// Both handlers use this to learn who is asking. The device stays null when the peer is unknown,
// so callers must test it, and for a local URL they replace the key afterwards.
AudioPipelineManager::RemoteInfo AudioPipelineManager::getRemoteInfo(mg_connection *connection, uint32_t peer) const {
    RemoteInfo info;
    const char *identifier = mg_get_header(connection, "UniqueIdentifier");
    if (identifier) OXAD_LOG(kLogInfo, "AudioPipelineManager:getRemoteInfo:%s: %s", "uniqueIdentifier", identifier);
    // Without the header the peer is a speaker on the default control port.
    const std::string keyId = identifier ? identifier : "55443";
    std::shared_ptr<DeviceClusterManager> clusters = clusterManager();
    if (!clusters) {
        // No devices known: the key alone, from a manager that knows none.
        info.key = DeviceClusterManager().receiverKey(peer, keyId);
        return info;
    }
    // A missing header reaches the device lookup as an empty string, not as the default port used
    // for the key, so the lookup is not asked to match a port number as if it were an identifier.
    info.device = clusters->device(peer, identifier ? std::string(identifier) : std::string());
    info.key = clusters->receiverKey(peer, keyId);
    return info;
}

// The reason in text is for the log only; the client sees a bare 404.
void AudioPipelineManager::onNotFound(const std::string &operation, const std::string &text,
                                      mg_connection *connection) const {
    OXAD_LOG(kLogError, "AudioPipelineManager:onNotFound:%s: %s", operation.c_str(), text.c_str());
    reply(connection, "HTTP/1.1 404 Not Found\r\n");
}

void AudioPipelineManager::onForbidden(const std::string &operation, const std::string &key, const char *uri,
                                       mg_connection *connection) const {
    OXAD_LOG(kLogError, "AudioPipelineManager:onForbidden:%s: cantAddReceiver=%s,URI=%s,reason=notLocalDevice",
             operation.c_str(), key.c_str(), uri);
    reply(connection, "HTTP/1.1 403 Forbidden\r\n");
}

// Peer must be in host order, as peerAddress() returns it. While no local device is known, only
// loopback passes. The pipeline argument plays no part in the decision.
bool AudioPipelineManager::isValidIpForLocalUrl(uint32_t peer, std::shared_ptr<AudioPipeline>) const {
    if (peer == INADDR_LOOPBACK) return true;
    std::shared_ptr<Device> self = localDevice();
    return self && self->address() == peer;
}

// Runs the checks in order (URL, pipeline, local address, fork) and then hands over to
// serveSession(), which blocks until the transfer ends. Each path returns true, which tells
// CivetWeb that the request has been dealt with.
bool AudioPipelineManager::handleGet(CivetServer *, mg_connection *connection) {
    const mg_request_info *info = mg_get_request_info(connection);
    const std::string uri = info && info->local_uri ? info->local_uri : "";
    if (!isValidUrl(uri)) {
        onNotFound("handleGet", "unsupportedURI=" + uri, connection);
        return true;
    }
    const uint32_t peer = peerAddress(info);
    RemoteInfo remote = getRemoteInfo(connection, peer);
    const std::string peerName = remote.device ? remote.device->loggableId() : kUnknownDevice;
    const std::string peerId = remote.device ? remote.device->uniqueId() : kUnknownDevice;
    std::shared_ptr<AudioPipeline> pipeline = audioPipelineForUrl(uri);
    if (!pipeline) {
        onNotFound("handleGet", "reason=noPipeline,remote=" + peerName + ",uri=" + uri, connection);
        return true;
    }
    const bool local = isLocalUrl(uri);
    OXAD_LOG(kLogInfo, "AudioPipelineManager:handleGet:%s: %s", "isLocal", local ? "1" : "0");
    if (local) {
        // For a local URL the key comes from the peer address and this device's control port,
        // whatever UniqueIdentifier header was sent. It is set before the address check because
        // onForbidden() logs it.
        remote.key = DeviceClusterManager::receiverKey(peer, controlPort());
        if (!isValidIpForLocalUrl(peer, pipeline)) {
            std::map<std::string, std::string> metadata;
            // A pipeline without a cluster still has the refusal counted, just with empty
            // metadata.
            if (std::shared_ptr<DeviceCluster> cluster = pipeline->cluster()) {
                metadata["ClusterType"] = CommonUtil::toString(cluster->clusterType());
                metadata["ClusterCreator"] = CommonUtil::toString(cluster->clusterCreator());
                metadata["ClusterSize"] = std::to_string(cluster->devices().size());
            }
            if (OSInterface *osi = Vp::mosi) {
                osi->recordCounterMetric("oxad", "AudioPipeline", "RequestFromNonLocalIp", 1, metadata,
                                         metrics::kEmptyTaviraMetricId);
            }
            onForbidden("handleGet", remote.key, uri.c_str(), connection);
            return true;
        }
    }
    if (OSInterface *osi = Vp::mosi) osi->logGroupMetric(local ? "handleGet-audiolocal" : "handleGet-audio", "%s", "");
    std::shared_ptr<AudioPipeline::Fork> fork = pipeline->forkForKey(remote.key);
    if (!fork) {
        OXAD_LOG(kLogWarning, "AudioPipelineManager:handleGet:reason=noForkForReceiver,key=%s", remote.key.c_str());
        pipeline->deleteSink(remote.key);
        return true;
    }
    OXAD_LOG(kLogInfo, "AudioPipelineManager:handleGet:reason=newRequest,fork=%u,remote=%s,uri=%s", fork->forkId(),
             peerName.c_str(), uri.c_str());
    // Pipeline and fork are moved, not copied: serveSession() drops its references before it
    // waits, and a copy held here would keep both alive for the whole transfer.
    serveSession(connection, std::move(pipeline), std::move(fork), remote.key, peerName, peerId, remote.device, uri,
                 local);
    return true;
}

// Registers a sink for the key, starts it, waits on this thread for the byte count and then
// removes the sink. The pipeline and fork references are taken by value so that they can be given
// up before the wait.
void AudioPipelineManager::serveSession(mg_connection *connection, std::shared_ptr<AudioPipeline> pipeline,
                                        std::shared_ptr<AudioPipeline::Fork> fork, const std::string &key,
                                        const std::string &peerName, const std::string &peerId,
                                        std::shared_ptr<Device> device, const std::string &uri, bool local) {
    auto sink = std::make_shared<HttpSessionDataSink>(fork, connection, peerId, uri);
    sink->setCid(int(pipeline->id()));
    // The same sink object is passed for both sink parameters. This function has written nothing
    // to the connection itself yet, so a failure can still be answered with a status line.
    const AudioPipeline::NewReceiverResult result = pipeline->newSinkChain(key, sink, sink, local);
    if (result != AudioPipeline::NewReceiverResult::Success) {
        const std::string reason = AudioPipeline::toString(result);
        OXAD_LOG(kLogError, "AudioPipelineManager:handleGet:cantAddReceiver=%s,reason=%s,URI=%s", key.c_str(),
                 reason.c_str(), uri.c_str());
        // A failure is reported under three names. A local one gives "CantAddSlaveAsReceiver",
        // "CantAddPlayer" and "CantAddPlayer_reason", the last with the result's text as its
        // value; the first name is the same for local and remote receivers.
        const std::string type = local ? "CantAddPlayer" : "CantAddSlave";
        fork->reportDownloadTrackFailureWithMetadata("CantAddSlaveAsReceiver", "1", false, device);
        fork->reportDownloadTrackFailureWithMetadata(type, "1", false, device);
        fork->reportDownloadTrackFailureWithMetadata(type + "_reason", reason, true, device);
        const mg_request_info *info = mg_get_request_info(connection);
        for (int i = 0; info && i < info->num_headers; ++i) {
            OXAD_LOG(kLogError, "AudioPipelineManager:handleGet:reqHeader=%s: %s", info->http_headers[i].name,
                     info->http_headers[i].value);
        }
        // The three results listed first are answered as server errors, a key already in use as
        // forbidden, and whatever else newSinkChain() returns as not found.
        switch (result) {
            case AudioPipeline::NewReceiverResult::NullCacheEntry:
            case AudioPipeline::NewReceiverResult::NullReceiver:
            case AudioPipeline::NewReceiverResult::SegmentCreateFailure:
                reply(connection, "HTTP/1.1 500 Internal Server Error\r\n");
                break;
            case AudioPipeline::NewReceiverResult::KeyAlreadyClaimed:
                // Besides refusing this request, the sink under the key is deleted, so that a
                // later request with the same key need not fail for the same reason.
                pipeline->deleteSink(key);
                reply(connection, "HTTP/1.1 403 Forbidden\r\n");
                break;
            default: reply(connection, "HTTP/1.1 404 Not Found\r\n"); break;
        }
        return;
    }
    // Rejected requests have returned by now, so only accepted local fetches are counted, and the
    // block at the end of this method takes the count back. The start notice is posted under the
    // same lock as the count.
    if (local) {
        auto lock = TrackedLock(mMutex, "AudioPipelineManager", "handleGet");
        ++mActiveLocalFetches;
        if (std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm)) {
            distribution->postLocalDistributionStarted(pipeline, ZombieCleanupReason::Default);
        }
    }
    // A steady clock keeps a change of the wall clock out of the measured duration.
    const auto start = std::chrono::steady_clock::now();
    // The future has to be taken before the sink is released, since it is the one link to the
    // transfer left here.
    std::future<uint32_t> counted = sink->startTransfer();
    // From here on this function does not keep the sink alive. If the sink dies without delivering
    // a count, the broken promise makes get() throw future_error, which ends the wait; bytes then
    // stays 0.
    sink.reset();
    // Only a weak reference spans the wait, so the pipeline can be destroyed while this request is
    // still open.
    std::weak_ptr<AudioPipeline> weakPipeline = pipeline;
    pipeline.reset();
    fork.reset();
    uint32_t bytes = 0;
    try {
        bytes = counted.get();
    } catch (const std::future_error &) {
        OXAD_LOG(kLogWarning, "AudioPipelineManager:handleGet:reason=DataSinkDied");
    }
    const float seconds =
        float(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
        1e9f;
    const float throughput = seconds > 0 ? float(uint32_t(bytes * 8u)) / seconds / 1e6f : 0.0f;
    // Null when the pipeline went away during the transfer; there is then no sink to delete and no
    // pipeline to name in the completion notice.
    std::shared_ptr<AudioPipeline> still = weakPipeline.lock();
    if (still) still->deleteSink(key);
    OXAD_LOG(kLogInfo, "AudioPipelineManager:handleGet:reason=endRequest,remote=%s,uri=%s,bytes=%zu,throughputMbps=%f",
             peerName.c_str(), uri.c_str(), size_t(bytes), double(throughput));
    if (local) {
        auto lock = TrackedLock(mMutex, "AudioPipelineManager", "handleGet");
        // The count drops even if the pipeline is gone, or a finished fetch would stay counted as
        // active. The test stops it from passing below zero.
        if (mActiveLocalFetches > 0) --mActiveLocalFetches;
        if (still) {
            if (std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm)) {
                distribution->postLocalDistributionComplete(still);
            }
        }
    }
}

// Resolves pipeline, key and fork much as handleGet() does, but creates no sink and starts no
// transfer. A receiver without a fork gets a 404 here.
bool AudioPipelineManager::handleHead(CivetServer *, mg_connection *connection) {
    const mg_request_info *info = mg_get_request_info(connection);
    const std::string uri = info && info->local_uri ? info->local_uri : "";
    const uint32_t peer = peerAddress(info);
    RemoteInfo remote = getRemoteInfo(connection, peer);
    const std::string peerName = remote.device ? remote.device->loggableId() : kUnknownDevice;
    OXAD_LOG(kLogInfo, "AudioPipelineManager:handleHead:reason=newRequest,remote=%s,uri=%s", peerName.c_str(),
             uri.c_str());
    std::shared_ptr<AudioPipeline> pipeline = audioPipelineForUrl(uri);
    if (!pipeline) {
        onNotFound("handleHead", "reason=noPipeline,remote=" + peerName + ",uri=" + uri, connection);
        return true;
    }
    const bool local = isLocalUrl(uri);
    OXAD_LOG(kLogInfo, "AudioPipelineManager:handleHead:%s: %s", "isLocal", local ? "1" : "0");
    if (local) {
        // The key is replaced just as in handleGet(), so that HEAD and GET from the same local
        // peer look up the same fork.
        remote.key = DeviceClusterManager::receiverKey(peer, controlPort());
        if (!isValidIpForLocalUrl(peer, pipeline)) {
            onForbidden("handleHead", remote.key, uri.c_str(), connection);
            return true;
        }
    }
    std::shared_ptr<AudioPipeline::Fork> fork = pipeline->forkForKey(remote.key);
    if (!fork) {
        onNotFound("handleHead", "reason=noPipelineFork,remote=" + peerName + ",uri=" + uri, connection);
        return true;
    }
    // MIME type and bitrate come from the fork, so two receivers of one pipeline can get different
    // answers. The text carries its own closing blank line, and no chunk follows because a HEAD
    // response has no body.
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: " + fork->outputMimeType() +
                             "\r\nx-qrn-bitrate: " + std::to_string(fork->bitrate()) +
                             "\r\nConnection: close\r\n\r\n";
    mg_printf(connection, "%s", head.c_str());
    OXAD_LOG(kLogInfo, "AudioPipelineManager:handleHead:reason=endRequest,remote=%s,uri=%s", peerName.c_str(),
             uri.c_str());
    return true;
}

// Looks up the headers of the fork that serves this device itself, without any request. The result
// is null when either manager, the pipeline or the fork is missing, so callers must check it.
AudioPipeline::HttpHeadersPtr AudioPipelineManager::getAudioStreamHeaders(const std::string &url) const {
    std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm);
    std::shared_ptr<DeviceClusterManager> clusters = clusterManager();
    if (!distribution || !clusters) return nullptr;
    std::shared_ptr<AudioPipeline> pipeline = audioPipelineForUrl(url);
    if (!pipeline) return nullptr;
    std::shared_ptr<Device> self = clusters->localDevice();
    // An unknown local device counts as address 0, and the fork lookup then decides whether
    // anything matches.
    const std::string key =
        DeviceClusterManager::receiverKey(self ? self->address() : 0, distribution->controlPlanePort());
    std::shared_ptr<AudioPipeline::Fork> fork = pipeline->forkForKey(key);
    return fork ? fork->httpResponseHeaders() : nullptr;
}

}  // namespace Oxad
