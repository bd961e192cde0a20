// The module catalogue of "AFE.cfg": every module role the build looks up,
// in lookup order, with the path it belongs to and whether a missing path
// is logged. A row whose `parent` is set is looked up only when the parent
// row's block was built.
#ifndef VOXDSP_MODULE_CATALOGUE_H
#define VOXDSP_MODULE_CATALOGUE_H

#include <cstddef>

namespace voxdsp {

struct CatalogueRow {
    int number;          // 1-based position in the lookup order
    const char *path;
    const char *module;
    int logMissingPath;  // the flag handed to findModule
    int parent;          // row number whose block must exist, 0 for none
};

extern const CatalogueRow kModuleCatalogue[];
extern const size_t kModuleCatalogueSize;

}  // namespace voxdsp

#endif
