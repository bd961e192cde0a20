/* Typed parameter buffer of the framework's socket-IPC requests, replies and
 * events.
 *
 * Wire format: a flat sequence of parameters without header or padding, each
 * a one-byte type followed by its value, integers little-endian:
 *   integer     00 v0 v1 v2 v3
 *   string      01 00 n0 n1 n2 n3 <n bytes of text, no terminator>
 *   byte array  02 00 n0 n1 n2 n3 <n bytes>
 * Additions never grow the buffer beyond MAX_SIZE bytes; a payload built from
 * received bytes takes them as they are. Readers consume parameters in the
 * order written. */
#ifndef VANTORUTIL_VIPC_PAYLOAD_H
#define VANTORUTIL_VIPC_PAYLOAD_H

#include "vantorutil_export.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace corvane {
namespace util {

enum VipcPayloadParamType : uint8_t {
    VIPC_PAYLOAD_PARAM_INT = 0,
    VIPC_PAYLOAD_PARAM_STRING = 1,
    VIPC_PAYLOAD_PARAM_CHAR_VECTOR = 2,
    // Returned by peekNextParamType at the end of the buffer; never written.
    VIPC_PAYLOAD_PARAM_NONE = 255,
};

class VANTORUTIL_EXPORT VipcPayload {
public:
    static constexpr uint32_t MAX_SIZE = 16384;
    static constexpr uint32_t RESERVED_SIZE = 256;

    explicit VipcPayload(const std::string& originName);
    VipcPayload(unsigned char* bytes, unsigned int length, const std::string& originName);
    // Copies bytes and read position; the copy has no origin name.
    VipcPayload(const VipcPayload& other);
    VipcPayload& operator=(const VipcPayload& other);

    std::string serializeToString() const;
    void parseFromString(const std::string& s);

    bool addIntParam(int value);
    bool addStringParam(const std::string& value, bool prepend = false);
    bool addCharVectorParam(const std::vector<char>& value);
    bool addCharVectorParam(const std::vector<unsigned char>& value);

    bool getIntParam(int& value);
    bool getStringParam(std::string& value);
    bool getCharVectorParam(std::vector<char>& value);
    bool getCharVectorParam(std::vector<unsigned char>& value);

    VipcPayloadParamType peekNextParamType() const;

    // Access for the socket-IPC wrapper.
    const unsigned char* data() const { return m_buffer.data(); }
    uint32_t size() const { return static_cast<uint32_t>(m_buffer.size()); }
    const std::vector<unsigned char>& buffer() const { return m_buffer; }
    const std::string& getOriginName() const { return m_originName; }
    void setOriginName(const std::string& name) { m_originName = name; }
    uint32_t readPosition() const { return m_readPosition; }

private:
    // All of these expect m_lock to be held by the caller.
    bool canParamFitInBuffer(unsigned int a, unsigned int b);
    bool addParamTypeLocked(VipcPayloadParamType type, bool prepend);
    bool getParamTypeLocked(VipcPayloadParamType& type);
    bool addIntParamLocked(int value, bool prepend);
    bool getIntParamLocked(int& value);
    bool addCharVectorParamLocked(const unsigned char* data, int length);
    bool getCharVectorParamCheckLocked(int& length);
    uint32_t remainingLocked() const { return size() - m_readPosition; }

    std::vector<unsigned char> m_buffer;
    std::string m_originName;
    uint32_t m_readPosition = 0;
    std::mutex m_lock;
};

}  // namespace util
}  // namespace corvane

#endif
