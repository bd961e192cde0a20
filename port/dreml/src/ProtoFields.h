/* The protocol-buffer wire form of the authorization messages the
 * connector carries: flat messages of varint and string fields, defaults
 * (0, false, empty) not written. A reader skips fields it does not know and
 * refuses bytes that end inside a field or hold an unusable wire type. */
#ifndef PORT_DREML_PROTO_FIELDS_H
#define PORT_DREML_PROTO_FIELDS_H

#include <cstdint>
#include <map>
#include <string>

namespace port {
namespace dreml {
namespace proto {

class Writer {
public:
    Writer& varint(uint32_t field, uint64_t value);
    Writer& text(uint32_t field, const std::string& value);
    const std::string& bytes() const { return m_bytes; }

private:
    void raw(uint64_t value);
    std::string m_bytes;
};

// The last value of each field, as a message reader keeps it.
struct Fields {
    std::map<uint32_t, uint64_t> varints;
    std::map<uint32_t, std::string> texts;
    uint64_t varint(uint32_t field) const {
        auto found = varints.find(field);
        return found == varints.end() ? 0 : found->second;
    }
    std::string text(uint32_t field) const {
        auto found = texts.find(field);
        return found == texts.end() ? std::string() : found->second;
    }
};

// False for bytes that are no such message (a field of the wrong kind
// among them).
bool read(const std::string& bytes, Fields& fields);

}  // namespace proto
}  // namespace dreml
}  // namespace port

#endif
