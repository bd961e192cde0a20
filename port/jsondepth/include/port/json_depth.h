/* The one nesting limit for JSON texts that come from outside a process
 * (messages, files, network data). The parsers, writers and walkers of a
 * parsed document recurse once per level, so a text nested 100,000 deep
 * would exhaust the stack; such a text is refused before it is parsed. */
#ifndef PORT_JSON_DEPTH_H
#define PORT_JSON_DEPTH_H

#include <cstddef>
#include <string>

namespace port {

// The deepest nesting of arrays and objects taken; no message or file of
// this system comes near it.
constexpr int kMaxJsonDepth = 200;

// What a refused text is told apart by, in errors and logs.
constexpr char kJsonTooDeep[] = "Nesting too deep.";

// The deepest nesting of arrays and objects in the text, brackets inside
// strings aside (the text need not be valid JSON).
int jsonNestingDepth(const char *text, size_t length);

// Whether the text nests deeper than kMaxJsonDepth.
bool jsonTooDeep(const char *text, size_t length);
inline bool jsonTooDeep(const std::string &text) { return jsonTooDeep(text.data(), text.size()); }

}  // namespace port

#endif
