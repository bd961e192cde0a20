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
//   0x0b block status with the missing chunks encoded: status, block
//        number (2), then each missing chunk's number (2), sent instead of
//        0x04 when the server is set to (a scripted receiver variant)
// A block whose size is not a multiple of the chunk size ends with a
// shorter chunk, cut at the block's end.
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
                  kBlobInfoGet = 0x08, kBlobInfoStatus = 0x09, kBlobCancel = 0x0a,
                  kBlobBlockStatusEncoded = 0x0b;
constexpr uint32_t kBlobMaxSize = 4u << 20;
constexpr uint16_t kBlobMaxChunk = 256;
constexpr uint8_t kBlobMinBlockLog = 6, kBlobMaxBlockLog = 20;
constexpr uint8_t kBlobOfferedBlockLog = 12;  // the smallest block the server asks for: 4 KiB
constexpr uint16_t kBlobMaxChunksPerBlock = 1024;
constexpr uint16_t kBlobServerMtu = 380;  // the largest access message segmentation carries
// The largest chunk a server may offer: a chunk message (vendor opcode, chunk
// number, data) within the largest access message.
constexpr uint16_t kBlobMaxOfferedChunk = kBlobServerMtu - 5;

uint32_t vendorOpcode(uint8_t op, uint16_t company);

class BlobServer {
public:
    enum Status : uint8_t { kOk = 0, kInvalidBlock = 1, kWrongBlob = 2, kInvalidParameters = 3, kNotStarted = 4 };

    // What the server offers and how it misbehaves when scripted to.
    struct Options {
        uint8_t offeredBlockLog = kBlobOfferedBlockLog;
        uint16_t maxChunk = kBlobMaxChunk;
        int loseEvery = 0;     // > 0: every such chunk is ignored the first time it arrives
        int encodedEvery = 0;  // > 0: every such report of missing chunks comes encoded
        int misreportBlock = -1;  // >= 0: the start of this block is answered for the next one
    };

    // `complete` gets the whole image once.
    BlobServer(std::function<void(const Bytes &image)> complete, Options options)
        : complete_(std::move(complete)), options_(options) {}
    BlobServer(std::function<void(const Bytes &image)> complete, int loseEvery = 0)
        : BlobServer(std::move(complete), Options{kBlobOfferedBlockLog, kBlobMaxChunk, loseEvery, 0}) {}

    // The answer's op and parameters, for a message of this model.
    std::optional<std::pair<uint8_t, Bytes>> handle(uint8_t op, const Bytes &params);

private:
    Bytes transferStatus(uint8_t status) const;
    std::pair<uint8_t, Bytes> blockStatus(uint8_t status, uint16_t block);
    size_t chunkBytes(uint16_t block, uint16_t chunk) const;

    std::function<void(const Bytes &)> complete_;
    Options options_;
    int chunksSeen_ = 0;
    int missingReports_ = 0;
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
