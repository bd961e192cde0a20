/* Linux input event devices as the audio daemon reads them. A test stands
 * in for "/dev/input/event0" with a FIFO that it writes events into, in
 * this host's `struct input_event` layout (24 bytes on a 64-bit host; 16
 * on the 32-bit device). */
#ifndef PORT_INPUT_EVENT_H
#define PORT_INPUT_EVENT_H

#include <linux/input.h>

#include <cstddef>
#include <cstdint>

namespace port {

constexpr size_t kInputEventSize = sizeof(struct input_event);

struct InputEvent {
    uint16_t type = 0;
    uint16_t code = 0;
    int32_t value = 0;
};

// Opens the device read-only, non-blocking and close-on-exec. A FIFO
// fixture is opened for reading and writing so that it never hangs up
// when its writer goes. -1 on failure (errno set).
int openInputDevice(const char *path);
// Sets the device's event clock; a FIFO fixture accepts any clock.
// 0, or -1 with errno.
int setInputClock(int fd, int clockId);
// Decodes one event of exactly kInputEventSize bytes.
bool decodeInputEvent(const void *bytes, size_t length, InputEvent *event);
// Encodes one event (zero time) for a fixture writer.
void encodeInputEvent(const InputEvent &event, unsigned char (&bytes)[kInputEventSize]);

}  // namespace port

#endif
