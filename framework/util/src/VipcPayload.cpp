#include "vantorutil/VipcPayload.h"

#include "vantorutil/Log.h"

namespace corvane {
namespace util {

namespace {

constexpr uint32_t INT_VALUE_SIZE = 4;
// Type byte plus the length as an integer parameter.
constexpr uint32_t ARRAY_HEADER_SIZE = 1 + 1 + INT_VALUE_SIZE;

void encodeInt(int value, unsigned char out[INT_VALUE_SIZE]) {
    uint32_t v = static_cast<uint32_t>(value);
    for (uint32_t i = 0; i < INT_VALUE_SIZE; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

int decodeInt(const unsigned char* in) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < INT_VALUE_SIZE; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
    return static_cast<int>(v);
}

}  // namespace

VipcPayload::VipcPayload(const std::string& originName) : m_originName(originName) {
    m_buffer.reserve(RESERVED_SIZE);
}

VipcPayload::VipcPayload(unsigned char* bytes, unsigned int length, const std::string& originName)
    : m_originName(originName) {
    if (bytes && length > 0) m_buffer.assign(bytes, bytes + length);
}

VipcPayload::VipcPayload(const VipcPayload& other)
    : m_buffer(other.m_buffer), m_readPosition(other.m_readPosition) {}

VipcPayload& VipcPayload::operator=(const VipcPayload& other) {
    if (this != &other) {
        m_buffer = other.m_buffer;
        m_readPosition = other.m_readPosition;
        m_originName.clear();
    }
    return *this;
}

std::string VipcPayload::serializeToString() const {
    return std::string(reinterpret_cast<const char*>(m_buffer.data()), m_buffer.size());
}

void VipcPayload::parseFromString(const std::string& s) {
    m_buffer.assign(s.begin(), s.end());
    m_originName.clear();
    m_readPosition = 0;
}

bool VipcPayload::canParamFitInBuffer(unsigned int a, unsigned int b) {
    uint32_t current = size();
    uint32_t requested = a + b;
    // Checked in 32 bits as on the device; a request that wraps around never fits.
    bool wrapped = requested < a || current + requested < current;
    if (wrapped || current + requested > MAX_SIZE) {
        VU_LOGE("Not able to Allocate memory for param.  Current Size: %d. Requested Size: %d",
                static_cast<int>(current), static_cast<int>(requested));
        return false;
    }
    return true;
}

bool VipcPayload::addParamTypeLocked(VipcPayloadParamType type, bool prepend) {
    if (!canParamFitInBuffer(1, 0)) {
        VU_LOGE("Not able to Allocate memory for Param Type.");
        return false;
    }
    if (prepend) {
        m_buffer.insert(m_buffer.begin(), static_cast<unsigned char>(type));
    } else {
        m_buffer.push_back(static_cast<unsigned char>(type));
    }
    return true;
}

bool VipcPayload::addIntParamLocked(int value, bool prepend) {
    if (!canParamFitInBuffer(INT_VALUE_SIZE, 1)) {
        VU_LOGE("Not able to Allocate memory for Int Param");
        return false;
    }
    unsigned char bytes[INT_VALUE_SIZE];
    encodeInt(value, bytes);
    if (prepend) {
        m_buffer.insert(m_buffer.begin(), bytes, bytes + INT_VALUE_SIZE);
        return addParamTypeLocked(VIPC_PAYLOAD_PARAM_INT, true);
    }
    // Room for both parts was checked above.
    addParamTypeLocked(VIPC_PAYLOAD_PARAM_INT, false);
    m_buffer.insert(m_buffer.end(), bytes, bytes + INT_VALUE_SIZE);
    return true;
}

bool VipcPayload::addIntParam(int value) {
    std::lock_guard<std::mutex> lock(m_lock);
    return addIntParamLocked(value, false);
}

bool VipcPayload::addStringParam(const std::string& value, bool prepend) {
    std::lock_guard<std::mutex> lock(m_lock);
    // A text longer than the buffer can ever hold must not wrap the 32-bit size check.
    if (value.size() > MAX_SIZE || !canParamFitInBuffer(static_cast<unsigned int>(value.size()), ARRAY_HEADER_SIZE)) {
        VU_LOGE("Not able to Allocate memory for String Param");
        return false;
    }
    int length = static_cast<int>(value.size());
    if (prepend) {
        m_buffer.insert(m_buffer.begin(), value.begin(), value.end());
        addIntParamLocked(length, true);
        addParamTypeLocked(VIPC_PAYLOAD_PARAM_STRING, true);
    } else {
        addParamTypeLocked(VIPC_PAYLOAD_PARAM_STRING, false);
        addIntParamLocked(length, false);
        m_buffer.insert(m_buffer.end(), value.begin(), value.end());
    }
    return true;
}

bool VipcPayload::addCharVectorParamLocked(const unsigned char* data, int length) {
    if (length < 0 || static_cast<uint32_t>(length) > MAX_SIZE ||
        !canParamFitInBuffer(static_cast<unsigned int>(length), ARRAY_HEADER_SIZE)) {
        VU_LOGE("Not able to Allocate memory for String Param");
        return false;
    }
    addParamTypeLocked(VIPC_PAYLOAD_PARAM_CHAR_VECTOR, false);
    addIntParamLocked(length, false);
    if (length > 0) m_buffer.insert(m_buffer.end(), data, data + length);
    return true;
}

bool VipcPayload::addCharVectorParam(const std::vector<char>& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (value.size() > MAX_SIZE) {
        VU_LOGE("Not able to Allocate memory for String Param");
        return false;
    }
    return addCharVectorParamLocked(reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()));
}

bool VipcPayload::addCharVectorParam(const std::vector<unsigned char>& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (value.size() > MAX_SIZE) {
        VU_LOGE("Not able to Allocate memory for String Param");
        return false;
    }
    return addCharVectorParamLocked(value.data(), static_cast<int>(value.size()));
}

VipcPayloadParamType VipcPayload::peekNextParamType() const {
    if (m_readPosition >= m_buffer.size()) return VIPC_PAYLOAD_PARAM_NONE;
    return static_cast<VipcPayloadParamType>(m_buffer[m_readPosition]);
}

bool VipcPayload::getParamTypeLocked(VipcPayloadParamType& type) {
    if (m_readPosition >= m_buffer.size()) {
        VU_LOGE("Error Getting Param Type.  Current Buffer Size %d", static_cast<int>(remainingLocked()));
        return false;
    }
    type = static_cast<VipcPayloadParamType>(m_buffer[m_readPosition]);
    ++m_readPosition;
    return true;
}

bool VipcPayload::getIntParamLocked(int& value) {
    VipcPayloadParamType type = peekNextParamType();
    if (type != VIPC_PAYLOAD_PARAM_INT) {
        VU_LOGE("Wrong Param Type. Param Type: %d", static_cast<int>(type));
        return false;
    }
    if (!getParamTypeLocked(type)) {
        VU_LOGE("Error getting Param Type");
        return false;
    }
    if (remainingLocked() < INT_VALUE_SIZE) {
        VU_LOGE("Error Getting Int Param.  Current Buffer Size %d", static_cast<int>(remainingLocked()));
        return false;
    }
    value = decodeInt(m_buffer.data() + m_readPosition);
    m_readPosition += INT_VALUE_SIZE;
    return true;
}

bool VipcPayload::getIntParam(int& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    return getIntParamLocked(value);
}

bool VipcPayload::getCharVectorParamCheckLocked(int& length) {
    VipcPayloadParamType type = peekNextParamType();
    if (type != VIPC_PAYLOAD_PARAM_CHAR_VECTOR) {
        VU_LOGE("Wrong Param Type. Param Type: %d", static_cast<int>(type));
        return false;
    }
    if (!getParamTypeLocked(type)) {
        VU_LOGE("Error getting Param Type");
        return false;
    }
    int n = 0;
    if (!getIntParamLocked(n)) {
        VU_LOGE("Error Getting length for String Parameter");
        return false;
    }
    if (static_cast<uint32_t>(n) > remainingLocked()) {
        VU_LOGE("Error Getting String Parameter. Current Buffer Size: %d", static_cast<int>(remainingLocked()));
        return false;
    }
    length = n;
    return true;
}

bool VipcPayload::getStringParam(std::string& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    VipcPayloadParamType type = peekNextParamType();
    if (type != VIPC_PAYLOAD_PARAM_STRING) {
        VU_LOGE("Wrong Param Type. Param Type: %d", static_cast<int>(type));
        return false;
    }
    if (!getParamTypeLocked(type)) {
        VU_LOGE("Error getting Param Type");
        return false;
    }
    int n = 0;
    if (!getIntParamLocked(n)) {
        VU_LOGE("Error Getting length for String Parameter");
        return false;
    }
    if (static_cast<uint32_t>(n) > remainingLocked()) {
        VU_LOGE("Error Getting String Parameter. Current Buffer Size: %d", static_cast<int>(remainingLocked()));
        return false;
    }
    value.assign(reinterpret_cast<const char*>(m_buffer.data()) + m_readPosition, static_cast<uint32_t>(n));
    m_readPosition += static_cast<uint32_t>(n);
    return true;
}

bool VipcPayload::getCharVectorParam(std::vector<char>& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    value.clear();
    int n = 0;
    if (!getCharVectorParamCheckLocked(n)) return false;
    const unsigned char* start = m_buffer.data() + m_readPosition;
    value.assign(start, start + n);
    m_readPosition += static_cast<uint32_t>(n);
    return true;
}

bool VipcPayload::getCharVectorParam(std::vector<unsigned char>& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    value.clear();
    int n = 0;
    if (!getCharVectorParamCheckLocked(n)) return false;
    const unsigned char* start = m_buffer.data() + m_readPosition;
    value.assign(start, start + n);
    m_readPosition += static_cast<uint32_t>(n);
    return true;
}

}  // namespace util
}  // namespace corvane
