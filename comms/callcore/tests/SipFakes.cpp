#include "SipFakes.h"

namespace callcore_test {

std::string describe(const SignalingMessage &message) {
    switch (message.messageId) {
        case HANGUP: {
            const auto &hangup = static_cast<const HangupMessage &>(message);
            return "hangup " + std::to_string(hangup.reason) + " " + std::to_string(hangup.statusCode) + " " +
                   hangup.reasonText;
        }
        case CALLER_ID_INFO: {
            const auto &info = static_cast<const CallerIdInfoMessage &>(message);
            return "callerid " + info.displayName + "|" + info.callerId + "|" + (info.isSecondCall ? "1" : "0");
        }
        case ICE_CANDIDATE: {
            const auto &ice = static_cast<const IceCandidateMessage &>(message);
            return "ice " + std::to_string(ice.candidates ? ice.candidates->getIceCandidates().size() : 0);
        }
        case RINGING:
            return "ringing";
        default:
            return "message " + std::to_string(message.messageId);
    }
}

std::string describe(const SignalingMessageError &error) {
    return "error " + std::to_string(error.errorCode) + " " + std::to_string(error.internalErrorCode) + " " +
           error.errorMessage;
}

}  // namespace callcore_test
