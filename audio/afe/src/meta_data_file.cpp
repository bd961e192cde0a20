#include "voxdsp/meta_data_file.h"

#include "voxdsp/afe_log.h"

namespace voxdsp {

MetaDataFile::MetaDataFile() { afeLog("MetaDataFile::MetaDataFile\n"); }

MetaDataFile::~MetaDataFile() {
    close();
    afeLog("~MetaDataFile::MetaDataFile\n");
}

bool MetaDataFile::open(const char *path) {
    close();
    file_ = std::fopen(path, "wb");
    return file_ != nullptr;
}

void MetaDataFile::close() {
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
}

}  // namespace voxdsp
