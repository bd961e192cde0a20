// A packed list of 32-bit integers as one text, the form in which the audio
// daemon and its clients pass integer lists through string properties.
// The text is the integers in decimal, each followed by ";".
#ifndef AUDIOFW_STRING_PACKET_H
#define AUDIOFW_STRING_PACKET_H

#include <cstdint>
#include <string>
#include <vector>

namespace calvex {
namespace audio {

class StringPacket {
public:
    StringPacket() = default;
    // Reads a received text; a text that is no packet gives no integers.
    explicit StringPacket(const std::string &text);

    void writeInt32(int32_t value);
    // Every integer of the packet, in order (none when the text was bad).
    std::vector<int32_t> readInt32Vector() const { return m_values; }
    bool valid() const { return m_valid; }
    std::string text() const;

private:
    std::vector<int32_t> m_values;
    bool m_valid = true;
};

}  // namespace audio
}  // namespace calvex

#endif
