// Splitbench (server-side experiment) definitions the client lists in a
// JSON file, read once per path and kept for the life of the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {

struct SplitbenchTreatment {
  std::string name;
  int32_t weight = 0;
};

enum SplitbenchSeedType : int32_t { SEED_CUSTOMER_ID = 0, SEED_HOST_FQDN = 1 };

struct SplitbenchDefinition {
  std::string name;
  int32_t seedType = SEED_CUSTOMER_ID;
  std::vector<SplitbenchTreatment> treatments;
};

class RAVIX_API SplitbenchSerializer {
 public:
  // Never throws: faults are logged and the faulty parts left out; an
  // unreadable file gives an empty list and is tried again next time.
  static const std::vector<SplitbenchDefinition>& readSplitbenchsFromFile(const std::string& path);
};

}  // namespace ravix
