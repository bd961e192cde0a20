/*
 * Supplies the shared instance, name and separator of three arc types for state descriptions. The
 * objects are function-local statics, built on first use and, since C++11, initialized safely
 * across threads. The returned references stay valid until static destruction, and an instance's
 * address can serve as the identity of its type. The separators differ: "@" for a plain operand,
 * "@HCL" and "@G" for the dynamic composition ones.
 */
#include "ravix/fstext/state_description_arc_types.h"

namespace fst {

const ComposeFstOperandSDAT& ComposeFstOperandSDAT::instance() {
  static const ComposeFstOperandSDAT kInstance;
  return kInstance;
}

const std::string& ComposeFstOperandSDAT::name() const {
  static const std::string kName = "ComposeFstOperand";
  return kName;
}

const std::string& ComposeFstOperandSDAT::separator() const {
  static const std::string kSeparator = "@";
  return kSeparator;
}

}  // namespace fst

namespace ravix {

const DynamicCompositionHCLSDAT& DynamicCompositionHCLSDAT::instance() {
  static const DynamicCompositionHCLSDAT kInstance;
  return kInstance;
}

const std::string& DynamicCompositionHCLSDAT::name() const {
  static const std::string kName = "DynamicCompositionHCL";
  return kName;
}

const std::string& DynamicCompositionHCLSDAT::separator() const {
  static const std::string kSeparator = "@HCL";
  return kSeparator;
}

const DynamicCompositionGSDAT& DynamicCompositionGSDAT::instance() {
  static const DynamicCompositionGSDAT kInstance;
  return kInstance;
}

const std::string& DynamicCompositionGSDAT::name() const {
  static const std::string kName = "DynamicCompositionG";
  return kName;
}

const std::string& DynamicCompositionGSDAT::separator() const {
  static const std::string kSeparator = "@G";
  return kSeparator;
}

}  // namespace ravix
