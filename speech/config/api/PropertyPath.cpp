/*
 * Turns configured path strings into usable file paths and validates them. A relative path is
 * joined to a basis, either the folder of the configuration file that held the value or the
 * working directory. The criteria resolve a value through ResolvePathValue and then query the file
 * system, while the coercions replace the value with an absolute path, a canonical path or the
 * configuration loaded from it. PropertyPath holds its basis behind a shared pointer that its
 * coercion also reads, whereas criteria receive the basis value current when they are added, so
 * RelativeTo has to come before the Must calls.
 */
#include "ravixconf/PropertyPath.h"

#include "ravixconf/Platform.h"

namespace ravix {
namespace config {
namespace {

using stdutil::FilePath;

// Path of the configuration file a value was read from; false when unknown.
bool SourceFile(const ConfigData& value, std::string& out) {
  const int index = value.SourcePair().first;
  if (index == DataSource::kNoFile) return false;
  try {
    out = Platform::GetInstance().GetSource(index);
    return true;
  } catch (const ConfigException&) {
    // An index the platform cannot resolve counts as an unknown file, so callers fall back instead
    // of failing.
    return false;
  }
}

// Puts the directory of the basis in front of a relative path: the folder of
// the configuration file the value came from (the working directory when
// that file is unknown), or the working directory. Throws when the working
// directory cannot be found; the path is then left as it was.
void PrependBasis(FilePath& path, const ConfigData& value, PropertyPath::RelativeBasis basis) {
  if (basis == PropertyPath::kConfigFileDirectory) {
    std::string file;
    if (SourceFile(value, file)) {
      FilePath config(file);
      // The configuration file may itself have been opened by a relative name. With working
      // directory /srv and file conf/app.json, this makes it /srv/conf/app.json, so the value
      // a.wav is placed under /srv/conf.
      if (config.IsRelativePath()) config.PrependCurrentDirectory();
      path.PrependDirectory(config.GetDirname());
    } else {
      path.PrependCurrentDirectory();
    }
  } else if (basis == PropertyPath::kWorkingDirectory) {
    path.PrependCurrentDirectory();
  }
}

// Absolute input is returned unchanged. The two bases differ on failure: errors are swallowed for
// the configuration file basis, but reach the caller for any other.
FilePath AbsoluteOf(const ConfigData& value, PropertyPath::RelativeBasis basis) {
  FilePath path(value.AsA<std::string>());
  if (!path.IsRelativePath()) return path;
  if (basis == PropertyPath::kConfigFileDirectory) {
    try {
      PrependBasis(path, value, basis);
    } catch (const std::exception&) {
      // The path stays as far as it got.
    }
  } else {
    PrependBasis(path, value, basis);
  }
  return path;
}

// Only an absolute path that exists goes through GetCanonicalPath itself; a missing one is rebuilt
// from its base directory and last component. Relative paths are joined to the basis instead, and
// with the configuration file basis nothing checks whether the result exists.
std::string CanonicalOf(const ConfigData& value, PropertyPath::RelativeBasis basis) {
  const std::string& text = value.AsA<std::string>();
  FilePath path(text);
  if (!path.IsRelativePath()) {
    if (path.Exists()) return path.GetCanonicalPath();
    FilePath joined = path.GetBaseDir();
    joined /= path.GetBasename();
    return joined.str();
  }
  if (basis == PropertyPath::kConfigFileDirectory) {
    std::string file;
    // This recurses at most once, because the working directory branch never comes back here.
    if (!SourceFile(value, file)) return CanonicalOf(value, PropertyPath::kWorkingDirectory);
    path.PrependDirectory(FilePath(file).GetBaseDir().str());
    return path.str();
  }
  if (basis == PropertyPath::kWorkingDirectory) {
    FilePath withCwd(text);
    withCwd.PrependCurrentDirectory();
    // An existing file keeps the plain joined path; otherwise the join is redone on the canonical
    // form of the working directory.
    if (withCwd.Exists()) return withCwd.str();
    FilePath resolved(text);
    resolved.PrependDirectory(FilePath(stdutil::CurrentDirectory()).GetCanonicalPath());
    return resolved.str();
  }
  return text;
}

}  // namespace

// Works on a local path and assigns it last, so out is untouched when false is returned. Any
// standard exception, from reading the value or from finding the basis, becomes false.
bool ResolvePathValue(const ConfigData& value, PropertyPath::RelativeBasis basis, FilePath& out) {
  try {
    FilePath path(value.AsA<std::string>());
    PrependBasis(path, value, basis);
    out = std::move(path);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ValidationCriterionFileExistence::IsSatisfiedBy(const ConfigData& data) const {
  if (data.GetType() != ConfigData::kString) return false;
  FilePath path;
  // A path that cannot be resolved fails the criterion even when the file must not exist.
  if (!ResolvePathValue(data, basis_, path)) return false;
  // type_ plays no part here: an object of any kind at the path fails the criterion.
  if (!mustExist_) return !path.Exists();
  if (!path.Exists()) return false;
  switch (type_) {
    case PropertyPath::kRegularFile: return path.IsRegularFile();
    case PropertyPath::kDirectory: return path.IsDirectory();
    default: return true;
  }
}

std::string ValidationCriterionFileExistence::GetDefaultDescription() const {
  if (!mustExist_) return "describes a filesystem object that must NOT exist, but does";
  const char* kind = type_ == PropertyPath::kRegularFile ? "regular file"
                     : type_ == PropertyPath::kDirectory ? "directory"
                                                         : "filesystem object";
  return std::string("describes a ") + kind + " that must exist, but doesn't";
}

bool ValidationCriterionFileAccess::IsSatisfiedBy(const ConfigData& data) const {
  if (data.GetType() != ConfigData::kString) return false;
  FilePath path;
  if (!ResolvePathValue(data, basis_, path)) return false;
  switch (action_) {
    case PropertyPath::kAnyPermission: return path.Exists();
    case PropertyPath::kRead: return path.IsReadable();
    // The existence test means that a path which could merely be created does not count as
    // writeable.
    case PropertyPath::kWrite: return path.Exists() && path.IsWriteable();
    case PropertyPath::kReadWrite: return path.IsReadable() && path.IsWriteable();
    default: return false;
  }
}

std::string ValidationCriterionFileAccess::GetDefaultDescription() const {
  const char* what = action_ == PropertyPath::kRead        ? "readable"
                     : action_ == PropertyPath::kWrite     ? "writeable"
                     : action_ == PropertyPath::kReadWrite ? "readable and writeable"
                                                           : "of any permission setting";
  return std::string("describes a filesystem object that must be ") + what;
}

PropertyPath::PropertyPath(std::string key)
    : PropertyString(std::move(key)), basis_(std::make_shared<RelativeBasis>(kConfigFileDirectory)) {}

// The copy gets its own basis object, so a later RelativeTo on one property does not affect the
// other. A coercion captures the basis pointer it was built with, so it must be rebuilt here to
// read the copy's basis. The schema is immutable and can stay shared.
PropertyPath::PropertyPath(const PropertyPath& other)
    : PropertyString(other),
      basis_(std::make_shared<RelativeBasis>(*other.basis_)),
      coercionKind_(other.coercionKind_),
      loadedSchema_(other.loadedSchema_),
      loadedFormat_(other.loadedFormat_),
      loadedBehavior_(other.loadedBehavior_) {
  if (coercionKind_ != CoercionKind::kNone) ReplaceCoercionInternal(MakeCoercion());
}

// The coercion needs no rebuilding, since it shares ownership of the basis object that moves
// along. The source is left with a null basis_, so it must not be configured or copied afterwards.
PropertyPath::PropertyPath(PropertyPath&& other) noexcept
    : PropertyString(std::move(other)),
      basis_(std::move(other.basis_)),
      coercionKind_(other.coercionKind_),
      loadedSchema_(std::move(other.loadedSchema_)),
      loadedFormat_(std::move(other.loadedFormat_)),
      loadedBehavior_(other.loadedBehavior_) {}

// Writes into the shared object rather than replacing it, so a coercion that is already installed
// follows the change.
PropertyPath& PropertyPath::RelativeTo(RelativeBasis basis) {
  *basis_ = basis;
  return *this;
}

PropertyPath& PropertyPath::MustExist(FileType type, const std::string& message) {
  AddValidationCriterion(std::make_unique<ValidationCriterionFileExistence>(true, *basis_, type, message));
  return *this;
}

PropertyPath& PropertyPath::MustNotExist(const std::string& message) {
  AddValidationCriterion(std::make_unique<ValidationCriterionFileExistence>(false, *basis_, kFilesystemObject, message));
  return *this;
}

PropertyPath& PropertyPath::MustHavePermissionTo(FileAction action, const std::string& message) {
  AddValidationCriterion(std::make_unique<ValidationCriterionFileAccess>(action, *basis_, message));
  return *this;
}

// Builds the function for the current coercionKind_, or a null one when there is none. The lambdas
// capture shared pointers and copies, never this, so they stay valid after the property is moved
// or destroyed. The basis is read at each call, but schema, format and behavior are fixed at this
// point.
PropertyPath::Coercion PropertyPath::MakeCoercion() const {
  std::shared_ptr<RelativeBasis> basis = basis_;
  switch (coercionKind_) {
    case CoercionKind::kAbsolute:
      return [basis](const ConfigData& value) { return ConfigData(AbsoluteOf(value, *basis).str(), -1, -1); };
    case CoercionKind::kCanonical:
      return [basis](const ConfigData& value) {
        return ConfigData(CanonicalOf(value, *basis), -1, -1);
      };
    case CoercionKind::kLoadedConfig: {
      std::shared_ptr<const ConfigSchema> schema = loadedSchema_;
      std::string format = loadedFormat_;
      UnreadableFileBehavior behavior = loadedBehavior_;
      return [basis, schema, format, behavior](const ConfigData& value) -> ConfigData {
        // Resolved outside the try block, so an error here is thrown to the caller and does not
        // trigger the fallback behavior.
        const std::string path = AbsoluteOf(value, *basis).str();
        try {
          std::unique_ptr<ConfigData> loaded = format.empty()
                                                   ? Platform::GetInstance().LoadConfig(*schema, path)
                                                   : Platform::GetInstance().LoadConfig(*schema, path, format);
          return std::move(*loaded);
        } catch (const ConfigException&) {
          // Only a ConfigException selects a fallback; other exceptions pass straight through. A
          // behavior not listed rethrows the original error.
          switch (behavior) {
            case kEmptyObject: return ConfigData(ConfigObject(), -1, -1);
            case kOriginalValue: return ConfigData(value);
            case kAbsolutePath: return ConfigData(path, -1, -1);
            // Loads an empty JSON object so that the result comes from the schema alone. An
            // exception from this load is not caught here.
            case kSchemaDefaults: return std::move(*Platform::GetInstance().LoadConfigBuffer(*schema, "{}", "json"));
            default: throw;
          }
        }
      };
    }
    default:
      return nullptr;
  }
}

// A property takes one coercion only. The check runs before any member changes, so a refused call
// leaves the existing coercion intact. The kind must be set before MakeCoercion, which switches on
// it.
PropertyPath& PropertyPath::CoerceToAbsolute() {
  if (HasCoercion()) throw DuplicateRegistrationException("coercion function", "property", RAVIX_HERE);
  coercionKind_ = CoercionKind::kAbsolute;
  SetCoercion(MakeCoercion());
  return *this;
}

PropertyPath& PropertyPath::CoerceToCanonical() {
  if (HasCoercion()) throw DuplicateRegistrationException("coercion function", "property", RAVIX_HERE);
  coercionKind_ = CoercionKind::kCanonical;
  SetCoercion(MakeCoercion());
  return *this;
}

PropertyPath& PropertyPath::CoerceToLoadedConfig(ConfigSchema schema, UnreadableFileBehavior behavior) {
  // The empty format makes the coercion use the LoadConfig overload that takes no format.
  return CoerceToLoadedConfig(std::move(schema), std::string(), behavior);
}

PropertyPath& PropertyPath::CoerceToLoadedConfig(ConfigSchema schema, std::string format,
                                                 UnreadableFileBehavior behavior) {
  if (HasCoercion()) throw DuplicateRegistrationException("coercion function", "property", RAVIX_HERE);
  coercionKind_ = CoercionKind::kLoadedConfig;
  // Schema, format and behavior must be stored before MakeCoercion runs, because it copies them
  // into the lambda.
  loadedSchema_ = std::make_shared<const ConfigSchema>(std::move(schema));
  loadedFormat_ = std::move(format);
  loadedBehavior_ = behavior;
  SetCoercion(MakeCoercion());
  return *this;
}

}  // namespace config
}  // namespace ravix
