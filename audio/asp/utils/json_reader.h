// JsonCpp readers of outside texts (configuration files, IPC requests): the
// shared nesting limit and no exception, as JsonCpp throws past its stack
// limit and its reader recurses once per level.
#ifndef VOXDSP_ASP_UTILS_JSON_READER_H
#define VOXDSP_ASP_UTILS_JSON_READER_H

#include <json/json.h>

#include <memory>
#include <string>

#include "port/json_depth.h"

namespace asp {

// False, with the reason in `errors`, for a text that is no JSON value or
// nests deeper than the limit. Comments are allowed (JsonCpp's default).
inline bool readJsonText(const char *begin, const char *end, Json::Value *root, std::string *errors) {
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = port::kMaxJsonDepth;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(begin, end, root, errors);
    } catch (const Json::Exception &e) {
        if (errors != nullptr) *errors = e.what();
        return false;
    }
}

}  // namespace asp

#endif
