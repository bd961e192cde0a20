/* A parcel: the bytes of one call or reply, written and read in order.
 *
 * Values are appended without header or alignment, little-endian:
 * i32/u32 4 bytes, i64 8 bytes (low word first), bool 1 byte (0 or 1),
 * strings as an i32 length followed by the bytes without terminator (a null
 * C string is the length -1 and no bytes), structured values as their fields
 * in declaration order. */
#ifndef TIDYIPC_BINARYPARCEL_H
#define TIDYIPC_BINARYPARCEL_H

#include "tidyipc_vipc_export.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tidyipc/errors.h"

namespace tidyipc {

class TIDYIPC_VIPC_EXPORT BinaryParcel {
public:
    BinaryParcel() = default;
    BinaryParcel(const BinaryParcel &other);
    BinaryParcel &operator=(const BinaryParcel &other);
    BinaryParcel(BinaryParcel &&other) noexcept;
    BinaryParcel &operator=(BinaryParcel &&other) noexcept;
    ~BinaryParcel();

    void writeRaw(const void *data, size_t n);
    void writeString(const std::string &s);
    void writeCString(const char *s);

    /* Copies the next n bytes into out and advances; throws without
     * advancing when fewer than n bytes remain. */
    void readRaw(size_t n, void *out);
    /* Reads a string; the returned pointer is NUL-terminated and stays valid
     * as long as this parcel. */
    const char *readString();
    void readString(std::string &out);

    size_t size() const { return buffer.size(); }
    size_t remaining() const { return buffer.size() - position; }

    /* The parcel's content; exactly what travels on the socket. */
    std::vector<uint8_t> buffer;
    /* Strings handed out by readString(); freed with the parcel. */
    std::vector<char *> strings;
    /* Read position. */
    uint32_t position = 0;

private:
    int32_t readLength();
    void releaseStrings();
};

/* ---- typed values ----
 * Codec<T> writes and reads one value of type T. Structured types take part
 * by offering `fields()` (const and non-const) that returns std::tie of their
 * members in declaration order. */

template <class T, class Enable = void>
struct Codec;

namespace detail {
template <class T, class = void>
struct has_fields : std::false_type {};
template <class T>
struct has_fields<T, std::void_t<decltype(std::declval<T &>().fields())>> : std::true_type {};

inline void putLe(BinaryParcel &p, uint64_t v, size_t n) {
    uint8_t b[8];
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(v >> (8 * i));
    p.writeRaw(b, n);
}
inline uint64_t getLe(BinaryParcel &p, size_t n) {
    uint8_t b[8];
    p.readRaw(n, b);
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) v |= (uint64_t)b[i] << (8 * i);
    return v;
}
}  // namespace detail

template <>
struct Codec<int32_t> {
    static void write(BinaryParcel &p, int32_t v) { detail::putLe(p, (uint32_t)v, 4); }
    static void read(BinaryParcel &p, int32_t &v) { v = (int32_t)(uint32_t)detail::getLe(p, 4); }
};
template <>
struct Codec<uint32_t> {
    static void write(BinaryParcel &p, uint32_t v) { detail::putLe(p, v, 4); }
    static void read(BinaryParcel &p, uint32_t &v) { v = (uint32_t)detail::getLe(p, 4); }
};
template <>
struct Codec<int64_t> {
    static void write(BinaryParcel &p, int64_t v) { detail::putLe(p, (uint64_t)v, 8); }
    static void read(BinaryParcel &p, int64_t &v) { v = (int64_t)detail::getLe(p, 8); }
};
template <>
struct Codec<bool> {
    static void write(BinaryParcel &p, bool v) { detail::putLe(p, v ? 1 : 0, 1); }
    static void read(BinaryParcel &p, bool &v) { v = detail::getLe(p, 1) != 0; }
};
template <>
struct Codec<std::string> {
    static void write(BinaryParcel &p, const std::string &v) { p.writeString(v); }
    static void read(BinaryParcel &p, std::string &v) { p.readString(v); }
};
/* A C string read back points into the parcel that was read. */
template <>
struct Codec<const char *> {
    static void write(BinaryParcel &p, const char *v) { p.writeCString(v); }
    static void read(BinaryParcel &p, const char *&v) { v = p.readString(); }
};
template <>
struct Codec<char *> {
    static void write(BinaryParcel &p, const char *v) { p.writeCString(v); }
};
template <class A, class B>
struct Codec<std::pair<A, B>> {
    static void write(BinaryParcel &p, const std::pair<A, B> &v) {
        Codec<A>::write(p, v.first);
        Codec<B>::write(p, v.second);
    }
    static void read(BinaryParcel &p, std::pair<A, B> &v) {
        Codec<A>::read(p, v.first);
        Codec<B>::read(p, v.second);
    }
};
template <class... T>
struct Codec<std::tuple<T...>> {
    static void write(BinaryParcel &p, const std::tuple<T...> &v) {
        std::apply([&p](const auto &...e) { (Codec<std::decay_t<decltype(e)>>::write(p, e), ...); }, v);
    }
    static void read(BinaryParcel &p, std::tuple<T...> &v) {
        std::apply([&p](auto &...e) { (Codec<std::decay_t<decltype(e)>>::read(p, e), ...); }, v);
    }
};
template <class T>
struct Codec<T, std::enable_if_t<detail::has_fields<T>::value>> {
    static void write(BinaryParcel &p, const T &v) {
        std::apply([&p](const auto &...e) { (Codec<std::decay_t<decltype(e)>>::write(p, e), ...); }, v.fields());
    }
    static void read(BinaryParcel &p, T &v) {
        auto f = v.fields();
        std::apply([&p](auto &...e) { (Codec<std::decay_t<decltype(e)>>::read(p, e), ...); }, f);
    }
};

/* Writes the values in order. */
template <class... T>
void pack_impl(BinaryParcel &p, const T &...values) {
    (Codec<std::decay_t<T>>::write(p, values), ...);
}

/* Reads values in order into the given variables. */
template <class... T>
void unpack_impl(BinaryParcel &p, T &...values) {
    (Codec<std::decay_t<T>>::read(p, values), ...);
}

}  // namespace tidyipc

#endif
