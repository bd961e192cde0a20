// The typed parameters of a model set: every tunable is a named parameter
// with a default, a documentation text and, for some kinds, legal values or
// a legal range. Values are set from the text of configuration files and
// overrides and printed back in the same form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "ravix_export.h"

namespace ravix {

enum ParamKind : int32_t { FLOAT = 1, INT = 2, UINT = 3, STRING = 4, FILEPATH = 5 };

class RAVIX_API ParamAbc {
 public:
  // "parameter <name> does not implement <operation>"
  class RAVIX_API ParamException : public std::logic_error {
   public:
    ParamException(const std::string& name, const std::string& operation);
    ~ParamException() override;
  };

  ParamAbc(std::string name, std::string documentation, bool removed);
  virtual ~ParamAbc();

  virtual std::unique_ptr<ParamAbc> clone() const = 0;
  // "<name> = <value>", strings in double quotes.
  virtual std::string assignmentText() const = 0;
  // "<name>(default <default>) Documented as: <documentation>"
  virtual std::string describe() const = 0;
  virtual bool isDefault() const = 0;
  // Override texts of strings come without quotes; this adds them.
  virtual void prepareOverrideText(std::string& text) const = 0;
  // Parses, checks and stores; a refused text leaves the old value.
  virtual void setFromString(const std::string& text) = 0;
  virtual ParamKind paramType() const;
  virtual size_t paramAsSize() const;
  virtual uint32_t paramAsUint() const;
  virtual int32_t paramAsInt() const;
  virtual float paramAsFloat() const;
  virtual std::string paramAsString() const;
  virtual std::string paramAsFilepath() const;

  const std::string& name() const { return name_; }
  const std::string& documentation() const { return documentation_; }
  bool removed() const { return removed_; }

 protected:
  [[noreturn]] void refuse(const char* operation) const;

 private:
  std::string name_;
  std::string documentation_;
  bool removed_;
};

template <typename T>
class RAVIX_API Param : public ParamAbc {
 public:
  Param(std::string name, T defaultValue, std::string documentation, bool removed = false)
      : ParamAbc(std::move(name), std::move(documentation), removed),
        default_(defaultValue),
        value_(std::move(defaultValue)) {}

  std::unique_ptr<ParamAbc> clone() const override;
  std::string assignmentText() const override;
  std::string describe() const override;
  bool isDefault() const override;
  void prepareOverrideText(std::string& text) const override;
  void setFromString(const std::string& text) override;
  ParamKind paramType() const override;
  size_t paramAsSize() const override;
  uint32_t paramAsUint() const override;
  int32_t paramAsInt() const override;
  float paramAsFloat() const override;
  std::string paramAsString() const override;

  const T& value() const { return value_; }
  const T& defaultValue() const { return default_; }
  virtual void checkValue(const T& value) const {}

 private:
  T default_;
  T value_;
};

template <typename T>
class RAVIX_API ChoiceParam : public Param<T> {
 public:
  ChoiceParam(std::string name, T defaultValue, std::set<T> legal, std::string documentation, bool removed = false)
      : Param<T>(std::move(name), std::move(defaultValue), std::move(documentation), removed),
        legal_(std::move(legal)) {}
  std::unique_ptr<ParamAbc> clone() const override { return std::make_unique<ChoiceParam>(*this); }
  // "Value of Parameter <name> (<value>) not in the set of legal choices"
  void checkValue(const T& value) const override;
  const std::set<T>& legalValues() const { return legal_; }

 private:
  std::set<T> legal_;
};

template <typename T>
class RAVIX_API RangeParam : public Param<T> {
 public:
  RangeParam(std::string name, T defaultValue, T minimum, T maximum, std::string documentation, bool removed = false)
      : Param<T>(std::move(name), defaultValue, std::move(documentation), removed), min_(minimum), max_(maximum) {}
  std::unique_ptr<ParamAbc> clone() const override { return std::make_unique<RangeParam>(*this); }
  // "Value of Parameter <name> outside the legal range"; both bounds count.
  void checkValue(const T& value) const override;
  T minimum() const { return min_; }
  T maximum() const { return max_; }

 private:
  T min_;
  T max_;
};

// An unsigned parameter that may only hold 0 or 1.
class RAVIX_API BoolParam : public RangeParam<unsigned int> {
 public:
  BoolParam(std::string name, unsigned int defaultValue, std::string documentation, bool removed = false);
  std::unique_ptr<ParamAbc> clone() const override { return std::make_unique<BoolParam>(*this); }
};

// A path resolved, when relative, against the directory of the text that set it.
class RAVIX_API FilePathParam : public Param<std::string> {
 public:
  FilePathParam(std::string name, std::string defaultValue, std::string documentation, std::string baseDirectory,
                bool removed = false);
  std::unique_ptr<ParamAbc> clone() const override { return std::make_unique<FilePathParam>(*this); }
  ParamKind paramType() const override { return FILEPATH; }
  std::string paramAsFilepath() const override;
  const std::string& baseDirectory() const { return base_; }
  void setBaseDirectory(std::string base) { base_ = std::move(base); }

 private:
  std::string base_;
};

// A string choice whose documentation lists its options.
RAVIX_API std::shared_ptr<ChoiceParam<std::string>> makeStringChoiceParam(const std::string& name,
                                                                           const std::string& defaultValue,
                                                                           const std::set<std::string>& legal,
                                                                           const std::string& documentation);

}  // namespace ravix
