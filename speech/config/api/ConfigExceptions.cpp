#include "ravixconf/ConfigExceptions.h"

#include <sstream>

#include "ravixconf/FilePath.h"

namespace ravix {
namespace config {
namespace {

std::string At(const std::string& file, int line) {
  std::ostringstream os;
  os << " [" << file << ":" << line << "]";
  return os.str();
}

std::string At(const DataSource& source) {
  std::ostringstream os;
  os << " [" << source << "]";
  return os.str();
}

std::string Mismatch(const std::string& operation, const std::string& expected, const std::string& found,
                     const DataSource& source) {
  return operation + ": Found " + found + " instead of the expected " + expected + At(source);
}

std::string MismatchItem(const std::string& operation, const std::string& item, const std::string& expected,
                         const std::string& found, const DataSource& source) {
  return operation + ": When parsing '" + item + "', found " + found + " instead of the expected " + expected +
         At(source);
}

std::string Missing(const std::string& what) { return "Data (" + (what.empty() ? std::string("''") : what) + ") is not present"; }

}  // namespace

const char* const MismatchedTypeException::kTypeNames[7] = {"Bool", "Int", "Float", "String", "Array", "Object",
                                                            "Invalid"};

const char* MismatchedTypeException::TypeName(ConfigData::Type type) {
  int index = static_cast<int>(type);
  if (index < 0 || index > 6) index = 6;
  return kTypeNames[index];
}

InvalidTypeException::InvalidTypeException(const std::string& file, int line)
    : AccessException("ConfigData has an invalid type" + At(file, line)) {}
InvalidTypeException::InvalidTypeException(const DataSource& source)
    : AccessException("ConfigData has an invalid type" + At(source)) {}

MismatchedTypeException::MismatchedTypeException(const std::string& expected, const std::string& found,
                                                 const std::string& file, int line)
    : AccessException("Found " + found + " instead of the expected " + expected + At(file, line)),
      expected_(expected),
      found_(found) {}
MismatchedTypeException::MismatchedTypeException(ConfigData::Type expected, ConfigData::Type found,
                                                 const std::string& file, int line)
    : MismatchedTypeException(TypeName(expected), TypeName(found), file, line) {}
MismatchedTypeException::MismatchedTypeException(const std::string& operation, const std::string& expected,
                                                 const std::string& found, const DataSource& source)
    : AccessException(Mismatch(operation, expected, found, source)),
      operation_(operation),
      expected_(expected),
      found_(found) {}
MismatchedTypeException::MismatchedTypeException(const std::string& operation, const std::string& expected,
                                                 ConfigData::Type found, const DataSource& source)
    : MismatchedTypeException(operation, expected, std::string(TypeName(found)), source) {}
MismatchedTypeException::MismatchedTypeException(const std::string& operation, ConfigData::Type expected,
                                                 ConfigData::Type found, const DataSource& source)
    : MismatchedTypeException(operation, std::string(TypeName(expected)), std::string(TypeName(found)), source) {}
MismatchedTypeException::MismatchedTypeException(const std::string& operation, const std::string& item,
                                                 const std::string& expected, const std::string& found,
                                                 const DataSource& source)
    : AccessException(MismatchItem(operation, item, expected, found, source)),
      operation_(operation),
      expected_(expected),
      found_(found) {}
MismatchedTypeException::MismatchedTypeException(const std::string& operation, const std::string& item,
                                                 ConfigData::Type expected, ConfigData::Type found,
                                                 const DataSource& source)
    : MismatchedTypeException(operation, item, std::string(TypeName(expected)), std::string(TypeName(found)),
                              source) {}

MissingDataException::MissingDataException(const std::string& what, const std::string& file, int line)
    : AccessException(Missing(what) + At(file, line)) {}
MissingDataException::MissingDataException(const std::string& what, const DataSource& source)
    : AccessException(Missing(what) + At(source)) {}

UnconvertableDataException::UnconvertableDataException(const std::string& operation, std::string data,
                                                       const DataSource& source)
    : AccessException(operation + ": Cannot convert the data: " + data + At(source)) {}

UnconvertableTypeException::UnconvertableTypeException(const std::string& operation, const std::string& target,
                                                       const std::string& sourceType, const DataSource& source)
    : AccessException(operation + ": Cannot create a " + target + " from a " + sourceType + At(source)) {}

#define RAVIX_CONFIG_TEXT_AT_IMPL(Name, Base) \
  Name::Name(const std::string& text, const std::string& file, int line) : Base(text + At(file, line)) {}
RAVIX_CONFIG_TEXT_AT_IMPL(RuleFormatException, ExtractorException)
RAVIX_CONFIG_TEXT_AT_IMPL(RuleIncompatibleException, ExtractorException)
RAVIX_CONFIG_TEXT_AT_IMPL(RuleOverlapException, ExtractorException)
RAVIX_CONFIG_TEXT_AT_IMPL(FileFormatException, InputException)
RAVIX_CONFIG_TEXT_AT_IMPL(FileLogicException, InputException)
RAVIX_CONFIG_TEXT_AT_IMPL(FilePathException, InputException)
#undef RAVIX_CONFIG_TEXT_AT_IMPL

FileAccessException::FileAccessException(const std::string& path, std::string action, std::string reason,
                                         const std::string& file, int line)
    : InputException("Could not " + action + " file (" + path + "): " + reason + At(file, line)) {}

InvalidDataException::InvalidDataException(std::string name, std::string reason, const std::string& file, int line)
    : InputException("Data (" + name + ") is invalid: " + reason + At(file, line)) {}

InvalidParameterException::InvalidParameterException(std::string name, std::string reason, const std::string& file,
                                                     int line)
    : SchemaException("Parameter (" + name + ") is invalid: " + reason + At(file, line)) {}

DuplicateRegistrationException::DuplicateRegistrationException(const std::string& thing, const std::string& attribute,
                                                               const std::string& value, const std::string& file,
                                                               int line)
    : SchemaException("Previously registered a " + thing + " with the " + attribute + " '" + value + "'" +
                      At(file, line)) {}
DuplicateRegistrationException::DuplicateRegistrationException(const std::string& thing, const std::string& attribute,
                                                               const std::string& file, int line)
    : SchemaException("Previously registered a " + thing + " with the " + attribute + At(file, line)) {}

InvalidValueException::InvalidValueException(const std::string& property, const std::string& action,
                                             const std::string& kind, const std::string& file, int line)
    : SchemaException("Attempted to '" + action + "' on property (" + property + ") but the <" + kind +
                      "> value would violate the acceptance criteria" + At(file, line)) {}
InvalidValueException::InvalidValueException(const std::string& property, const std::string& action,
                                             const std::string& kind, const std::string& failure,
                                             const std::string& file, int line)
    : SchemaException("Attempted to '" + action + "' on property (" + property + ") but the <" + kind +
                      "> value failed " + failure + At(file, line)) {}

UnregisteredTargetException::UnregisteredTargetException(std::string table, std::string key, const std::string& file,
                                                         int line)
    : SchemaException("The " + table + " does not have a registered " + key + At(file, line)) {}

UnsatisfiableCriterionException::UnsatisfiableCriterionException(std::string criterion, std::string reason,
                                                                 const std::string& file, int line)
    : SchemaException("The criterion " + criterion + " cannot be satisfied: " + reason + At(file, line)) {}

InvalidStructureException::InvalidStructureException(std::string text, const std::string& file, int line)
    : ValidationException(text + At(file, line)) {}
InvalidStructureException::InvalidStructureException(std::string text, const DataSource& source)
    : ValidationException(text + At(source)) {}

namespace {
std::string NotInSchema(const std::string& kind, const std::string& name, const std::string& where) {
  return "Schema does not define a " + kind + ", present in provided config, which is called '" + name + "'" +
         where +
         ". Solution: either call SetThrowOnUnrecognizedData(false) for ConfigSchema object you are validating your "
         "config against, or clean up the config file/buffer to remove elements which are not defined in schema.";
}
std::string BaseAt(const std::string& file, int line) {
  return " [" + stdutil::FilePath(file).GetBasename() + ":" + std::to_string(line) + "]";
}
}  // namespace

NotInSchemaException::NotInSchemaException(std::string kind, const std::string& name, const std::string& file,
                                           int line)
    : ValidationException(NotInSchema(kind, name, At(file, line))) {}
NotInSchemaException::NotInSchemaException(std::string kind, const std::string& name, const DataSource& source)
    : ValidationException(NotInSchema(kind, name, At(source))) {}

UnsatisfiedCriterionException::UnsatisfiedCriterionException(const std::string& property, const std::string& criterion,
                                                             const std::string& file, int line)
    : ValidationException("Property '" + property + "' " + criterion + BaseAt(file, line)) {}
UnsatisfiedCriterionException::UnsatisfiedCriterionException(const std::string& criterion, const std::string& file,
                                                             int line)
    : ValidationException("Criterion could not be satisfied: " + criterion + BaseAt(file, line)) {}
UnsatisfiedCriterionException::UnsatisfiedCriterionException(const std::string& property, const std::string& value,
                                                             const std::string& criterion, const DataSource& source)
    : ValidationException("Property '" + property + "' with value '" + value + "' " + criterion + At(source)) {}
UnsatisfiedCriterionException::UnsatisfiedCriterionException(const std::string& criterion, const DataSource& source)
    : ValidationException("Criterion could not be satisfied: " + criterion + At(source)) {}

}  // namespace config
}  // namespace ravix
