// The read-only array interface every compact array implements.
#ifndef COMPACT_ARRAY_DATA_ARRAY_H
#define COMPACT_ARRAY_DATA_ARRAY_H

#include <cstdint>
#include <ostream>
#include <string>

#include "cmpx_export.h"
#include "compact_generated.h"

namespace compact {
namespace array {

template <typename T>
class CMPX_EXPORT DataArray {
public:
    virtual ~DataArray() = default;
    // The value at an index below size(); not checked.
    virtual T get(unsigned int index) const = 0;
    virtual void write(const std::string &path) const = 0;
    virtual void write(std::ostream &out) const = 0;
    virtual serialization::DataArrayDataUnion toDataArrayDataUnion() const = 0;
    // Number of entries.
    virtual uint32_t size() const = 0;
};

}  // namespace array
}  // namespace compact

#endif
