/*
 * Keeps each property as one file, named by its key, and maps the file's bytes to text, booleans
 * and integers. The getters share one path: the key is checked, the file is read into a fixed
 * buffer, and a missing or empty value becomes the caller's default. Writing goes through a
 * replacement of the whole file, and an empty value removes it. No state is held in memory between
 * calls.
 */
#include "cutils/properties.h"

#include "port/port_fs.h"
#include "port/port_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool validKey(const char *key) {
    if (!key || !*key) return false;
    size_t len = strlen(key);
    if (len >= PROPERTY_KEY_MAX) return false;
    // Names starting with "." would reach the folder's own entries ("..",
    // temporary files of writers).
    if (key[0] == '.') return false;
    for (const char *p = key; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-' || c == ':' || c == '@';
        if (!ok) return false;
    }
    return true;
}

std::string folder() { return port::path("/data/property"); }

// Reads at most PROPERTY_VALUE_MAX - 1 bytes; returns the length or -1.
int readValue(const char *key, char *out) {
    // validKey has already refused '/', so the key stays a single entry name inside the folder.
    std::string path = folder() + "/" + key;
    int fd = port::openRegularFile(path);
    if (fd < 0) return -1;
    ssize_t total = 0;
    // A read may return fewer bytes than asked, so loop until end of file or 91 bytes. The last
    // byte of the buffer is kept for the terminator, and a longer file is cut there.
    while (total < PROPERTY_VALUE_MAX - 1) {
        ssize_t n = read(fd, out + total, PROPERTY_VALUE_MAX - 1 - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    close(fd);
    out[total] = '\0';
    return static_cast<int>(total);
}

}  // namespace

extern "C" int property_get(const char *key, char *value, const char *default_value) {
    if (!value) return 0;
    value[0] = '\0';
    int len = validKey(key) ? readValue(key, value) : -1;
    // An empty file gives 0 and a refused key or failed open gives -1; both fall through to the
    // default.
    if (len > 0) return len;
    if (default_value) {
        // A default longer than 91 bytes is cut to fit, and the length returned is that of the cut
        // text.
        size_t n = strnlen(default_value, PROPERTY_VALUE_MAX - 1);
        memcpy(value, default_value, n);
        value[n] = '\0';
        return static_cast<int>(n);
    }
    return 0;
}

extern "C" int property_set(const char *key, const char *value) {
    if (!validKey(key)) return -1;
    if (!value) value = "";
    size_t len = strlen(value);
    if (len >= PROPERTY_VALUE_MAX) return -1;
    std::string dir = folder();
    std::string path = dir + "/" + key;
    if (len == 0) {
        // Clearing a property that was never set succeeds, since ENOENT already is the wanted
        // result.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
        return 0;
    }
    // Every writer has its own temporary file, so two threads writing the
    // same property never mix their values.
    int err = port::replaceFile(dir, key, value, len, 0644, false);
    // The folder is made only when the first try reports it missing, then the write is tried once
    // more.
    if (err == ENOENT && port::makeFolders(dir, 0777)) err = port::replaceFile(dir, key, value, len, 0644, false);
    return err == 0 ? 0 : -1;
}

extern "C" int8_t property_get_bool(const char *key, int8_t default_value) {
    char v[PROPERTY_VALUE_MAX];
    if (property_get(key, v, "") == 0) return default_value;
    for (const char *t : {"1", "y", "yes", "on", "true"})
        if (strcmp(v, t) == 0) return 1;
    for (const char *f : {"0", "n", "no", "off", "false"})
        if (strcmp(v, f) == 0) return 0;
    return default_value;
}

extern "C" int32_t property_get_int32(const char *key, int32_t default_value) {
    char v[PROPERTY_VALUE_MAX];
    if (property_get(key, v, "") == 0) return default_value;
    errno = 0;
    char *end = nullptr;
    // Base 0 follows the prefix, so "0x10" reads as 16. The whole text must be a number: for
    // "12a", end stops at 'a' and the default is returned.
    long long n = strtoll(v, &end, 0);
    if (errno != 0 || end == v || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return default_value;
    return static_cast<int32_t>(n);
}
