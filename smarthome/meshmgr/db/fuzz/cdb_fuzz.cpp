// A configuration database text from outside (a file on disk or one a
// client pushes): loaded, and when it loads, saved and loaded again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mesh_cdb_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    mesh_cdb *cdb = nullptr;
    if (meshcdb::loadText(&cdb, text.c_str(), text.size()) != MESH_CDB_SUCCESS) return 0;
    cJSON *json = meshcdb::toJson(cdb);
    if (json) {
        char *printed = cJSON_Print(json);
        mesh_cdb *again = nullptr;
        if (printed && meshcdb::loadText(&again, printed, std::char_traits<char>::length(printed)) == MESH_CDB_SUCCESS)
            mesh_cdb_free(&again);
        cJSON_free(printed);
        cJSON_Delete(json);
    }
    mesh_cdb_free(&cdb);
    return 0;
}
