// Removes in-band tags from demultiplexed data (an outside component).
#ifndef LYRANT_TAG_STRIP_DELEGATE_H
#define LYRANT_TAG_STRIP_DELEGATE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lyrant_export.h"

namespace lyrant {

using TagMap = std::map<std::string, std::string>;
using TagMaps = std::vector<TagMap>;

class LYRANT_EXPORT TagStripDelegate {
public:
    virtual ~TagStripDelegate() = default;
    // Removes the tags from `data` in place, shortening `size` to what is
    // left, and appends each tag set found to `tags`.
    virtual void stripTags(uint8_t *data, int &size, TagMaps &tags) = 0;
};

}  // namespace lyrant

#endif
