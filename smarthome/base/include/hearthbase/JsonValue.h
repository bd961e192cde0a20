/* Every smart-home JSON value uses the CRT allocator, so values may move
 * between documents and outlive the document that made them. */
#ifndef HEARTHBASE_JSON_VALUE_H
#define HEARTHBASE_JSON_VALUE_H

#include <rapidjson/allocators.h>
#include <rapidjson/document.h>

#include <string>

namespace smarthome {

using JsonAllocator = rapidjson::CrtAllocator;
using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<char>, JsonAllocator>;
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<char>, JsonAllocator, JsonAllocator>;

// A JSON string value holding a copy of `text`.
inline JsonValue jsonString(const std::string& text, JsonAllocator& allocator) {
    return JsonValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

}  // namespace smarthome

#endif
