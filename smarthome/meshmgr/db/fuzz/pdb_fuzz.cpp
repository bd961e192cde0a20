// A provisioning database text read from storage.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mesh_cdb_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    mesh_pdb pdb{};
    meshcdb::parsePdb(text.c_str(), text.size(), &pdb);
    return 0;
}
