/*
 * Runs a firmware update as a small state machine, driven by incoming messages and by the arrival
 * of the image. A start moves idle to transfer active, imageReceived moves that to verified, and
 * apply passes through applying back to idle; cancel returns to idle from the other phases.
 * Messages that fail their length check and unknown opcodes yield nullopt and change nothing.
 */
#include "firmware_server.h"

namespace blemesh {
namespace node {

namespace {
constexpr uint8_t kImageIndex = 0;  // the node has one firmware image
}

Bytes FirmwareServer::updateStatus(uint8_t status) const {
    Bytes out{status, phase_, ttl_, 0, uint8_t(timeoutBase_), uint8_t(timeoutBase_ >> 8)};
    out.insert(out.end(), blobId_.begin(), blobId_.end());
    out.push_back(kImageIndex);
    return out;
}

void FirmwareServer::setPhase(uint8_t phase) {
    phase_ = phase;
    if (event_) event_("update phase " + std::to_string(phase));
}

void FirmwareServer::imageReceived(size_t size) {
    // An image that completes after a cancel finds the phase idle and is ignored, so apply stays
    // refused.
    if (phase_ == kFwPhaseTransferActive && size > 0) setPhase(kFwPhaseVerified);
}

std::optional<std::pair<uint8_t, Bytes>> FirmwareServer::handle(uint8_t op, const Bytes &p) {
    switch (op) {
    case kFwInfoGet: {
        if (p.size() != 2) return std::nullopt;
        Bytes out{1, p[0]};
        // The entry count stays 1 even when no entry follows, as with first index 1 or limit 0.
        if (p[0] == 0 && p[1] > 0) {
            Bytes id = firmwareId_;
            id.push_back(applied_);  // each applied update moves the version on
            out.push_back(uint8_t(id.size()));
            out.insert(out.end(), id.begin(), id.end());
            out.push_back(0);  // no update URI
        }
        return std::make_pair(kFwInfoStatus, out);
    }
    case kFwMetadataCheck:
        if (p.empty()) return std::nullopt;
        return std::make_pair(kFwMetadataStatus,
                              Bytes{uint8_t(p[0] == kImageIndex ? kOk : kWrongImageIndex), 0, p[0]});
    case kFwStart: {
        if (p.size() < 12) return std::nullopt;
        if (p[11] != kImageIndex) return std::make_pair(kFwUpdateStatus, updateStatus(kWrongImageIndex));
        // Outside idle, a start repeating the current BLOB ID is accepted: it refreshes TTL and
        // timeout base but keeps the phase, so a verified image stays verified.
        if (phase_ != kFwPhaseIdle && Bytes(p.begin() + 3, p.begin() + 11) != blobId_)
            return std::make_pair(kFwUpdateStatus, updateStatus(kWrongPhase));
        ttl_ = p[0];
        timeoutBase_ = uint16_t(p[1] | p[2] << 8);
        blobId_.assign(p.begin() + 3, p.begin() + 11);
        if (phase_ == kFwPhaseIdle) setPhase(kFwPhaseTransferActive);
        return std::make_pair(kFwUpdateStatus, updateStatus(kOk));
    }
    case kFwUpdateGet:
        if (!p.empty()) return std::nullopt;
        return std::make_pair(kFwUpdateStatus, updateStatus(kOk));
    case kFwApply: {
        if (!p.empty()) return std::nullopt;
        if (phase_ != kFwPhaseVerified) return std::make_pair(kFwUpdateStatus, updateStatus(kWrongPhase));
        setPhase(kFwPhaseApplying);
        // Built before the return to idle, so the reply carries phase 6 rather than 0.
        const Bytes answer = updateStatus(kOk);
        ++applied_;
        if (event_) event_("firmware applied");
        setPhase(kFwPhaseIdle);
        return std::make_pair(kFwUpdateStatus, answer);
    }
    case kFwCancel:
        if (!p.empty()) return std::nullopt;
        if (phase_ != kFwPhaseIdle) setPhase(kFwPhaseIdle);
        return std::make_pair(kFwUpdateStatus, updateStatus(kOk));
    default:
        return std::nullopt;
    }
}

}  // namespace node
}  // namespace blemesh
