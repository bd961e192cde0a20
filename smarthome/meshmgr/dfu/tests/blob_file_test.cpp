// The firmware image read back by block and by chunk: every piece lands
// where the transfer expects it, the end of the image is short or empty,
// and the reader refuses reads it cannot serve.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "mesh_mgr_blob_file.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace {

constexpr uint8_t kBlockLog = 12;  // 4096-byte blocks
constexpr uint32_t kBlock = 1u << kBlockLog;
constexpr uint16_t kChunk = 256;
constexpr uint16_t kChunksPerBlock = kBlock / kChunk;

// Bytes that differ at every offset a wrong seek could land on.
std::string image(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + i / 251) & 0xff);
    return bytes;
}

uint16_t blocksOf(size_t size) { return uint16_t((size + kBlock - 1) / kBlock); }

class BlobFile : public port::testing::PortRootTest {
protected:
    void TearDown() override {
        mesh_mgr_blob_file_handler_clear_ctx();
        PortRootTest::TearDown();
    }
    // Writes an image of `size` bytes and points the reader at it with the test geometry.
    std::string load(size_t size) {
        content_ = image(size);
        path_ = root_ + "/fw_img.bin";
        std::FILE *f = std::fopen(path_.c_str(), "wb");
        std::fwrite(content_.data(), 1, content_.size(), f);
        std::fclose(f);
        EXPECT_EQ(mesh_mgr_blob_file_handler_init(path_.c_str()), 0);
        mesh_mgr_blob_file_handler_set_block_params(kBlockLog, blocksOf(size), kChunksPerBlock, kChunk);
        return content_;
    }
    std::string content_, path_;
};

TEST_F(BlobFile, ChunksOfEveryBlockReassembleTheImageWithAShortLastChunk) {
    // Sizes: whole blocks, a partial last block, a last chunk of one byte, smaller than a chunk.
    for (size_t size : {size_t(3 * kBlock), size_t(2 * kBlock + 1000), size_t(kBlock + 1), size_t(100)}) {
        SCOPED_TRACE(size);
        const std::string want = load(size);
        EXPECT_EQ(mesh_mgr_blob_file_handler_get_blob_size(), size);
        EXPECT_EQ(mesh_mgr_blob_file_handler_get_block_size(), kBlock);
        EXPECT_EQ(mesh_mgr_blob_file_handler_get_chunk_size(), kChunk);
        std::string got;
        uint16_t last = 0;
        for (uint16_t b = 0; b < blocksOf(size); ++b) {
            for (uint16_t c = 0; c < kChunksPerBlock && got.size() < size; ++c) {
                uint8_t buffer[kChunk];
                uint16_t n = 0xffff;
                ASSERT_EQ(mesh_mgr_blob_file_handler_get_chunk_data(b, c, buffer, sizeof buffer, &n), 0);
                got.append(reinterpret_cast<char *>(buffer), n);
                last = n;
            }
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(last, size % kChunk == 0 ? kChunk : size % kChunk);
    }
}

TEST_F(BlobFile, BlocksReassembleTheImageAndTheLastBlockIsShort) {
    const std::string want = load(2 * kBlock + 777);
    std::vector<uint8_t> buffer(kBlock);
    std::string got;
    std::vector<uint32_t> counts;
    for (uint16_t b = 0; b < 3; ++b) {
        uint32_t n = 0;
        ASSERT_EQ(mesh_mgr_blob_file_handler_get_block_data(b, buffer.data(), kBlock, &n), 0);
        got.append(reinterpret_cast<char *>(buffer.data()), n);
        counts.push_back(n);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(counts, (std::vector<uint32_t>{kBlock, kBlock, 777}));
}

TEST_F(BlobFile, ReadsWhollyPastTheEndSucceedWithNothing) {
    load(kBlock + 10);
    uint8_t chunk[kChunk];
    uint16_t n = 99;
    ASSERT_EQ(mesh_mgr_blob_file_handler_get_chunk_data(1, 1, chunk, sizeof chunk, &n), 0);
    EXPECT_EQ(n, 0);
    n = 99;
    ASSERT_EQ(mesh_mgr_blob_file_handler_get_chunk_data(40, 0, chunk, sizeof chunk, &n), 0);
    EXPECT_EQ(n, 0);
    std::vector<uint8_t> block(kBlock);
    uint32_t m = 99;
    ASSERT_EQ(mesh_mgr_blob_file_handler_get_block_data(2, block.data(), kBlock, &m), 0);
    EXPECT_EQ(m, 0u);
    // The highest block and chunk numbers do not wrap round into the image.
    n = 99;
    ASSERT_EQ(mesh_mgr_blob_file_handler_get_chunk_data(0xffff, 0xffff, chunk, sizeof chunk, &n), 0);
    EXPECT_EQ(n, 0);
}

TEST_F(BlobFile, RefusedReadsFailWithoutTouchingTheCount) {
    port::testing::LogCapture log;
    content_ = image(kBlock);
    path_ = root_ + "/fw_img.bin";
    std::FILE *f = std::fopen(path_.c_str(), "wb");
    std::fwrite(content_.data(), 1, content_.size(), f);
    std::fclose(f);
    ASSERT_EQ(mesh_mgr_blob_file_handler_init(path_.c_str()), 0);
    uint8_t chunk[kChunk];
    std::vector<uint8_t> block(kBlock);
    uint16_t n = 7;
    uint32_t m = 7;
    // Before the geometry is known.
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_block_size(), 0u);
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_chunk_size(), 0);
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_chunk_data(0, 0, chunk, sizeof chunk, &n), -1);
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_block_data(0, block.data(), kBlock, &m), -1);
    EXPECT_TRUE(log.contains("Block info not initialized"));
    mesh_mgr_blob_file_handler_set_block_params(kBlockLog, 1, kChunksPerBlock, kChunk);
    // No buffer, or one too small for a chunk or a block.
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_chunk_data(0, 0, nullptr, kChunk, &n), -1);
    EXPECT_TRUE(log.contains("Invalid out buf"));
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_chunk_data(0, 0, chunk, kChunk - 1, &n), -1);
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_block_data(0, block.data(), kBlock - 1, &m), -1);
    EXPECT_EQ(log.count("Not enough room in output buffer"), 2);
    // The image gone since init.
    ASSERT_EQ(std::remove(path_.c_str()), 0);
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_chunk_data(0, 0, chunk, sizeof chunk, &n), -1);
    EXPECT_TRUE(log.contains("Failed to open blob file path " + path_));
    EXPECT_EQ(n, 7);
    EXPECT_EQ(m, 7u);
}

TEST_F(BlobFile, ClearingForgetsImageAndGeometry) {
    load(5000);
    mesh_mgr_blob_file_handler_clear_ctx();
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_blob_size(), 0u);
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_block_size(), 0u);
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_chunk_size(), 0);
    uint8_t chunk[kChunk];
    uint16_t n = 0;
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_chunk_data(0, 0, chunk, sizeof chunk, &n), -1);
    // deinit is the same operation.
    load(5000);
    mesh_mgr_blob_file_handler_deinit();
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_blob_size(), 0u);
}

TEST_F(BlobFile, AnImageThatCannotBeOpenedGivesErrnoAndLeavesTheReaderCleared) {
    port::testing::LogCapture log;
    load(5000);
    const std::string missing = root_ + "/none.bin";
    EXPECT_EQ(mesh_mgr_blob_file_handler_init(missing.c_str()), ENOENT);
    EXPECT_TRUE(log.contains("Failed to open blob file: " + missing));
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_blob_size(), 0u);
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_chunk_size(), 0);
    // Unreadable (the tests do not run as root).
    load(10);
    ASSERT_EQ(chmod(path_.c_str(), 0), 0);
    EXPECT_EQ(mesh_mgr_blob_file_handler_init(path_.c_str()), EACCES);
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_blob_size(), 0u);
    // An empty image is a size of 0, for the update start to refuse.
    const std::string empty = root_ + "/empty.bin";
    std::fclose(std::fopen(empty.c_str(), "wb"));
    EXPECT_EQ(mesh_mgr_blob_file_handler_init(empty.c_str()), 0);
    EXPECT_EQ(mesh_mgr_blob_file_handler_get_blob_size(), 0u);
    EXPECT_EQ(mesh_mgr_blob_file_handler_init(nullptr), EINVAL);
}

}  // namespace
