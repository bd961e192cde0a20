#include "port/input_event.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace port {

namespace {
bool isFifo(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}
}  // namespace

int openInputDevice(const char *path) {
    struct stat st {};
    const bool fifo = path != nullptr && ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
    return ::open(path, (fifo ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
}

int setInputClock(int fd, int clockId) {
    if (isFifo(fd)) return 0;
    return ::ioctl(fd, EVIOCSCLOCKID, &clockId) == 0 ? 0 : -1;
}

bool decodeInputEvent(const void *bytes, size_t length, InputEvent *event) {
    if (bytes == nullptr || event == nullptr || length != kInputEventSize) return false;
    const auto *b = static_cast<const unsigned char *>(bytes);
    std::memcpy(&event->type, b + offsetof(struct input_event, type), sizeof event->type);
    std::memcpy(&event->code, b + offsetof(struct input_event, code), sizeof event->code);
    std::memcpy(&event->value, b + offsetof(struct input_event, value), sizeof event->value);
    return true;
}

void encodeInputEvent(const InputEvent &event, unsigned char (&bytes)[kInputEventSize]) {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes + offsetof(struct input_event, type), &event.type, sizeof event.type);
    std::memcpy(bytes + offsetof(struct input_event, code), &event.code, sizeof event.code);
    std::memcpy(bytes + offsetof(struct input_event, value), &event.value, sizeof event.value);
}

}  // namespace port
