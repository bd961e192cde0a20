#include "blob_server.h"

#include <algorithm>

namespace blemesh {
namespace node {
namespace {

uint32_t le(const Bytes &p, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[at + size_t(i)];
    return v;
}

void putLe(Bytes &out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

constexpr uint8_t kPhaseIdle = 0, kPhaseReceiving = 1, kPhaseComplete = 2;

}  // namespace

uint32_t vendorOpcode(uint8_t op, uint16_t company) {
    return uint32_t(0xc0 | (op & 0x3f)) << 16 | uint32_t(company & 0xff) << 8 | (company >> 8);
}

Bytes BlobServer::transferStatus(uint8_t status) const {
    Bytes out{status, uint8_t(done_ ? kPhaseComplete : active_ ? kPhaseReceiving : kPhaseIdle)};
    out.insert(out.end(), blobId_.begin(), blobId_.end());
    uint32_t bytes = 0;
    for (size_t b = 0; b < received_.size(); ++b) {
        for (size_t c = 0; c < received_[b].size(); ++c) {
            if (!received_[b][c]) continue;
            const size_t at = b * blockSize_ + c * chunkSize_;
            bytes += uint32_t(std::min<size_t>(chunkBytes(uint16_t(b), uint16_t(c)), size_ - at));
        }
    }
    putLe(out, bytes, 4);
    return out;
}

size_t BlobServer::chunkBytes(uint16_t block, uint16_t chunk) const {
    const size_t blockStart = size_t(block) * blockSize_;
    const size_t blockEnd = std::min<size_t>(blockStart + blockSize_, size_);
    const size_t at = blockStart + size_t(chunk) * chunkSize_;
    return std::min<size_t>(chunkSize_, blockEnd - at);
}

std::pair<uint8_t, Bytes> BlobServer::blockStatus(uint8_t status, uint16_t block) {
    Bytes out{status};
    putLe(out, block, 2);
    if (status != kOk || block >= received_.size()) return {kBlobBlockStatus, out};
    const auto &chunks = received_[block];
    const bool anyMissing = std::find(chunks.begin(), chunks.end(), false) != chunks.end();
    if (anyMissing && options_.encodedEvery > 0 && ++missingReports_ % options_.encodedEvery == 0) {
        for (size_t c = 0; c < chunks.size(); ++c)
            if (!chunks[c]) putLe(out, uint32_t(c), 2);
        return {kBlobBlockStatusEncoded, out};
    }
    Bytes missing((chunks.size() + 7) / 8, 0);
    for (size_t c = 0; c < chunks.size(); ++c)
        if (!chunks[c]) missing[c / 8] |= uint8_t(1u << (c % 8));
    out.insert(out.end(), missing.begin(), missing.end());
    return {kBlobBlockStatus, out};
}

std::optional<std::pair<uint8_t, Bytes>> BlobServer::handle(uint8_t op, const Bytes &p) {
    switch (op) {
    case kBlobStart: {
        if (p.size() != 15) return std::nullopt;
        const uint32_t size = le(p, 8, 4);
        const uint8_t blockLog = p[12];
        const uint16_t chunk = uint16_t(le(p, 13, 2));
        const Bytes id(p.begin(), p.begin() + 8);
        if (active_ && id == blobId_) return std::make_pair(kBlobTransferStatus, transferStatus(kOk));  // a retry
        if (size == 0 || size > kBlobMaxSize || blockLog < kBlobMinBlockLog || blockLog > kBlobMaxBlockLog || chunk == 0 ||
            chunk > options_.maxChunk || ((1u << blockLog) + chunk - 1) / chunk > kBlobMaxChunksPerBlock)
            return std::make_pair(kBlobTransferStatus, transferStatus(kInvalidParameters));
        blobId_ = id;
        size_ = size;
        blockSize_ = 1u << blockLog;
        chunkSize_ = chunk;
        image_.assign(size, 0);
        const size_t blocks = (size + blockSize_ - 1) / blockSize_;
        received_.assign(blocks, {});
        for (size_t b = 0; b < blocks; ++b) {
            const size_t bytes = std::min<size_t>(blockSize_, size - b * blockSize_);
            received_[b].assign((bytes + chunk - 1) / chunk, false);
        }
        lostOnce_.assign(blocks * ((blockSize_ + chunk - 1) / chunk), false);
        active_ = true;
        done_ = false;
        return std::make_pair(kBlobTransferStatus, transferStatus(kOk));
    }
    case kBlobTransferGet:
        if (!p.empty()) return std::nullopt;
        return std::make_pair(kBlobTransferStatus, transferStatus(kOk));
    case kBlobInfoGet: {
        if (!p.empty()) return std::nullopt;
        constexpr uint8_t kModePush = 1;
        Bytes info{options_.offeredBlockLog, kBlobMaxBlockLog};
        putLe(info, kBlobMaxChunksPerBlock, 2);
        putLe(info, options_.maxChunk, 2);
        putLe(info, kBlobMaxSize, 4);
        putLe(info, kBlobServerMtu, 2);
        info.push_back(kModePush);
        return std::make_pair(kBlobInfoStatus, info);
    }
    case kBlobCancel: {
        if (p.size() != 8) return std::nullopt;
        if (!active_ || Bytes(p.begin(), p.end()) != blobId_)
            return std::make_pair(kBlobTransferStatus, transferStatus(kWrongBlob));
        active_ = done_ = false;
        received_.clear();
        image_.clear();
        return std::make_pair(kBlobTransferStatus, transferStatus(kOk));
    }
    case kBlobBlockStart:
    case kBlobBlockGet: {
        if (p.size() != 2) return std::nullopt;
        const uint16_t block = uint16_t(le(p, 0, 2));
        if (!active_) return blockStatus(kNotStarted, block);
        if (block >= received_.size()) return blockStatus(kInvalidBlock, block);
        if (op == kBlobBlockStart) block_ = block;
        if (op == kBlobBlockStart && options_.misreportBlock == int(block)) return blockStatus(kOk, uint16_t(block + 1));
        return blockStatus(kOk, block);
    }
    case kBlobChunk: {
        if (!active_ || done_ || p.size() < 3) return std::nullopt;
        const uint16_t chunk = uint16_t(le(p, 0, 2));
        auto &chunks = received_[block_];
        if (chunk >= chunks.size()) return std::nullopt;
        const size_t at = size_t(block_) * blockSize_ + size_t(chunk) * chunkSize_;
        if (p.size() - 2 != chunkBytes(block_, chunk)) return std::nullopt;
        const size_t index = size_t(block_) * ((blockSize_ + chunkSize_ - 1) / chunkSize_) + chunk;
        if (options_.loseEvery > 0 && !chunks[chunk] && !lostOnce_[index] && ++chunksSeen_ % options_.loseEvery == 0) {
            lostOnce_[index] = true;  // the scripted loss: this one arrives only when resent
            return std::nullopt;
        }
        std::copy(p.begin() + 2, p.end(), image_.begin() + long(at));
        chunks[chunk] = true;
        for (const auto &b : received_)
            if (std::find(b.begin(), b.end(), false) != b.end()) return std::nullopt;
        done_ = true;
        if (complete_) complete_(image_);
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

}  // namespace node
}  // namespace blemesh
