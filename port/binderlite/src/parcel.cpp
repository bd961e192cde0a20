/*
 * Turns typed fields into a flat byte buffer and back, and converts between UTF-8 and UTF-16 for
 * the strings in it. Writers append to data_, while descriptors and binders go into side tables
 * and only their index enters the bytes. Readers share one position, pos_, and must ask for the
 * fields in the order they were written, since most carry no type mark. A parcel built by fromWire
 * has no local binder table, so binders read from it resolve through the sender or a token name
 * instead.
 */
#include "binderlite/binder.h"

#include "token_host.h"

#include <unistd.h>

#include <cstring>
#include <limits>

namespace binderlite {

namespace {
// The first int32 of a written binder is one of these kinds and the second is an index; a token
// adds its name as a String16.
constexpr int32_t kNullBinder = 0;
constexpr int32_t kObjectBinder = 1;
constexpr int32_t kTokenBinder = 2;  // a local object the receiver may call back
// A String16 longer than this cannot fit a packet anyway.
constexpr int32_t kMaxString16 = static_cast<int32_t>(kMaxPacket / 2);
}  // namespace

// Decodes one sequence at a time. When a sequence is bad, only its first byte is escaped and
// decoding restarts at the next byte: C3 28 becomes 0xDCC3 followed by a plain 0x28.
std::u16string utf8ToUtf16(const std::string &text) {
    std::u16string out;
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        uint32_t cp = 0;
        size_t len = 0;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        }
        // The length test comes first so that the loop below never looks past the end of a cut-off
        // sequence.
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Reject overlong forms, surrogates and values past U+10FFFF so the
        // escaped form below stays unambiguous.
        if (ok) {
            // Indexed by sequence length, the smallest code point that needs that many bytes. C0
            // 80 decodes to 0, which is below 0x80, so it is refused as overlong.
            static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
        }
        if (!ok) {
            out.push_back(static_cast<char16_t>(0xDC00 + c));  // c >= 0x80 here
            i += 1;
            continue;
        }
        // U+1F600 leaves 0xF600 after the subtraction, giving the pair 0xD83D 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string utf16ToUtf8(const std::u16string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t u = text[i];
        if (u >= 0xDC80 && u <= 0xDCFF) {  // an escaped raw byte
            out.push_back(static_cast<char>(u - 0xDC00));
            continue;
        }
        uint32_t cp = u;
        // Taking both halves here and skipping the second keeps a low half such as 0xDC80 from
        // being read as an escaped byte on the next round.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            cp = 0xFFFD;  // lone surrogate from a foreign writer
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

Parcel::Parcel() = default;

Parcel::~Parcel() { closeOwned(); }

// Closes only descriptors marked as owned. ownsFd_ runs parallel to fds_, so the two must always
// change together; clearing both makes a second call harmless.
void Parcel::closeOwned() {
    for (size_t i = 0; i < fds_.size(); ++i)
        if (ownsFd_[i] && fds_[i] >= 0) ::close(fds_[i]);
    fds_.clear();
    ownsFd_.clear();
}

Parcel::Parcel(Parcel &&other) noexcept
    : data_(std::move(other.data_)),
      fds_(std::move(other.fds_)),
      ownsFd_(std::move(other.ownsFd_)),
      objects_(std::move(other.objects_)),
      sender_(std::move(other.sender_)),
      pos_(other.pos_) {
    // The source must end up without descriptors, or its destructor would close the ones that now
    // belong here.
    other.fds_.clear();
    other.ownsFd_.clear();
    other.pos_ = 0;
}

Parcel &Parcel::operator=(Parcel &&other) noexcept {
    if (this != &other) {
        // Descriptors held so far have to be closed before fds_ is overwritten, as nothing else
        // remembers them.
        closeOwned();
        data_ = std::move(other.data_);
        fds_ = std::move(other.fds_);
        ownsFd_ = std::move(other.ownsFd_);
        objects_ = std::move(other.objects_);
        sender_ = std::move(other.sender_);
        pos_ = other.pos_;
        other.fds_.clear();
        other.ownsFd_.clear();
        other.pos_ = 0;
    }
    return *this;
}

void Parcel::pad() {
    while (data_.size() % 4) data_.push_back(0);
}

status_t Parcel::writeInt32(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return OK;
}

status_t Parcel::writeInt64(int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return OK;
}

// "ab" takes 12 bytes: 4 for the length, 4 for the units, 2 for the terminator and 2 of padding. A
// text that is too long is refused before anything is written.
status_t Parcel::writeString16(const std::u16string &text) {
    if (text.size() > static_cast<size_t>(kMaxString16)) return BAD_VALUE;
    writeInt32(static_cast<int32_t>(text.size()));
    for (char16_t u : text) {
        data_.push_back(static_cast<uint8_t>(u & 0xFF));
        data_.push_back(static_cast<uint8_t>(u >> 8));
    }
    data_.push_back(0);
    data_.push_back(0);
    pad();
    return OK;
}

status_t Parcel::writeString16(const char *utf8) {
    // A null string is the length alone, with no terminator or padding after it; readString16
    // stops at the same point.
    if (!utf8) return writeInt32(-1);
    return writeString16(utf8ToUtf16(utf8));
}

status_t Parcel::writeInterfaceToken(const char *descriptor) { return writeString16(descriptor); }

// The number written is the slot the descriptor is about to take, so it must be read from fds_
// before the push. A refused descriptor is not stored and stays with the caller, even with
// takeOwnership.
status_t Parcel::writeFileDescriptor(int fd, bool takeOwnership) {
    if (fd < 0) return BAD_VALUE;
    if (fds_.size() >= kMaxFds) return BAD_VALUE;
    writeInt32(static_cast<int32_t>(fds_.size()));
    fds_.push_back(fd);
    ownsFd_.push_back(takeOwnership);
    return OK;
}

status_t Parcel::writeStrongBinder(const sp<IBinder> &binder) {
    if (!binder) {
        writeInt32(kNullBinder);
        return writeInt32(0);
    }
    // A local object is sent as a token when it can be exported under a name. If the name comes
    // back empty, it falls through to the plain object form, which a receiver in another process
    // can only resolve to the sender.
    if (binder->localBinder()) {
        const std::string name = detail::exportLocalBinder(binder);
        if (!name.empty()) {
            writeInt32(kTokenBinder);
            writeInt32(static_cast<int32_t>(objects_.size()));
            // Holding the binder here keeps it alive as long as the parcel, and lets a read in
            // this process return the very same object.
            objects_.push_back(binder);
            return writeString16(name.c_str());
        }
    }
    writeInt32(kObjectBinder);
    writeInt32(static_cast<int32_t>(objects_.size()));
    objects_.push_back(binder);
    return OK;
}

status_t Parcel::read(void *out, size_t len) const {
    // setDataPosition accepts any value, so the position is checked first; otherwise the
    // subtraction could wrap. On failure neither the output nor the position changes.
    if (pos_ > data_.size() || data_.size() - pos_ < len) return NOT_ENOUGH_DATA;
    std::memcpy(out, data_.data() + pos_, len);
    pos_ += len;
    return OK;
}

status_t Parcel::readInt32(int32_t *value) const {
    uint8_t b[4];
    status_t st = read(b, 4);
    if (st != OK) return st;
    *value = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return OK;
}

// A stored 0 and missing data look alike here; use the overload with a status where that matters.
int32_t Parcel::readInt32() const {
    int32_t v = 0;
    return readInt32(&v) == OK ? v : 0;
}

status_t Parcel::readInt64(int64_t *value) const {
    uint8_t b[8];
    status_t st = read(b, 8);
    if (st != OK) return st;
    uint64_t v = 0;
    // Goes from the last byte down because the lowest byte was written first.
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    *value = static_cast<int64_t>(v);
    return OK;
}

// After a bad length, a short buffer or a missing terminator the position returns to the length
// field, so a failed read consumes nothing. The text has been cleared by then.
status_t Parcel::readString16(std::u16string *text, bool *isNull) const {
    size_t start = pos_;
    int32_t len = 0;
    status_t st = readInt32(&len);
    if (st != OK) return st;
    if (isNull) *isNull = (len == -1);
    text->clear();
    if (len == -1) return OK;
    if (len < 0 || len > kMaxString16) {
        pos_ = start;
        return BAD_VALUE;
    }
    size_t bytes = (static_cast<size_t>(len) + 1) * 2;
    // Rounds up to the padding the writer added: 2 units need 6 bytes with the terminator and
    // occupy 8, while 3 units need exactly 8. The length limit above keeps this arithmetic small.
    size_t padded = (bytes + 3) & ~size_t(3);
    if (data_.size() - pos_ < padded) {
        pos_ = start;
        return NOT_ENOUGH_DATA;
    }
    const uint8_t *p = data_.data() + pos_;
    if (p[len * 2] != 0 || p[len * 2 + 1] != 0) {  // missing terminator
        pos_ = start;
        return BAD_VALUE;
    }
    text->reserve(len);
    for (int32_t i = 0; i < len; ++i) text->push_back(static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    pos_ += padded;
    return OK;
}

// Reads from the current position and moves past the token, so the fields after it can be read
// next. A null token never matches.
bool Parcel::enforceInterface(const char *descriptor) const {
    std::u16string token;
    bool isNull = false;
    if (readString16(&token, &isNull) != OK || isNull) return false;
    return token == utf8ToUtf16(descriptor);
}

int Parcel::readFileDescriptor() const {
    int32_t index = -1;
    if (readInt32(&index) != OK) return -1;
    // The index comes from the data, so it is checked against the descriptors that really came
    // with the parcel.
    if (index < 0 || static_cast<size_t>(index) >= fds_.size()) return -1;
    return fds_[index];
}

sp<IBinder> Parcel::readStrongBinder() const {
    int32_t kind = 0, index = 0;
    if (readInt32(&kind) != OK || readInt32(&index) != OK) return nullptr;
    // True only for a parcel filled in this process, because fromWire leaves objects_ empty.
    const bool local = index >= 0 && static_cast<size_t>(index) < objects_.size();
    if (kind == kTokenBinder) {
        std::u16string name;
        bool isNull = false;
        // The name is read even when the object is local, so that the position ends up after the
        // whole field.
        if (readString16(&name, &isNull) != OK || isNull) return nullptr;
        if (local) return objects_[index];
        const std::string utf8 = utf16ToUtf8(name);
        // Service names are turned into socket paths, so a name with a slash, which could point
        // outside the socket folder, is refused.
        if (utf8.empty() || utf8.find('/') != std::string::npos) return nullptr;
        return detail::importToken(utf8, sender_);
    }
    if (kind != kObjectBinder) return nullptr;
    if (local) return objects_[index];
    // The index says nothing about a peer's object, so whatever plain binder the peer wrote is
    // represented by its connection.
    return sender_;
}

Parcel Parcel::fromWire(std::vector<uint8_t> data, std::vector<int> ownedFds, sp<IBinder> sender) {
    Parcel p;
    p.data_ = std::move(data);
    p.fds_ = std::move(ownedFds);
    // Must follow the move into fds_, whose size it uses; every received descriptor is then closed
    // with the parcel.
    p.ownsFd_.assign(p.fds_.size(), true);
    p.sender_ = std::move(sender);
    return p;
}

status_t BBinder::transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) {
    // Both parcels are rewound, the request before the handler and the reply after it, so each
    // reader starts at the first field wherever the writer or an earlier read left off.
    data.setDataPosition(0);
    status_t st = onTransact(code, data, reply, flags);
    if (reply) reply->setDataPosition(0);
    return st;
}

// Codes that a subclass does not handle can be passed on to this default.
status_t BBinder::onTransact(uint32_t, const Parcel &, Parcel *, uint32_t) { return UNKNOWN_TRANSACTION; }

}  // namespace binderlite
