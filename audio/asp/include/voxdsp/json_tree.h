// The configuration tree of the front end's JSON files, over cJSON: member
// lookup ignores letter case and returns the first member of a name.
//
// Typed getters report whether a member of the right kind was found; tag
// readers write their destination only then, and log a missing required
// member as "Parsing JSON Config : Failed finding tag '%s' in node '%s'\n".
#ifndef VOXDSP_JSON_TREE_H
#define VOXDSP_JSON_TREE_H

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp_export.h"

namespace voxdsp {

using JsonNode = cJSON;

// Member getters: the value and whether a member of that kind exists.
// Booleans are the literals true and false only; ints are the number
// truncated toward zero (saturated at the 32-bit range).
VOXDSP_API int getMemberBool(const JsonNode *node, const char *name, bool *found);
VOXDSP_API const char *getMemberString(const JsonNode *node, const char *name, bool *found);
VOXDSP_API double getMemberDouble(const JsonNode *node, const char *name, bool *found);
VOXDSP_API int32_t getMemberInt(const JsonNode *node, const char *name, bool *found);

// The name under which a node is stored in its parent, "(null)" for a root.
VOXDSP_API const char *jsonNodeName(const JsonNode *node);

// Tag readers: 1 when found (destination written), 0 when not.
VOXDSP_API JsonNode *readTagNode(const JsonNode *node, const char *tag, int required);
VOXDSP_API int readTagString(const char **dest, const JsonNode *node, const char *tag, int required);
VOXDSP_API int readTagStdString(std::string *dest, const JsonNode *node, const char *tag, int required);
VOXDSP_API int readTagInt(int32_t *dest, const JsonNode *node, const char *tag, int required);
VOXDSP_API int readTagBool(bool *dest, const JsonNode *node, const char *tag, int required);
VOXDSP_API int readTagFloat(float *dest, const JsonNode *node, const char *tag, int required);

// Array readers: the number of elements stored. A missing array reads as
// empty. Without resizing, at most the destination's present count is
// stored, so a short destination is never overrun.
VOXDSP_API int readBoolArray(AlignedByteBuffer *dest, const JsonNode *node, const char *tag, int resize, int required);
VOXDSP_API int readFloatArray(AlignedBuffer *dest, const JsonNode *node, const char *tag, int resize, int required);
VOXDSP_API int readFloatList(std::vector<float> *dest, const JsonNode *node, const char *tag, int resize, int required);
VOXDSP_API int readIntArray(AlignedBuffer *dest, const JsonNode *node, const char *tag, int resize, int required);

// Tree operations.
// Parses a NUL-terminated text (not minified); on failure writes "Failed
// parsing JSON File while parsing value : %c\n" to standard output and
// returns null.
VOXDSP_API JsonNode *parseJsonText(const char *text);
VOXDSP_API JsonNode *parseJsonText(const char *text, size_t length);
VOXDSP_API char *printJsonTree(const JsonNode *node);  // free with std::free
VOXDSP_API JsonNode *newJsonObject();
VOXDSP_API void addJsonMember(JsonNode *object, const char *name, JsonNode *member);
VOXDSP_API void appendJsonChildren(JsonNode *node, JsonNode *chain);
VOXDSP_API void deleteJsonMember(JsonNode *node, const char *name);
VOXDSP_API void freeJsonTree(JsonNode *node);
VOXDSP_API int countJsonChildren(const JsonNode *node);
VOXDSP_API JsonNode *getJsonChildAt(const JsonNode *node, int index);
VOXDSP_API int32_t jsonIntValue(const JsonNode *node);
VOXDSP_API double jsonDoubleValue(const JsonNode *node);
// Removes whitespace outside strings and // and /* */ comments, in place.
VOXDSP_API void minifyJsonText(char *text);

// The signal blocks' names for the same readers.
inline JsonNode *findJsonChild(const JsonNode *node, const char *name, int mandatory) {
    return readTagNode(node, name, mandatory);
}
inline int getJsonUInt(int32_t *dest, const JsonNode *node, const char *name, int mandatory) {
    return readTagInt(dest, node, name, mandatory);
}
inline int getJsonFloat(float *dest, const JsonNode *node, const char *name, int mandatory) {
    return readTagFloat(dest, node, name, mandatory);
}
inline int getJsonBool(bool *dest, const JsonNode *node, const char *name, int mandatory) {
    return readTagBool(dest, node, name, mandatory);
}
inline int getJsonCString(const char **dest, const JsonNode *node, const char *name, int mandatory) {
    return readTagString(dest, node, name, mandatory);
}
inline int getJsonString(std::string *dest, const JsonNode *node, const char *name, int mandatory) {
    return readTagStdString(dest, node, name, mandatory);
}
inline int getJsonFloatArray(AlignedBuffer *dest, const JsonNode *node, const char *name, int resize, int mandatory) {
    return readFloatArray(dest, node, name, resize, mandatory);
}
inline int getJsonIntArray(AlignedBuffer *dest, const JsonNode *node, const char *name, int resize, int mandatory) {
    return readIntArray(dest, node, name, resize, mandatory);
}
inline int getJsonBoolArray(AlignedByteBuffer *dest, const JsonNode *node, const char *name, int resize, int mandatory) {
    return readBoolArray(dest, node, name, resize, mandatory);
}

}  // namespace voxdsp

#endif
