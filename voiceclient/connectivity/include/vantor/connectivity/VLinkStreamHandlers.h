/* The two kinds of HTTP/2 stream of the device-messaging link: the
 * long-lived downchannel (GET) on which the cloud pushes opaque bytes, and
 * one upstream request (POST) per message. Each handler is both the
 * request's source and its sink, and lives as long as the connection
 * holds the request; every byte that comes back goes to the connection
 * manager. */
#ifndef VANTOR_CONNECTIVITY_VLINK_STREAM_HANDLERS_H
#define VANTOR_CONNECTIVITY_VLINK_STREAM_HANDLERS_H

#include <memory>
#include <string>
#include <vector>

#include "clientsdk/cloud/HTTP2.h"
#include "clientsdk/core/Connection.h"

namespace corvane {
namespace vantorApp {

class VLinkConnectionManager;

namespace vlink {
constexpr const char* DOWNCHANNEL_PATH = "/messaging/v1/downstream";
constexpr const char* DOWNCHANNEL_ID_PREFIX = "VLinkDownChannel-";
constexpr const char* UPSTREAM_PATH = "/messaging/v1/upstream";
constexpr const char* UPSTREAM_ID_PREFIX = "VLinkUpStream-";
constexpr const char* AUTHORIZATION_PREFIX = "Authorization: Bearer ";
constexpr const char* TUNING_HEADER = "x-zp-comm-tuning: P";
constexpr const char* CONTENT_TYPE_HEADER = "Content-Type: application/octet-stream";
}  // namespace vlink

class VLinkDownchannelHandler : public orlinClientSDK::qvxCommon::utils::http2::HTTP2RequestSourceInterface,
                                public orlinClientSDK::qvxCommon::utils::http2::HTTP2ResponseSinkInterface {
public:
    using AuthDelegate = orlinClientSDK::qvxCommon::sdkInterfaces::AuthDelegateInterface;
    static constexpr std::chrono::milliseconds CONNECTION_TIMEOUT{60000};

    // Sent already; empty (logged) on bad arguments or a refused request.
    static std::shared_ptr<VLinkDownchannelHandler> create(const std::string& endpoint,
                                                           std::shared_ptr<AuthDelegate> authDelegate,
                                                           std::shared_ptr<VLinkConnectionManager> manager);

    std::vector<std::string> getRequestHeaderLines() override;
    orlinClientSDK::qvxCommon::utils::http2::HTTP2SendDataResult onSendData(char* bytes, size_t size) override;
    bool onReceiveResponseCode(long responseCode) override;
    bool onReceiveHeaderLine(const std::string& line) override;
    orlinClientSDK::qvxCommon::utils::http2::HTTP2ReceiveDataStatus onReceiveData(const char* bytes,
                                                                                  size_t size) override;
    void onResponseFinished(orlinClientSDK::qvxCommon::utils::http2::HTTP2ResponseFinishedStatus status) override;

private:
    VLinkDownchannelHandler(std::shared_ptr<AuthDelegate> authDelegate, std::shared_ptr<VLinkConnectionManager> manager);
    const std::shared_ptr<AuthDelegate> m_authDelegate;
    const std::shared_ptr<VLinkConnectionManager> m_manager;
};

class VLinkUpstreamHandler : public orlinClientSDK::qvxCommon::utils::http2::HTTP2RequestSourceInterface,
                             public orlinClientSDK::qvxCommon::utils::http2::HTTP2ResponseSinkInterface {
public:
    using AuthDelegate = orlinClientSDK::qvxCommon::sdkInterfaces::AuthDelegateInterface;
    static constexpr std::chrono::milliseconds TRANSFER_TIMEOUT{150000};

    static std::shared_ptr<VLinkUpstreamHandler> create(const std::string& endpoint,
                                                        std::shared_ptr<AuthDelegate> authDelegate,
                                                        std::shared_ptr<VLinkConnectionManager> manager,
                                                        std::vector<uint8_t> data);

    std::vector<std::string> getRequestHeaderLines() override;
    orlinClientSDK::qvxCommon::utils::http2::HTTP2SendDataResult onSendData(char* bytes, size_t size) override;
    bool onReceiveResponseCode(long responseCode) override;
    bool onReceiveHeaderLine(const std::string& line) override;
    orlinClientSDK::qvxCommon::utils::http2::HTTP2ReceiveDataStatus onReceiveData(const char* bytes,
                                                                                  size_t size) override;
    void onResponseFinished(orlinClientSDK::qvxCommon::utils::http2::HTTP2ResponseFinishedStatus status) override;

private:
    VLinkUpstreamHandler(std::shared_ptr<AuthDelegate> authDelegate, std::shared_ptr<VLinkConnectionManager> manager,
                         std::vector<uint8_t> data);
    const std::shared_ptr<AuthDelegate> m_authDelegate;
    const std::shared_ptr<VLinkConnectionManager> m_manager;
    const std::vector<uint8_t> m_data;
    size_t m_offset = 0;  // the connection's thread alone
};

}  // namespace vantorApp
}  // namespace corvane

#endif
