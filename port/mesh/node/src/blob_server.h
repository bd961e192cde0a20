// The platform's BLOB transfer server (vendor model 0xFF00): receives an
// image in blocks of chunks, reports missing chunks per block, and hands the
// whole image over once every block is in.
//
// Messages (vendor opcodes: 0xC0 | op, then the company, little-endian;
// numbers little-endian):
//   0x01 start: BLOB ID (8), size (4), block size log (1), chunk size (2)
//   0x02 transfer status: status, phase (0 idle, 1 receiving, 2 complete),
//        BLOB ID (8), bytes received (4)
//   0x03 block start: block number (2)
//   0x04 block status: status, block number (2), one bit per missing chunk
//   0x05 chunk: chunk number (2), data (unacknowledged)
//   0x06 block get: block number (2)
//   0x07 transfer get
//   0x08 information get
//   0x09 information status: block size log min (1) and max (1), chunks per
//        block max (2), chunk size max (2), BLOB size max (4), MTU (2),
//        modes (1, bit 0 push)
//   0x0a cancel: BLOB ID (8); answered with the transfer status, idle
#ifndef BLEMESH_BLOB_SERVER_H
#define BLEMESH_BLOB_SERVER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "mesh_crypto.h"

namespace blemesh {
namespace node {

constexpr uint8_t kBlobStart = 0x01, kBlobTransferStatus = 0x02, kBlobBlockStart = 0x03, kBlobBlockStatus = 0x04,
                  kBlobChunk = 0x05, kBlobBlockGet = 0x06, kBlobTransferGet = 0x07,
                  kBlobInfoGet = 0x08, kBlobInfoStatus = 0x09, kBlobCancel = 0x0a;
constexpr uint32_t kBlobMaxSize = 4u << 20;
constexpr uint16_t kBlobMaxChunk = 256;
constexpr uint8_t kBlobMinBlockLog = 6, kBlobMaxBlockLog = 20;
constexpr uint16_t kBlobMaxChunksPerBlock = 1024;
constexpr uint16_t kBlobServerMtu = 380;  // the largest access message segmentation carries

uint32_t vendorOpcode(uint8_t op, uint16_t company);

class BlobServer {
public:
    enum Status : uint8_t { kOk = 0, kInvalidBlock = 1, kWrongBlob = 2, kInvalidParameters = 3, kNotStarted = 4 };

    // `complete` gets the whole image once; `loseEvery` > 0 ignores every
    // such chunk the first time it arrives (a scripted fault).
    BlobServer(std::function<void(const Bytes &image)> complete, int loseEvery = 0)
        : complete_(std::move(complete)), loseEvery_(loseEvery) {}

    // The answer's op and parameters, for a message of this model.
    std::optional<std::pair<uint8_t, Bytes>> handle(uint8_t op, const Bytes &params);

private:
    Bytes transferStatus(uint8_t status) const;
    Bytes blockStatus(uint8_t status, uint16_t block) const;
    size_t chunksIn(uint16_t block) const;

    std::function<void(const Bytes &)> complete_;
    int loseEvery_;
    int chunksSeen_ = 0;
    bool active_ = false;
    bool done_ = false;
    Bytes blobId_ = Bytes(8, 0);
    uint32_t size_ = 0;
    uint32_t blockSize_ = 0;
    uint16_t chunkSize_ = 0;
    uint16_t block_ = 0;
    Bytes image_;
    std::vector<std::vector<bool>> received_;  // per block, per chunk
    std::vector<bool> lostOnce_;
};

}  // namespace node
}  // namespace blemesh

#endif
