// The recogniser configuration record lives with the configuration records;
// this header keeps the older include path working.
#pragma once

#include "ravix/config/recognizer_config.h"
