// The current database, loading whole files and saving them atomically.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "mesh_cdb_internal.h"
#include "mesh_mgr_log.h"
#include "port/port_path.h"

using namespace meshcdb;

namespace {

// Owner read-write, group read: the file holds every network, application
// and device key, and the smart-home daemon reads it through its group.
constexpr mode_t kDbFileMode = 0640;
// Appended to the full target path, so the temporary file lies in the same folder as the database.
// That keeps the later rename within one file system, which rename requires.
constexpr char kTmpSuffix[] = ".tmp";

// Closes the descriptor on each return path of readWhole and writeFile. A value of -1 means there
// is nothing to close, which covers a failed open and a descriptor already closed by hand.
struct Closer {
    int fd;
    ~Closer() {
        if (fd >= 0) close(fd);
    }
};

// One write may accept only part of the data, so the loop moves on by what was taken: with 100
// bytes and a first write of 60, the second starts at byte 60 for the remaining 40. An interrupted
// call is repeated. A result of zero counts as failure, since repeating it could loop forever.
bool writeAllBytes(int fd, const char *data, size_t length) {
    while (length) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

// A rename lives in the folder's own data, so the folder must be synced for the new name to
// survive a power loss. Errors are ignored because the rename has already taken effect by then.
void syncFolder(const std::string &path) {
    const size_t slash = path.rfind('/');
    // "/data/a.json" gives "/data", "a.json" gives "." and "/a.json" gives "/", where cutting at
    // the slash would leave an empty name.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

mesh_cdb_result readWhole(const char *path, std::string &text) {
    Closer file{open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        MESH_LOGE("Failed to open DB file at %s for reading, err: %d\n", path, errno);
        return MESH_CDB_NOT_FOUND;
    }
    const off_t size = lseek(file.fd, 0, SEEK_END);
    // Covers both an empty file and a failed seek, which returns -1. Past this point the text has
    // at least one byte.
    if (size <= 0) {
        MESH_LOGE("Invalid DB size\n");
        return MESH_CDB_INVALID_SIZE;
    }
    lseek(file.fd, 0, SEEK_SET);
    text.assign(size_t(size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(file.fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // End of file before the measured size means the file shrank while being read. That
            // leaves errno unset, so EIO stands in for it.
            const int error = n == 0 ? EIO : errno;
            MESH_LOGE("Read only %lld of %lld bytes, error: %d\n", (long long)got, (long long)size, error);
            return mesh_cdb_result(mesh_cdb_fopen_errno_to_cdb_result(error));
        }
        got += size_t(n);
    }
    return MESH_CDB_SUCCESS;
}

const char *const kRequired[] = {"$schema", "id",           "version", "meshUUID", "timestamp", "netKeys",
                                 "appKeys", "provisioners", "nodes",   "groups",   "scenes"};

// Checks presence only; the section loaders check types. "meshName" is not in the list although
// loadMeshNw needs it, so a document without it passes here and loadText then returns
// MESH_CDB_FAILURE, not MESH_CDB_INVALID_JSON.
bool validateDocument(const cJSON *doc) {
    if (!cJSON_IsObject(doc)) return false;
    for (const char *name : kRequired)
        if (!cJSON_GetObjectItemCaseSensitive(doc, name)) return false;
    return true;
}

mesh_cdb_result writeFile(const std::string &path, const std::string &text) {
    const std::string tmp = path + kTmpSuffix;
    // O_TRUNC empties a temporary file left by an earlier failed save, and O_NOFOLLOW makes the
    // open fail if that name is a symbolic link. The database itself stays untouched until the
    // rename.
    Closer file{open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kDbFileMode)};
    if (file.fd < 0) {
        MESH_LOGE("Failed to open file at %s for writing DB, err: %d\n", tmp.c_str(), errno);
        return MESH_CDB_FAILURE;
    }
    if (!writeAllBytes(file.fd, text.data(), text.size())) {
        MESH_LOGE("Failed to flush file contents, errno: %d\n", errno);
        return MESH_CDB_FAILURE;  // a short file is never renamed over the database
    }
    // The mode before the sync: it is made durable with the bytes, and the
    // synced inode is not changed again before the rename.
    if (fchmod(file.fd, kDbFileMode) != 0) MESH_LOGE("Failed to set DB file permissions: errno: %d", errno);
    if (syncFile(file.fd) != 0) {
        MESH_LOGE("Failed to sync CDB file, errno: %d\n", errno);
        return MESH_CDB_FAILURE;
    }
    close(file.fd);
    // Stops Closer from closing the same number again, which could by then belong to another open
    // file.
    file.fd = -1;
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        MESH_LOGE("Failed to rename CDB file, errno: %d\n", errno);
        return MESH_CDB_FAILURE;
    }
    syncFolder(path);
    return MESH_CDB_SUCCESS;
}

}  // namespace

namespace meshcdb {

int (*syncFile)(int fd) = fsync;

ModuleState &state() {
    static ModuleState s;
    return s;
}

}  // namespace meshcdb

namespace meshcdb {

// `*out` is written only on success, and the caller then owns the object. It does not become the
// current database until it is passed to mesh_cdb_set.
mesh_cdb_result loadText(mesh_cdb **out, const char *text, size_t length) {
    cJSON *doc = cJSON_ParseWithLength(text, length);
    if (!doc) {
        const char *at = cJSON_GetErrorPtr();
        MESH_LOGE("Failed to parse JSON from file data, error before: %.32s\n", at ? at : "");
        return MESH_CDB_INVALID_JSON;
    }
    if (!validateDocument(doc)) {
        MESH_LOGE("Invalid mesh JSON, does not have required fields\n");
        MESH_LOGE("The JSON read from file is not a valid CDB\n");
        cJSON_Delete(doc);
        return MESH_CDB_INVALID_JSON;
    }
    mesh_cdb *cdb = static_cast<mesh_cdb *>(blemeshOsal_heapCalloc(1, sizeof(mesh_cdb)));
    if (!cdb) {
        MESH_LOGE("Failed to allocate memory for cdb instance\n");
        cJSON_Delete(doc);
        return MESH_CDB_FAILURE;
    }
    const mesh_cdb_result loaded = loadSections(doc, cdb);
    // The document can go before the result is looked at, because the loaders keep copies of its
    // strings and no pointers into it.
    cJSON_Delete(doc);
    if (loaded != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to load data from parsed JSON\n");
        // The object came zeroed, so sections that were never reached are empty lists and one call
        // frees whatever part was loaded.
        mesh_cdb_free(&cdb);
        return MESH_CDB_FAILURE;
    }
    *out = cdb;
    return MESH_CDB_SUCCESS;
}

}  // namespace meshcdb

extern "C" {

const char *mesh_cdb_default_path(void) {
    // Valid until the next call; PORT_ROOT is read each time.
    static std::string path;
    path = port::path(MESH_CDB_DEFAULT_PATH);
    return path.c_str();
}

// The new object is allocated before the old one is freed, so running out of memory leaves the
// current database in place. Success discards the old content, and pointers obtained earlier
// through mesh_cdb_get are then invalid.
mesh_cdb_result mesh_cdb_init(void) {
    mesh_cdb *fresh = static_cast<mesh_cdb *>(blemeshOsal_heapCalloc(1, sizeof(mesh_cdb)));
    if (!fresh) {
        MESH_LOGE("Failed to allocate memory for mesh_cdb object\n");
        return MESH_CDB_FAILURE;
    }
    if (state().current) mesh_cdb_free(&state().current);
    state().current = fresh;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_init(void) { return mesh_cdb_init(); }

void mesh_cdb_get(mesh_cdb **out) {
    if (!out) {
        MESH_LOGE("Invalid input pointer");
        return;
    }
    *out = state().current;
}

// Takes ownership of `cdb` and frees the database it replaces, so the caller must not free it
// afterwards.
mesh_cdb_result mesh_cdb_set(mesh_cdb *cdb) {
    if (!cdb) {
        MESH_LOGE("Setting CDB to NULL");
        return MESH_CDB_INVALID_PARAM;
    }
    // Setting the current object again must not reach the free below, which would destroy the
    // object being kept.
    if (cdb == state().current) return MESH_CDB_SUCCESS;
    if (state().current) mesh_cdb_free(&state().current);
    state().current = cdb;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_set(mesh_cdb *cdb) { return mesh_cdb_set(cdb); }

// Takes the address of the pointer so that it can null it; other copies of the pointer are left
// dangling.
mesh_cdb_result mesh_cdb_free(mesh_cdb **cdb) {
    if (!cdb || !*cdb) {
        MESH_LOGE("Invalid CDB reference provided\n");
        return MESH_CDB_INVALID_PARAM;
    }
    freeSections(*cdb);
    blemeshOsal_heapFree(*cdb);
    *cdb = nullptr;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_load_file(mesh_cdb **out, const char *path, const uint8_t *) {
    if (!out || !path) {
        MESH_LOGE("Invalid db path and/or output cdb");
        return MESH_CDB_INVALID_PARAM;
    }
    *out = nullptr;
    std::string text;
    const mesh_cdb_result read = readWhole(path, text);
    if (read != MESH_CDB_SUCCESS) return read;
    return loadText(out, text.data(), text.size());
}

mesh_cdb_result mesh_cdb_api_load_file(mesh_cdb **out, const char *path, const uint8_t *prov_uuid) {
    return mesh_cdb_load_file(out, path, prov_uuid);
}

mesh_cdb_result mesh_cdb_save(const char *path) {
    if (!path) {
        MESH_LOGE("Invalid db path provided");
        return MESH_CDB_INVALID_PARAM;
    }
    if (!state().current) return MESH_CDB_FAILURE;
    std::string text;
    // The whole text is built before a file is opened, so a record that cannot be written leaves
    // the saved database as it was.
    if (!writeDocument(state().current, text)) return MESH_CDB_FAILURE;
    return writeFile(path, text);
}

mesh_cdb_result mesh_cdb_api_save_to_file(const char *path) {
    if (!state().current) {
        MESH_LOGE("Failed to get CDB, is it initialized?");
        return MESH_CDB_FAILURE;
    }
    const mesh_cdb_result result = mesh_cdb_save(path);
    if (result != MESH_CDB_SUCCESS) MESH_LOGE("Failed to save CDB\n");
    return result;
}

mesh_cdb_result mesh_cdb_api_save(void) { return mesh_cdb_api_save_to_file(mesh_cdb_default_path()); }

mesh_cdb_result mesh_cdb_api_save_with_timestamp_update(void) {
    if (!state().current) {
        MESH_LOGE("Failed to get CDB, is it initialized?");
        return MESH_CDB_FAILURE;
    }
    // The new timestamp stays in the current database even if the save after it fails.
    if (mesh_cdb_update_timestamp(state().current) != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to update timestamp before saving CDB\n");
        return MESH_CDB_FAILURE;
    }
    return mesh_cdb_api_save();
}

mesh_cdb_result mesh_cdb_update_timestamp(mesh_cdb *cdb) {
    if (!cdb) return MESH_CDB_INVALID_PARAM;
    // The new string is obtained before the old one is freed, so a failure keeps the old
    // timestamp.
    char *stamp = mesh_cdb_get_timestamp_string();
    if (!stamp) {
        MESH_LOGE("Failed to allocate memory for mesh timestamp\n");
        return MESH_CDB_FAILURE;
    }
    blemeshOsal_heapFree(cdb->timestamp);
    cdb->timestamp = stamp;
    return MESH_CDB_SUCCESS;
}

// UTC date and time with a +00:00 offset: the offset matches the time.
char *mesh_cdb_get_timestamp_string(void) {
    char *buffer = state().timestamp;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (!gmtime_r(&now, &utc)) return nullptr;
    char dateTime[20], zone[8];
    std::strftime(dateTime, sizeof dateTime, "%Y-%m-%dT%H:%M:%S", &utc);
    std::strftime(zone, sizeof zone, "%z", &utc);
    // "%z" gives "+0000" here: the first three characters, a colon and the last two make "+00:00".
    // With the 19 characters of date and time that is 25, plus the terminator, within the 28-byte
    // buffer. The caller gets a copy of its own to free.
    std::snprintf(buffer, sizeof state().timestamp, "%s%.3s:%s", dateTime, zone, zone + 3);
    return copyText(buffer);
}

void mesh_cdb_print_db_file(void) {
    std::string text;
    if (readWhole(mesh_cdb_default_path(), text) == MESH_CDB_SUCCESS) MESH_LOGD("%s", text.c_str());
}

}  // extern "C"
