// The host's frames from arbitrary bytes: requests and replies are read
// whole or refused, never past what was sent.
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include "port/wlanhost/protocol.h"

namespace {

constexpr size_t kMaxInput = 32768;

template <typename T, typename R>
void readAll(const uint8_t *data, size_t size, R reader) {
    int fds[2];
    if (pipe(fds) != 0) return;
    if (write(fds[1], data, size) < 0) {
    }
    close(fds[1]);
    T value;
    while (reader(fds[0], value)) {
    }
    close(fds[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    readAll<port::wlanhost::Request>(data, size, port::wlanhost::readRequest);
    readAll<port::wlanhost::Frame>(data, size, port::wlanhost::readFrame);
    return 0;
}
