#include "voxdsp/config_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "port/port_path.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr size_t kTextAlignment = 8;
constexpr size_t kCoefficientAlignment = 16;
constexpr int kCoefficientLineSize = 1024;

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct AlignedFree {
    void operator()(void *block) const { afeAlignedFree(block); }
};

// Opens a regular file at a device path; folders and the like count as absent.
FilePtr openRegular(const std::string &devicePath) {
    FilePtr file(std::fopen(port::path(devicePath).c_str(), "rb"));
    struct stat info {};
    if (file && (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode))) file.reset();
    return file;
}

bool scanCoefficient(const char *line, float *value) { return std::sscanf(line, "%f,\n", value) == 1; }

}  // namespace

JsonConfigFile::~JsonConfigFile() { freeJsonTree(root); }

JsonNode *JsonConfigFile::parse(const char *dir, const char *fileName) {
    if (!dir || !fileName) return nullptr;
    std::string path = std::string(dir) + fileName;
    directory = dir;
    freeJsonTree(root);
    root = nullptr;
    vizivOraLog("JSON::parse : %s\n", path.c_str());
    FilePtr file = openRegular(path);
    if (!file) {
        vizivOraLog("%s NOT FOUND\n", path.c_str());
        return nullptr;
    }
    long size = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1L;
    if (size < 0) {
        vizivOraLog("ftell failed to get current file position (Json::parse)");
        return nullptr;
    }
    std::rewind(file.get());
    std::unique_ptr<char, AlignedFree> text(static_cast<char *>(afeAlignedAlloc(static_cast<int64_t>(size) + 1, kTextAlignment)));
    size_t read = std::fread(text.get(), 1, static_cast<size_t>(size), file.get());
    if (read == 0) vizivOraLog("zero bytes read from config file %s", fileName);
    file.reset();
    text.get()[read] = '\0';
    minifyJsonText(text.get());
    root = parseJsonText(text.get());
    return root;
}

JsonNode *AfeConfigFile::parse(const char *dir, const char *fileName) {
    pathDefinitions = nullptr;
    algorithmDefinitions = nullptr;
    return JsonConfigFile::parse(dir, fileName);
}

int AfeConfigFile::locateDefinitionNodes() {
    pathDefinitions = readTagNode(root, "Path Definition", 1);
    algorithmDefinitions = readTagNode(root, "Algorithm Definition", 1);
    return 1;
}

JsonNode *AfeConfigFile::getAlgorithmBlock(const char *pathName, const char *role, int required) {
    const JsonNode *path = readTagNode(pathDefinitions, pathName, required);
    if (!path) return nullptr;
    const JsonNode *algorithms = readTagNode(path, "Algorithms", 1);
    if (!algorithms) return nullptr;
    bool found = false;
    const char *definition = getMemberString(algorithms, role, &found);
    if (!found) return nullptr;
    return readTagNode(algorithmDefinitions, definition, 1);
}

int AfeConfigFile::readGlobalDefinition(const JsonNode *node, GlobalDefinition *global) {
    const JsonNode *section = readTagNode(node, "Global Definition", 0);
    if (!section) return 0;
    global->numInternalSpeakers = 2;
    global->numMaxRefs = 2;
    global->aecUploadSamplesDelay = 0;
    global->muteAfterUnmuteAsrMs = 200.0f;
    global->muteAfterUnmuteVoipMs = 200.0f;
    global->silenceUnmuteButtonClick = false;
    global->aggressiveResAfterUnmute = true;
    readTagInt(&global->numMaxSpeakers, section, "Num Max Speakers", 1);
    readTagInt(&global->numInternalSpeakers, section, "Num Internal Speakers", 0);
    readTagInt(&global->numMaxRefs, section, "Num Max Refs", 0);
    readTagBool(&global->enableAecAbfByRefLevel, section, "Enable AEC/ABF according to ref level", 1);
    readTagBool(&global->enableAec, section, "Enable AEC", 1);
    readTagBool(&global->enableAbf, section, "Enable ABF", 1);
    readTagInt(&global->aecUploadSamplesDelay, section, "AEC upload samples delay", 0);
    readTagFloat(&global->muteAfterUnmuteAsrMs, section, "Time to mute after unmute in ms - ASR", 0);
    readTagFloat(&global->muteAfterUnmuteVoipMs, section, "Time to mute after unmute in ms - VOIP", 0);
    readTagBool(&global->silenceUnmuteButtonClick, section, "Silence Unmute button click", 0);
    readTagBool(&global->aggressiveResAfterUnmute, section, "Use aggressive RES after Unmute", 0);
    readTagInt(&global->radNumSendIn, section, "RAD No Of SendIn", 0);
    readTagInt(&global->radNumRef, section, "RAD No Of Ref", 0);
    readTagInt(&global->radInputMicFrameLength, section, "RAD Input Mic Frame Length", 0);
    readTagInt(&global->radMicChannel, section, "RAD Mic Channel", 0);
    return 1;
}

int AfeConfigFile::readHardwareDefinition(const JsonNode *node, HardwareDefinition *hardware) {
    const JsonNode *section = readTagNode(node, "Hardware Definition", 0);
    if (!section) return 1;
    readTagString(&hardware->name, section, "Name", 1);
    readTagInt(&hardware->numMics, section, "Num Mics", 1);
    readTagInt(&hardware->numSpeakers, section, "Num Speakers", 1);
    readTagInt(&hardware->numMaxSpeakers, section, "Num Max Speakers", 1);
    readTagInt(&hardware->micsSamplingRate, section, "Mics SamplingRate", 1);
    readTagInt(&hardware->asrPathSamplingRate, section, "ASR Path SamplingRate", 1);
    readTagInt(&hardware->speakersSamplingRate, section, "Speakers SamplingRate", 1);
    hardware->loopbackRefSamplingRate = hardware->speakersSamplingRate;
    hardware->speakerHwSamplingRate = hardware->speakersSamplingRate;
    hardware->refsInputSamplingRate = hardware->speakersSamplingRate;
    hardware->micsInputSamplingRate = hardware->micsSamplingRate;
    readTagInt(&hardware->loopbackRefSamplingRate, section, "Loopback Ref SamplingRate", 0);
    readTagInt(&hardware->speakerHwSamplingRate, section, "SpeakerHw SamplingRate", 0);
    readTagInt(&hardware->micsInputSamplingRate, section, "Mics Input SamplingRate", 0);
    readTagInt(&hardware->refsInputSamplingRate, section, "Refs Input SamplingRate", 0);
    return 1;
}

JsonNode *loadJsonFile(const char *path) {
    if (!path) return nullptr;
    int fd = ::open(port::path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    JsonNode *root = nullptr;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        size_t size = static_cast<size_t>(info.st_size);
        void *text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            root = parseJsonText(static_cast<const char *>(text), size);
            munmap(text, size);
        }
    }
    ::close(fd);
    return root;
}

void loadCoefficientFile(const char *directory, const char *fileName, AlignedBuffer *buffer) {
    if (!directory || !fileName) return;
    std::string path = std::string(directory) + fileName;
    vizivOraLog("open File : %s\n", path.c_str());
    FilePtr file = openRegular(path);
    if (!file) {
        vizivOraLog("File Not Found : %s\n", path.c_str());
        return;
    }
    char line[kCoefficientLineSize];
    float value = 0.0f;
    int count = 0;
    while (std::fgets(line, sizeof line, file.get()))
        if (scanCoefficient(line, &value)) ++count;
    vizivOraLog("size = %d\n", count);
    buffer->resize(count, kCoefficientAlignment);
    std::rewind(file.get());
    int stored = 0;
    while (stored < count && std::fgets(line, sizeof line, file.get()))
        if (scanCoefficient(line, &value)) buffer->floats()[stored++] = value;
}

JsonNode *findStandaloneModules(const JsonNode *root) { return readTagNode(root, "Standalone Modules", 1); }

JsonNode *findModuleDefinitions(const JsonNode *root) { return readTagNode(root, "Module Definitions", 1); }

JsonNode *findModuleDefinition(const JsonNode *modules, const JsonNode *definitions, const char *role) {
    const char *name = nullptr;
    if (!readTagString(&name, modules, role, 1)) return nullptr;
    return readTagNode(definitions, name, 1);
}

}  // namespace voxdsp
