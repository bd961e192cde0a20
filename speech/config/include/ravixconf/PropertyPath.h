// Path members: checked against the file system and turned into absolute or
// canonical paths, or into the configuration loaded from the named file.
#pragma once

#include "ravixconf_export.h"

#include <memory>
#include <string>

#include "ravixconf/ConfigSchema.h"
#include "ravixconf/Properties.h"

namespace ravix {
namespace config {

class RAVIXCONF_EXPORT PropertyPath : public PropertyString {
 public:
  enum FileType { kFilesystemObject = 0, kRegularFile = 1, kDirectory = 2 };
  enum FileAction { kAnyPermission = 0, kRead = 1, kWrite = 2, kReadWrite = 3 };
  enum RelativeBasis { kConfigFileDirectory = 0, kWorkingDirectory = 1 };
  enum UnreadableFileBehavior {
    kEmptyObject = 0,
    kOriginalValue = 1,
    kAbsolutePath = 2,
    kThrow = 3,
    kSchemaDefaults = 4
  };

  explicit PropertyPath(std::string key);
  PropertyPath(const PropertyPath& other);
  PropertyPath(PropertyPath&& other) noexcept;
  std::unique_ptr<Property> MakeDeepCopy() const override { return std::make_unique<PropertyPath>(*this); }

  PropertyPath& RelativeTo(RelativeBasis basis);
  PropertyPath& MustExist(FileType type, const std::string& message = std::string());
  PropertyPath& MustNotExist(const std::string& message = std::string());
  PropertyPath& MustHavePermissionTo(FileAction action, const std::string& message = std::string());
  PropertyPath& CoerceToAbsolute();
  PropertyPath& CoerceToCanonical();
  PropertyPath& CoerceToLoadedConfig(ConfigSchema schema, UnreadableFileBehavior behavior);
  PropertyPath& CoerceToLoadedConfig(ConfigSchema schema, std::string format, UnreadableFileBehavior behavior);

  RelativeBasis GetRelativeBasis() const { return *basis_; }

 private:
  enum class CoercionKind { kNone, kAbsolute, kCanonical, kLoadedConfig };

  // Builds the coercion of the installed kind, bound to this property's basis.
  Coercion MakeCoercion() const;

  // Shared with the coercion this property installs, which reads the basis
  // when it runs, so a later RelativeTo still reaches it. A copy of the
  // property gets its own basis and its coercion is rebound to it.
  std::shared_ptr<RelativeBasis> basis_;
  CoercionKind coercionKind_ = CoercionKind::kNone;
  std::shared_ptr<const ConfigSchema> loadedSchema_;
  std::string loadedFormat_;
  UnreadableFileBehavior loadedBehavior_ = kThrow;
};

// Resolves a path value by the rule of its relative basis; false when the
// configuration file's directory or the working directory cannot be found.
RAVIXCONF_EXPORT bool ResolvePathValue(const ConfigData& value, PropertyPath::RelativeBasis basis,
                                       stdutil::FilePath& out);

class RAVIXCONF_EXPORT ValidationCriterionFileExistence : public CriterionImpl<ValidationCriterionFileExistence> {
 public:
  ValidationCriterionFileExistence(bool mustExist, PropertyPath::RelativeBasis basis, PropertyPath::FileType type,
                                   const std::string& description)
      : CriterionImpl(description), mustExist_(mustExist), basis_(basis), type_(type) {}
  bool IsSatisfiedBy(const ConfigData& data) const override;
  std::string GetDefaultDescription() const override;
  bool SameFields(const ValidationCriterionFileExistence& other) const {
    return mustExist_ == other.mustExist_ && basis_ == other.basis_ && type_ == other.type_;
  }

 private:
  bool mustExist_;
  PropertyPath::RelativeBasis basis_;
  PropertyPath::FileType type_;
};

class RAVIXCONF_EXPORT ValidationCriterionFileAccess : public CriterionImpl<ValidationCriterionFileAccess> {
 public:
  ValidationCriterionFileAccess(PropertyPath::FileAction action, PropertyPath::RelativeBasis basis,
                                const std::string& description)
      : CriterionImpl(description), action_(action), basis_(basis) {}
  bool IsSatisfiedBy(const ConfigData& data) const override;
  std::string GetDefaultDescription() const override;
  bool SameFields(const ValidationCriterionFileAccess& other) const {
    return action_ == other.action_ && basis_ == other.basis_;
  }

 private:
  PropertyPath::FileAction action_;
  PropertyPath::RelativeBasis basis_;
};

}  // namespace config
}  // namespace ravix
