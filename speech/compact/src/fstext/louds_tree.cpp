/*
 * Encodes a tree in two bit sets: structure bits that list the children of the nodes in
 * breadth-first order, and terminal bits that mark the final nodes. The constructor that takes an
 * FST builds both and hands back the arcs in node order, so that the caller can keep labels beside
 * the tree. The other two constructors take finished bit sets, from memory or from stored data,
 * and run checkShape on them before the tree can be used.
 */
#include "compact/fstext/louds_tree.h"

#include <queue>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "compact/serialization/transform.h"

namespace compact {
namespace fstext {
namespace {

constexpr int kLineNullTree = 148;

}  // namespace

// After the bits 1 0 of the super-root, each node writes a 1 per child and then a 0. A root with
// two leaves gives 10 110 0 0, which is 2 * 3 + 1 = 7 bits. Nodes are numbered in queue order,
// which is also the order in which arcs are pushed, so arcs[i] is the arc into node i.
LoudsTree::LoudsTree(const fst::Fst<fst::StdArc> &tree, bool rootTerminal, std::vector<fst::StdArc> &arcs) {
    const auto start = tree.Start();
    if (start == fst::kNoStateId) {
        throw std::runtime_error("Can't create LOUDS tree from FST with no start state");
    }
    const uint32_t n = static_cast<uint32_t>(fst::CountStates(tree));
    util::BitSetBuilder structure(2 * n + 1);
    util::BitSetBuilder terminal(n);
    structure.set(0, true);
    arcs.clear();
    // The root has no incoming arc; this filler keeps the arcs in step with the node numbers.
    arcs.emplace_back(0, 0, fst::StdArc::Weight::One(), fst::kNoStateId);
    std::queue<fst::StdArc::StateId> queue;
    std::unordered_set<fst::StdArc::StateId> seen{start};
    queue.push(start);
    uint32_t node = 0;
    uint32_t position = 1;
    while (!queue.empty()) {
        const auto s = queue.front();
        queue.pop();
        if (tree.Final(s) != fst::StdArc::Weight::Zero()) {
            terminal.set(node, true);
        }
        for (fst::ArcIterator<fst::Fst<fst::StdArc>> it(tree, s); !it.Done(); it.Next()) {
            const auto &arc = it.Value();
            structure.set(++position, true);
            arcs.push_back(arc);
            // Refuses a second arc into a state and any arc back to the start. Without this test a
            // cycle would keep the queue filled for ever.
            if (!seen.insert(arc.nextstate).second) {
                throw std::runtime_error("LOUDS tree constructed with non-tree FST");
            }
            queue.push(arc.nextstate);
        }
        // Leaves a 0 to close the children of this node.
        ++position;
        ++node;
    }
    structure_ = std::make_shared<util::RankSelectBitSet>(structure, true);
    if (rootTerminal) {
        terminal.set(0, true);
    }
    terminal_ = std::make_shared<util::RankSelectBitSet>(terminal, false);
}

LoudsTree::LoudsTree(std::shared_ptr<util::RankSelectBitSet> structure,
                     std::shared_ptr<util::RankSelectBitSet> terminal)
    : structure_(std::move(structure)), terminal_(std::move(terminal)) {
    checkShape();
}

LoudsTree::LoudsTree(const serialization::LoudsTreeData *data) {
    serialization::requireNotNull(data, serialization::kFstextUnit, kLineNullTree);
    structure_ = std::make_shared<util::RankSelectBitSet>(data->louds_bits());
    terminal_ = std::make_shared<util::RankSelectBitSet>(data->terminal_bits());
    checkShape();
}

// Navigation trusts the bits: a node count that disagrees between the two
// sets, or a node whose parent does not come before it, would send queries
// outside the characters or around a loop.
void LoudsTree::checkShape() const {
    const uint32_t n = terminal_->size();
    const auto &bits = *structure_;
    const auto refuse = [](const std::string &why) {
        serialization::throwInconsistent("LoudsTreeData: " + why);
    };
    // Ones as the select index counted them: a stored count is not trusted.
    const uint32_t counted = bits.onesIndex().targets;
    // The doubling is done in 64 bits, because 2 * n would wrap in 32 bits from 2^31 nodes on.
    if (n == 0 || uint64_t(bits.size()) != 2 * uint64_t(n) + 1 || counted != n) {
        refuse(std::to_string(bits.size()) + " structure bits with " + std::to_string(counted) +
               " ones do not describe " + std::to_string(n) + " nodes");
    }
    if (!bits.hasSelectZeros()) {
        refuse("structure bits without select of zeros");
    }
    if (!bits.test(0) || bits.test(1)) {
        refuse("no super-root");
    }
    uint32_t ones = 1;
    uint32_t zeros = 1;
    // ones is the number of the next node, and zeros - 1 the node whose children are being read.
    // In 1 0 0 1 0, the 1 at position 3 meets ones = 1 and zeros = 2: node 1 would be its own
    // parent.
    for (uint32_t p = 2; p < bits.size(); ++p) {
        if (!bits.test(p)) {
            ++zeros;
            continue;
        }
        // Node `ones` is a child of node zeros - 1.
        if (zeros - 1 >= ones) {
            refuse("node " + std::to_string(ones) + " does not follow its parent");
        }
        ++ones;
    }
}

std::unique_ptr<serialization::LoudsTreeDataT> LoudsTree::toLoudsTreeDataT() const {
    auto data = std::make_unique<serialization::LoudsTreeDataT>();
    data->louds_bits = structure_->toRankSelectBitSetDataT();
    data->terminal_bits = terminal_->toRankSelectBitSetDataT();
    return data;
}

}  // namespace fstext
}  // namespace compact
