/*
 * Appends text lines whole to a file that several threads and processes may write, and supplies
 * the UTF-8 repair and wall-clock time for building such lines. No state is kept between calls:
 * each append opens, locks, writes and closes the file itself, so writers are coordinated by the
 * file lock alone.
 */
#include "jsonl.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "port/port_fs.h"

namespace port_metrics {

bool appendLine(const std::string &path, const std::string &line) {
    // Not through a link: the file is only ever the metrics file itself.
    const auto openFile = [&path] {
        // O_APPEND puts the text at the current end, even if another writer extended the file
        // between this open and the lock.
        return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    };
    int fd = openFile();
    // Its folders are made only when missing, not looked for on every line.
    if (fd < 0 && errno == ENOENT) {
        size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0 && !port::makeFolders(path.substr(0, slash), 0755)) return false;
        fd = openFile();
    }
    if (fd < 0) return false;
    // The lock keeps a line whole even if the kernel splits a write.
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return false;
        }
    }
    const std::string text = line + "\n";
    bool ok = port::writeAll(fd, text.data(), text.size());
    flock(fd, LOCK_UN);
    // close can report a delayed write error, so its failure counts as a failed append.
    if (close(fd) != 0) ok = false;
    return ok;
}

std::string validUtf8(const char *bytes, size_t length) {
    std::string out;
    out.reserve(length);
    const auto *s = reinterpret_cast<const unsigned char *>(bytes);
    size_t i = 0;
    while (i < length) {
        unsigned char c = s[i];
        size_t need = 0;
        uint32_t min = 0, cp = 0;
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // `min` is the smallest code point that needs this length; C0 80 decodes to 0, below
            // 0x80, and is refused as overlong.
            need = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            need = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            need = 3, min = 0x10000, cp = c & 0x07;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        bool ok = i + need < length;  // all continuation bytes present
        for (size_t k = 1; ok && k <= need; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out += "\xEF\xBF\xBD";
            // Skips one byte only, so the following bytes are examined afresh: C3 41 becomes
            // U+FFFD and then "A".
            ++i;
            continue;
        }
        out.append(bytes + i, need + 1);
        i += need + 1;
    }
    return out;
}

int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace port_metrics
