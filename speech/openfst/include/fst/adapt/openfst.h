#pragma once
// The one way into the installed OpenFST headers. OpenFST keeps its FST-type
// and arc registries in function-local statics of header templates; the
// tree compiles with hidden symbols, which would give every library its own
// empty copy (and "Unknown FST type const" on reading). Under default
// visibility these statics are shared with libfst's, where the stock types
// are registered. Include OpenFST only through this header.
#pragma GCC visibility push(default)
#include <fst/extensions/far/far.h>
#include <fst/fstlib.h>
#pragma GCC visibility pop
