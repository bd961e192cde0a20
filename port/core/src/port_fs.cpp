#include "port/port_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "port/port_path.h"

namespace port {

namespace {

// Whether `path` lies under a redirected device root that does not exist.
// Whoever redirects the device paths makes that root; one that is missing
// was removed by its owner (a test's whole device tree), and a writer that
// comes late (a process or thread that outlived it) must not bring it back.
bool underMissingRoot(const std::string &path) {
    std::string root = port_root();
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (root.empty() || path.compare(0, root.size(), root) != 0) return false;
    if (path.size() > root.size() && path[root.size()] != '/') return false;
    struct stat st {};
    return stat(root.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

bool makeFolders(const std::string &path, mode_t mode) {
    if (underMissingRoot(path)) {
        errno = ENOENT;
        return false;
    }
    size_t pos = 0;
    while (true) {
        pos = path.find('/', pos + 1);
        const std::string partial = path.substr(0, pos);
        if (!partial.empty() && mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) return true;
    }
}

bool writeAll(int fd, const void *data, size_t length) {
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

int replaceFile(const std::string &folder, const std::string &name, const void *data, size_t length, mode_t mode,
                bool durable) {
    std::string tmp = folder + "/.tmp-XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    errno = 0;
    if (fchmod(fd, mode) != 0 || !writeAll(fd, data, length) || (durable && fsync(fd) != 0)) err = errno ? errno : EIO;
    if (close(fd) != 0 && !err) err = errno;
    if (!err && rename(tmp.c_str(), (folder + "/" + name).c_str()) != 0) err = errno;
    if (err) {
        unlink(tmp.c_str());
        return err;
    }
    if (durable) {
        int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);  // the rename itself survives a power cut
            close(dfd);
        }
    }
    return 0;
}

int openRegularFile(const std::string &path, struct stat *st) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat own;
    if (!st) st = &own;
    bool statted = fstat(fd, st) == 0;
    int e = statted ? EINVAL : errno;
    if (!statted || !S_ISREG(st->st_mode)) {
        close(fd);
        errno = e;
        return -1;
    }
    /* Back to blocking reads (a regular file never blocks anyway). */
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace port
