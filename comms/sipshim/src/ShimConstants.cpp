#include "ShimConstants.h"

namespace commsPackage {
namespace callCore {

const std::string kPjsipMediaTag = "CCS-PjsipStockPjsipMedia";
const std::string kCallShimTag = "CCS-PjsipStockCallShim";
const std::string kAccountShimTag = "CCS-PjsipStockAccountShim";
const std::string kSignalingShimTag = "CCS-PjsipStockSignalingShim";

}  // namespace callCore
}  // namespace commsPackage
