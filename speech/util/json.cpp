/*
 * Reads JSON text into a tree of Json nodes, gives checked access to their values and writes the
 * tree back as text. A Parser pulls bytes one at a time from a TextSource or a StreamSource and
 * descends recursively, building nodes through the same factories and setters that callers use.
 * Numbers are held in two forms, a double and a 64-bit integer, and the accessors and the writer
 * choose between them. Nodes are held by shared pointer, so a child handed out stays part of its
 * tree until deepCopy separates it.
 */
#include "ravix/util/json.h"

#include <boost/make_shared.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace ravix {
namespace {

// The largest finite float; asFloat refuses magnitudes above it.
constexpr double kMaxFloat = 3.4028234663852886e38;
// How far a value may lie above its floor and still be written without decimals.
constexpr double kIntegralTolerance = 2.220446049250313e-16;
// Below this magnitude, or above the next one, writeNumber changes from "%f" to "%e".
constexpr double kSmallForExponent = 1e-6;
constexpr double kLargeForExponent = 1e9;
// Nesting beyond this is refused instead of exhausting the stack.
constexpr int kMaxDepth = 512;

// The double truncated toward zero, saturated at the 64-bit range.
int64_t truncateToInt64(double value) {
  // NaN and both infinities give 0 and do not saturate; writeNumber relies on this to see that
  // such a number has no integer form.
  if (std::isnan(value)) return 0;
  if (std::isinf(value)) return 0;
  // The literal rounds to 2^63 as a double, so ">=" also stops 2^63 itself, which the cast below
  // could not represent.
  if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// The caller's text brings its own article and trailing space: 3000000000 with "a signed " and 32
// gives "3000000000 cannot be converted to a signed 32-bit value".
template <typename V>
[[noreturn]] void throwConversion(const V& value, const char* what, int bits) {
  std::ostringstream text;
  text << value << " cannot be converted to " << what << bits << "-bit value";
  throw std::runtime_error(text.str());
}

// Numbers keep their integer form as int64_t, so an unsigned value above 2^63 - 1 is refused here
// instead of turning negative.
int64_t checkedSigned(uint64_t value) {
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) throwConversion(value, "a signed ", 64);
  return static_cast<int64_t>(value);
}

// Marks where an error window stops: structural characters, quotes, blanks and control characters.
bool isDelimiter(int c) {
  return c < 33 || c == '"' || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}';
}

bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A byte source: the whole text (errors show a window around the fault) or
// a stream read once.
class TextSource {
 public:
  // Keeps a reference only, so the text must outlive the source.
  explicit TextSource(const std::string& text) : text_(text) {}
  // The cast to unsigned char keeps bytes from 0x80 up positive, so that -1 can only mean the end
  // of the text.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  int get() { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : -1; }
  // Widens the fault position to the nearest delimiter on each side, both included. For "[1 2]"
  // the fault is at the 2, so the window runs from the blank to the bracket: " 2]". At the end of
  // the text it starts from the last character.
  std::string window() const {
    size_t begin = pos_ < text_.size() ? pos_ : (text_.empty() ? 0 : text_.size() - 1);
    while (begin > 0 && !isDelimiter(static_cast<unsigned char>(text_[begin]))) --begin;
    size_t end = std::min(pos_, text_.size());
    while (end < text_.size() && !isDelimiter(static_cast<unsigned char>(text_[end]))) ++end;
    if (end < text_.size()) ++end;
    return text_.substr(begin, end - begin);
  }

 private:
  const std::string& text_;
  size_t pos_ = 0;
};

// Offers the same peek, get and window as TextSource, but cannot go back, so its error window can
// show at most the current character.
class StreamSource {
 public:
  explicit StreamSource(std::istream& in) : in_(in) {}
  int peek() const {
    const auto c = in_.peek();
    return c == std::char_traits<char>::eof() ? -1 : static_cast<unsigned char>(c);
  }
  int get() {
    const auto c = in_.get();
    return c == std::char_traits<char>::eof() ? -1 : static_cast<unsigned char>(c);
  }
  // Consumes the current character to learn whether it was the last one; only then is it returned,
  // otherwise the window is empty. The stream has therefore moved one character on after an error.
  std::string window() const {
    const int c = peek();
    if (c < 0) return "";
    in_.get();
    const bool last = peek() < 0;
    return last ? std::string(1, static_cast<char>(c)) : std::string();
  }

 private:
  std::istream& in_;
};

// Encodes one code point in one to four bytes: 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC. It
// does not check the range; decodeEscapes drops 0 and lone surrogates before calling it.
void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Reads up to four hexadecimal digits as "%4x" does; -1 when none.
long readHex4(const std::string& raw, size_t at) {
  long value = 0;
  int digits = 0;
  for (; digits < 4 && at + digits < raw.size(); ++digits) {
    const char c = raw[at + digits];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    value = value * 16 + d;
  }
  return digits == 0 ? -1 : value;
}

// The bounds test comes first, so AT may lie past the end of the text.
bool isEscapedU(const std::string& raw, size_t at) {
  return at + 1 < raw.size() && raw[at] == '\\' && raw[at + 1] == 'u';
}

std::string decodeEscapes(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default: out += e; continue;
    }
    const long code = readHex4(raw, i + 1);
    i += 4;
    if (i >= raw.size()) i = raw.size() - 1;
    if (code <= 0) continue;  // "\u0000" and unreadable escapes are dropped
    // A low surrogate without a high one before it stands for no character and is dropped.
    if (code >= 0xDC00 && code <= 0xDFFF) continue;
    if (code < 0xD800 || code > 0xDBFF) {
      appendUtf8(out, static_cast<uint32_t>(code));
      continue;
    }
    if (!isEscapedU(raw, i + 1)) continue;
    const long low = readHex4(raw, i + 3);
    i += 6;
    if (i >= raw.size()) i = raw.size() - 1;
    // The second escape has already been skipped, so when it is not a low surrogate both escapes
    // vanish.
    if (low < 0xDC00 || low > 0xDFFF) continue;
    appendUtf8(out, 0x10000 + ((static_cast<uint32_t>(code) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00));
  }
  return out;
}

// A recursive descent parser over either source. Each method starts with its first character still
// unread and stops right after its value, looking ahead by one character at most, which is what
// lets a stream be parsed without putting anything back.
template <typename Source>
class Parser {
 public:
  explicit Parser(Source& source) : src_(source) {}

  // Chooses the kind of value by its first character. The root has depth 0 and containers pass
  // depth + 1 to their children, so depth 512 is still accepted and 513 is refused.
  Json::Ptr value(int depth = 0) {
    if (depth > kMaxDepth) fail("JSON nesting too deep:");
    skipBlanks();
    const int c = src_.peek();
    if (c < 0) fail("Invalid end of JSON text:");
    if (c == '"') return Json::newString(string());
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    if (c == '[') return array(depth);
    if (c == '{') return object(depth);
    if (c == 't' || c == 'f' || c == 'n' || c == 'i') return literal();
    if (isLetter(c)) fail("Invalid JSON literal:");
    fail("Invalid JSON text:");
  }

 private:
  [[noreturn]] void fail(const std::string& message) {
    throw Json::RavixJsonException(message + " <<<" + src_.window() + ">>>");
  }

  void skipBlanks() {
    for (;;) {
      const int c = src_.peek();
      if (c < 0) return;
      // Tab to carriage return and the space count as blanks; the other control characters and 127
      // are errors between tokens.
      if ((c >= 9 && c <= 13) || c == ' ') {
        src_.get();
        continue;
      }
      if (c < 33 || c == 127) fail("Invalid control character in JSON text:");
      return;
    }
  }

  // Consumes the characters that agree even when the word as a whole does not, so after a false
  // result no other word can be tried from the same start.
  bool match(const char* word) {
    for (const char* p = word; *p; ++p) {
      if (src_.peek() != static_cast<unsigned char>(*p)) return false;
      src_.get();
    }
    return true;
  }

  // Refuses a literal that runs on into more letters, such as "nullx"; other characters are left
  // for the enclosing container to judge.
  void endOfLiteral() {
    if (isLetter(src_.peek())) fail("Invalid JSON literal:");
  }

  double infinity() {
    // The result is ignored on purpose of the grammar: "inf" has been read already and the rest of
    // "infinity" is optional.
    match("inity");
    endOfLiteral();
    return std::numeric_limits<double>::infinity();
  }

  Json::Ptr literal() {
    auto result = boost::make_shared<Json>();
    const int c = src_.peek();
    if (c == 't' && match("true")) {
      endOfLiteral();
      // The stored word is inverted: 0 means true and 1 means false, as asBool reads it.
      result->setBool(0);
    } else if (c == 'f' && match("false")) {
      endOfLiteral();
      result->setBool(1);
    } else if (c == 'n' && match("null")) {
      // Nothing is set, because a newly made Json already serves as null.
      endOfLiteral();
    } else if (c == 'i' && match("inf")) {
      result->setNumber(infinity(), 0);
    } else {
      fail("Invalid JSON literal:");
    }
    return result;
  }

  Json::Ptr number() {
    double sign = 1.0;
    if (src_.peek() == '-') {
      src_.get();
      sign = -1.0;
      const int c = src_.peek();
      if (c == 'i') {
        if (!match("inf")) fail("Invalid JSON literal:");
        const double inf = -infinity();
        auto result = boost::make_shared<Json>();
        result->setNumber(inf, 0);
        return result;
      }
      if (c != '.' && !(c >= '0' && c <= '9')) return Json::newDouble(-0.0);
    }
    while (src_.peek() == '0') src_.get();
    // The digits are kept as text and converted once, so the value is the
    // double nearest to the number written ("0.3" reads as 0.3).
    std::string text;
    // Running value of all digits with the point left out; FRACTION counts the digits after the
    // point. "1.5e3" gives 15 with fraction 1, so the estimate is 15 * 10^(3 - 1) = 1500.
    double mantissa = 0.0;
    int fraction = 0;
    while (isDigit(src_.peek())) {
      const int d = src_.get();
      text.push_back(static_cast<char>(d));
      mantissa = 10.0 * mantissa + (d - '0');
    }
    if (src_.peek() == '.') {
      src_.get();
      text.push_back('.');
      while (isDigit(src_.peek())) {
        const int d = src_.get();
        text.push_back(static_cast<char>(d));
        mantissa = 10.0 * mantissa + (d - '0');
        ++fraction;
      }
    }
    long exponent = 0;
    if (src_.peek() == 'e' || src_.peek() == 'E') {
      src_.get();
      long expSign = 1;
      if (src_.peek() == '-' || src_.peek() == '+') expSign = src_.get() == '-' ? -1 : 1;
      while (isDigit(src_.peek())) {
        const int d = src_.get() - '0';
        // Further digits are still consumed but no longer counted, so the exponent cannot
        // overflow: "1e1234567" stops at 123456, already far outside the range of a double.
        if (exponent < 100000) exponent = exponent * 10 + d;
      }
      exponent *= expSign;
    }
    const double estimate = mantissa * std::pow(10.0, static_cast<double>(exponent - fraction));
    return Json::newDouble(sign * nearestDouble(text, exponent, estimate));
  }

  // The double nearest to DIGITS (with an optional '.') times ten to the
  // EXPONENT; ESTIMATE (which overflows to infinity and underflows to 0 as
  // the number does) where the number lies outside the doubles' range.
  static double nearestDouble(std::string digits, long exponent, double estimate) {
    if (digits.empty() || digits == ".") return estimate;  // no digit: 0
    digits += "e" + std::to_string(exponent);
    double value = 0.0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Out-of-range input such as "1e400" sets an error code and leaves the estimate, here
    // infinity, as the result.
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return estimate;
    return value;
  }

  static bool isDigit(int c) { return c >= '0' && c <= '9'; }

  // Collects the raw text up to the closing quote and decodes it afterwards. Bytes are taken as
  // they come, line breaks included.
  std::string string() {
    src_.get();  // opening quote
    std::string raw;
    for (;;) {
      const int c = src_.get();
      if (c < 0) fail("Missing closing quote for JSON string:");
      if (c == '"') break;
      raw += static_cast<char>(c);
      if (c != '\\') continue;
      // The character after a backslash is taken together with it, so an escaped quote does not
      // end the string.
      const int next = src_.get();
      if (next < 0) fail("Missing closing quote for JSON string:");
      raw += static_cast<char>(next);
      if (next != 'u') continue;
      for (int k = 0; k < 4; ++k) {
        const int h = src_.get();
        if (h < 0) fail("Missing closing quote for JSON string:");
        raw += static_cast<char>(h);
      }
    }
    return decodeEscapes(raw);
  }

  // Accepts one comma before the closing bracket: "[1,]" has one element.
  Json::Ptr array(int depth) {
    src_.get();
    auto result = Json::newArray();
    skipBlanks();
    if (src_.peek() == ']') {
      src_.get();
      return result;
    }
    for (;;) {
      result->append(value(depth + 1));
      skipBlanks();
      const int c = src_.peek();
      if (c < 0) fail("Missing closing bracket for JSON array:");
      if (c == ']') {
        src_.get();
        return result;
      }
      if (c != ',') fail("Missing comma separator in JSON array:");
      src_.get();
      skipBlanks();
      if (src_.peek() == ']') {
        src_.get();
        return result;
      }
    }
  }

  Json::Ptr object(int depth) {
    src_.get();
    Json::Object members;
    skipBlanks();
    if (src_.peek() == '}') {
      src_.get();
      return finishObject(members);
    }
    for (;;) {
      skipBlanks();
      if (src_.peek() != '"') fail("Expected string name in JSON object:");
      std::string key = string();
      skipBlanks();
      if (src_.peek() != ':') fail("Expected colon in JSON object:");
      src_.get();
      // A repeated key replaces the earlier value, whereas addMember throws for one.
      members[key] = value(depth + 1);
      skipBlanks();
      const int c = src_.peek();
      if (c == '}') {
        src_.get();
        return finishObject(members);
      }
      if (c != ',') fail("Missing comma separator in JSON object:");
      src_.get();
      skipBlanks();
      if (src_.peek() == '}') {
        src_.get();
        return finishObject(members);
      }
    }
  }

  static Json::Ptr finishObject(const Json::Object& members) {
    auto result = boost::make_shared<Json>();
    result->setObject(members);
    return result;
  }

  Source& src_;
};

// Writes quotes, backslashes and control characters as escapes and passes all other bytes through,
// so UTF-8 text stays as it is.
void writeString(std::string& out, const std::string& text) {
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // This leaves the loop, not the switch: the text is written only up to its first zero byte.
    if (c == 0) break;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 32) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Writes the integer form when both forms agree, so 3.0 gives "3" and an int64_t too large for a
// double to hold exactly keeps all its digits. Otherwise 0.5 gives "0.500000" and 0.0000001 gives
// "1.000000e-07".
void writeNumber(std::string& out, const Json::Number& n) {
  if (n.value == static_cast<double>(n.integer)) {
    out += std::to_string(n.integer);
    return;
  }
  const double x = n.value;
  const char* format = "%f";
  // Reached by whole numbers beyond the 64-bit range, such as 1e20, whose integer form is
  // saturated and so differs from the double.
  if (std::fabs(std::floor(x) - x) <= kIntegralTolerance) {
    format = "%.0f";
  } else if (std::fabs(x) < kSmallForExponent || std::fabs(x) > kLargeForExponent) {
    format = "%e";
  }
  // Large enough for every double in "%.0f" form, so nothing is cut off.
  char buf[400];
  std::snprintf(buf, sizeof buf, format, x);
  out += buf;
}

}  // namespace

Json::JsonSerializable::~JsonSerializable() = default;

Json::Ptr Json::newObject() {
  auto json = boost::make_shared<Json>();
  json->setObject({});
  return json;
}

Json::Ptr Json::newArray() {
  auto json = boost::make_shared<Json>();
  json->setArray({});
  return json;
}

Json::Ptr Json::newString(const std::string& text) {
  auto json = boost::make_shared<Json>();
  json->setString(text);
  return json;
}

// The integer is kept exactly beside its double, which may be rounded above 2^53; asInt64 and the
// writer use the exact one.
Json::Ptr Json::newInt64(int64_t value) {
  auto json = boost::make_shared<Json>();
  json->setNumber(static_cast<double>(value), value);
  return json;
}

// The integer form is the value cut toward zero, so asInt64 gives 2 for 2.9 and -2 for -2.9.
Json::Ptr Json::newDouble(double value) {
  auto json = boost::make_shared<Json>();
  json->setNumber(value, truncateToInt64(value));
  return json;
}

void Json::setNull() { value_ = Null{}; }
void Json::setBool(uint32_t word) { value_ = BoolWord{word}; }
void Json::setNumber(double value, int64_t integer) { value_ = Number{value, integer}; }
void Json::setString(const std::string& text) { value_ = text; }
// Copies the container but not the elements: the pointers in it go on sharing their nodes with the
// caller.
void Json::setArray(const Array& elements) { value_ = elements; }
void Json::setObject(const Object& members) { value_ = members; }

size_t Json::size() const {
  if (kind() == OBJECT_KIND) return boost::get<Object>(value_).size();
  if (kind() == ARRAY_KIND) return boost::get<Array>(value_).size();
  throw std::logic_error("Requested size of non-array/non-object type");
}

// An index past the end throws std::out_of_range.
Json::Ptr Json::at(size_t index) const { return elements().at(index); }
bool Json::hasMember(const std::string& key) const { return members().count(key) != 0; }

Json::Ptr Json::getMember(const std::string& key) const {
  const auto& map = members();
  const auto found = map.find(key);
  if (found == map.end()) throw std::logic_error("JSON Object does not contain item named '" + key + "'");
  return found->second;
}

// This and the accessors below throw boost::bad_get when the node holds another kind, so callers
// must know or check the kind first.
const Json::Object& Json::members() const { return boost::get<Object>(value_); }
const Json::Array& Json::elements() const { return boost::get<Array>(value_); }
Json::Object& Json::mutableMembers() { return boost::get<Object>(value_); }
Json::Array& Json::mutableElements() { return boost::get<Array>(value_); }
const std::string& Json::getString() const { return boost::get<std::string>(value_); }
std::string Json::asString() const { return getString(); }
const Json::Number& Json::number() const { return boost::get<Number>(value_); }
bool Json::asBool() const { return boost::get<BoolWord>(value_).word == 0; }
double Json::asDouble() const { return number().value; }
int64_t Json::asInt64() const { return number().integer; }

// Checks the range on the integer form, after any fraction has been cut off: 3000000000 throws,
// 2.9 gives 2.
int32_t Json::asInt() const {
  const int64_t v = asInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throwConversion(v, "a signed ", 32);
  return static_cast<int32_t>(v);
}

int32_t Json::asLong() const { return asInt(); }

uint32_t Json::asUnsigned() const {
  const int64_t v = asInt64();
  if (v < 0 || v > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) throwConversion(v, "an unsigned ", 32);
  return static_cast<uint32_t>(v);
}

// Only negative numbers can fail, since the stored integer never exceeds 2^63 - 1.
uint64_t Json::asUInt64() const {
  const int64_t v = asInt64();
  if (v < 0) throwConversion(v, "an unsigned ", 64);
  return static_cast<uint64_t>(v);
}

float Json::asFloat() const {
  const double v = asDouble();
  // Written as a negated "<=" so that NaN, for which every comparison is false, is refused along
  // with the infinities.
  if (!(std::fabs(v) <= kMaxFloat)) throwConversion(v, "a signed ", 32);
  return static_cast<float>(v);
}

// Adds and never replaces: a key already present throws std::logic_error and leaves the object
// unchanged.
void Json::addMember(const std::string& key, const Ptr& value) {
  auto& map = mutableMembers();
  if (map.count(key)) throw std::logic_error("Attempting to add member '" + key + "' that is already present in object");
  map.emplace(key, value);
}

void Json::addNull(const std::string& key) { addMember(key, boost::make_shared<Json>()); }
void Json::addString(const std::string& key, const std::string& text) { addMember(key, newString(text)); }

void Json::addBool(const std::string& key, uint32_t word) {
  auto json = boost::make_shared<Json>();
  json->setBool(word);
  addMember(key, json);
}

void Json::addInt(const std::string& key, int32_t value) { addMember(key, newInt64(value)); }
void Json::addUInt(const std::string& key, uint32_t value) { addMember(key, newInt64(value)); }
void Json::addInt64(const std::string& key, int64_t value) { addMember(key, newInt64(value)); }
void Json::addUInt64(const std::string& key, uint64_t value) { addMember(key, newInt64(checkedSigned(value))); }
void Json::addDouble(const std::string& key, double value) { addMember(key, newDouble(value)); }

// The returned child is the node stored in the object, so members added to it later appear in this
// tree.
Json::Ptr Json::addObject(const std::string& key) {
  auto child = newObject();
  addMember(key, child);
  return child;
}

Json::Ptr Json::addArray(const std::string& key) {
  auto child = newArray();
  addMember(key, child);
  return child;
}

void Json::addSerializable(const std::string& key, const JsonSerializable& object) { addMember(key, object.toJson()); }

void Json::append(const Ptr& value) { mutableElements().push_back(value); }
void Json::appendNull() { append(boost::make_shared<Json>()); }
void Json::appendString(const std::string& text) { append(newString(text)); }
void Json::appendInt(int32_t value) { append(newInt64(value)); }
void Json::appendUInt(uint32_t value) { append(newInt64(value)); }
void Json::appendInt64(int64_t value) { append(newInt64(value)); }
void Json::appendUInt64(uint64_t value) { append(newInt64(checkedSigned(value))); }
void Json::appendDouble(double value) { append(newDouble(value)); }

Json::Ptr Json::appendObject() {
  auto child = newObject();
  append(child);
  return child;
}

Json::Ptr Json::appendArray() {
  auto child = newArray();
  append(child);
  return child;
}

void Json::removeMember(const std::string& key) {
  auto& map = mutableMembers();
  if (!map.erase(key)) throw std::logic_error("Attempting to remove member '" + key + "' that is not present in object");
}

void Json::removeElement(size_t index) {
  auto& elements = mutableElements();
  // Checked first because erasing at or past the end of the array is undefined.
  if (index >= elements.size()) {
    throw std::logic_error("Attempting to remove element " + std::to_string(index) + " but we only have " +
                           std::to_string(elements.size()) + " elements.");
  }
  elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(index));
}

// Copies containers recursively so that the result shares no node with the original; null pointers
// stay null, and the remaining kinds are copied by value.
Json::Ptr Json::deepCopy() const {
  auto copy = boost::make_shared<Json>();
  switch (kind()) {
    case ARRAY_KIND: {
      Array elements;
      for (const auto& e : this->elements()) elements.push_back(e ? e->deepCopy() : e);
      copy->setArray(elements);
      break;
    }
    case OBJECT_KIND: {
      Object members;
      for (const auto& m : this->members()) members.emplace(m.first, m.second ? m.second->deepCopy() : m.second);
      copy->setObject(members);
      break;
    }
    default:
      copy->value_ = value_;
  }
  return copy;
}

// Assigns through the map instead of addMember, so existing type entries are overwritten and a
// second call does not throw.
void Json::writeObjectType(Json& object, const std::string& typeName, int version) {
  object.mutableMembers()["object_type_name"] = newString(typeName);
  object.mutableMembers()["object_type_version"] = newInt64(version);
}

// Reads one value and stops after it. Whatever the parser throws comes out as std::runtime_error
// with the whole input text in its message.
Json::Ptr Json::parse(const std::string& text) {
  try {
    TextSource source(text);
    return Parser<TextSource>(source).value();
  } catch (const std::exception& e) {
    throw std::runtime_error("Error while parsing JSON string: <<<" + text + ">>> Error is: " + e.what());
  } catch (...) {
    throw std::runtime_error("Error while parsing JSON string: <<<" + text + ">>>");
  }
}

// Leaves the stream just behind the value, so a further call can read the next one. Unlike parse,
// it lets the parser's own exception through.
Json::Ptr Json::parseStream(std::istream& in) {
  StreamSource source(in);
  return Parser<StreamSource>(source).value();
}

std::string Json::toString() const {
  std::string out;
  write(out, false, 0);
  return out;
}

std::string Json::toStyledString() const {
  std::string out;
  write(out, true, 0);
  return out;
}

// Appends to one shared string while descending. Styled output breaks lines only inside objects:
// {"a":[1,2]} becomes a brace, then a tab, "a":, a tab and [1, 2] on a line of their own, then the
// closing brace. DEPTH counts enclosing containers, arrays included, and sets the number of tabs.
void Json::write(std::string& out, bool styled, int depth) const {
  switch (kind()) {
    case NULL_KIND: out += "null"; return;
    case BOOL_KIND: out += asBool() ? "true" : "false"; return;
    case NUMBER_KIND: writeNumber(out, number()); return;
    case STRING_KIND: writeString(out, getString()); return;
    case ARRAY_KIND: {
      out += '[';
      bool first = true;
      for (const auto& e : elements()) {
        if (!first) out += styled ? ", " : ",";
        first = false;
        // A null pointer in a container is written like a null node.
        if (e) e->write(out, styled, depth + 1); else out += "null";
      }
      out += ']';
      return;
    }
    case OBJECT_KIND: {
      out += '{';
      if (styled) out += '\n';
      const auto& map = members();
      size_t left = map.size();
      for (const auto& m : map) {
        if (styled) out.append(static_cast<size_t>(depth + 1), '\t');
        writeString(out, m.first);
        out += styled ? ":\t" : ":";
        if (m.second) m.second->write(out, styled, depth + 1); else out += "null";
        // Counts down the members left, so the last one gets no comma.
        if (--left) out += ',';
        if (styled) out += '\n';
      }
      if (styled) out.append(static_cast<size_t>(depth), '\t');
      out += '}';
      return;
    }
  }
}

}  // namespace ravix
