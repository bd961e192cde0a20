// BLOB image reader: the firmware image by block and chunk for the BLOB
// transfer. The context remembers the path, the size and the block
// geometry; each read opens the image afresh, so an image replaced between
// transfers is never read through a stale descriptor.
#include "mesh_mgr_blob_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mesh_mgr_log.h"

namespace {

constexpr uint8_t kMaxBlockSizeLog = 31;  // a block size must fit 32 bits

struct BlobFileContext {
    char *path;
    uint8_t block_params_set;
    uint64_t blob_size;
    uint8_t block_size_log;
    uint16_t chunk_size;
    uint16_t chunks_per_block;
    uint16_t total_blocks;
};

BlobFileContext ctx;

void clearContext() {
    blemeshOsal_heapFree(ctx.path);
    ctx = BlobFileContext{};
}

uint32_t blockSize() {
    if (!ctx.block_params_set || ctx.block_size_log > kMaxBlockSizeLog) return 0;
    return uint32_t(1) << ctx.block_size_log;
}

char *copyPath(const char *path) {
    const size_t length = std::strlen(path) + 1;
    auto *copy = static_cast<char *>(blemeshOsal_heapMalloc(length));
    if (copy) std::memcpy(copy, path, length);
    return copy;
}

// Reads up to `length` bytes at `offset` of the image into `buffer`.
int readAt(uint64_t offset, uint8_t *buffer, uint32_t length, uint32_t *out_length) {
    FILE *file = std::fopen(ctx.path, "rbe");
    if (!file) {
        MESH_LOGE("Failed to open blob file path %s error: %s \n", ctx.path, std::strerror(errno));
        return -1;
    }
    if (fseeko(file, off_t(offset), SEEK_SET) != 0) {
        MESH_LOGE("Failed to seek blob file to %llu error: %s\n", static_cast<unsigned long long>(offset),
                  std::strerror(errno));
        std::fclose(file);
        return -1;
    }
    const size_t read = std::fread(buffer, 1, length, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        MESH_LOGE("Failed to read blob file %s\n", ctx.path);
        return -1;
    }
    *out_length = uint32_t(read);
    return 0;
}

// The checks both reads share: the refusal to log, or null when the read
// may go on (the caller logs, under its own name).
const char *refusal(const uint8_t *buffer, const void *out_length) {
    if (!ctx.block_params_set || !ctx.path) return "Block info not initialized\n";
    if (!buffer || !out_length) return "Invalid out buf\n";
    return nullptr;
}

}  // namespace

extern "C" {

int mesh_mgr_blob_file_handler_init(const char *path) {
    MESH_LOGI("blob xfer init: file path %s\n", path ? path : "(null)");
    clearContext();
    if (!path) return EINVAL;
    FILE *file = std::fopen(path, "rbe");
    if (!file) {
        const int error = errno;
        MESH_LOGE("Failed to open blob file: %s errno: %s\n", path, std::strerror(error));
        return error;
    }
    off_t size = -1;
    if (fseeko(file, 0, SEEK_END) == 0) size = ftello(file);
    const int error = errno;
    std::fclose(file);
    if (size < 0) {
        MESH_LOGE("Failed to measure blob file: %s errno: %s\n", path, std::strerror(error));
        return error;
    }
    char *copy = copyPath(path);
    if (!copy) return ENOMEM;
    ctx.blob_size = uint64_t(size);
    ctx.path = copy;
    MESH_LOGI("BLOB file size: %lld bytes", static_cast<long long>(size));
    return 0;
}

int mesh_mgr_blob_file_handler_clear_ctx(void) {
    clearContext();
    return 0;
}

int mesh_mgr_blob_file_handler_deinit(void) { return mesh_mgr_blob_file_handler_clear_ctx(); }

uint64_t mesh_mgr_blob_file_handler_get_blob_size(void) { return ctx.blob_size; }

int mesh_mgr_blob_file_handler_set_block_params(uint8_t block_size_log, uint16_t total_blocks,
                                                uint16_t chunks_per_block, uint16_t chunk_size) {
    ctx.block_size_log = block_size_log;
    ctx.total_blocks = total_blocks;
    ctx.chunks_per_block = chunks_per_block;
    ctx.chunk_size = chunk_size;
    ctx.block_params_set = 1;
    return 0;
}

uint32_t mesh_mgr_blob_file_handler_get_block_size(void) { return blockSize(); }

uint16_t mesh_mgr_blob_file_handler_get_chunk_size(void) { return ctx.block_params_set ? ctx.chunk_size : 0; }

int mesh_mgr_blob_file_handler_get_block_data(uint16_t block_number, uint8_t *buffer, uint32_t buffer_length,
                                              uint32_t *out_length) {
    if (const char *refused = refusal(buffer, out_length)) {
        MESH_LOGE("%s", refused);
        return -1;
    }
    const uint32_t size = blockSize();
    if (size == 0 || ctx.chunk_size == 0)
        MESH_LOGE("Invalid block size (%d) or chunk size (%d)\n", int(size), int(ctx.chunk_size));
    if (buffer_length < size) {
        MESH_LOGE("Not enough room in output buffer\n");
        return -1;
    }
    const uint64_t offset = uint64_t(block_number) * size;
    MESH_LOGE("Offset for block number: %d is %llu\n", int(block_number), static_cast<unsigned long long>(offset));
    return readAt(offset, buffer, size, out_length);
}

int mesh_mgr_blob_file_handler_get_chunk_data(uint16_t block_number, uint16_t chunk_number, uint8_t *buffer,
                                              uint32_t buffer_length, uint16_t *out_length) {
    if (const char *refused = refusal(buffer, out_length)) {
        MESH_LOGE("%s", refused);
        return -1;
    }
    if (blockSize() == 0 || ctx.chunk_size == 0)
        MESH_LOGE("Invalid block size (%d) or chunk size (%d)\n", int(blockSize()), int(ctx.chunk_size));
    if (buffer_length < ctx.chunk_size) {
        MESH_LOGE("Not enough room in output buffer\n");
        return -1;
    }
    const uint64_t offset = uint64_t(block_number) * blockSize() + uint64_t(chunk_number) * ctx.chunk_size;
    MESH_LOGE("Offset for block number: %d chunk number: %d  is %llu\n", int(block_number), int(chunk_number),
              static_cast<unsigned long long>(offset));
    uint32_t read = 0;
    if (readAt(offset, buffer, ctx.chunk_size, &read) != 0) return -1;
    *out_length = uint16_t(read);
    return 0;
}

}  // extern "C"
