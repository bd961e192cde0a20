/*
 * Reads JSON lists of selectors, each joining a destination name to a list of source names, and
 * hands the result to an interpreter. The parser collects default selectors in one list and the
 * others by type and attribute value, and it may read several files. The interpreter copies both
 * collections when it is constructed, so whatever it should know has to be read before that.
 */
#include "ravix/input_context/context_attributes_interpreter.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/system/json_files.h"

namespace ravix {

namespace {

// These two keys are the top-level members that the default and the attribute files must have.
const std::string kDefaultSelectorsKey = "context_attributes_default_selectors";
const std::string kSelectorsKey = "context_attributes_fst_selectors";

// The file's member `key`, which the file must have.
boost::shared_ptr<Json> requiredMember(const Json& file, const std::string& key) {
  if (!file.hasMember(key)) {
    throw std::runtime_error("The format of defalt_fst.json is wrong, does not contain [" + key + "].");
  }
  return file.getMember(key);
}

// The "name" of every element of the array member `key`.
std::vector<std::string> namesOf(const Json& object, const std::string& key, const std::string& listName,
                                 const std::string& elementName) {
  // Only key is used for the lookup. The other two names go into the error text, where
  // "default_fsts" is reported as "default fsts".
  const boost::shared_ptr<Json> list = object.getMember(key);
  checkContextAttributeList(*list, listName, elementName);
  std::vector<std::string> names;
  for (const auto& element : list->elements()) names.push_back(element->getMember("name")->getString());
  return names;
}

// Keeps the file's order and does not merge selectors that share a destination.
ContextAttributeSelections readSelections(const Json& attribute) {
  const boost::shared_ptr<Json> selectors = attribute.getMember("fst_selectors");
  checkContextAttributeList(*selectors, "fst_selectors", "fst_selector");
  ContextAttributeSelections selections;
  for (const auto& selector : selectors->elements()) {
    const std::string destination = selector->getMember("destination_name")->getString();
    selections.push_back({destination, namesOf(*selector, "source_fsts", "source_fsts", "source_fst")});
  }
  return selections;
}

}  // namespace

// Checks only that the value is an array, not what its elements are. An empty list passes and
// gives no entries.
void checkContextAttributeList(const Json& value, const std::string& listName, const std::string& elementName) {
  if (!value.isArray()) {
    throw std::runtime_error("context attribute config [" + listName + "] is expected to be a list of " + elementName +
                             ".");
  }
}

// The path versions only load the file, so JSON already in memory goes through the same checks.
void ContextAttributesJsonParser::readDefaultSelectors(const std::string& path) { addDefaultSelectors(*readJson(path)); }

void ContextAttributesJsonParser::readSelectors(const std::string& path) { addSelectors(*readJson(path)); }

void ContextAttributesJsonParser::addDefaultSelectors(const Json& file) {
  const boost::shared_ptr<Json> selectors = requiredMember(file, kDefaultSelectorsKey);
  checkContextAttributeList(*selectors, "selectors", "selector");
  for (const auto& selector : selectors->elements()) {
    const std::string destination = selector->getMember("destination_name")->getString();
    // Appended to what earlier calls left, so several files add up in reading order. If a later
    // element throws, the ones before it stay.
    mDefaultSelectors.push_back({destination, namesOf(*selector, "default_fsts", "default fsts", "default fst")});
  }
}

void ContextAttributesJsonParser::addSelectors(const Json& file) {
  const boost::shared_ptr<Json> types = requiredMember(file, kSelectorsKey);
  checkContextAttributeList(*types, kSelectorsKey, "context_attributes_fst_selector");
  for (const auto& typeObject : types->elements()) {
    // The same type may occur in several objects or files, and their attributes are gathered under
    // it.
    const std::string type = typeObject->getMember("type")->getString();
    const boost::shared_ptr<Json> attributes = typeObject->getMember("attributes");
    checkContextAttributeList(*attributes, "attributes", "attribute");
    for (const auto& attribute : attributes->elements()) {
      const std::string value = attribute->getMember("attribute")->getString();
      // Parsed before the map is touched, so a malformed selector leaves no entry for this
      // attribute.
      ContextAttributeSelections selections = readSelections(*attribute);
      // emplace keeps an existing entry and reports false, which makes a repeated value an error
      // even across files. The value "A" may appear under two types, but not twice under one. A
      // type with no attributes gets no entry at all.
      if (!mSelectorsByType[type].emplace(value, std::move(selections)).second) {
        throw std::runtime_error("Under type [" + type + "] ,more than one attribute with name [" + value + "].");
      }
    }
  }
}

// Each collection is copied into a shared constant object, so reading more files into the parser
// later does not change this interpreter.
ContextAttributesInterpreter::ContextAttributesInterpreter(const ContextAttributesJsonParser& parsed,
                                                           boost::shared_ptr<const fst::SymbolTable> wordSymbols,
                                                           std::string dumpDirectory)
    : mDefaultSelectors(boost::make_shared<const ContextAttributeSelections>(parsed.mDefaultSelectors)),
      mSelectorsByType(boost::make_shared<const ContextAttributeSelectorsByType>(parsed.mSelectorsByType)),
      mWordSymbolTable(std::move(wordSymbols)),
      mDumpDirectory(std::move(dumpDirectory)) {}

}  // namespace ravix
