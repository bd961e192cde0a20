#include "vantor/connectivity/VLinkStreamHandlers.h"

#include <algorithm>
#include <cstring>

#include "clientsdk/Logger.h"
#include "vantor/connectivity/VLinkConnectionManager.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
namespace http2 = orlinClientSDK::qvxCommon::utils::http2;
constexpr const char* kDownTag = "VLinkDownchannelHandler";
constexpr const char* kUpTag = "VLinkUpstreamHandler";
constexpr long kConnected = 200;

bool refuse(const char* tag, const char* reason) {
    ocsdkError(LogEntry(tag, "createFailed").d("reason", reason));
    return false;
}

// The checks both kinds make, in their order.
bool usable(const char* tag, const std::string& endpoint, const void* authDelegate, const void* manager) {
    if (endpoint.empty()) return refuse(tag, "emptyEndpoint");
    if (!authDelegate) return refuse(tag, "nullAuthDelegate");
    if (!manager) return refuse(tag, "nullConnMgr");
    return true;
}
}  // namespace

constexpr std::chrono::milliseconds VLinkDownchannelHandler::CONNECTION_TIMEOUT;
constexpr std::chrono::milliseconds VLinkUpstreamHandler::TRANSFER_TIMEOUT;

VLinkDownchannelHandler::VLinkDownchannelHandler(std::shared_ptr<AuthDelegate> authDelegate,
                                                 std::shared_ptr<VLinkConnectionManager> manager)
    : m_authDelegate(std::move(authDelegate)), m_manager(std::move(manager)) {}

std::shared_ptr<VLinkDownchannelHandler> VLinkDownchannelHandler::create(
    const std::string& endpoint, std::shared_ptr<AuthDelegate> authDelegate,
    std::shared_ptr<VLinkConnectionManager> manager) {
    if (!usable(kDownTag, endpoint, authDelegate.get(), manager.get())) return nullptr;
    std::shared_ptr<VLinkDownchannelHandler> handler(new VLinkDownchannelHandler(authDelegate, manager));
    http2::HTTP2RequestConfig config(http2::HTTP2RequestType::GET, endpoint + vlink::DOWNCHANNEL_PATH,
                                     vlink::DOWNCHANNEL_ID_PREFIX);
    config.setConnectionTimeout(CONNECTION_TIMEOUT);
    config.setIntermittentTransferExpected();
    config.setRequestSource(handler);
    config.setResponseSink(handler);
    if (!manager->sendRequest(config)) {
        refuse(kDownTag, "createAndSendRequestFailed");
        return nullptr;
    }
    return handler;
}

std::vector<std::string> VLinkDownchannelHandler::getRequestHeaderLines() {
    return {vlink::AUTHORIZATION_PREFIX + m_authDelegate->getAuthToken(), vlink::TUNING_HEADER};
}

http2::HTTP2SendDataResult VLinkDownchannelHandler::onSendData(char*, size_t) {
    return http2::HTTP2SendDataResult::complete();
}

bool VLinkDownchannelHandler::onReceiveResponseCode(long responseCode) {
    if (responseCode == kConnected) m_manager->onDownchannelConnected();
    return true;
}

bool VLinkDownchannelHandler::onReceiveHeaderLine(const std::string&) { return true; }

http2::HTTP2ReceiveDataStatus VLinkDownchannelHandler::onReceiveData(const char* bytes, size_t size) {
    m_manager->onDataReceived(reinterpret_cast<const uint8_t*>(bytes), size);
    return http2::HTTP2ReceiveDataStatus::SUCCESS;
}

void VLinkDownchannelHandler::onResponseFinished(http2::HTTP2ResponseFinishedStatus) {
    m_manager->onDownchannelFinished();
}

VLinkUpstreamHandler::VLinkUpstreamHandler(std::shared_ptr<AuthDelegate> authDelegate,
                                           std::shared_ptr<VLinkConnectionManager> manager, std::vector<uint8_t> data)
    : m_authDelegate(std::move(authDelegate)), m_manager(std::move(manager)), m_data(std::move(data)) {}

std::shared_ptr<VLinkUpstreamHandler> VLinkUpstreamHandler::create(const std::string& endpoint,
                                                                   std::shared_ptr<AuthDelegate> authDelegate,
                                                                   std::shared_ptr<VLinkConnectionManager> manager,
                                                                   std::vector<uint8_t> data) {
    if (!usable(kUpTag, endpoint, authDelegate.get(), manager.get())) return nullptr;
    if (data.empty()) {
        refuse(kUpTag, "emptyDataVector");
        return nullptr;
    }
    std::shared_ptr<VLinkUpstreamHandler> handler(new VLinkUpstreamHandler(authDelegate, manager, std::move(data)));
    http2::HTTP2RequestConfig config(http2::HTTP2RequestType::POST, endpoint + vlink::UPSTREAM_PATH,
                                     vlink::UPSTREAM_ID_PREFIX);
    config.setTransferTimeout(TRANSFER_TIMEOUT);
    config.setRequestSource(handler);
    config.setResponseSink(handler);
    if (!manager->sendRequest(config)) {
        refuse(kUpTag, "createAndSendRequestFailed");
        return nullptr;
    }
    return handler;
}

std::vector<std::string> VLinkUpstreamHandler::getRequestHeaderLines() {
    return {vlink::AUTHORIZATION_PREFIX + m_authDelegate->getAuthToken(), vlink::CONTENT_TYPE_HEADER};
}

http2::HTTP2SendDataResult VLinkUpstreamHandler::onSendData(char* bytes, size_t size) {
    if (m_offset >= m_data.size()) return http2::HTTP2SendDataResult::complete();
    const size_t count = std::min(size, m_data.size() - m_offset);
    std::memcpy(bytes, m_data.data() + m_offset, count);
    m_offset += count;
    return http2::HTTP2SendDataResult::continueWith(count);
}

bool VLinkUpstreamHandler::onReceiveResponseCode(long) { return true; }

bool VLinkUpstreamHandler::onReceiveHeaderLine(const std::string&) { return true; }

http2::HTTP2ReceiveDataStatus VLinkUpstreamHandler::onReceiveData(const char* bytes, size_t size) {
    m_manager->onDataReceived(reinterpret_cast<const uint8_t*>(bytes), size);
    return http2::HTTP2ReceiveDataStatus::SUCCESS;
}

void VLinkUpstreamHandler::onResponseFinished(http2::HTTP2ResponseFinishedStatus) {}

}  // namespace vantorApp
}  // namespace corvane
