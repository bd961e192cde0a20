// The result records now live with the results; kept for older includes.
#pragma once

#include "ravix/results/result_tokens.h"
