// The manifest of a self-describing supplemental model as a client writes
// it: any text is read as the manifest of an archive holding one file,
// refused cleanly or accepted, never a crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ravix/sm_store/self_desc_supplemental_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ravix::PdcArchive archive("fuzz");
  archive.writeMetaFile(ravix::EngineCompatibilityInfo{1, ravix::SelfDescSupplementalModel::MODEL_TYPE},
                        ravix::ModelCompatibilityInfo(1, 1));
  archive.files()["bias.npy"] = {'N', 'P', 'Y'};
  archive.files()[ravix::SelfDescSupplementalModel::MANIFEST_NAME].assign(data, data + size);
  try {
    const ravix::SelfDescSupplementalModel model(archive, ravix::ModelCompatibilityInfo(1, 1));
    for (const auto& artifact : model.getArtifacts()) {
      if (artifact->contents() != "NPY") __builtin_trap();  // only the one file exists
    }
  } catch (const std::exception&) {
  }
  return 0;
}
