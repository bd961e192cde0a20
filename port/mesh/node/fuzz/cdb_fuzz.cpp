// Configuration database files a simulated node reads its place from.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cdb_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    blemesh::Uuid uuid{};
    uuid[15] = 0x0c;
    blemesh::node::CdbEntry entry;
    std::string error;
    blemesh::node::findCdbNode(std::string(reinterpret_cast<const char *>(data), size), uuid, entry, error);
    return 0;
}
