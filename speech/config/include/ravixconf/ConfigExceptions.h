// The exception family of the configuration library. Every message is built
// once, in the constructor, and ends with where the fault was found: the
// raising code's file and line, or the offending value's file and line.
#pragma once

#include "ravixconf_export.h"

#include <stdexcept>
#include <string>

#include "ravixconf/ConfigData.h"

// Location of the raising code, for the constructors that take file and line.
#define RAVIX_HERE __FILE__, __LINE__

namespace ravix {
namespace config {

class RAVIXCONF_EXPORT ConfigException : public std::runtime_error {
 public:
  explicit ConfigException(const std::string& message) : std::runtime_error(message) {}
};

#define RAVIX_CONFIG_INTERMEDIATE(Name)                                     \
  class RAVIXCONF_EXPORT Name : public ConfigException {                    \
   public:                                                                  \
    explicit Name(const std::string& message) : ConfigException(message) {} \
  };
RAVIX_CONFIG_INTERMEDIATE(AccessException)
RAVIX_CONFIG_INTERMEDIATE(ExtractorException)
RAVIX_CONFIG_INTERMEDIATE(InputException)
RAVIX_CONFIG_INTERMEDIATE(SchemaException)
RAVIX_CONFIG_INTERMEDIATE(ValidationException)
#undef RAVIX_CONFIG_INTERMEDIATE

// Access: reading values.
class RAVIXCONF_EXPORT InvalidTypeException : public AccessException {
 public:
  InvalidTypeException(const std::string& file, int line);
  explicit InvalidTypeException(const DataSource& source);
};

class RAVIXCONF_EXPORT MismatchedTypeException : public AccessException {
 public:
  static const char* const kTypeNames[7];

  MismatchedTypeException(const std::string& expected, const std::string& found, const std::string& file, int line);
  MismatchedTypeException(ConfigData::Type expected, ConfigData::Type found, const std::string& file, int line);
  MismatchedTypeException(const std::string& operation, const std::string& expected, const std::string& found,
                          const DataSource& source);
  MismatchedTypeException(const std::string& operation, const std::string& expected, ConfigData::Type found,
                          const DataSource& source);
  MismatchedTypeException(const std::string& operation, ConfigData::Type expected, ConfigData::Type found,
                          const DataSource& source);
  MismatchedTypeException(const std::string& operation, const std::string& item, const std::string& expected,
                          const std::string& found, const DataSource& source);
  MismatchedTypeException(const std::string& operation, const std::string& item, ConfigData::Type expected,
                          ConfigData::Type found, const DataSource& source);

  const std::string& GetOperation() const { return operation_; }
  const std::string& GetExpected() const { return expected_; }
  const std::string& GetFound() const { return found_; }

  static const char* TypeName(ConfigData::Type type);

 private:
  std::string operation_;
  std::string expected_;
  std::string found_;
};

class RAVIXCONF_EXPORT MissingDataException : public AccessException {
 public:
  MissingDataException(const std::string& what, const std::string& file, int line);
  MissingDataException(const std::string& what, const DataSource& source);
};

class RAVIXCONF_EXPORT UnconvertableDataException : public AccessException {
 public:
  UnconvertableDataException(const std::string& operation, std::string data, const DataSource& source);
};

class RAVIXCONF_EXPORT UnconvertableTypeException : public AccessException {
 public:
  UnconvertableTypeException(const std::string& operation, const std::string& target, const std::string& sourceType,
                             const DataSource& source);
};

// Extractor rules.
#define RAVIX_CONFIG_TEXT_AT(Name, Base)                              \
  class RAVIXCONF_EXPORT Name : public Base {                         \
   public:                                                            \
    Name(const std::string& text, const std::string& file, int line); \
  };
RAVIX_CONFIG_TEXT_AT(RuleFormatException, ExtractorException)
RAVIX_CONFIG_TEXT_AT(RuleIncompatibleException, ExtractorException)
RAVIX_CONFIG_TEXT_AT(RuleOverlapException, ExtractorException)
RAVIX_CONFIG_TEXT_AT(FileFormatException, InputException)
RAVIX_CONFIG_TEXT_AT(FileLogicException, InputException)
RAVIX_CONFIG_TEXT_AT(FilePathException, InputException)
#undef RAVIX_CONFIG_TEXT_AT

class RAVIXCONF_EXPORT FileAccessException : public InputException {
 public:
  FileAccessException(const std::string& path, std::string action, std::string reason, const std::string& file,
                      int line);
};

class RAVIXCONF_EXPORT InvalidDataException : public InputException {
 public:
  InvalidDataException(std::string name, std::string reason, const std::string& file, int line);
};

// Schema building.
class RAVIXCONF_EXPORT InvalidParameterException : public SchemaException {
 public:
  InvalidParameterException(std::string name, std::string reason, const std::string& file, int line);
};

class RAVIXCONF_EXPORT DuplicateRegistrationException : public SchemaException {
 public:
  DuplicateRegistrationException(const std::string& thing, const std::string& attribute, const std::string& value,
                                 const std::string& file, int line);
  DuplicateRegistrationException(const std::string& thing, const std::string& attribute, const std::string& file,
                                 int line);
};

class RAVIXCONF_EXPORT InvalidValueException : public SchemaException {
 public:
  InvalidValueException(const std::string& property, const std::string& action, const std::string& kind,
                        const std::string& file, int line);
  InvalidValueException(const std::string& property, const std::string& action, const std::string& kind,
                        const std::string& failure, const std::string& file, int line);
};

class RAVIXCONF_EXPORT UnregisteredTargetException : public SchemaException {
 public:
  UnregisteredTargetException(std::string table, std::string key, const std::string& file, int line);
};

class RAVIXCONF_EXPORT UnsatisfiableCriterionException : public SchemaException {
 public:
  UnsatisfiableCriterionException(std::string criterion, std::string reason, const std::string& file, int line);
};

// Validation.
class RAVIXCONF_EXPORT InvalidStructureException : public ValidationException {
 public:
  InvalidStructureException(std::string text, const std::string& file, int line);
  InvalidStructureException(std::string text, const DataSource& source);
};

class RAVIXCONF_EXPORT NotInSchemaException : public ValidationException {
 public:
  NotInSchemaException(std::string kind, const std::string& name, const std::string& file, int line);
  NotInSchemaException(std::string kind, const std::string& name, const DataSource& source);
};

class RAVIXCONF_EXPORT UnsatisfiedCriterionException : public ValidationException {
 public:
  UnsatisfiedCriterionException(const std::string& property, const std::string& criterion, const std::string& file,
                                int line);
  UnsatisfiedCriterionException(const std::string& criterion, const std::string& file, int line);
  UnsatisfiedCriterionException(const std::string& property, const std::string& value, const std::string& criterion,
                                const DataSource& source);
  UnsatisfiedCriterionException(const std::string& criterion, const DataSource& source);
};

}  // namespace config
}  // namespace ravix

#include "ravixconf/ConfigDataAsIf.h"
