// The library's log tags.
#ifndef SIPSHIM_SHIM_CONSTANTS_H
#define SIPSHIM_SHIM_CONSTANTS_H

#include <string>

namespace commsPackage {
namespace callCore {

extern const std::string kPjsipMediaTag;      // "CCS-PjsipStockPjsipMedia"
extern const std::string kCallShimTag;        // "CCS-PjsipStockCallShim"
extern const std::string kAccountShimTag;     // "CCS-PjsipStockAccountShim"
extern const std::string kSignalingShimTag;   // "CCS-PjsipStockSignalingShim"

}  // namespace callCore
}  // namespace commsPackage

#endif
