// Serialised ONNX nodes fed to the converter tables: a node is converted or
// refused with an exception, never anything else.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "ravix/onnx/onnx_op_registry.h"

namespace {

// Opsets on both sides of the versioned converters' changes.
constexpr int kOpsets[] = {10, 12, 13};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    onnx::NodeProto node;
    if (!node.ParseFromArray(data, static_cast<int>(size))) return 0;
    using ravix::onnx_ops::OnnxOpRegistry;
    using ravix::onnx_ops::VersionedOnnxOpRegistry;
    try {
        const auto plain = OnnxOpRegistry.find(node.op_type());
        if (plain != OnnxOpRegistry.end()) plain->second(node);
    } catch (const std::exception&) {}
    const auto versioned = VersionedOnnxOpRegistry.find(node.op_type());
    if (versioned == VersionedOnnxOpRegistry.end()) return 0;
    for (const int opset : kOpsets) {
        try {
            versioned->second(node, opset);
        } catch (const std::exception&) {}
    }
    return 0;
}
