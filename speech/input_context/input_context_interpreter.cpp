/*
 * Builds at most one literals interpreter and one attributes interpreter from a JSON document. The
 * path constructor reads the document and delegates; the other constructor walks the component
 * list in file order and hands each entry to the method for its name. Those methods treat an
 * interpreter pointer that is already set as proof of a repeated component and throw. An
 * interpreter whose component is absent stays null, and its getter returns that null.
 */
#include "ravix/input_context/input_context_interpreter.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/config/config_set.h"
#include "ravix/config/json_config_parser.h"
#include "ravix/models/model.h"
#include "ravix/system/json_files.h"
#include "ravix/util/json_object_type.h"

namespace ravix {

namespace {

const std::string kComponents = "components";
const std::string kLiteralsComponent = "context_literals_fst_builder";
// Used twice: as the component's name and, inside that component, as the key of its selector file
// path.
const std::string kAttributesComponent = "context_attributes_fst_selectors";
const std::string kDefaultSelectors = "context_attributes_default_selectors";

std::string multipleComponents(const std::string& name) {
  return "multiple component [" + name + "] is not supported.";
}

}  // namespace

InputContextInterpreterInterface::~InputContextInterpreterInterface() = default;

InputContextInterpreter::InputContextInterpreter(const Model& model, const std::string& path)
    : InputContextInterpreter(model, *readJson(path)) {}

InputContextInterpreter::InputContextInterpreter(const Model& model, const Json& file) {
  verifyJsonObjectType(file, "context_interpreter", 1);
  // A document without components is valid and leaves both interpreters null, as an empty list
  // does.
  if (!file.hasMember(kComponents)) return;
  const boost::shared_ptr<Json> components = file.getMember(kComponents);
  if (!components->isArray()) {
    throw std::runtime_error("context interpreter config [" + kComponents + "] is expected to be a list of components.");
  }
  for (const auto& component : components->elements()) {
    const std::string name = component->getMember("component_name")->getString();
    if (name == kLiteralsComponent) {
      addContextLiteralsComponent(model, component);
    } else if (name == kAttributesComponent) {
      addContextAttributesComponent(model, component);
    } else {
      throw std::runtime_error("unknown context interpreter component [" + name + "].");
    }
  }
}

void InputContextInterpreter::addContextLiteralsComponent(const Model& model,
                                                          const boost::shared_ptr<Json>& component) {
  if (mContextLiteralsInterpreter) throw std::runtime_error(multipleComponents(kLiteralsComponent));
  const auto settings = ContextInterpreterModelSettings::fromModel(model);
  // The member's presence alone decides, so even an empty group list selects version 2.
  if (component->hasMember("context_literal_groups")) {
    mContextLiteralsInterpreter = boost::make_shared<ContextLiteralsInterpreterV2>(settings, component);
  } else {
    mContextLiteralsInterpreter = boost::make_shared<ContextLiteralsInterpreterV1>(settings, component);
  }
}

void InputContextInterpreter::addContextAttributesComponent(const Model& model,
                                                            const boost::shared_ptr<Json>& component) {
  if (mContextAttributesInterpreter) throw std::runtime_error(multipleComponents(kAttributesComponent));
  const std::string& base = model.getModelSetDirectory();
  std::string selectorPath;
  std::string defaultPath;
  JsonConfigParser parser(component);
  parser.getOptionalPath(kAttributesComponent, selectorPath, base);
  parser.getOptionalPath(kDefaultSelectors, defaultPath, base);
  // Both paths are asked for first, so parse errors of either one surface here, before a selector
  // file is opened.
  parser.throwIfErrors();
  const auto parsed = boost::make_shared<ContextAttributesJsonParser>();
  if (!defaultPath.empty()) {
    // Selectors without defaults pass, and so does a component with neither path, which yields an
    // interpreter over empty tables.
    if (selectorPath.empty()) throw std::runtime_error(std::string("Invalid use case.") + " Contains only default selectors");
    parsed->readDefaultSelectors(defaultPath);
  }
  if (!selectorPath.empty()) parsed->readSelectors(selectorPath);
  const auto& config = model.getConfigSet();
  // A model without a configuration set is accepted here and just gets no dumps, whereas the
  // literals component throws for it.
  const std::string dumpDirectory = config ? config->getRecognizerConfig().contextInterpreterSaveDirectory : "";
  // Stored only after the selector files have parsed, so a malformed one leaves the members unset.
  mContextAttributesJsonParser = parsed;
  mContextAttributesInterpreter =
      boost::make_shared<ContextAttributesInterpreter>(*parsed, model.getWordSymbolTable(), dumpDirectory);
}

}  // namespace ravix
