// The engine's JSON document: a tagged value held through boost shared
// pointers, with a lenient parser, compact and indented writers and range
// checked typed reads.
#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>
#include <cstdint>
#include <istream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {

class RAVIX_API Json {
 public:
  using Ptr = boost::shared_ptr<Json>;
  using Array = std::vector<Ptr>;
  using Object = std::map<std::string, Ptr>;

  struct Null {};
  // The stored boolean word: 0 means true, anything else false.
  struct BoolWord {
    uint32_t word;
  };
  // Both forms are kept side by side because a double cannot hold every 64-bit integer:
  // 9007199254740993 would round to 9007199254740992.
  struct Number {
    double value;
    int64_t integer;
  };
  // The values must follow the order of the alternatives in value_, because kind() casts the
  // variant's index straight to this enum. Reordering one without the other would make every type
  // test lie.
  enum Kind { NULL_KIND = 0, BOOL_KIND = 1, NUMBER_KIND = 2, STRING_KIND = 3, ARRAY_KIND = 4, OBJECT_KIND = 5 };

  class RAVIX_API JsonSerializable {
   public:
    virtual ~JsonSerializable();
    virtual Ptr toJson() const = 0;
  };
  // The three exception types are siblings under std::runtime_error, so a handler for one does not
  // catch the others.
  class RAVIX_API RavixJsonException : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };
  class RAVIX_API InvalidTypeException : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };
  class RAVIX_API MissingKeyException : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // A variant starts out as its first alternative, so a default-constructed value is null.
  Json() = default;
  static Ptr newObject();
  static Ptr newArray();
  static Ptr newString(const std::string& text);
  static Ptr newInt64(int64_t value);
  static Ptr newDouble(double value);

  Kind kind() const { return static_cast<Kind>(value_.which()); }
  bool isNull() const { return kind() == NULL_KIND; }
  bool isObject() const { return kind() == OBJECT_KIND; }
  bool isArray() const { return kind() == ARRAY_KIND; }
  bool isString() const { return kind() == STRING_KIND; }
  bool isNumber() const { return kind() == NUMBER_KIND; }
  bool isBool() const { return kind() == BOOL_KIND; }

  void setNull();
  // Takes the word, not a bool: a C++ true converts silently to 1, whereas BoolWord documents 0 as
  // true.
  void setBool(uint32_t word);
  void setNumber(double value, int64_t integer);
  void setString(const std::string& text);
  void setArray(const Array& elements);
  void setObject(const Object& members);

  size_t size() const;
  // The child comes back as a pointer to non-const, so it can be changed even through a const
  // parent.
  Ptr at(size_t index) const;
  bool hasMember(const std::string& key) const;
  Ptr getMember(const std::string& key) const;
  // Members sit in a std::map, so they iterate in key order and not in the order they were added.
  // Do not keep the reference across a call that changes this value's kind.
  const Object& members() const;
  const Array& elements() const;
  const std::string& getString() const;
  std::string asString() const;
  const Number& number() const;
  bool asBool() const;
  double asDouble() const;
  int64_t asInt64() const;
  int32_t asInt() const;
  // The result is 32 bits wide, as with asInt(); wider values need asInt64().
  int32_t asLong() const;
  uint32_t asUnsigned() const;
  uint64_t asUInt64() const;
  float asFloat() const;

  void addMember(const std::string& key, const Ptr& value);
  void addNull(const std::string& key);
  void addString(const std::string& key, const std::string& text);
  void addBool(const std::string& key, uint32_t word);
  void addInt(const std::string& key, int32_t value);
  void addUInt(const std::string& key, uint32_t value);
  void addInt64(const std::string& key, int64_t value);
  void addUInt64(const std::string& key, uint64_t value);
  void addDouble(const std::string& key, double value);
  // Returns the new child for the caller to fill afterwards, as Histogram::writeJson() does with
  // the array from addArray().
  Ptr addObject(const std::string& key);
  Ptr addArray(const std::string& key);
  void addSerializable(const std::string& key, const JsonSerializable& object);

  void append(const Ptr& value);
  void appendNull();
  void appendString(const std::string& text);
  void appendInt(int32_t value);
  void appendUInt(uint32_t value);
  void appendInt64(int64_t value);
  void appendUInt64(uint64_t value);
  void appendDouble(double value);
  Ptr appendObject();
  Ptr appendArray();

  void removeMember(const std::string& key);
  void removeElement(size_t index);

  // The implicit copy constructor, by contrast, copies only the child pointers, so both values
  // then share their children and an edit through one shows in the other.
  Ptr deepCopy() const;

  // Sets "object_type_name" and "object_type_version".
  static void writeObjectType(Json& object, const std::string& typeName, int version);

  static Ptr parse(const std::string& text);
  static Ptr parseStream(std::istream& in);
  std::string toString() const;
  std::string toStyledString() const;

 private:
  Object& mutableMembers();
  Array& mutableElements();
  void write(std::string& out, bool styled, int depth) const;

  // Children are shared pointers, so a value must not be placed beneath itself: the cycle would
  // never be freed.
  boost::variant<Null, BoolWord, Number, std::string, Array, Object> value_;
};

}  // namespace ravix
