// One parsed JSON configuration file, the "AFE.cfg" document with its path
// and algorithm sections, coefficient files and the stand-alone modules
// document, all read from "/vendor/etc/audio-algorithms/" by default.
#ifndef VOXDSP_CONFIG_FILE_H
#define VOXDSP_CONFIG_FILE_H

#include <cstdint>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/json_tree.h"
#include "voxdsp_export.h"

namespace voxdsp {

constexpr const char *kAfeConfigDirectory = "/vendor/etc/audio-algorithms/";
constexpr const char *kAfeConfigFileName = "AFE.cfg";
constexpr const char *kStandaloneModulesFileName = "StandAloneAAModules.cfg";

struct GlobalDefinition {
    int32_t numMaxSpeakers = 0;
    int32_t numInternalSpeakers = 0;
    int32_t numMaxRefs = 0;
    bool enableAecAbfByRefLevel = false;
    bool enableAec = false;
    bool enableAbf = false;
    int32_t aecUploadSamplesDelay = 0;
    float muteAfterUnmuteAsrMs = 0.0f;
    float muteAfterUnmuteVoipMs = 0.0f;
    bool silenceUnmuteButtonClick = false;
    bool aggressiveResAfterUnmute = false;
    int32_t radNumSendIn = 0;
    int32_t radNumRef = 0;
    int32_t radInputMicFrameLength = 0;
    int32_t radMicChannel = 0;
};
using GlobalDefinitions = GlobalDefinition;

struct HardwareDefinition {
    const char *name = nullptr;  // inside the document
    int32_t numMics = 0;
    int32_t numSpeakers = 0;
    int32_t numMaxSpeakers = 0;
    int32_t micsSamplingRate = 0;
    int32_t asrPathSamplingRate = 0;
    int32_t speakersSamplingRate = 0;
    int32_t loopbackRefSamplingRate = 0;
    int32_t speakerHwSamplingRate = 0;
    int32_t micsInputSamplingRate = 0;
    int32_t refsInputSamplingRate = 0;
};

class VOXDSP_API JsonConfigFile {
public:
    JsonConfigFile() = default;
    virtual ~JsonConfigFile();
    JsonConfigFile(const JsonConfigFile &) = delete;
    JsonConfigFile &operator=(const JsonConfigFile &) = delete;

    // Reads, minifies and parses the directory immediately followed by the
    // file name (no separator added); keeps and returns the root, or null.
    virtual JsonNode *parse(const char *directory, const char *fileName);

    const char *directory = nullptr;  // not owned
    JsonNode *root = nullptr;         // owned
};

class VOXDSP_API AfeConfigFile : public JsonConfigFile {
public:
    JsonNode *parse(const char *directory, const char *fileName) override;
    // The algorithm definition that `role` of path `pathName` names.
    virtual JsonNode *getAlgorithmBlock(const char *pathName, const char *role, int required);
    virtual int readHardwareDefinition(const JsonNode *node, HardwareDefinition *hardware);
    virtual int readGlobalDefinition(const JsonNode *node, GlobalDefinition *global);

    // Finds "Path Definition" and "Algorithm Definition" in the root.
    int locateDefinitionNodes();
    int locateDefinitions() { return locateDefinitionNodes(); }
    JsonNode *findModule(const char *pathName, const char *role, int logMissing) {
        return getAlgorithmBlock(pathName, role, logMissing);
    }

    JsonNode *pathDefinitions = nullptr;       // inside root
    JsonNode *algorithmDefinitions = nullptr;  // inside root
};
using AfeConfigParser = AfeConfigFile;

// Parses a whole file (a device path) without minifying; null when it cannot
// be opened, is empty or does not parse. Free with freeJsonTree.
VOXDSP_API JsonNode *loadJsonFile(const char *path);

// Reads one number per line ("%f,"), resizing `buffer` to the count with
// 16-byte alignment; a missing file leaves the buffer as it was.
VOXDSP_API void loadCoefficientFile(const char *directory, const char *fileName, AlignedBuffer *buffer);
inline void readCoefficientFile(const char *directory, const char *fileName, AlignedBuffer *buffer) {
    loadCoefficientFile(directory, fileName, buffer);
}

// The stand-alone modules document.
VOXDSP_API JsonNode *findStandaloneModules(const JsonNode *root);
VOXDSP_API JsonNode *findModuleDefinitions(const JsonNode *root);
VOXDSP_API JsonNode *findModuleDefinition(const JsonNode *modules, const JsonNode *definitions, const char *role);

}  // namespace voxdsp

#endif
