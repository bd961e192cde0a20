// A configuration database text from outside (a file on disk or one a
// client pushes): loaded, and when it loads, saved (the text must be what
// cJSON prints of it) and loaded again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mesh_cdb_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    mesh_cdb *cdb = nullptr;
    if (meshcdb::loadText(&cdb, text.c_str(), text.size()) != MESH_CDB_SUCCESS) return 0;
    std::string saved;
    if (meshcdb::writeDocument(cdb, saved)) {
        // The saved text is what cJSON prints of it, whatever the names hold.
        cJSON *json = cJSON_Parse(saved.c_str());
        char *printed = json ? cJSON_Print(json) : nullptr;
        if (!printed || saved != printed) std::abort();
        cJSON_free(printed);
        cJSON_Delete(json);
        mesh_cdb *again = nullptr;
        if (meshcdb::loadText(&again, saved.c_str(), saved.size()) == MESH_CDB_SUCCESS) mesh_cdb_free(&again);
    }
    // The checks a pushed database goes through, against itself.
    static const uint8_t kProvisioner[16] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8,
                                             0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0};
    mesh_cdb_check_duplicate_unicast_address(cdb);
    if (mesh_cdb_load_tessel_info(cdb, kProvisioner) == MESH_CDB_SUCCESS) {
        mesh_cdb *installed = cdb;
        mesh_cdb_set(installed);
        uint16_t count = 0, address = 0;
        mesh_cdb_node_mismatch *entries = nullptr;
        mesh_cdb_compare_cdb(installed, kProvisioner, &count, &entries);
        blemeshOsal_heapFree(entries);
        mesh_cdb_get_next_node_address(&address);
        uint8_t flag = 0;
        mesh_cdb_needs_additional_unicast_range(&flag);
        mesh_cdb_init();  // frees the installed database
        return 0;
    }
    mesh_cdb_free(&cdb);
    return 0;
}
