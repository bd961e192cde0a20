#include "ConfigManager.h"

#include <android/log.h>
#include <cjsonx/cjsonx.h>
#include <cutils/properties.h>

#include <string>

#include "LedDevice.h"

namespace corvane {
namespace {

constexpr const char* kParserTag = "Glowd/ConfigParser";
constexpr const char* kManagerTag = "Glowd/ConfigManager";
constexpr const char* kPhase2Animation = "anim_start_phase2";
constexpr const char* kStartProperty = "com.corvane.vantor.VANTOR_START";
constexpr int kNotDefined = 1;
constexpr int kNone = -1;

struct JsonTree {
    explicit JsonTree(cJSON* tree) : root(tree) {}
    ~JsonTree() { cJSON_Delete(root); }
    cJSON* root;
};

// Reads one layer; false when it is not an array of strings.
bool parseLayer(const cJSON* layers, int index, Layer& layer, std::vector<std::string>& names,
                AnimationPositions& positions) {
    const cJSON* array = cJSON_GetObjectItemCaseSensitive(layers, std::to_string(index).c_str());
    if (!cJSON_IsArray(array)) {
        __android_log_print(ANDROID_LOG_ERROR, kParserTag, "Layer is not an array, exiting");
        return false;
    }
    int position = 0;
    for (const cJSON* item = array->child; item; item = item->next, ++position) {
        if (!cJSON_IsString(item)) {
            __android_log_print(ANDROID_LOG_INFO, kParserTag, "Animation name is not a string");
            return false;
        }
        names.push_back(item->valuestring);
        layer.push_back(std::make_unique<Animation>(item->valuestring));
        positions.emplace(item->valuestring, std::make_pair(index, position));
    }
    return true;
}

}  // namespace

bool ConfigParser::parse(const std::string& path, std::vector<Layer>& layers, std::vector<std::string>& names,
                         AnimationPositions& positions) {
    __android_log_print(ANDROID_LOG_INFO, kParserTag, "file to be parsed is %s", path.c_str());
    JsonTree tree(cJSON_Parse_File(path.c_str(), 0));
    if (!tree.root) {
        __android_log_print(ANDROID_LOG_ERROR, kParserTag, "Failed to parse the Led Config file");
        return false;
    }
    bool found = false;
    const int count = cJSON_GetIntItem(tree.root, "numberOfLayers", &found);
    if (!found) {
        __android_log_print(ANDROID_LOG_ERROR, kParserTag, "Failed to get number of layers");
        return false;
    }
    const cJSON* members = cJSON_GetObjectItemCaseSensitive(tree.root, "Layers");
    if (!cJSON_IsObject(members)) {
        __android_log_print(ANDROID_LOG_ERROR, kParserTag, "Failed to get the layers");
        return false;
    }
    for (int j = 0; j < count; ++j) {
        Layer layer;
        if (!parseLayer(members, j, layer, names, positions)) {
            // Nothing of a partly read file is kept, so no name leads into
            // a discarded layer.
            layers.clear();
            names.clear();
            positions.clear();
            return false;
        }
        layers.push_back(std::move(layer));
    }
    __android_log_print(ANDROID_LOG_INFO, kParserTag, "Finished parsing");
    return true;
}

ConfigManager::ConfigManager(EngineUpdate engine, Looper* looper) : engine_(std::move(engine)), looper_(looper) {}

void ConfigManager::init(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    __android_log_print(ANDROID_LOG_INFO, kManagerTag, "Initing and parsing the config file %s", path.c_str());
    if (ConfigParser::parse(path, layers_, names_, positions_)) {
        shownIndex_.assign(layers_.size(), kNone);
    } else {
        __android_log_print(ANDROID_LOG_ERROR, kManagerTag, "Failed to parse config file");
    }
    dumpLocked();
}

Animation* ConfigManager::findLocked(const std::string& name, std::pair<int, int>* position) {
    auto it = positions_.find(name);
    if (it == positions_.end()) return nullptr;
    *position = it->second;
    return layers_[static_cast<size_t>(it->second.first)][static_cast<size_t>(it->second.second)].get();
}

void ConfigManager::onAnimationStarted(const std::string& name, int passThrough, int finishOnBlank) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::pair<int, int> position;
    Animation* animation = findLocked(name, &position);
    if (!animation) {
        __android_log_print(ANDROID_LOG_INFO, kManagerTag, "onAnimationStarted for unknown animation %s ignored.",
                            name.c_str());
        return;
    }
    animation->active = true;
    animation->passThrough = passThrough;
    animation->finishOnBlank = finishOnBlank;
    int& shown = shownIndex_[static_cast<size_t>(position.first)];
    if (shown == kNone || position.second < shown) shown = position.second;
    if (firstStart_) {
        LedDevice::getInstance("")->setBootAnimation(false);
        firstStart_ = false;
    }
    updateLedsLocked();
    if (name == kPhase2Animation && property_set(kStartProperty, "1") != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kManagerTag, "Failed to set sysprop %s", kStartProperty);
    }
}

void ConfigManager::onAnimationStopped(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::pair<int, int> position;
    Animation* animation = findLocked(name, &position);
    if (!animation) {
        __android_log_print(ANDROID_LOG_INFO, kManagerTag, "onAnimationStopped for unknown animation %s ignored.",
                            name.c_str());
        return;
    }
    animation->active = false;
    const Layer& layer = layers_[static_cast<size_t>(position.first)];
    int& shown = shownIndex_[static_cast<size_t>(position.first)];
    if (shown == position.second) {
        shown = kNone;
        for (size_t i = 0; i < layer.size(); ++i) {
            if (layer[i]->active) {
                shown = static_cast<int>(i);
                break;
            }
        }
    }
    updateLedsLocked();
}

int ConfigManager::getPassThrough(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::pair<int, int> position;
    Animation* animation = findLocked(name, &position);
    return animation ? animation->passThrough : kNotDefined;
}

int ConfigManager::getFinishOnBlank(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::pair<int, int> position;
    Animation* animation = findLocked(name, &position);
    return animation ? animation->finishOnBlank : kNotDefined;
}

std::vector<std::string> ConfigManager::getActiveAnimations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return activeLocked();
}

std::vector<std::string> ConfigManager::activeLocked() const {
    std::vector<std::string> active;
    for (size_t j = 0; j < shownIndex_.size(); ++j) {
        if (shownIndex_[j] != kNone) active.push_back(layers_[j][static_cast<size_t>(shownIndex_[j])]->name);
    }
    return active;
}

void ConfigManager::updateLeds() {
    std::lock_guard<std::mutex> lock(mutex_);
    updateLedsLocked();
}

void ConfigManager::updateLedsLocked() {
    // The list is taken when the task runs, so quick changes may be applied together.
    looper_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        const int status = self->engine_ ? self->engine_(self->getActiveAnimations()) : 0;
        if (status != 0) {
            __android_log_print(ANDROID_LOG_ERROR, kManagerTag, "updateLeds:updateActiveAnimations failed: status = %d",
                                status);
        }
    });
}

void ConfigManager::dumpState() {
    std::lock_guard<std::mutex> lock(mutex_);
    dumpLocked();
}

void ConfigManager::dumpLocked() const {
    __android_log_print(ANDROID_LOG_INFO, kManagerTag, "Dumping state of Led Config");
    __android_log_print(ANDROID_LOG_INFO, kManagerTag, "Number of layers=%d", static_cast<int>(layers_.size()));
    for (size_t j = 0; j < layers_.size(); ++j) {
        std::string line;
        for (const auto& animation : layers_[j]) {
            line += animation->name + "(" + (animation->active ? "active" : "inactive") + ")\t";
        }
        __android_log_print(ANDROID_LOG_INFO, kManagerTag, "Layer %d: %s", static_cast<int>(j), line.c_str());
    }
}

}  // namespace corvane
