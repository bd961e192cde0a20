#include "traitkit/Schema.h"

namespace smarthome {

bool Schema::operator==(const Schema& other) const {
    return this == &other || mSchema == other.mSchema;
}

}  // namespace smarthome
