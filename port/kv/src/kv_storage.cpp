// Key-value store: a file per key, replaced by write + fsync + rename.
#include "ujohal_kv_storage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "port/port_fs.h"
#include "port/port_path.h"

namespace {

constexpr size_t kMaxFileName = 250;

std::string folder() { return port::path("/data/kv"); }

bool keptAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ',' ||
           c == '+' || c == '=' || c == '@' || c == '-' || c == '.';
}

// The file name for `key`, or a negative status.
int fileName(const char *key, std::string *out) {
    if (!key) return -9;
    if (!*key) return -11;
    static const char hex[] = "0123456789ABCDEF";
    std::string name;
    for (size_t i = 0; key[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        if (keptAsIs(c) && !(i == 0 && c == '.')) {
            name.push_back(char(c));
        } else {
            name.push_back('%');
            name.push_back(hex[c >> 4]);
            name.push_back(hex[c & 15]);
        }
        if (name.size() > kMaxFileName) return -10;
    }
    *out = name;
    return 0;
}

// The store's folder is private to its user: values include credentials.
bool makeStoreFolder(const std::string &dir) {
    if (!port::makeFolders(dir.substr(0, dir.rfind('/')), 0755)) return false;
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// Opens the key's file for reading: fd, or -8 / -13.
int openValue(const std::string &name, struct stat *st) {
    std::string path = folder() + "/" + name;
    int fd = port::openRegularFile(path, st);
    if (fd < 0) return errno == ENOENT ? -8 : -13;
    return fd;
}

}  // namespace

extern "C" int ujoKeyValueDsHal_get(const char *key, void *buffer, size_t size) {
    std::string name;
    int r = fileName(key, &name);
    if (r != 0) return r;
    if (!buffer) return -9;
    struct stat st{};
    int fd = openValue(name, &st);
    if (fd < 0) return fd;
    // The file is never rewritten in place, so its size is the value's size.
    size_t length = size_t(st.st_size);
    if (length > size) {
        close(fd);
        return -18;
    }
    char *p = static_cast<char *>(buffer);
    size_t got = 0;
    while (got < length) {
        ssize_t n = read(fd, p + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    if (got != length) return -13;
    if (length < size) p[length] = '\0';
    return int(length);
}

extern "C" int ujoKeyValueDsHal_set(const char *key, const void *data, size_t length) {
    std::string name;
    int r = fileName(key, &name);
    if (r != 0) return r;
    if (!data && length > 0) return -9;
    if (length > UJO_KV_MAX_VALUE_SIZE) return -10;
    const std::string dir = folder();
    if (!makeStoreFolder(dir)) return -13;
    // Temporary files are named ".tmp-..."; encoded key names never start with ".".
    return port::replaceFile(dir, name, data, length, 0600, true) == 0 ? 0 : -13;
}

extern "C" int ujoKeyValueDsHal_remove(const char *key) {
    std::string name;
    int r = fileName(key, &name);
    if (r != 0) return r;
    if (unlink((folder() + "/" + name).c_str()) != 0) return errno == ENOENT ? -8 : -13;
    return 0;
}

extern "C" int ujoKeyValueDsHal_eraseGroup(const char *group) {
    std::string name;
    int r = fileName(group, &name);
    if (r != 0) return r;
    // "." is kept as it is inside a file name, so the group's members are
    // the files named the group's file name, then ".".
    const std::string members = name + ".";
    DIR *dir = opendir(folder().c_str());
    if (!dir) return errno == ENOENT ? 0 : -13;
    int removed = 0;
    bool failed = false;
    while (dirent *entry = readdir(dir)) {
        const std::string file = entry->d_name;
        if (file != name && file.compare(0, members.size(), members) != 0) continue;
        if (unlink((folder() + "/" + file).c_str()) == 0)
            ++removed;
        else if (errno != ENOENT)
            failed = true;
    }
    closedir(dir);
    return failed ? -13 : removed;
}

extern "C" int ujoKeyValueDsHal_getValueSize(const char *key) {
    std::string name;
    int r = fileName(key, &name);
    if (r != 0) return r;
    struct stat st{};
    int fd = openValue(name, &st);
    if (fd < 0) return fd;
    close(fd);
    return int(st.st_size);
}
