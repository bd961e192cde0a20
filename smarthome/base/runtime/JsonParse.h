/* Parsing of JSON texts that come from outside the process. */
#ifndef HEARTHBASE_JSON_PARSE_H
#define HEARTHBASE_JSON_PARSE_H

#include <string>

#include "hearthbase/JsonValue.h"
#include "port/json_depth.h"

namespace smarthome {

// Nesting deeper than this is refused before parsing: the parser and the
// writer recurse once per level, so a hostile text could exhaust the stack.
constexpr int MAX_JSON_DEPTH = port::kMaxJsonDepth;

// Parses `text` with the default (strict) flags into `document`. False, and
// `error` set to the parser's English message, when the text is not JSON or
// nests deeper than MAX_JSON_DEPTH.
bool parseJson(JsonDocument& document, const std::string& text, std::string* error = nullptr);

}  // namespace smarthome

#endif
