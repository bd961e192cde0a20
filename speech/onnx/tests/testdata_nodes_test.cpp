// The node models of ONNX's own test data (Debian's libonnx-testdata):
// every node of a table's op type converts, but for the listed models,
// whose nodes take a shape the importer refuses, each with its message.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ravix/onnx/onnx_op_registry.h"

namespace ravix {
namespace onnx_ops {
namespace {

std::vector<std::string> modelFolders(const std::string& root) {
    std::vector<std::string> folders;
    DIR* dir = opendir(root.c_str());
    if (!dir) return folders;
    while (const auto* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("test_", 0) == 0) folders.push_back(name);
    }
    closedir(dir);
    std::sort(folders.begin(), folders.end());
    return folders;
}

int defaultDomainOpset(const onnx::ModelProto& model) {
    for (const auto& opset : model.opset_import()) {
        if (opset.domain().empty() || opset.domain() == "ai.onnx") return static_cast<int>(opset.version());
    }
    return 0;
}

// Empty when the node converts (or its op type is in neither table).
std::string refusal(const onnx::NodeProto& node, int opset) {
    try {
        const auto versioned = VersionedOnnxOpRegistry.find(node.op_type());
        if (versioned != VersionedOnnxOpRegistry.end()) {
            versioned->second(node, opset);
            return "";
        }
        const auto plain = OnnxOpRegistry.find(node.op_type());
        if (plain != OnnxOpRegistry.end()) plain->second(node);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

bool inTables(const std::string& opType) {
    return OnnxOpRegistry.count(opType) || VersionedOnnxOpRegistry.count(opType);
}

// Models whose nodes the importer refuses, and why.
const std::map<std::string, std::string>& refusedModels() {
    static const std::map<std::string, std::string> refused{
#include "testdata_refusals.inc"
    };
    return refused;
}

TEST(OnnxTestDataNodes, ConvertButTheListedOnes) {
    const auto folders = modelFolders(ONNX_NODE_TESTS);
    ASSERT_FALSE(folders.empty()) << "no node models under " << ONNX_NODE_TESTS;
    std::size_t converted = 0;
    std::map<std::string, std::string> refused;
    for (const auto& folder : folders) {
        std::ifstream in(std::string(ONNX_NODE_TESTS) + "/" + folder + "/model.onnx", std::ios::binary);
        onnx::ModelProto model;
        ASSERT_TRUE(model.ParseFromIstream(&in)) << folder;
        const auto opset = defaultDomainOpset(model);
        for (const auto& node : model.graph().node()) {
            if (!inTables(node.op_type())) continue;
            const auto why = refusal(node, opset);
            if (why.empty()) {
                ++converted;
            } else if (!refused.count(folder)) {
                refused[folder] = why;
            }
        }
    }
    EXPECT_GT(converted, 400u);
    for (const auto& expected : refusedModels()) {
        EXPECT_EQ(refused.count(expected.first) ? refused[expected.first] : "converts", expected.second)
            << expected.first;
    }
    for (const auto& found : refused) {
        EXPECT_TRUE(refusedModels().count(found.first)) << found.first << " refused: " << found.second;
    }
}

}  // namespace
}  // namespace onnx_ops
}  // namespace ravix
