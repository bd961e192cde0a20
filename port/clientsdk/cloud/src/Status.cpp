#include "clientsdk/cloud/Status.h"

namespace orlinClientSDK {
namespace acl {

using Status = qvxCommon::sdkInterfaces::MessageRequestObserverInterface::Status;

Status responseCodeToStatus(long code) {
    switch (code) {
        case 202:
            return Status::SUCCESS_ACCEPTED;
        case 204:
            return Status::SUCCESS_NO_CONTENT;
        case 403:
            return Status::INVALID_AUTH;
        case 429:
            return Status::THROTTLED;
        case 500:
            return Status::SERVER_INTERNAL_ERROR_V2;
        default:
            break;
    }
    if (code >= 200 && code < 300) return Status::SUCCESS;
    if (code >= 400 && code < 500) return Status::CLIENT_ERROR_BAD_REQUEST;
    if (code >= 500 && code < 600) return Status::SERVER_OTHER_ERROR;
    return Status::INTERNAL_ERROR;
}

}  // namespace acl
}  // namespace orlinClientSDK
