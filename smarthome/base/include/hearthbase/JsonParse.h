/* Parsing of JSON texts that come from outside the process (messages,
 * stored texts, device data). The parser and the writer recurse once per
 * level, so a text nested deeper than the system's JSON nesting limit (200
 * levels) is refused before it is parsed. */
#ifndef HEARTHBASE_JSON_PARSE_H
#define HEARTHBASE_JSON_PARSE_H

#include <string>

#include "hearthbase/JsonValue.h"
#include "hearthbase_export.h"

namespace smarthome {

// Parses `text` with the default (strict) flags into `document`. False, and
// `error` set to the parser's English message (or the nesting limit's
// message), when the text is not JSON or nests too deep; `document` is then
// left as it was.
HEARTHBASE_EXPORT bool parseJson(JsonDocument& document, const std::string& text, std::string* error = nullptr);

}  // namespace smarthome

#endif
