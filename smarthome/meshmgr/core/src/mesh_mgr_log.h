// Every line of the manager goes through the OS layer's log with the tag
// "mesh_mgr" and the function name and source line in front.
#ifndef MESHMGR_MESH_MGR_LOG_H
#define MESHMGR_MESH_MGR_LOG_H

#include "blemesh_osal.h"

#define MESH_MGR_TAG "mesh_mgr"

#define MESH_LOG(level, format, ...) \
    blemeshOsal_log(MESH_MGR_TAG, level, "%s(L%d): " format, __func__, __LINE__, ##__VA_ARGS__)
#define MESH_LOGD(format, ...) MESH_LOG(BLEMESH_OSAL_LOG_DEBUG, format, ##__VA_ARGS__)
#define MESH_LOGI(format, ...) MESH_LOG(BLEMESH_OSAL_LOG_INFO, format, ##__VA_ARGS__)
#define MESH_LOGW(format, ...) MESH_LOG(BLEMESH_OSAL_LOG_WARNING, format, ##__VA_ARGS__)
#define MESH_LOGE(format, ...) MESH_LOG(BLEMESH_OSAL_LOG_ERROR, format, ##__VA_ARGS__)

#endif
