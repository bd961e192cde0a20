// The wake-word metadata file: an output file written beside the captures,
// closed with its owner.
#ifndef VOXDSP_META_DATA_FILE_H
#define VOXDSP_META_DATA_FILE_H

#include <cstdint>
#include <cstdio>

#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API MetaDataFile {
public:
    MetaDataFile();
    ~MetaDataFile();
    MetaDataFile(const MetaDataFile &) = delete;
    MetaDataFile &operator=(const MetaDataFile &) = delete;

    // Opens `path` for writing, closing any file open before; false on failure.
    bool open(const char *path);
    void close();
    bool isOpen() const { return file_ != nullptr; }
    FILE *file() const { return file_; }

    int32_t m_entryCount = 0;
    int32_t m_frameCount = 0;
    int32_t m_enabled = 1;

private:
    FILE *file_ = nullptr;
};

}  // namespace voxdsp

#endif
