// Masks user-identifying metadata (personal grammar file names, contextual
// choice names) before it leaves the engine, by patterns a model names.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "ravix/models/model_element_caches.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API MetadataRedactor {
 public:
  virtual ~MetadataRedactor();
  virtual std::string redactFilename(const std::string& filename) const = 0;
  virtual const std::string& redactContextChoiceName(const std::string& name, const std::string& shown) const = 0;
};

class RAVIX_API SimpleMetadataRedactor : public MetadataRedactor {
 public:
  // Filename patterns must mark what to hide with capture groups;
  // context-choice patterns must have none (std::invalid_argument otherwise).
  SimpleMetadataRedactor(RegexArrayCache& regexCache, const std::string& filenamePatternsPath,
                         const std::string& contextChoiceNamePatternsPath);
  // Every captured span of a fully matching pattern becomes "*"; runs of
  // "*" collapse to one.
  std::string redactFilename(const std::string& filename) const override;
  // "*" for a name some pattern fully matches, else `shown`.
  const std::string& redactContextChoiceName(const std::string& name, const std::string& shown) const override;

 private:
  boost::shared_ptr<const RegexArray> filenamePatterns_;
  boost::shared_ptr<const RegexArray> contextChoicePatterns_;
};

}  // namespace ravix
