#include "converters.h"

#include <utility>

namespace ravix {
namespace onnx_ops {
namespace {

struct Tables {
    ConverterTable plain;
    VersionedConverterTable versioned;
};

// Both tables come from the same families; each is moved out once.
Tables& tables() {
    static Tables built = [] {
        Tables t;
        addRecurrentConverters(t.plain);
        addElementwiseConverters(t.plain, t.versioned);
        addShapeConverters(t.plain);
        addStructuredConverters(t.plain, t.versioned);
        return t;
    }();
    return built;
}

}  // namespace

const std::map<std::string, OnnxOpConverter> OnnxOpRegistry = std::move(tables().plain);
const std::map<std::string, VersionedOnnxOpConverter> VersionedOnnxOpRegistry = std::move(tables().versioned);

}  // namespace onnx_ops
}  // namespace ravix
