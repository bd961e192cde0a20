// The stand-alone module functions: the modules document kept for the
// process, one automatic volume leveller per handle.
#include "voxdsp/asp/aa_module.h"

#include <mutex>

#include "voxdsp/afe_log.h"
#include "voxdsp/avl_module.h"
#include "voxdsp/config_file.h"

// Puts a C interface over one volume leveller per handle, configured from a JSON document shared
// by the whole process. LoadConfig has to succeed before Create, which looks up the leveller's
// definition in the loaded sections and passes it with the stream format to a new handle.
// GetParam, SetParam, Process and Reset then work on that handle alone, without the document lock,
// until Destroy frees it.
struct AAModuleASP_Module {
    AAModuleASP_Module(const voxdsp::AvlModuleParams &params, const voxdsp::JsonNode *definition)
        : avl(params, definition) {}
    voxdsp::AvlModule avl;
};

namespace {

constexpr float kInterfaceVersion = 1.0f;
constexpr const char *kLevellerRole = "AVL";

// The parsed document and its two sections. Only loading and creation touch
// them; the lock keeps a reload from freeing a tree that a creation reads.
struct ModulesDocument {
    std::mutex lock;
    voxdsp::JsonConfigFile file;
    voxdsp::JsonNode *modules = nullptr;
    voxdsp::JsonNode *definitions = nullptr;
};

// Built on the first call; C++ makes that initialisation happen once even if several threads
// arrive together.
ModulesDocument &document() {
    static ModulesDocument *doc = new ModulesDocument();  // outlives every module
    return *doc;
}

// Every value must be positive: 2 channels at 48000 Hz with a frame length of 0 is refused.
bool usable(const AAModuleASP_CreateParams &p) {
    return p.num_channels > 0 && p.sampling_rate > 0 && p.frame_length > 0;
}

}  // namespace

extern "C" {

int32_t AAModuleASP_GetVersion(float *version) {
    if (version) *version = kInterfaceVersion;
    return AA_MODULE_OK;
}

int32_t AAModuleASP_LoadConfig(void) {
    ModulesDocument &doc = document();
    std::lock_guard<std::mutex> hold(doc.lock);
    // Both pointers lead into the previously parsed tree, so they are cleared before parsing; if
    // the parse fails, Create finds null and refuses.
    doc.modules = nullptr;
    doc.definitions = nullptr;
    const voxdsp::JsonNode *root = doc.file.parse(voxdsp::kAfeConfigDirectory, voxdsp::kStandaloneModulesFileName);
    if (!root) return AA_MODULE_CONFIG_NOT_LOADED;
    doc.modules = voxdsp::findStandaloneModules(root);
    doc.definitions = voxdsp::findModuleDefinitions(root);
    // One section without the other counts as not loaded, and Create repeats the same test.
    return doc.modules && doc.definitions ? AA_MODULE_OK : AA_MODULE_CONFIG_NOT_LOADED;
}

// The reserved argument must be null. The caller's handle is written only on success, so after a
// failure it keeps its old value.
int32_t AAModuleASP_Create(void *reserved, const AAModuleASP_CreateParams *params, AAModuleASP_Handle *handle) {
    voxdsp::vizivOraLog("\nCreate AA Module\n");
    if (reserved || !params || !handle) return AA_MODULE_CREATE_FAILED;
    if (!usable(*params)) {
        voxdsp::vizivOraLog("AA Module: %d channels, %d Hz, %d samples cannot be processed\n", params->num_channels,
                            params->sampling_rate, params->frame_length);
        return AA_MODULE_CREATE_FAILED;
    }
    ModulesDocument &doc = document();
    // Held until return, so the definition stays valid while the leveller's constructor reads it.
    std::lock_guard<std::mutex> hold(doc.lock);
    if (!doc.modules || !doc.definitions) {
        voxdsp::vizivOraLog("AA Module: %s is not loaded\n", voxdsp::kStandaloneModulesFileName);
        return AA_MODULE_CREATE_FAILED;
    }
    const voxdsp::JsonNode *definition = voxdsp::findModuleDefinition(doc.modules, doc.definitions, kLevellerRole);
    if (!definition) return AA_MODULE_CREATE_FAILED;
    voxdsp::AvlModuleParams p;
    p.numChannels = params->num_channels;
    p.samplingRate = params->sampling_rate;
    p.frameLength = params->frame_length;
    *handle = new AAModuleASP_Module(p, definition);
    return AA_MODULE_OK;
}

int32_t AAModuleASP_GetParam(AAModuleASP_Handle handle, int32_t id, void *value, void *) {
    voxdsp::vizivOraLog("\nGetParam AA Module\n");
    if (!handle) return AA_MODULE_PARAM_FAILED;
    // Any nonzero result becomes the same failure code, so callers cannot tell the causes apart.
    return handle->avl.getParam(id, value) == 0 ? AA_MODULE_OK : AA_MODULE_PARAM_FAILED;
}

int32_t AAModuleASP_SetParam(AAModuleASP_Handle handle, int32_t id, const void *value, const void *size) {
    voxdsp::vizivOraLog("\nSetParam AA Module\n");
    if (!handle) return AA_MODULE_PARAM_FAILED;
    return handle->avl.setParam(id, value, size) == 0 ? AA_MODULE_OK : AA_MODULE_PARAM_FAILED;
}

// No length is passed, so the buffers must suit the channel count and frame length given at
// creation.
int32_t AAModuleASP_Process(AAModuleASP_Handle handle, const float *input, float *output) {
    voxdsp::vizivOraLog("\nProcess AA Module\n");
    if (!handle) return AA_MODULE_PARAM_FAILED;
    handle->avl.process(input, output);
    return AA_MODULE_OK;
}

int32_t AAModuleASP_Reset(AAModuleASP_Handle handle) {
    voxdsp::vizivOraLog("\nReset AA Module\n");
    if (!handle) return AA_MODULE_PARAM_FAILED;
    handle->avl.reset();
    return AA_MODULE_OK;
}

int32_t AAModuleASP_Destroy(AAModuleASP_Handle handle) {
    voxdsp::vizivOraLog("\nDestroying AA Module\n");
    // Deleting null does nothing, so a null handle yields OK here, unlike in the other handle
    // calls.
    delete handle;
    return AA_MODULE_OK;
}

}  // extern "C"
