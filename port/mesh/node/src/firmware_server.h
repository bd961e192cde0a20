// The platform's firmware update server (vendor model 0xFE00): takes an
// update whose image comes by BLOB transfer, reports its phases, and applies
// it on request.
//
// Messages (vendor opcodes as the BLOB server's, numbers little-endian):
//   0x10 information get: first index, entries limit
//   0x11 information status: entry count, first index, then per entry the
//        firmware ID length and bytes, the update URI length and bytes
//   0x12 metadata check: image index, metadata
//   0x13 metadata status: status, additional information, image index
//   0x14 start: TTL, timeout base (2), BLOB ID (8), image index, metadata
//   0x15 update status: status, phase, TTL, additional information,
//        timeout base (2), BLOB ID (8), image index
//   0x16 update get; 0x17 apply; 0x18 cancel (each answered with 0x15)
// Phases: 0 idle, 2 transfer active, 4 verification succeeded, 6 applying.
#ifndef BLEMESH_FIRMWARE_SERVER_H
#define BLEMESH_FIRMWARE_SERVER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "mesh_crypto.h"

namespace blemesh {
namespace node {

constexpr uint8_t kFwInfoGet = 0x10, kFwInfoStatus = 0x11, kFwMetadataCheck = 0x12, kFwMetadataStatus = 0x13,
                  kFwStart = 0x14, kFwUpdateStatus = 0x15, kFwUpdateGet = 0x16, kFwApply = 0x17, kFwCancel = 0x18;
constexpr uint8_t kFwPhaseIdle = 0, kFwPhaseTransferActive = 2, kFwPhaseVerified = 4, kFwPhaseApplying = 6;

class FirmwareServer {
public:
    enum Status : uint8_t { kOk = 0, kWrongImageIndex = 1, kWrongPhase = 3 };

    // `firmwareId` is what information get reports; `event` gets a line per
    // phase change ("update phase 2", "firmware applied").
    FirmwareServer(Bytes firmwareId, std::function<void(const std::string &)> event)
        : firmwareId_(std::move(firmwareId)), event_(std::move(event)) {}

    std::optional<std::pair<uint8_t, Bytes>> handle(uint8_t op, const Bytes &params);
    // The BLOB server has the whole image: an active update is verified.
    void imageReceived(size_t size);
    uint8_t phase() const { return phase_; }

private:
    Bytes updateStatus(uint8_t status) const;
    void setPhase(uint8_t phase);

    Bytes firmwareId_;
    std::function<void(const std::string &)> event_;
    uint8_t phase_ = kFwPhaseIdle;
    uint8_t ttl_ = 0;
    uint16_t timeoutBase_ = 0;
    Bytes blobId_ = Bytes(8, 0);
    uint8_t applied_ = 0;
};

}  // namespace node
}  // namespace blemesh

#endif
