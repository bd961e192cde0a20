#include "VolumeCurves.h"

#include "Log.h"

#include <tinyxml2.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace audioctrl {

namespace {

const char *const kDeviceElements[kDeviceCount] = {"speaker", "lineout", "bluetooth"};
const char *const kCurveElements[kCurveCount] = {"music", "tts", "voip", "alarm"};
constexpr const char *kCurveAttribute = "curve";

bool toInt(const std::string &run, int &value) {
    errno = 0;
    char *end = nullptr;
    const long parsed = std::strtol(run.c_str(), &end, 10);
    if (end == run.c_str() || *end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

int AddCurve(const char *text, char separator, Curve &out) {
    if (text == nullptr) return 0;
    int stored = 0;
    const char *p = text;
    while (*p != '\0' && stored < kCurveSteps) {
        if (*p == separator) {
            ++p;
            continue;
        }
        const char *begin = p;
        while (*p != '\0' && *p != separator) ++p;
        const std::string run(begin, p);
        int value = 0;
        if (!toInt(run, value)) {
            SOUNDCTL_E("E AudioCtrl:AddCurve:reason=invalidValue,index=%d,value=%s:", stored, run.c_str());
            return stored;
        }
        out[static_cast<size_t>(stored++)] = value;
    }
    return stored;
}

namespace {

bool fillCurves(const tinyxml2::XMLDocument &document, VolumeCurves &curves) {
    const tinyxml2::XMLElement *root = document.FirstChildElement("volume_curves");
    if (root == nullptr) {
        SOUNDCTL_E("E AudioCtrl:configure:Failed to get root element:");
        return false;
    }
    for (int device = 0; device < kDeviceCount; ++device) {
        const tinyxml2::XMLElement *deviceElement = root->FirstChildElement(kDeviceElements[device]);
        if (deviceElement == nullptr) continue;
        for (int kind = 0; kind < kCurveCount; ++kind) {
            const tinyxml2::XMLElement *curveElement = deviceElement->FirstChildElement(kCurveElements[kind]);
            const char *values = curveElement ? curveElement->Attribute(kCurveAttribute) : nullptr;
            if (values == nullptr) continue;
            AddCurve(values, ',', curves.curves[static_cast<size_t>(device)][static_cast<size_t>(kind)]);
        }
    }
    return true;
}

}  // namespace

bool ReadVolumeCurves(const std::string &path, VolumeCurves &curves) {
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLError loaded = document.LoadFile(path.c_str());
    if (loaded != tinyxml2::XML_SUCCESS) {
        SOUNDCTL_E("E AudioCtrl:configure:failedToOpen::%d::%s:", static_cast<int>(loaded), path.c_str());
        return false;
    }
    if (!fillCurves(document, curves)) return false;
    SOUNDCTL_I("I AudioCtrl:Successfully read VolumeCurves from %s::", path.c_str());
    return true;
}

bool ParseVolumeCurves(const char *text, size_t size, VolumeCurves &curves) {
    tinyxml2::XMLDocument document;
    if (document.Parse(text, size) != tinyxml2::XML_SUCCESS) return false;
    return fillCurves(document, curves);
}

}  // namespace audioctrl
