#include "tidyipc/BinaryParcel.h"

#include <string.h>

namespace tidyipc {

BinaryParcel::BinaryParcel(const BinaryParcel &other) : buffer(other.buffer), position(other.position) {}

BinaryParcel &BinaryParcel::operator=(const BinaryParcel &other) {
    if (this != &other) {
        buffer = other.buffer;
        position = other.position;
    }
    return *this;
}

/* A moved parcel takes its handed-out strings along, so pointers read from
 * it stay valid. */
BinaryParcel::BinaryParcel(BinaryParcel &&other) noexcept
    : buffer(std::move(other.buffer)), strings(std::move(other.strings)), position(other.position) {
    other.strings.clear();
    other.position = 0;
}

BinaryParcel &BinaryParcel::operator=(BinaryParcel &&other) noexcept {
    if (this != &other) {
        releaseStrings();
        buffer = std::move(other.buffer);
        strings = std::move(other.strings);
        position = other.position;
        other.strings.clear();
        other.position = 0;
    }
    return *this;
}

BinaryParcel::~BinaryParcel() { releaseStrings(); }

void BinaryParcel::releaseStrings() {
    for (char *s : strings) delete[] s;
    strings.clear();
}

void BinaryParcel::writeRaw(const void *data, size_t n) {
    if (n == 0) return;
    const uint8_t *b = static_cast<const uint8_t *>(data);
    buffer.insert(buffer.end(), b, b + n);
}

void BinaryParcel::writeString(const std::string &s) {
    Codec<int32_t>::write(*this, (int32_t)s.size());
    writeRaw(s.data(), s.size());
}

void BinaryParcel::writeCString(const char *s) {
    if (!s) {
        Codec<int32_t>::write(*this, -1);
        return;
    }
    size_t n = strlen(s);
    Codec<int32_t>::write(*this, (int32_t)n);
    writeRaw(s, n);
}

void BinaryParcel::readRaw(size_t n, void *out) {
    size_t have = position <= buffer.size() ? buffer.size() - position : 0;
    if (n > have) {
        throw impl::runtime_error("not enough data in parcel size: " + std::to_string(buffer.size()) +
                                  ", needed: " + std::to_string(n) + ", start:" + std::to_string(position));
    }
    if (n) memcpy(out, buffer.data() + position, n);
    position += (uint32_t)n;
}

int32_t BinaryParcel::readLength() {
    int32_t len = 0;
    Codec<int32_t>::read(*this, len);
    if (len < 0 || (size_t)len > remaining()) throw impl::runtime_error("not enough data in parcel");
    return len;
}

const char *BinaryParcel::readString() {
    int32_t len = readLength();
    char *s = new char[(size_t)len + 1];
    try {
        strings.push_back(s);
    } catch (...) {
        delete[] s;
        throw;
    }
    readRaw((size_t)len, s);
    s[len] = '\0';
    return s;
}

void BinaryParcel::readString(std::string &out) {
    int32_t len = readLength();
    std::string s((size_t)len, '\0');
    readRaw((size_t)len, &s[0]);
    out.swap(s);
}

}  // namespace tidyipc
