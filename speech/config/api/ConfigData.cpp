/*
 * Implements a configuration value that holds one bool, integer, float, string, array or object
 * together with its source position, and the object type that maps member names to such values.
 * The payloads share storage and type_ tells which one is live, so copying, moving and destroying
 * all branch on it. Arrays and objects are owned through pointers and copied deeply. IsA asks
 * about the type, AsA throws on a mismatch and AsIf converts, while HasA guards the indexing
 * operators. An invalid value can be moved but not copied.
 */
#include "ravixconf/ConfigData.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <unordered_set>

#include "ravixconf/ConfigExceptions.h"
#include "ravixconf/FilePath.h"
#include "ravixconf/Platform.h"

namespace ravix {
namespace config {

bool FloatNearlyEqual(double a, double b) {
  // Equal infinities must be settled here, because their difference is NaN and would fail the
  // comparisons below.
  if (a == b) return true;
  const double d = std::fabs(a - b);
  const double minNormal = std::numeric_limits<double>::min();
  if (a == 0.0 || b == 0.0 || d < minNormal) {
    return d < std::numeric_limits<double>::denorm_min();
  }
  // The gap is measured against the sum of the magnitudes. For 0.1 + 0.2 and 0.3 it is about
  // 5.6e-17 / 0.6, or 9.3e-17, which is below epsilon (2.2e-16), so they count as equal. The cap
  // matters for huge values: 1e308 + 1.7e308 overflows to infinity, and dividing by that would
  // give 0 and make them equal.
  return d / std::min(std::fabs(a) + std::fabs(b), std::numeric_limits<double>::max()) <
         std::numeric_limits<double>::epsilon();
}

// ---- DataSource ----

DataSource::DataSource(int file, int line) : file_(file), line_(line) {
  // Zero is accepted; only values below -1 are refused. The line number follows the same rule.
  if (file < kNoFile) {
    throw InvalidParameterException("file", "must be positive or equal to kNoFile (-1), but was " + std::to_string(file),
                                    RAVIX_HERE);
  }
  if (line < kNoLine) {
    throw InvalidParameterException("line", "must be positive or equal to kNoLine (-1), but was " + std::to_string(line),
                                    RAVIX_HERE);
  }
}

// An ID the platform does not know gives the same empty string as having no file, so printing a
// source does not fail on it.
std::string DataSource::GetFile() const {
  if (file_ == kNoFile) return std::string();
  try {
    return Platform::GetInstance().GetSource(file_);
  } catch (const UnregisteredTargetException&) {
    return std::string();
  }
}

std::ostream& operator<<(std::ostream& os, const DataSource& source) {
  std::string file = source.GetFile();
  os << file;
  if (source.GetLine() != DataSource::kNoLine) {
    if (file.empty()) os << "UNKNOWN_FILE";
    os << ":" << source.GetLine();
  }
  return os;
}

// ---- ConfigData ----

ConfigData::ConfigData() : type_(kInvalid), i_(0), source_(kNoSource), line_(kNoLine) {}
ConfigData::ConfigData(bool value, int source, int line) : type_(kBool), b_(value), source_(source), line_(line) {}
ConfigData::ConfigData(long long value, int source, int line) : type_(kInt), i_(value), source_(source), line_(line) {}
ConfigData::ConfigData(long value, int source, int line) : type_(kInt), i_(value), source_(source), line_(line) {}
ConfigData::ConfigData(int value, int source, int line) : type_(kInt), i_(value), source_(source), line_(line) {}
ConfigData::ConfigData(unsigned int value, int source, int line)
    : type_(kInt), i_(static_cast<long long>(value)), source_(source), line_(line) {}
// Going through unsigned char keeps the stored number in 0 to 255 even where char is signed: the
// byte 0xE9 is stored as 233, not -23. AsA<char> turns it back.
ConfigData::ConfigData(char value, int source, int line)
    : type_(kInt), i_(static_cast<unsigned char>(value)), source_(source), line_(line) {}
ConfigData::ConfigData(double value, int source, int line) : type_(kFloat), d_(value), source_(source), line_(line) {}
ConfigData::ConfigData(float value, int source, int line) : type_(kFloat), d_(value), source_(source), line_(line) {}
ConfigData::ConfigData(std::string value, int source, int line)
    : type_(kString), s_(std::move(value)), source_(source), line_(line) {}
// The pointer must not be null, since std::string cannot be built from one.
ConfigData::ConfigData(const char* value, int source, int line)
    : type_(kString), s_(value), source_(source), line_(line) {}

// Keeps invalid values out of arrays at construction. The error carries the array's position, not
// the element's, and building that position also rejects a source or line below -1, even for an
// empty array.
static void CheckArray(const ConfigArray& value, int source, int line) {
  DataSource where(source, line);
  for (const ConfigData& element : value) {
    if (element.GetType() == ConfigData::kInvalid) throw InvalidTypeException(where);
  }
}

// The check comes before the allocation because the destructor does not run for a constructor that
// throws, so the new array would leak. It also leaves the caller's array unmoved when an element
// is refused.
ConfigData::ConfigData(ConfigArray&& value, int source, int line) : type_(kInvalid), i_(0), source_(source), line_(line) {
  CheckArray(value, source, line);
  a_ = new ConfigArray(std::move(value));
  type_ = kArray;
}
ConfigData::ConfigData(const ConfigArray& value, int source, int line)
    : type_(kInvalid), i_(0), source_(source), line_(line) {
  CheckArray(value, source, line);
  a_ = new ConfigArray(value);
  type_ = kArray;
}
ConfigData::ConfigData(ConfigObject&& value, int source, int line)
    : type_(kObject), o_(new ConfigObject(std::move(value))), source_(source), line_(line) {}
ConfigData::ConfigData(const ConfigObject& value, int source, int line)
    : type_(kObject), o_(new ConfigObject(value)), source_(source), line_(line) {}
// Only the outer value gets the new position; nested elements keep the ones they were copied with.
// The moving overload below does the same.
ConfigData::ConfigData(const ConfigData& other, int source, int line) : ConfigData(other) {
  source_ = source;
  line_ = line;
}
ConfigData::ConfigData(ConfigData&& other, int source, int line) : ConfigData(std::move(other)) {
  source_ = source;
  line_ = line;
}

// The members start out invalid because CopyFrom writes over the storage without releasing
// anything. Copying an invalid value throws.
ConfigData::ConfigData(const ConfigData& other) : type_(kInvalid), i_(0), source_(kNoSource), line_(kNoLine) {
  CopyFrom(other);
}
// Unlike the copy, this accepts an invalid source and simply yields another invalid value, which
// is what lets it be noexcept.
ConfigData::ConfigData(ConfigData&& other) noexcept : type_(kInvalid), i_(0), source_(kNoSource), line_(kNoLine) {
  MoveFrom(std::move(other));
}
ConfigData& ConfigData::operator=(const ConfigData& other) {
  if (this == &other) return *this;
  if (other.type_ == kInvalid) {
    // Copying nothing leaves nothing: the target ends up invalid as well.
    InvalidTypeException failure(other.Source());
    // The exception is built before this call because other may be an element inside this value,
    // and destroying the array would free it.
    Destroy();
    throw failure;
  }
  // Copying first means that a failed allocation leaves the target unchanged. It also makes v =
  // v[0] work, since the element is copied before the array that holds it is deleted.
  ConfigData copy(other);
  Destroy();
  MoveFrom(std::move(copy));
  return *this;
}
ConfigData& ConfigData::operator=(ConfigData&& other) noexcept {
  if (this != &other) {
    Destroy();
    MoveFrom(std::move(other));
  }
  return *this;
}
ConfigData::~ConfigData() { Destroy(); }

// The string lives inside the shared storage and needs an explicit destructor call, while arrays
// and objects are deleted through their pointers. Resetting the type makes a second call harmless.
void ConfigData::Destroy() noexcept {
  switch (type_) {
    case kString: s_.~basic_string(); break;
    case kArray: delete a_; break;
    case kObject: delete o_; break;
    default: break;
  }
  type_ = kInvalid;
  i_ = 0;
}

// Expects that this value holds no live payload, as an old one would be leaked.
void ConfigData::CopyFrom(const ConfigData& other) {
  switch (other.type_) {
    case kBool: b_ = other.b_; break;
    case kInt: i_ = other.i_; break;
    case kFloat: d_ = other.d_; break;
    case kString: new (&s_) std::string(other.s_); break;
    case kArray: a_ = new ConfigArray(*other.a_); break;
    case kObject: o_ = new ConfigObject(*other.o_); break;
    default: throw InvalidTypeException(other.Source());
  }
  // The type is set only after the payload exists. If an allocation above throws, type_ still says
  // invalid and nothing half-built gets destroyed.
  type_ = other.type_;
  source_ = other.source_;
  line_ = other.line_;
}

// Takes over the payload and leaves the source invalid. This value must already be empty, which is
// why assignment calls Destroy first.
void ConfigData::MoveFrom(ConfigData&& other) noexcept {
  type_ = other.type_;
  switch (type_) {
    case kBool: b_ = other.b_; break;
    case kFloat: d_ = other.d_; break;
    case kString:
      new (&s_) std::string(std::move(other.s_));
      // The moved-from string still has to be destroyed here, because the source is marked invalid
      // below and its own Destroy will then skip it.
      other.s_.~basic_string();
      break;
    case kArray: a_ = other.a_; break;
    case kObject: o_ = other.o_; break;
    default: i_ = other.i_; break;
  }
  source_ = other.source_;
  line_ = other.line_;
  // Array and object pointers were only copied, so without this reset both values would delete the
  // same memory.
  other.type_ = kInvalid;
  other.i_ = 0;
}

std::unique_ptr<ConfigData> ConfigData::ConstructUPtr() { return std::unique_ptr<ConfigData>(new ConfigData()); }

DataSource ConfigData::Source() const { return DataSource(source_, line_); }

// An invalid value gets its own exception type whatever was asked for, so callers can tell "no
// value" from "wrong type".
void ConfigData::CheckType(const std::string& operation, Type expected) const {
  if (type_ == expected) return;
  if (type_ == kInvalid) throw InvalidTypeException(Source());
  throw MismatchedTypeException(operation, expected, type_, Source());
}
void ConfigData::CheckType(const char* operation, Type expected) const { CheckType(std::string(operation), expected); }

ConfigObject& ConfigData::MutableObject() {
  CheckType("AsA<ConfigObject>", kObject);
  return *o_;
}
ConfigArray& ConfigData::MutableArray() {
  CheckType("AsA<ConfigArray>", kArray);
  return *a_;
}

template <> bool ConfigData::IsA<bool>() const { return type_ == kBool; }
// The integer forms look only at the stored type, not the range: IsA<int> is true for 5000000000
// although AsA<int> cannot return that number.
template <> bool ConfigData::IsA<long long>() const { return type_ == kInt; }
template <> bool ConfigData::IsA<long>() const { return type_ == kInt; }
template <> bool ConfigData::IsA<int>() const { return type_ == kInt; }
template <> bool ConfigData::IsA<unsigned int>() const { return type_ == kInt; }
template <> bool ConfigData::IsA<char>() const { return type_ == kInt; }
// Integers also count as floating-point values, but floats do not count as integers.
template <> bool ConfigData::IsA<double>() const { return type_ == kInt || type_ == kFloat; }
template <> bool ConfigData::IsA<float>() const { return type_ == kInt || type_ == kFloat; }
template <> bool ConfigData::IsA<std::string>() const { return type_ == kString; }
template <> bool ConfigData::IsA<const char*>() const { return type_ == kString; }
template <> bool ConfigData::IsA<ConfigArray>() const { return type_ == kArray; }
template <> bool ConfigData::IsA<ConfigObject>() const { return type_ == kObject; }

template <> const bool& ConfigData::AsA<bool>() const {
  CheckType("AsA<ConfigBool>()", kBool);
  return b_;
}
template <> const long long& ConfigData::AsA<long long>() const {
  CheckType("AsA<ConfigInt>", kInt);
  return i_;
}
// The value is stored as long long, so the reference returned is to a per-thread slot that the
// next AsA<long> on the same thread overwrites. Copy the result before asking again: with
// references to 1 and then 2, both read 2. The other converting forms below work the same way.
template <> const long& ConfigData::AsA<long>() const {
  CheckType("AsA<ConfigInt>", kInt);
  static thread_local long slot;
  slot = static_cast<long>(i_);
  return slot;
}
template <> const int& ConfigData::AsA<int>() const {
  CheckType("AsA<ConfigInt>", kInt);
  static thread_local int slot;
  // Keeps the low 32 bits, so 4294967301 comes back as 5 and 4294967295 as -1.
  slot = static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(i_)));
  return slot;
}
template <> const unsigned int& ConfigData::AsA<unsigned int>() const {
  CheckType("AsA<ConfigInt>", kInt);
  static thread_local unsigned int slot;
  slot = static_cast<unsigned int>(static_cast<unsigned long long>(i_));
  return slot;
}
template <> const char& ConfigData::AsA<char>() const {
  CheckType("AsA<ConfigInt>", kInt);
  static thread_local char slot;
  slot = static_cast<char>(static_cast<unsigned char>(i_ & 0xff));
  return slot;
}
template <> const double& ConfigData::AsA<double>() const {
  // A stored float is returned by reference to the value itself; only an integer needs the slot.
  // An invalid value throws the mismatch exception here, as CheckType is not used.
  if (type_ == kFloat) return d_;
  if (type_ != kInt) throw MismatchedTypeException("AsA<float>", kFloat, type_, Source());
  static thread_local double slot;
  slot = static_cast<double>(i_);
  return slot;
}
template <> const float& ConfigData::AsA<float>() const {
  if (type_ != kInt && type_ != kFloat) throw MismatchedTypeException("AsA<float>", kFloat, type_, Source());
  static thread_local float slot;
  slot = static_cast<float>(type_ == kInt ? static_cast<double>(i_) : d_);
  return slot;
}
template <> const std::string& ConfigData::AsA<std::string>() const {
  CheckType("AsA<ConfigString>", kString);
  return s_;
}
template <> const char* const& ConfigData::AsA<const char*>() const {
  CheckType("AsA<ConfigString>", kString);
  static thread_local const char* slot;
  // The slot holds a pointer into this value's string, so it is usable only until the value is
  // changed or destroyed.
  slot = s_.c_str();
  return slot;
}
template <> const ConfigArray& ConfigData::AsA<ConfigArray>() const {
  CheckType("AsA<ConfigArray>", kArray);
  return *a_;
}
template <> const ConfigObject& ConfigData::AsA<ConfigObject>() const {
  CheckType("AsA<ConfigObject>", kObject);
  return *o_;
}

bool AsIf_Impl<std::string, bool, false>::operator()(const std::string& value, const DataSource& source) const {
  // Words are matched without regard to case, so "YES" is true. Any other text, including "1" and
  // the empty string, gives false and does not throw.
  static const std::unordered_set<std::string, stdutil::CaseInsensitiveHash, stdutil::CaseInsensitiveCompare>
      trueWords{"true", "yes", "on"};
  return trueWords.count(value) != 0;
}

// A string is returned as it is stored, without a trip through the JSON export that the other
// types take.
template <> std::string ConfigData::AsIf<std::string>() const {
  if (type_ == kString) return s_;
  return ExportJson(0);
}

// A string counts as one value whatever its length. The -1 for an invalid value keeps it apart
// from an empty array or object, which gives 0.
int ConfigData::Size() const {
  switch (type_) {
    case kBool:
    case kInt:
    case kFloat:
    case kString: return 1;
    case kArray: return static_cast<int>(a_->size());
    case kObject: return static_cast<int>(o_->size());
    default: return -1;
  }
}

bool ConfigData::HasA(int index) const {
  CheckType("HasA(" + std::to_string(index) + ")", kArray);
  // Negative indexes are simply absent and do not count from the end. With three elements, 0 to 2
  // are present and 3 is not. A value that is not an array has already thrown above.
  return index >= 0 && static_cast<size_t>(index) < a_->size();
}

bool ConfigData::HasA(const std::string& key) const {
  CheckType("HasA(" + key + ")", kObject);
  return o_->Contains(key);
}

const ConfigData& ConfigData::operator[](int index) const {
  // HasA also checks the type, so a_ is known to be the live payload here, even while the error
  // message is being built.
  if (!HasA(index)) {
    throw MissingDataException("Requested index " + std::to_string(index) + " is outside valid range [0, " +
                                   std::to_string(a_->size()) + ")",
                               Source());
  }
  return (*a_)[static_cast<size_t>(index)];
}

const ConfigData& ConfigData::operator[](const std::string& key) const {
  if (!HasA(key)) {
    throw MissingDataException("Requested member '" + key + "' does not exist in object, which is of type '" +
                                   o_->GetTypeName() + "'",
                               Source());
  }
  return *o_->GetMembers().at(key);
}

// The types must match exactly, so the integer 1 and the float 1.0 are unequal although both
// answer IsA<double>. The source position plays no part.
bool ConfigData::operator==(const ConfigData& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case kBool: return b_ == other.b_;
    case kInt: return i_ == other.i_;
    case kFloat: return FloatNearlyEqual(d_, other.d_);
    case kString: return s_ == other.s_;
    case kArray: return *a_ == *other.a_;
    case kObject: return *o_ == *other.o_;
    default: return true;  // two invalid values hold nothing that could differ
  }
}

std::ostream& operator<<(std::ostream& os, ConfigData::Type type) {
  switch (type) {
    case ConfigData::kBool: return os << "ConfigBool";
    case ConfigData::kInt: return os << "ConfigInt";
    case ConfigData::kFloat: return os << "ConfigFloat";
    case ConfigData::kString: return os << "ConfigString";
    case ConfigData::kArray: return os << "ConfigArray";
    case ConfigData::kObject: return os << "ConfigObject";
    default: return os << "InvalidConfigType";
  }
}

std::ostream& operator<<(std::ostream& os, const ConfigData& data) { return os << data.ExportJson(0); }

// ---- ConfigObject ----

const char* const ConfigObject::kReservedTypeKeyword = "config_type";

ConfigObject::ConfigObject() = default;
ConfigObject::ConfigObject(std::string typeName) : typeName_(std::move(typeName)) {}

// Both constructors that take members run this before storing anything. Its null check is what
// lets lookups, copies and comparisons dereference entries without testing them.
void ConfigObject::ValidateMembers(const Members& members) {
  if (members.count(std::string())) throw InvalidDataException("members", "contains unnamed member", RAVIX_HERE);
  if (members.count(kReservedTypeKeyword)) {
    throw InvalidDataException("members",
                               std::string("contains member with reserved name: '") + kReservedTypeKeyword + "'",
                               RAVIX_HERE);
  }
  for (const auto& member : members) {
    if (!member.second) throw InvalidDataException("members", "member (" + member.first + ") is null", RAVIX_HERE);
  }
}

// Each value is cloned, so the caller keeps its own map. An entry that points to an invalid value
// passes validation but throws when it is copied.
ConfigObject::ConfigObject(std::string typeName, const Members& members) : typeName_(std::move(typeName)) {
  ValidateMembers(members);
  members_.reserve(members.size());
  for (const auto& member : members) members_.emplace(member.first, std::make_unique<ConfigData>(*member.second));
}

// Validation comes before the move, so a rejected map stays intact with the caller. The values are
// taken over without copying.
ConfigObject::ConfigObject(std::string typeName, Members&& members) : typeName_(std::move(typeName)) {
  ValidateMembers(members);
  members_ = std::move(members);
}

// Members are held by unique_ptr, so each value has to be cloned; the two objects then share
// nothing.
ConfigObject::ConfigObject(const ConfigObject& other) : typeName_(other.typeName_) {
  members_.reserve(other.members_.size());
  for (const auto& member : other.members_) members_.emplace(member.first, std::make_unique<ConfigData>(*member.second));
}

ConfigObject::ConfigObject(ConfigObject&& other) noexcept
    : typeName_(std::move(other.typeName_)), members_(std::move(other.members_)) {}

ConfigObject& ConfigObject::operator=(const ConfigObject& other) {
  if (this != &other) {
    // The copy is made first, so if cloning a member throws, this object keeps its old contents.
    ConfigObject copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ConfigObject& ConfigObject::operator=(ConfigObject&& other) noexcept {
  typeName_ = std::move(other.typeName_);
  members_ = std::move(other.members_);
  return *this;
}

ConfigObject::~ConfigObject() = default;

bool ConfigObject::Contains(const std::string& key) const { return members_.count(key) != 0; }

// A missing key throws and is never inserted. The reference stays usable only while the member
// exists in this object.
const ConfigData& ConfigObject::operator[](const std::string& key) const {
  auto it = members_.find(key);
  if (it == members_.end()) throw MissingDataException(key, RAVIX_HERE);
  return *it->second;
}

bool ConfigObject::operator==(const ConfigObject& other) const {
  // Equal sizes make a one-way search enough: if every member of other is found here, there is no
  // room left for an extra one. With {a, b} against {a, c}, the search for c fails.
  if (typeName_ != other.typeName_ || members_.size() != other.members_.size()) return false;
  for (const auto& member : other.members_) {
    auto it = members_.find(member.first);
    if (it == members_.end() || *it->second != *member.second) return false;
  }
  return true;
}

}  // namespace config
}  // namespace ravix
