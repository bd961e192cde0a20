// The firmware image read by block and chunk number for the BLOB transfer.
// No file stays open: every read opens, seeks, reads and closes again.
#ifndef MESHMGR_MESH_MGR_BLOB_FILE_H
#define MESHMGR_MESH_MGR_BLOB_FILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or the errno value when the image cannot be opened or measured. */
int mesh_mgr_blob_file_handler_init(const char *path);
int mesh_mgr_blob_file_handler_clear_ctx(void);
int mesh_mgr_blob_file_handler_deinit(void);
uint64_t mesh_mgr_blob_file_handler_get_blob_size(void);
int mesh_mgr_blob_file_handler_set_block_params(uint8_t block_size_log, uint16_t total_blocks,
                                                uint16_t chunks_per_block, uint16_t chunk_size);
/* 0 while the block parameters are not set. */
uint32_t mesh_mgr_blob_file_handler_get_block_size(void);
uint16_t mesh_mgr_blob_file_handler_get_chunk_size(void);
/* 0 with the number of bytes read (fewer near the end, none past it), or -1. */
int mesh_mgr_blob_file_handler_get_block_data(uint16_t block_number, uint8_t *buffer, uint32_t buffer_length,
                                              uint32_t *out_length);
int mesh_mgr_blob_file_handler_get_chunk_data(uint16_t block_number, uint16_t chunk_number, uint8_t *buffer,
                                              uint32_t buffer_length, uint16_t *out_length);

#ifdef __cplusplus
}
#endif

#endif
