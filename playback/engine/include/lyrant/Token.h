// Identifies one play request of a pipeline's owner; it travels with the
// track so that the owner can tell which request an event belongs to.
#ifndef LYRANT_TOKEN_H
#define LYRANT_TOKEN_H

#include <string>

#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT Token {
public:
    virtual ~Token() = default;
    // The text form, logged as "id".
    virtual std::string toString() const = 0;
    virtual bool equals(const Token &other) const = 0;
    // A new copy, owned by the caller.
    virtual Token *clone() const = 0;
};

}  // namespace lyrant

#endif
