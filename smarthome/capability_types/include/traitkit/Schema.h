/* One object-bus schema text of a capability; schemas compare as whole
 * texts. */
#ifndef TRAITKIT_SCHEMA_H
#define TRAITKIT_SCHEMA_H

#include <string>

#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT Schema {
public:
    explicit Schema(const std::string& text) : mSchema(text) {}

    std::string getSOS() const { return mSchema; }
    bool operator==(const Schema& other) const;
    bool operator!=(const Schema& other) const { return !(*this == other); }

private:
    std::string mSchema;
};

}  // namespace smarthome

#endif
