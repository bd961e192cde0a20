// Stable insertion sort of (value, context) pairs.
#include "mesh_mgr_algo.h"
#include "mesh_mgr_log.h"

namespace {

constexpr int kInvalid = 4;

bool comesAfter(int32_t previous, int32_t taken, uint8_t descending) {
    return descending ? taken > previous : taken < previous;
}

}  // namespace

extern "C" {

int sort_copy_arrentry(mesh_mgr_sort_entry *destination, const mesh_mgr_sort_entry *source) {
    if (!destination || !source) {
        MESH_LOGW("params are null to %p from %p", static_cast<void *>(destination),
                  static_cast<const void *>(source));
        return kInvalid;
    }
    *destination = *source;
    return 0;
}

int mesh_mgr_sort_insertion_array(uint32_t count, mesh_mgr_sort_entry *array, uint8_t descending) {
    if (count < 2 || !array) return 0;
    for (uint32_t i = 1; i < count; ++i) {
        mesh_mgr_sort_entry taken;
        sort_copy_arrentry(&taken, &array[i]);
        uint32_t gap = i;
        while (gap > 0 && comesAfter(array[gap - 1].value, taken.value, descending)) {
            sort_copy_arrentry(&array[gap], &array[gap - 1]);
            --gap;
        }
        sort_copy_arrentry(&array[gap], &taken);
    }
    return 0;
}

int mesh_mgr_sort_print_array(uint32_t count, const mesh_mgr_sort_entry *array) {
    if (!array) {
        MESH_LOGW("array to print is NULL");
        return kInvalid;
    }
    MESH_LOGD("array size %d", static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i)
        MESH_LOGD("  [%d] value %d context %p", static_cast<int>(i), array[i].value, array[i].context);
    return 0;
}

}  // extern "C"
