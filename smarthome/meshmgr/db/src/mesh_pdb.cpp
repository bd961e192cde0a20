// The provisioning database file: read and written whole on every call.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "mesh_cdb_internal.h"
#include "mesh_mgr_log.h"
#include "meshmgr/mesh_pdb.h"
#include "port/port_path.h"

using namespace meshcdb;

namespace {

constexpr mode_t kPdbFileMode = 0640;
constexpr uint32_t kFirstDefaultTtl = 127;

cJSON *toJson(const mesh_pdb &pdb) {
    cJSON *o = cJSON_CreateObject();
    if (!o) return nullptr;
    const bool ok = cJSON_AddNumberToObject(o, "seqNumber", pdb.seq_number) &&
                    cJSON_AddNumberToObject(o, "ivIndex", pdb.iv_index) &&
                    cJSON_AddNumberToObject(o, "defaultTTL", pdb.default_ttl) &&
                    cJSON_AddNumberToObject(o, "ivUpdate", pdb.iv_update) &&
                    cJSON_AddNumberToObject(o, "ivDuration", pdb.iv_duration) &&
                    cJSON_AddNumberToObject(o, "ivTime", pdb.iv_time);
    if (!ok) {
        cJSON_Delete(o);
        return nullptr;
    }
    return o;
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

bool writeText(int fd, const char *text) {
    size_t left = std::strlen(text);
    while (left) {
        const ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        left -= size_t(n);
    }
    return true;
}

char *printed(const mesh_pdb &pdb) {
    cJSON *o = toJson(pdb);
    if (!o) {
        MESH_LOGE("Failed to create pdb object");
        return nullptr;
    }
    if (pdb.has_last_prov_uuid) {
        char *uuid = mesh_cdb_convert_uuid_to_string(pdb.last_prov_uuid);
        if (!uuid || !cJSON_AddStringToObject(o, "lastProvUUID", uuid)) {
            MESH_LOGE("Failed to convert last prov UUID to string");
            blemeshOsal_heapFree(uuid);
            cJSON_Delete(o);
            return nullptr;
        }
        blemeshOsal_heapFree(uuid);
    }
    char *text = cJSON_Print(o);
    cJSON_Delete(o);
    if (!text) MESH_LOGE("Failed to get PDB string representation");
    return text;
}

bool readU32(const cJSON *o, const char *name, uint32_t *out) {
    int64_t v = 0;
    if (!readInt(cJSON_GetObjectItemCaseSensitive(o, name), &v)) return false;
    *out = uint32_t(v);
    return true;
}

}  // namespace

namespace meshcdb {

mesh_cdb_result parsePdb(const char *text, size_t length, mesh_pdb *pdb) {
    cJSON *doc = cJSON_ParseWithLength(text, length);
    if (!doc) {
        MESH_LOGE("Failed to parse JSON from file data, error before: %.32s\n", "");
        return MESH_CDB_ACCESS_DENIED;
    }
    mesh_pdb read{};
    uint32_t update = 0, duration = 0, time = 0;
    bool ok = readU32(doc, "seqNumber", &read.seq_number) && readU32(doc, "ivIndex", &read.iv_index) &&
              readU32(doc, "defaultTTL", &read.default_ttl) && readU32(doc, "ivUpdate", &update) &&
              readU32(doc, "ivDuration", &duration);
    if (!ok) MESH_LOGE("Failed to validate fields in PDB json read from file");
    read.iv_update = uint8_t(update);
    read.iv_duration = uint8_t(duration);
    if (ok && !readU32(doc, "ivTime", &time)) {
        MESH_LOGW("Failed to validate IV TIME field in PDB so setting to 0");
        time = 0;
    }
    read.iv_time = int32_t(time);
    if (ok) {
        const cJSON *uuid = cJSON_GetObjectItemCaseSensitive(doc, "lastProvUUID");
        if (uuid) {
            ok = readBytes16(uuid, read.last_prov_uuid);
            if (!ok) MESH_LOGE("Failed to get last prov uuid hex");
            read.has_last_prov_uuid = 1;
        }
    }
    cJSON_Delete(doc);
    if (!ok) return MESH_CDB_ACCESS_DENIED;
    read.seq_number += MESH_PDB_SEQ_OFFSET;
    MESH_LOGD("seq + offset %u", read.seq_number);
    *pdb = read;
    return MESH_CDB_SUCCESS;
}

}  // namespace meshcdb

extern "C" {

const char *mesh_pdb_default_path(void) {
    static std::string path;
    path = port::path(MESH_PDB_DEFAULT_PATH);
    return path.c_str();
}

mesh_cdb_result mesh_pdb_api_create_temp_db(void) {
    mesh_pdb first{};
    first.default_ttl = kFirstDefaultTtl;
    char *text = printed(first);
    if (!text) return MESH_CDB_FAILURE;
    const char *path = mesh_pdb_default_path();
    Fd file{open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPdbFileMode)};
    const bool ok = file.fd >= 0 && writeText(file.fd, text);
    cJSON_free(text);
    if (!ok) {
        MESH_LOGE("failed to create %s", path);
        return MESH_CDB_FAILURE;
    }
    MESH_LOGI("Created %s", path);
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_pdb_save(const mesh_pdb *pdb) {
    if (!pdb) {
        MESH_LOGE("Invalid pdb data reference");
        return MESH_CDB_INVALID_PARAM;
    }
    char *text = printed(*pdb);
    if (!text) return MESH_CDB_FAILURE;
    const std::string path = mesh_pdb_default_path();
    const std::string tmp = path + ".tmp";
    Fd file{open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPdbFileMode)};
    if (file.fd < 0) {
        MESH_LOGE("failed to create %s", tmp.c_str());
        cJSON_free(text);
        return MESH_CDB_FAILURE;
    }
    const bool written = writeText(file.fd, text);
    cJSON_free(text);
    if (!written) {
        MESH_LOGE("Failed to flush file contents, errno: %d\n", errno);
        return MESH_CDB_FAILURE;
    }
    if (syncFile(file.fd) != 0) {
        MESH_LOGE("Failed to sync PDB file, errno: %d\n", errno);
        return MESH_CDB_FAILURE;
    }
    close(file.fd);
    file.fd = -1;
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        MESH_LOGE("Failed to rename PDB file, errno: %d\n", errno);
        return MESH_CDB_FAILURE;
    }
    MESH_LOGD("PDB data saved to PDB file");
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_pdb_api_save(const mesh_pdb *pdb) { return mesh_pdb_save(pdb); }

mesh_cdb_result mesh_pdb_read(mesh_pdb *pdb) {
    if (!pdb) return MESH_CDB_INVALID_PARAM;
    const char *path = mesh_pdb_default_path();
    Fd file{open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        MESH_LOGE("Failed to open DB file at %s for reading, err: %d\n", path, errno);
        return MESH_CDB_ACCESS_DENIED;
    }
    const off_t size = lseek(file.fd, 0, SEEK_END);
    if (size <= 0) {
        MESH_LOGE("Invalid PDB size\n");
        return MESH_CDB_NOT_FOUND;
    }
    lseek(file.fd, 0, SEEK_SET);
    std::string text(size_t(size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(file.fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            MESH_LOGE("Read only %lld of %lld bytes, error: %d\n", (long long)got, (long long)size, errno);
            return MESH_CDB_FAILURE;
        }
        got += size_t(n);
    }
    return parsePdb(text.c_str(), text.size(), pdb);
}

mesh_cdb_result mesh_pdb_api_read(mesh_pdb *pdb) {
    if (!pdb) {
        MESH_LOGE("Invalid out pdb data reference provided");
        return MESH_CDB_INVALID_PARAM;
    }
    return mesh_pdb_read(pdb);
}

mesh_cdb_result mesh_pdb_get_last_prov_uuid(uint8_t uuid[16]) {
    if (!uuid) {
        MESH_LOGE("Invalid UUID reference given");
        return MESH_CDB_INVALID_PARAM;
    }
    mesh_pdb pdb{};
    if (mesh_pdb_read(&pdb) != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to read mesh pdb");
        return MESH_CDB_FAILURE;
    }
    if (!pdb.has_last_prov_uuid) {
        MESH_LOGE("Couldn't find last prov UUID from PDB");
        return MESH_CDB_FAILURE;
    }
    std::memcpy(uuid, pdb.last_prov_uuid, 16);
    MESH_LOGI("Found last prov UUID from PDB");
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_pdb_api_get_last_prov_uuid(uint8_t uuid[16]) { return mesh_pdb_get_last_prov_uuid(uuid); }

mesh_cdb_result mesh_pdb_set_last_prov_uuid(const uint8_t uuid[16]) {
    if (!uuid) return MESH_CDB_INVALID_PARAM;
    mesh_pdb pdb{};
    const mesh_cdb_result read = mesh_pdb_read(&pdb);
    if (read != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to read mesh pdb");
        return read;
    }
    pdb.has_last_prov_uuid = 1;
    std::memcpy(pdb.last_prov_uuid, uuid, 16);
    return mesh_pdb_save(&pdb);
}

mesh_cdb_result mesh_pdb_api_set_last_prov_uuid(const uint8_t uuid[16]) { return mesh_pdb_set_last_prov_uuid(uuid); }

// Node lists and reachability tables are not kept in the provisioning database.
static mesh_cdb_result notKept(void) { return MESH_CDB_FAILURE; }
mesh_cdb_result mesh_pdb_api_save_reachability_table(void) { return notKept(); }
mesh_cdb_result mesh_pdb_api_generate_reachability_table(void) { return notKept(); }
mesh_cdb_result mesh_pdb_api_release_reachability_table(void) { return notKept(); }
mesh_cdb_result mesh_pdb_api_save_node_list(void) { return notKept(); }
mesh_cdb_result mesh_pdb_api_generate_node_list(void) { return notKept(); }
mesh_cdb_result mesh_pdb_api_release_node_list(void) { return notKept(); }

}  // extern "C"
