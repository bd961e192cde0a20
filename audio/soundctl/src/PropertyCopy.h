// How a string getter of the service hands its text to the IPC library:
// copied with its NUL when the caller's buffer holds it (0), otherwise 10
// (buffer too small) so that the library asks again with the size given.
#ifndef SOUNDCTL_PROPERTY_COPY_H
#define SOUNDCTL_PROPERTY_COPY_H

#include <cstring>
#include <string>

namespace audioctrl {

constexpr int kCopyBufferTooSmall = 10;

// The caller's size becomes the text's length + 1 in both cases.
inline int copyStringOut(const std::string &text, char *buffer, unsigned int *size) {
    const unsigned int needed = static_cast<unsigned int>(text.size() + 1);
    const bool fits = buffer != nullptr && *size >= needed;
    if (fits) std::memcpy(buffer, text.c_str(), needed);
    *size = needed;
    return fits ? 0 : kCopyBufferTooSmall;
}

}  // namespace audioctrl

#endif
