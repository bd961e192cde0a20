/*
 * Holds named configuration parameters whose typed values can be replaced from text. An override
 * goes through prepareOverrideText, which adds the quotes that string values need, and then
 * setFromString, which parses the text, lets checkValue apply the choice or range limits and only
 * then stores the value. Text<T> keeps printing and parsing together for each value type. Typed
 * reads do not convert between kinds: asking for a type the parameter does not hold throws.
 */
#include "ravix/config/param.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "ravix/util/small_utils.h"

namespace ravix {
namespace {

constexpr int kFloatPrecision = 9;

// The format may use at most two %s; an argument it does not use is ignored.
std::string Formatted(const char* format, const std::string& a, const std::string& b) {
  // The first call only measures the text. The buffer then gets one extra character for the
  // terminator that snprintf writes, and the final resize drops it again.
  const int size = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
  std::string text(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(&text[0], text.size(), format, a.c_str(), b.c_str());
  text.resize(static_cast<size_t>(size));
  return text;
}

[[noreturn]] void Inconsistent(const std::string& name, const std::string& text) {
  throw std::logic_error(
      Formatted("cannot set value of parameter %s to %s. parameter type inconsistent.", name, text));
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool AllDigits(const std::string& text, size_t from) {
  // Having no digits at all counts as failure, so an empty text or a lone sign is refused.
  if (from >= text.size()) return false;
  for (size_t i = from; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Value text and parsing per value type.
template <typename T>
struct Text;

template <>
struct Text<std::string> {
  static std::string Print(const std::string& value) { return value; }
  static std::string Quoted(const std::string& value) { return "\"" + value + "\""; }
  static std::string Parse(const std::string& name, const std::string& text) {
    // The length test keeps a single quote character from serving as both opening and closing
    // quote. Only the outer pair is removed, and quotes inside the value are kept as they are.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
      throw std::logic_error(Formatted(
          "Illegal string value (%s) for parameter (%s). String value must be enclosed by double quotes", text, name));
    }
    return text.substr(1, text.size() - 2);
  }
};

template <>
struct Text<unsigned int> {
  static std::string Print(unsigned int value) { return std::to_string(value); }
  static std::string Quoted(unsigned int value) { return Print(value); }
  static unsigned int Parse(const std::string& name, const std::string& text) {
    // Gives negative numbers a message of their own, and "-0" falls under it too. A lone "-" goes
    // on to the digit check and fails there.
    if (text.size() >= 2 && text[0] == '-') {
      throw std::logic_error(Formatted(
          "cannot set value of parameter %s to %s. parameter does not allow negative numbers.", name, text));
    }
    const size_t from = !text.empty() && text[0] == '+' ? 1 : 0;
    // Needed before the conversion because strtoull skips leading blanks and stops quietly at
    // trailing text, so "12abc" would otherwise read as 12.
    if (!AllDigits(text, from)) Inconsistent(name, text);
    // The C library does not clear errno on success, so an old ERANGE would look like an overflow.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str() + from, nullptr, 10);
    // Two limits are tested: ERANGE for text too large for the wide type, and the comparison for
    // values too large for unsigned int. With 32 bits, 4294967295 is accepted and 4294967296 is
    // refused.
    if (errno == ERANGE || value > std::numeric_limits<unsigned int>::max()) Inconsistent(name, text);
    return static_cast<unsigned int>(value);
  }
};

template <>
struct Text<int> {
  static std::string Print(int value) { return std::to_string(value); }
  static std::string Quoted(int value) { return Print(value); }
  static int Parse(const std::string& name, const std::string& text) {
    const size_t from = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (!AllDigits(text, from)) Inconsistent(name, text);
    errno = 0;
    // The sign is left in the text for strtoll, so the lowest int value can be read directly,
    // without negating a number that does not fit.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN) Inconsistent(name, text);
    return static_cast<int>(value);
  }
};

template <>
struct Text<float> {
  static std::string Print(float value) {
    // NaN and infinity are spelled out by hand because C libraries print them differently. signbit
    // also finds the sign of a NaN, which a comparison with zero cannot.
    const char* sign = std::signbit(value) ? "-" : "";
    if (std::isnan(value)) return std::string(sign) + "nan";
    if (std::isinf(value)) return std::string(sign) + "inf";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", kFloatPrecision, static_cast<double>(value));
    return buffer;
  }
  static std::string Quoted(float value) { return Print(value); }

  // NaN, nan(...) and inf or infinity in any case, with an optional sign.
  static bool Special(const std::string& text, float& value) {
    const bool negative = !text.empty() && text[0] == '-';
    const size_t from = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    const std::string body = Lower(text.substr(from));
    // Five characters is the shortest bracketed form, "nan()". Whatever stands between the
    // brackets is ignored.
    const bool nan = body == "nan" || (body.size() >= 5 && body.compare(0, 4, "nan(") == 0 && body.back() == ')');
    if (nan) {
      value = std::numeric_limits<float>::quiet_NaN();
    } else if (body == "inf" || body == "infinity") {
      value = std::numeric_limits<float>::infinity();
    } else {
      return false;
    }
    if (negative) value = -value;
    return true;
  }

  static float Parse(const std::string& name, const std::string& text) {
    float value = 0.0f;
    // Tried first because stream extraction does not read these spellings.
    if (Special(text, value)) return value;
    std::istringstream in(text);
    in >> std::noskipws >> value;
    // With noskipws a leading blank makes the extraction fail, and the peek refuses anything left
    // after the number, such as "1.5x".
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) Inconsistent(name, text);
    // An empty text has already failed above, so back() has a character to return. The test
    // refuses an unfinished exponent such as "1e" or "1e+" should the stream accept it.
    const char last = text.back();
    if (last == 'e' || last == 'E' || last == '+' || last == '-') Inconsistent(name, text);
    return value;
  }
};

}  // namespace

ParamAbc::ParamException::ParamException(const std::string& name, const std::string& operation)
    : std::logic_error("parameter " + name + " does not implement " + operation) {}
ParamAbc::ParamException::~ParamException() = default;

ParamAbc::ParamAbc(std::string name, std::string documentation, bool removed)
    : name_(std::move(name)), documentation_(std::move(documentation)), removed_(removed) {}

ParamAbc::~ParamAbc() = default;

// The base class reads all end here, so a parameter class overrides just the reads it supports and
// the others throw with the parameter's name.
void ParamAbc::refuse(const char* operation) const { throw ParamException(name_, operation); }

ParamKind ParamAbc::paramType() const { refuse("paramType"); }
size_t ParamAbc::paramAsSize() const { refuse("paramAsSize"); }
uint32_t ParamAbc::paramAsUint() const { refuse("paramAsUint"); }
int32_t ParamAbc::paramAsInt() const { refuse("paramAsInt"); }
float ParamAbc::paramAsFloat() const { refuse("paramAsFloat"); }
std::string ParamAbc::paramAsString() const { refuse("paramAsString"); }
std::string ParamAbc::paramAsFilepath() const { refuse("paramAsFilepath"); }

template <typename T>
std::unique_ptr<ParamAbc> Param<T>::clone() const {
  return std::make_unique<Param<T>>(*this);
}

template <typename T>
std::string Param<T>::assignmentText() const {
  return name() + " = " + Text<T>::Quoted(value_);
}

// Shows the default, not the current value.
template <typename T>
std::string Param<T>::describe() const {
  return name() + "(default " + Text<T>::Quoted(default_) + ") Documented as: " + documentation();
}

template <typename T>
bool Param<T>::isDefault() const {
  // Compares values, so a parameter explicitly set to its default still counts as default.
  return value_ == default_;
}

template <typename T>
void Param<T>::prepareOverrideText(std::string& text) const {
  // Expects bare text: abc becomes "abc" in quotes, which Parse then strips. Quotes already
  // present would end up as part of the value.
  if (std::is_same<T, std::string>::value) text = "\"" + text + "\"";
}

template <typename T>
void Param<T>::setFromString(const std::string& text) {
  // Parsing and checking work on a local copy, so when either throws, the parameter keeps its
  // previous value.
  T parsed = Text<T>::Parse(name(), text);
  checkValue(parsed);
  value_ = std::move(parsed);
}

template <typename T>
ParamKind Param<T>::paramType() const {
  if (std::is_same<T, std::string>::value) return STRING;
  if (std::is_same<T, unsigned int>::value) return UINT;
  if (std::is_same<T, int>::value) return INT;
  // Every type not tested above is reported as FLOAT, so a new value type needs its own test.
  return FLOAT;
}

namespace {

// The reads a kind does not offer: another numeric type is a runtime error,
// a string read of a number (or the reverse) the parameter exception.
template <typename Wanted, typename Held>
[[noreturn]] void RefuseNumeric(const ParamAbc& param, const char* operation, const char* text) {
  // For example, paramAsUint on an int parameter n throws a runtime error reading "n is not a
  // uint", while on a string parameter it throws ParamException.
  if (std::is_same<Held, std::string>::value) throw ParamAbc::ParamException(param.name(), operation);
  throw std::runtime_error(param.name() + text);
}

}  // namespace

template <typename T>
size_t Param<T>::paramAsSize() const {
  // The branch must be decided at compile time, because returning a string value as a size would
  // not compile.
  if constexpr (std::is_same<T, unsigned int>::value) {
    return value_;
  } else {
    RefuseNumeric<size_t, T>(*this, "paramAsSize", " is not a size");
  }
}

template <typename T>
uint32_t Param<T>::paramAsUint() const {
  if constexpr (std::is_same<T, unsigned int>::value) {
    return value_;
  } else {
    RefuseNumeric<uint32_t, T>(*this, "paramAsUint", " is not a uint");
  }
}

template <typename T>
int32_t Param<T>::paramAsInt() const {
  if constexpr (std::is_same<T, int>::value) {
    return value_;
  } else {
    RefuseNumeric<int32_t, T>(*this, "paramAsInt", " is not an int");
  }
}

template <typename T>
float Param<T>::paramAsFloat() const {
  if constexpr (std::is_same<T, float>::value) {
    return value_;
  } else {
    RefuseNumeric<float, T>(*this, "paramAsFloat", " is not a float");
  }
}

template <typename T>
std::string Param<T>::paramAsString() const {
  if constexpr (std::is_same<T, std::string>::value) {
    return value_;
  } else {
    throw ParamException(name(), "paramAsString");
  }
}

template <typename T>
void ChoiceParam<T>::checkValue(const T& value) const {
  if (!legal_.count(value)) {
    throw std::logic_error(
        Formatted("Value of Parameter %s (%s) not in the set of legal choices", this->name(), Text<T>::Print(value)));
  }
}

template <typename T>
void RangeParam<T>::checkValue(const T& value) const {
  // Both bounds are legal values themselves.
  if (value < min_ || value > max_) {
    // The message has one placeholder; the empty string only fills Formatted's second argument.
    throw std::logic_error(Formatted("Value of Parameter %s outside the legal range", this->name(), ""));
  }
}

// The member bodies are in this file, so other sources can link only against the combinations
// listed here.
template class Param<std::string>;
template class Param<unsigned int>;
template class Param<int>;
template class Param<float>;
template class ChoiceParam<std::string>;
template class ChoiceParam<unsigned int>;
template class RangeParam<unsigned int>;
template class RangeParam<int>;
template class RangeParam<float>;

// A flag is an unsigned number limited to 0 and 1, so override text must be numeric: "true" fails
// in parsing and "2" in the range check.
BoolParam::BoolParam(std::string name, unsigned int defaultValue, std::string documentation, bool removed)
    : RangeParam<unsigned int>(std::move(name), defaultValue, 0, 1, std::move(documentation), removed) {}

FilePathParam::FilePathParam(std::string name, std::string defaultValue, std::string documentation,
                             std::string baseDirectory, bool removed)
    : Param<std::string>(std::move(name), std::move(defaultValue), std::move(documentation), removed),
      base_(std::move(baseDirectory)) {}

// The base directory is applied at each read, so the stored value remains the path as it was
// configured.
std::string FilePathParam::paramAsFilepath() const { return resolvePathRelativeTo(base_, value()); }

std::shared_ptr<ChoiceParam<std::string>> makeStringChoiceParam(const std::string& name,
                                                                 const std::string& defaultValue,
                                                                 const std::set<std::string>& legal,
                                                                 const std::string& documentation) {
  std::string text = documentation + " Options: ";
  bool first = true;
  // The set iterates in sorted order, so the options are listed alphabetically whatever order the
  // caller wrote them in.
  for (const std::string& value : legal) {
    if (!first) text += ", ";
    text += value;
    first = false;
  }
  return std::make_shared<ChoiceParam<std::string>>(name, defaultValue, legal, text, false);
}

}  // namespace ravix
