#include "port/json_depth.h"

namespace port {

int jsonNestingDepth(const char *text, size_t length) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

bool jsonTooDeep(const char *text, size_t length) {
    return text != nullptr && jsonNestingDepth(text, length) > kMaxJsonDepth;
}

}  // namespace port
