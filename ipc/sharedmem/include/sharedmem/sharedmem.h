/* Shared memory through the shared-memory service.
 *
 * System V style segments (shmget/shmat/shmdt/shmctl) and named regions
 * (shm_open/shm_unlink) whose memory comes from the service
 * "kiln42.service.shm", so they are shared with every process that asks
 * the service for the same key or name.
 *
 * The calls live in namespace SharedMem and are exported under C++ names,
 * so they never take the place of the C library's shmget, shm_open, ...:
 * a program may use both. Call them as SharedMem::shmget(...), or bring
 * the names into a scope with `using namespace SharedMem;` where the C
 * library's declarations are not also visible.
 *
 * Flags and commands are the system's: IPC_CREAT, IPC_EXCL, IPC_RMID,
 * IPC_SET, IPC_STAT (sys/ipc.h) and O_CREAT, O_EXCL (fcntl.h).
 *
 * The library connects to the service when it is loaded; with the
 * environment variable SHMLIB_DISABLE_ONLOAD set, on its first use
 * instead. Either way there is one attempt per process. */
#ifndef SHAREDMEM_SHAREDMEM_H
#define SHAREDMEM_SHAREDMEM_H

#include "sharedmem_export.h"

#include <fcntl.h>
#include <sys/ipc.h>

#include "sharedmem/IShmInterface.h"

namespace SharedMem {

/* A new segment id for the region of `key` (created with IPC_CREAT), or -1
 * with errno EACCES (could not create), EINVAL (IPC_EXCL and it exists)
 * or ENOENT. Every call gives a new id with its own descriptor. */
SHAREDMEM_EXPORT int shmget(int key, unsigned int size, int flags);
/* Maps the segment; `address` must be null. (void *)-1 on failure, with
 * errno EINVAL for an address, an unknown id or one already detached. An
 * id can be attached until its first detach. */
SHAREDMEM_EXPORT void *shmat(int id, const void *address, int flags);
SHAREDMEM_EXPORT int shmdt(const void *address);
/* IPC_RMID asks for removal once nobody is attached; IPC_SET and IPC_STAT
 * do nothing and succeed; other commands fail with EINVAL. */
SHAREDMEM_EXPORT int shmctl(int id, int command, void *descriptor);

/* A descriptor of the named region (leading '/' and blanks skipped), or
 * -1. A new region has size 0: set it with shm_set_size. Regions of the
 * service can grow but not shrink. */
SHAREDMEM_EXPORT int shm_open(const char *name, int oflag, int mode);
SHAREDMEM_EXPORT int shm_unlink(const char *name);
SHAREDMEM_EXPORT int shm_set_size(int fd, int size);
SHAREDMEM_EXPORT int shm_get_size(int fd);
SHAREDMEM_EXPORT int get_file_id(const char *name);

/* The process's service proxy (null when the service was not reached). */
SHAREDMEM_EXPORT sp<IShmInterface> getShmInterface();

}  // namespace SharedMem

#endif
