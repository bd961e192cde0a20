/*
 * Turns config files and text buffers into validated ConfigData trees. Platform, reached through
 * GetInstance, maps file extensions to shared converters and numbers the paths it is asked to
 * load. A load picks the converter by extension, has it build a tree, and hands the tree with the
 * schema to Validator, whose result goes back to the caller. Two mutexes guard the converter map
 * and the source list separately, and neither is held during conversion or validation.
 */
#include "ravixconf/Platform.h"

#include <fstream>
#include <limits>

#include "ravixconf/JsonConverter.h"
#include "ravixconf/LegacyConfigReader.h"
#include "ravixconf/Validator.h"

namespace ravix {
namespace config {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in;
  // Set before open, so that a failure at any later step throws and can be reported with the path
  // and the step that failed.
  in.exceptions(std::ifstream::badbit | std::ifstream::failbit);
  try {
    in.open(path, std::ios::in | std::ios::binary);
  } catch (const std::ios_base::failure& e) {
    throw FileAccessException(path, "open", e.what(), RAVIX_HERE);
  }
  std::string text;
  try {
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // A negative size turns into a huge unsigned number and is refused here as well.
    if (static_cast<unsigned long long>(size) > text.max_size()) {
      throw FileAccessException(path, "read", "exceeds length limit of " + std::to_string(text.max_size()) + " bytes",
                                RAVIX_HERE);
    }
    text.resize(static_cast<size_t>(size));
    in.seekg(0, std::ios::beg);
    if (size > 0) in.read(&text[0], size);
  } catch (const std::ios_base::failure& e) {
    throw FileAccessException(path, "read", e.what(), RAVIX_HERE);
  }
  try {
    in.close();
  } catch (const std::ios_base::failure& e) {
    throw FileAccessException(path, "close", e.what(), RAVIX_HERE);
  }
  return text;
}

Platform::Platform() {
  converters_.max_load_factor(1.0f);
  // Both built-in registrations forbid overriding, so putting one extension in both lists would
  // throw during construction.
  RegisterNewConfigConverter(std::make_unique<JsonConverter>(std::make_unique<JsonReader>()), {"json", "manifest"},
                             kDoNotOverride);
  RegisterNewConfigConverter(std::make_unique<PassthroughConverter<LegacyConfigReader>>(), {"inc", "config"},
                             kDoNotOverride);
}

Platform::~Platform() = default;

Platform& Platform::GetInstance() {
  static Platform instance;
  return instance;
}

// The returned index is the position in sources_: the first path gets 0, the next 1. A path loaded
// twice gets two indexes.
int Platform::RegisterSource(std::string path) {
  std::lock_guard<std::mutex> lock(sourceLock_);
  int index = static_cast<int>(sources_.size());
  sources_.push_back(std::move(path));
  return index;
}

const std::string& Platform::GetSource(int index) const {
  std::lock_guard<std::mutex> lock(sourceLock_);
  if (index < 0 || static_cast<size_t>(index) >= sources_.size()) {
    throw UnregisteredTargetException("set of sources", "identifier " + std::to_string(index), RAVIX_HERE);
  }
  return sources_[static_cast<size_t>(index)];
}

// Ownership moves only in the last statement. When the extension set is empty, the caller still
// holds the converter after the exception. Converting to shared_ptr lets one converter serve
// several extensions.
void Platform::RegisterNewConfigConverter(std::unique_ptr<Converter>&& converter,
                                          const std::unordered_set<std::string>& extensions, OverrideFlag flag) {
  std::lock_guard<std::mutex> lock(converterLock_);
  if (!converter) throw InvalidParameterException("new_converter", "null pointer", RAVIX_HERE);
  if (extensions.empty()) throw InvalidParameterException("supported_file_extensions", "no extensions provided", RAVIX_HERE);
  AssociateLocked(std::shared_ptr<Converter>(std::move(converter)), extensions, flag);
}

void Platform::AssociateFileExtensions(const std::string& existing, const std::unordered_set<std::string>& extensions,
                                       OverrideFlag flag) {
  std::lock_guard<std::mutex> lock(converterLock_);
  if (extensions.empty()) throw InvalidParameterException("new_file_extensions", "no extensions provided", RAVIX_HERE);
  auto it = converters_.find(existing);
  if (it == converters_.end()) {
    throw UnregisteredTargetException("config system", "file extension '" + existing + "'", RAVIX_HERE);
  }
  // The shared_ptr is copied into the parameter, so the converter stays alive even if its own
  // entry is overwritten during the walk.
  AssociateLocked(it->second, extensions, flag);
}

// Associates each extension in turn; one that already has a converter stops
// the walk under kDoNotOverride, keeping the associations made before it.
void Platform::AssociateLocked(std::shared_ptr<Converter> converter,
                               const std::unordered_set<std::string>& extensions, OverrideFlag flag) {
  // The caller must hold converterLock_, and the mutex cannot be locked a second time by the same
  // thread.
  for (const std::string& extension : extensions) {
    if (flag == kDoNotOverride && converters_.count(extension)) {
      throw InvalidParameterException("supported_file_extensions", "converter for '" + extension + "' already exists",
                                      RAVIX_HERE);
    }
    converters_[extension] = converter;
  }
}

// Returns shared ownership, so a load can go on using its converter after the lock is released,
// even if another one is registered for the extension meanwhile.
std::shared_ptr<Converter> Platform::FindConverter(const std::string& extension) const {
  std::lock_guard<std::mutex> lock(converterLock_);
  auto it = converters_.find(extension);
  if (it == converters_.end()) {
    throw InvalidParameterException("file_extension",
                                    "Could not find a converter registered to config::Platform for file_extension '" +
                                        extension +
                                        "'. Converters are registered in the Platform() constructor using the "
                                        "RegisterNewConfigConverter function.",
                                    RAVIX_HERE);
  }
  return it->second;
}

namespace {
// The converter a load uses; a failed lookup is reported as a bad parameter
// of the load, with what was being loaded in front of the lookup's message.
std::shared_ptr<Converter> ConverterForLoad(const Platform& platform, const std::string& extension,
                                            const char* parameter, const std::string& load) {
  try {
    return platform.FindConverter(extension);
  } catch (const ConfigException& e) {
    throw InvalidParameterException(parameter, load + ":\n" + e.what(), RAVIX_HERE);
  }
}
}  // namespace

std::unique_ptr<ConfigData> Platform::LoadConfig(const ConfigSchema& schema, const std::string& path) {
  // A path ending in .json selects the converter registered for json. GetExtension throws for a
  // directory, before any source is registered.
  return LoadConfig(schema, path, stdutil::FilePath(path).GetExtension());
}

std::unique_ptr<ConfigData> Platform::LoadConfig(const ConfigSchema& schema, const std::string& path,
                                                 const std::string& extension) {
  std::shared_ptr<Converter> converter = ConverterForLoad(
      *this, extension, "file_path", "Failed to load config file for schema '" + schema.GetName() + "' from " + path);
  // Registered only once a converter is known, so a load with an unsupported extension adds no
  // source.
  int source = RegisterSource(path);
  std::unique_ptr<ConfigData> tree = converter->ConvertFile(path, source);
  return Validator().ValidateConfigData(std::move(tree), schema);
}

std::unique_ptr<ConfigData> Platform::LoadConfigBuffer(const ConfigSchema& schema, const std::string& text,
                                                       const std::string& extension) {
  std::shared_ptr<Converter> converter = ConverterForLoad(
      *this, extension, "file_extension", "Failed to load config buffer for schema '" + schema.GetName() + "'");
  // A buffer has no path, so no source index is registered or passed on.
  std::unique_ptr<ConfigData> tree = converter->ConvertBuffer(text);
  return Validator().ValidateConfigData(std::move(tree), schema);
}

}  // namespace config
}  // namespace ravix
