// The kinds of description edges the lazily composed decoding graph uses:
// a composed state's two operands, and the names they get once a root-name
// provider knows which operand is HCL and which is G. Each is a stateless
// process-wide singleton; every query keeps the base's false.
#pragma once

#include <string>

#include "fst/adapt/state_description.h"
#include "ravix_export.h"

namespace fst {

// One operand of a composed state (first HCL, then G), separator "@".
class RAVIX_API ComposeFstOperandSDAT : public SDArcType {
 public:
  static const ComposeFstOperandSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;
};

}  // namespace fst

namespace ravix {

class RAVIX_API DynamicCompositionHCLSDAT : public fst::SDArcType {
 public:
  static const DynamicCompositionHCLSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;
};

class RAVIX_API DynamicCompositionGSDAT : public fst::SDArcType {
 public:
  static const DynamicCompositionGSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;
};

}  // namespace ravix
