// The per-model knowledge of how the input context of a request (its
// context literals and contextual attributes) becomes FSTs: built once when
// the model loads, from the file that "recognizer.context_interpreter.
// json_filename" names, and asked by the decoding graph for its two
// interpreters.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "ravix/input_context/context_attributes_interpreter.h"
#include "ravix/input_context/context_literals_interpreter.h"
#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

class Model;

class RAVIX_API InputContextInterpreterInterface {
 public:
  virtual boost::shared_ptr<ContextLiteralsInterpreter> getContextLiteralsInterpreter() const = 0;
  virtual boost::shared_ptr<ContextAttributesInterpreter> getContextAttributesInterpreter() const = 0;
  virtual ~InputContextInterpreterInterface();
};

class RAVIX_API InputContextInterpreter : public InputContextInterpreterInterface {
 public:
  // Every fault of the file or its components throws std::runtime_error
  // (ravix::ConfigParseException for mistyped selector paths); nothing is
  // kept then.
  InputContextInterpreter(const Model& model, const std::string& path);
  // The same over the file's document already read.
  InputContextInterpreter(const Model& model, const Json& file);

  boost::shared_ptr<ContextLiteralsInterpreter> getContextLiteralsInterpreter() const override {
    return mContextLiteralsInterpreter;
  }
  boost::shared_ptr<ContextAttributesInterpreter> getContextAttributesInterpreter() const override {
    return mContextAttributesInterpreter;
  }
  const boost::shared_ptr<ContextAttributesJsonParser>& getContextAttributesJsonParser() const {
    return mContextAttributesJsonParser;
  }

  void addContextAttributesComponent(const Model& model, const boost::shared_ptr<Json>& component);

 private:
  void addContextLiteralsComponent(const Model& model, const boost::shared_ptr<Json>& component);

  boost::shared_ptr<ContextLiteralsInterpreter> mContextLiteralsInterpreter;
  boost::shared_ptr<ContextAttributesInterpreter> mContextAttributesInterpreter;
  boost::shared_ptr<ContextAttributesJsonParser> mContextAttributesJsonParser;
};

}  // namespace ravix
