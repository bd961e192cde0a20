/*
 * Turns JSON text into a ConfigData tree in two steps: ReadBuffer parses the text into a RapidJSON
 * document, and ConvertData walks that document. ObjectOf and ArrayOf call each other for nested
 * values, passing down the depth and the name to use in errors. Nulls are mostly treated as
 * absent, and arrays must hold one kind of element. Bad syntax, a wrong type or too deep nesting
 * ends the conversion with an exception.
 */
#include "ravixconf/JsonConverter.h"

#include <rapidjson/error/en.h>

namespace ravix {
namespace config {
namespace {

// Iterative: the parser's stack does not grow with the nesting of the text.
constexpr unsigned kJsonParseFlags = rapidjson::kParseCommentsFlag | rapidjson::kParseTrailingCommasFlag |
                                     rapidjson::kParseNanAndInfFlag | rapidjson::kParseIterativeFlag;

// Objects and arrays nested deeper than this are refused: the conversion
// recurses once per level, and no configuration needs so many.
constexpr int kMaxNesting = 128;

// Indexed by rapidjson::Type, so the order must follow that enum. Booleans have two entries there,
// which is why an error says "True" or "False" rather than a common name.
const char* const kJsonTypeNames[] = {"Null", "False", "True", "Object", "Array", "String", "Number"};

const char* TypeName(const rapidjson::Value& value) { return kJsonTypeNames[value.GetType()]; }

// Cuts blanks at both ends; text of blanks alone becomes empty. For "  a b " begin is 2 and end is
// 4, so 3 characters are kept.
std::string Trim(const std::string& text) {
  const char* blanks = " \t\n\v\f\r";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

// The text up to its first NUL character, as the engine has always read names.
std::string Text(const rapidjson::Value& value) { return std::string(value.GetString()); }

// The name a value has in error messages: its member name, behind one
// "Member of " per array level around it. Built only when an error needs
// it, never copied per level.
struct KeyText {
  // Not owned: the string must outlive the KeyText and may not be moved while a conversion is
  // using it.
  const std::string* base;
  size_t memberOf;
  std::string str() const {
    static const std::string kMemberOf = "Member of ";
    std::string text;
    text.reserve(memberOf * kMemberOf.size() + base->size());
    for (size_t i = 0; i < memberOf; ++i) text += kMemberOf;
    return text + *base;
  }
  // Shares the base name and only raises the count. Two array levels inside "a" read "Member of
  // Member of a".
  KeyText member() const { return {base, memberOf + 1}; }
};

// Declared ahead because the two functions recurse into each other; they are defined in the second
// unnamed namespace below, which is the same namespace as this one.
std::unique_ptr<ConfigData> ObjectOf(const rapidjson::Value& value, int source_index, const KeyText& key, int depth);
ConfigData ArrayOf(const rapidjson::Value& value, int source_index, const KeyText& key, int depth);

// The outermost value has depth 0, so depth 128 still passes and 129 throws.
void CheckNesting(int depth, const KeyText& key) {
  if (depth <= kMaxNesting) return;
  std::string name = key.str();
  throw InvalidDataException(name.empty() ? "document" : name,
                             "nested deeper than " + std::to_string(kMaxNesting) + " levels", RAVIX_HERE);
}

}  // namespace

std::unique_ptr<rapidjson::Document> JsonReader::ReadBuffer(const std::string& text) {
  if (text.empty()) throw FileFormatException("Trying to read JSON string, but buffer is empty", RAVIX_HERE);
  auto document = std::make_unique<rapidjson::Document>();
  // The parser stops at the first NUL, so text behind an embedded one is not read.
  document->Parse<kJsonParseFlags>(text.c_str());
  if (document->HasParseError()) {
    const size_t offset = document->GetErrorOffset();
    // Clamped so that the line count and the substr calls below stay within the text.
    const size_t end = std::min(offset, text.size());
    size_t line = 1;
    for (size_t i = 0; i < end; ++i) {
      if (text[i] == '\n') ++line;
    }
    std::string message = "File could not be parsed on line " + std::to_string(line) + " starting from the offset [" +
                          std::to_string(offset) + "] ";
    // Short text is quoted whole. Otherwise up to 20 characters on either side of the error are
    // shown: an error at offset 50 quotes 30 to 49, the marker, then 50 to 69.
    if (text.size() < 21) {
      message += "full json string is '" + Trim(text) + "'";
    } else {
      size_t before = end >= 20 ? end - 20 : 0;
      message += "fragment '..." + text.substr(before, end - before) + " [ERROR] " + text.substr(end, 20) + "...'";
    }
    const int code = static_cast<int>(document->GetParseError());
    message += ": ";
    message += code >= 18 ? "Unknown error." : rapidjson::GetParseError_En(document->GetParseError());
    throw FileFormatException(message, RAVIX_HERE);
  }
  return document;
}

// Takes ownership of the document and frees it on return. That works because names and strings are
// copied out of it during the conversion.
std::unique_ptr<ConfigData> JsonConverter::ConvertData(std::unique_ptr<rapidjson::Document> document,
                                                       int source_index) {
  if (!document) throw InvalidDataException("reader_data", "null pointer", RAVIX_HERE);
  return ConvertObject(*document, source_index, std::string());
}

std::unique_ptr<ConfigData> JsonConverter::ConvertObject(const rapidjson::Value& value, int source_index,
                                                         const std::string& key) {
  return ObjectOf(value, source_index, KeyText{&key, 0}, 0);
}

ConfigData JsonConverter::ConvertArray(const rapidjson::Value& value, int source_index, const std::string& key) {
  return ArrayOf(value, source_index, KeyText{&key, 0}, 0);
}

namespace {

std::unique_ptr<ConfigData> ObjectOf(const rapidjson::Value& value, int source_index, const KeyText& key, int depth) {
  if (!value.IsObject()) {
    // An unnamed value outside any array, such as the root, gets a message without a name and a
    // different exception type. The text [1] gives "Expected Object, but instead found Array".
    if (key.memberOf == 0 && key.base->empty())
      throw FileFormatException(std::string("Expected Object, but instead found ") + TypeName(value), RAVIX_HERE);
    throw FileLogicException("Expected Object for '" + key.str() + "', but instead found " + TypeName(value),
                             RAVIX_HERE);
  }
  CheckNesting(depth, key);
  std::string typeName;
  auto typeMember = value.FindMember(ConfigObject::kReservedTypeKeyword);
  bool hasType = typeMember != value.MemberEnd();
  // Unlike other members, a null type is not ignored: it is no String and throws.
  if (hasType) {
    if (!typeMember->value.IsString()) {
      throw FileLogicException(
          std::string("Object type (config_type) must be a String, but instead found ") + TypeName(typeMember->value),
          RAVIX_HERE);
    }
    typeName = Text(typeMember->value);
  }
  ConfigObject::Members members;
  members.reserve(value.MemberCount() - (hasType ? 1 : 0));
  for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
    std::string name = Text(it->name);
    // The type was taken above from its first occurrence, so repeated ones are skipped here as
    // well.
    if (name == ConfigObject::kReservedTypeKeyword) continue;
    const rapidjson::Value& member = it->value;
    std::unique_ptr<ConfigData> converted;
    // Nothing is stored for a null, so it does not claim the name: {"a":null,"a":1} yields 1.
    if (member.IsNull()) {
      continue;
    } else if (member.IsBool()) {
      converted = std::make_unique<ConfigData>(member.GetBool(), source_index, DataSource::kNoLine);
    } else if (member.IsInt()) {
      // Integers are tested before doubles, and RapidJSON keeps them apart by how they are
      // written: 3 becomes an integer, 3.0 a double.
      converted = std::make_unique<ConfigData>(static_cast<long long>(member.GetInt()), source_index, DataSource::kNoLine);
    } else if (member.IsInt64()) {
      converted = std::make_unique<ConfigData>(static_cast<long long>(member.GetInt64()), source_index, DataSource::kNoLine);
    } else if (member.IsDouble()) {
      converted = std::make_unique<ConfigData>(member.GetDouble(), source_index, DataSource::kNoLine);
    } else if (member.IsNumber()) {
      // 9223372036854775808 is dropped here, while 18446744073709551616 no longer fits 64 bits at
      // all and has already been taken above as a double.
      continue;  // an unsigned integer beyond the signed 64-bit range has no configuration value
    } else if (member.IsString()) {
      converted = std::make_unique<ConfigData>(Text(member), source_index, DataSource::kNoLine);
    } else if (member.IsObject()) {
      // The nested value is named after this member alone, not by its full path. The KeyText
      // points at name, so name may be moved only after this call, as the emplace below does.
      converted = ObjectOf(member, source_index, KeyText{&name, 0}, depth + 1);
    } else {
      converted = std::make_unique<ConfigData>(ArrayOf(member, source_index, KeyText{&name, 0}, depth + 1));
    }
    members.emplace(std::move(name), std::move(converted));  // the first occurrence of a name wins
  }
  return std::make_unique<ConfigData>(ConfigObject(typeName, std::move(members)), source_index, DataSource::kNoLine);
}

ConfigData ArrayOf(const rapidjson::Value& value, int source_index, const KeyText& key, int depth) {
  if (!value.IsArray()) {
    throw FileLogicException("Expected Array for '" + key.str() + "', but instead found " + TypeName(value),
                             RAVIX_HERE);
  }
  CheckNesting(depth, key);
  ConfigArray elements;
  // The first element that is not null decides the kind of the whole array. An array that is empty
  // or holds only nulls becomes an empty one.
  auto it = value.Begin();
  while (it != value.End() && it->IsNull()) ++it;
  if (it == value.End()) return ConfigData(std::move(elements), source_index, DataSource::kNoLine);

  const rapidjson::Value& first = *it;
  auto heterogenous = [&key]() {
    return "Found heterogenous array '" + key.str() + "': heterogenous arrays are not supported.";
  };
  elements.reserve(value.Size());
  if (first.IsBool()) {
    for (; it != value.End(); ++it) {
      if (it->IsNull()) continue;
      if (!it->IsBool()) throw FileLogicException(heterogenous(), RAVIX_HERE);
      // Scalar elements carry no source of their own; only the array node records source_index.
      elements.emplace_back(it->GetBool(), DataSource::kNoFile, DataSource::kNoLine);
    }
  } else if (first.IsNumber()) {
    // Integers and doubles do not mix: both [1, 2.5] and [1.0, 2] are refused as heterogenous.
    if (first.IsInt64()) {
      for (; it != value.End(); ++it) {
        if (it->IsNull()) continue;
        if (!it->IsInt64()) throw FileLogicException(heterogenous(), RAVIX_HERE);
        elements.emplace_back(static_cast<long long>(it->GetInt64()), DataSource::kNoFile, DataSource::kNoLine);
      }
    } else if (first.IsDouble()) {
      for (; it != value.End(); ++it) {
        if (it->IsNull()) continue;
        if (!it->IsDouble()) throw FileLogicException(heterogenous(), RAVIX_HERE);
        elements.emplace_back(it->GetDouble(), DataSource::kNoFile, DataSource::kNoLine);
      }
    } else {
      // Reached by an unsigned integer above the signed 64-bit range. As an object member it would
      // be dropped; as the first element it is an error.
      throw FileLogicException("Only floating point and integer number types are supported.", RAVIX_HERE);
    }
  } else if (first.IsString()) {
    for (; it != value.End(); ++it) {
      if (it->IsNull()) continue;
      if (!it->IsString()) throw FileLogicException(heterogenous(), RAVIX_HERE);
      elements.emplace_back(Text(*it), DataSource::kNoFile, DataSource::kNoLine);
    }
  } else if (first.IsObject()) {
    // Only leading nulls are skipped here: [null, {}] converts, but in [{}, null] ObjectOf meets
    // the null and throws. An element of another type is reported the same way, under the name
    // "Member of" the array.
    for (; it != value.End(); ++it) elements.push_back(std::move(*ObjectOf(*it, source_index, key.member(), depth + 1)));
  } else {
    // Each inner array checks only its own elements, so [[1], ["a"]] is accepted.
    for (; it != value.End(); ++it) elements.push_back(ArrayOf(*it, source_index, key.member(), depth + 1));
  }
  return ConfigData(std::move(elements), source_index, DataSource::kNoLine);
}

}  // namespace

}  // namespace config
}  // namespace ravix
