/* Parsing of the JSON texts the capability library reads back from its
 * databases and from devices: outside input, so nesting is limited. */
#ifndef TRAITKIT_JSON_TEXT_H
#define TRAITKIT_JSON_TEXT_H

#include <string>

#include "hearthbase/JsonValue.h"

namespace smarthome {
namespace traitkit {

// Parses `text` into `document`. False, with `error` set to the parser's
// English message, when the text is not one JSON value, or to the nesting
// limit's message when it nests deeper than the limit (it is then not
// parsed at all); `document` is left as it was.
bool parseJsonText(JsonDocument& document, const std::string& text, std::string& error);

}  // namespace traitkit
}  // namespace smarthome

#endif
