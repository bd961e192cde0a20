/*
 * Holds the out-of-line virtual destructor of the processors' common base class.
 */
#include "ravix/processing/processor.h"

namespace ravix {

ProcessorBase::~ProcessorBase() = default;

}  // namespace ravix
