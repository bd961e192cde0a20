/* The fixed texts of the link, and how an answer becomes a message's
 * outcome. */
#ifndef CLIENTSDK_CLOUD_STATUS_H
#define CLIENTSDK_CLOUD_STATUS_H

#include <chrono>

#include "clientsdk/core/Messaging.h"
#include "clientsdk_cloud_export.h"

namespace orlinClientSDK {
namespace acl {

constexpr const char* DIRECTIVES_PATH = "/v1/directives";
constexpr const char* EVENTS_PATH = "/v1/events";
constexpr const char* PING_PATH = "/ping";
// The form-data part of an event's JSON; attachments are named as their
// readers (the audio input processor's is AUDIO_PART).
constexpr const char* METADATA_PART = "metadata";
constexpr const char* AUDIO_PART = "audio";
constexpr std::chrono::milliseconds DEFAULT_SERVER_SIDE_DISCONNECT_GRACE_PERIOD{15000};

/* 2xx SUCCESS, but 202 SUCCESS_ACCEPTED and 204 SUCCESS_NO_CONTENT; 4xx
 * CLIENT_ERROR_BAD_REQUEST, but 403 INVALID_AUTH and 429 THROTTLED; 500
 * SERVER_INTERNAL_ERROR_V2, other 5xx SERVER_OTHER_ERROR; anything else
 * INTERNAL_ERROR. */
CLIENTSDK_CLOUD_EXPORT qvxCommon::sdkInterfaces::MessageRequestObserverInterface::Status responseCodeToStatus(
    long responseCode);

}  // namespace acl
}  // namespace orlinClientSDK

#endif
