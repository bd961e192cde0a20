// Owners of the bytes of one stored buffer. Loaded structures keep their
// holder through a shared pointer and read their fields in place, so the
// bytes live exactly as long as the last structure that reads them.
#ifndef COMPACT_SERIALIZATION_DATA_HOLDER_H
#define COMPACT_SERIALIZATION_DATA_HOLDER_H

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cmpx_export.h"

namespace compact {
namespace serialization {

class CMPX_EXPORT DataHolder {
public:
    // Byte 0 of the buffer (its size prefix); null when nothing is held.
    virtual const uint8_t *data() const = 0;
    // Length of the buffer, prefix included.
    virtual uint32_t size() const = 0;
    virtual ~DataHolder();
};

// A holder that takes a finished buffer and returns where its bytes now live.
class CMPX_EXPORT CanHold {
public:
    virtual const uint8_t *hold(flatbuffers::DetachedBuffer buffer) = 0;

protected:
    ~CanHold() = default;
};

// A file mapped read-only for loading, or opened for one write.
class CMPX_EXPORT MapDataHolder : public DataHolder, public CanHold {
public:
    MapDataHolder(const std::string &path, bool writable);
    ~MapDataHolder() override;
    MapDataHolder(const MapDataHolder &) = delete;
    MapDataHolder &operator=(const MapDataHolder &) = delete;

    const uint8_t *data() const override { return static_cast<const uint8_t *>(address_); }
    uint32_t size() const override { return length_; }
    // Replaces the file's content by the buffer and maps the new content.
    const uint8_t *hold(flatbuffers::DetachedBuffer buffer) override;

private:
    int fd_ = -1;
    uint32_t length_ = 0;
    void *address_ = nullptr;
};

// One size-prefixed buffer read from a stream into memory of its own.
class CMPX_EXPORT InputStreamingDataHolder : public DataHolder {
public:
    explicit InputStreamingDataHolder(std::istream &in);
    const uint8_t *data() const override { return buffer_.empty() ? nullptr : buffer_.data(); }
    uint32_t size() const override { return static_cast<uint32_t>(buffer_.size()); }

private:
    std::vector<uint8_t> buffer_;
};

// Writes each buffer it is given to a stream with one write and keeps it.
class CMPX_EXPORT OutputStreamingDataHolder : public DataHolder, public CanHold {
public:
    explicit OutputStreamingDataHolder(std::ostream &out) : stream_(out) {}
    const uint8_t *data() const override { return held_.data(); }
    uint32_t size() const override { return static_cast<uint32_t>(held_.size()); }
    const uint8_t *hold(flatbuffers::DetachedBuffer buffer) override;

private:
    std::ostream &stream_;
    flatbuffers::DetachedBuffer held_;
};

}  // namespace serialization
}  // namespace compact

#endif
