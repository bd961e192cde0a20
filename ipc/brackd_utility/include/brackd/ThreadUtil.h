/* Naming and identifying the calling thread. */
#ifndef BRACKD_THREADUTIL_H
#define BRACKD_THREADUTIL_H

#include "brackd-utility_export.h"

#include <sys/types.h>

extern "C" {
/* Sets the kernel name of the calling thread (at most 15 bytes are kept);
 * returns the system call's result. */
BRACKD_UTILITY_EXPORT int set_name_of_current_thread(const char *name);
/* The kernel thread id of the caller. */
BRACKD_UTILITY_EXPORT pid_t get_current_tid(void);
}

#endif
