/* File helpers shared by the platform stand-ins that keep their state in
 * files: folders made on demand, whole writes, and files replaced
 * atomically (a reader sees the old or the new content, never a mix). */
#ifndef PORT_PORT_FS_H
#define PORT_PORT_FS_H

#ifdef __cplusplus

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace port {

/* Creates every missing folder of `path` with `mode` (less the umask).
 * False when a component cannot be made; existing ones are accepted. The
 * redirected device root (PORT_ROOT) is never made: under a root that does
 * not exist (removed by its owner) nothing is, and errno is ENOENT. */
bool makeFolders(const std::string &path, mode_t mode = 0755);

/* Writes all `length` bytes, retrying short and interrupted writes. */
bool writeAll(int fd, const void *data, size_t length);

/* Replaces `folder`/`name` with `length` bytes of `data`: they go to a
 * fresh temporary file of the folder (named ".tmp-" and six characters, so
 * callers keep such names out of their own), which gets `mode` and is
 * renamed over the target. Concurrent writers of the same name each rename
 * a whole file of their own; the last rename wins. With `durable` the data
 * and the rename are flushed to disk before returning. The folder must
 * exist. Returns 0 or an errno value. */
int replaceFile(const std::string &folder, const std::string &name, const void *data, size_t length, mode_t mode,
                bool durable);

/* Opens `path` for reading only when it is a regular file (no symbolic
 * link followed): a FIFO or device in its place neither blocks the open nor
 * is read. Returns the descriptor, or -1 with errno (EINVAL: not a regular
 * file); *st (when given) receives the file's status. */
int openRegularFile(const std::string &path, struct stat *st = nullptr);

}  // namespace port

#endif

#endif
