/* A schema text, compared as whole text. */
#ifndef PALLOXBUS_PALLOX_SCHEMA_H
#define PALLOXBUS_PALLOX_SCHEMA_H

#include <string>

#include "palloxbus_export.h"

namespace pallox {
namespace outreach {

class PALLOXBUS_EXPORT PalloxSchema {
public:
    explicit PalloxSchema(const std::string& schema) : mSchema(schema) {}
    std::string toString() const { return mSchema; }
    // Text equality, the empty schema excluded.
    bool isSubsetOf(const std::string& schema) const { return !mSchema.empty() && mSchema == schema; }
    bool operator==(const PalloxSchema& other) const { return mSchema == other.mSchema; }
    bool operator!=(const PalloxSchema& other) const { return !(*this == other); }

private:
    std::string mSchema;
};

}  // namespace outreach
}  // namespace pallox

#endif
