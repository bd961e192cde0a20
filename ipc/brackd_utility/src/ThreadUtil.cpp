#include "brackd/ThreadUtil.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int set_name_of_current_thread(const char *name) {
    return ::prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name), 0, 0, 0);
}

extern "C" pid_t get_current_tid(void) { return static_cast<pid_t>(::syscall(SYS_gettid)); }
