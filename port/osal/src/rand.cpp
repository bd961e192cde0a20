/*
 * Fills a caller's buffer with random bytes from the kernel, asking again for the remainder until
 * the whole length is there.
 */
#include "ujo_osal.h"

#include <sys/random.h>

#include <cerrno>

extern "C" int ujoRand_get(void *buffer, size_t length, int) {
    if (!buffer) return -9;
    auto *p = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < length) {
        ssize_t n = getrandom(p + done, length - done, 0);
        if (n < 0) {
            // A signal cut the call short with nothing delivered; done is unchanged, so the same
            // request is repeated.
            if (errno == EINTR) continue;
            return -13;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}
