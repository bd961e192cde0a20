// The shape of an ordered tree in level-order unary degree sequence form:
// nodes numbered breadth first, one 1-bit per child and one 0-bit per node
// after a virtual super-root, plus one terminal bit per node.
#ifndef COMPACT_FSTEXT_LOUDS_TREE_H
#define COMPACT_FSTEXT_LOUDS_TREE_H

#include <fst/expanded-fst.h>
#include <fst/fst.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "cmpx_export.h"
#include "compact/util/ranking_bit_set.h"
#include "compact_generated.h"

namespace compact {
namespace fstext {

class CMPX_EXPORT LoudsTree {
public:
    // The tree of an FST whose arcs form a tree; `arcs` receives the arcs in
    // breadth-first order after one placeholder arc for the root. Final
    // states become terminal nodes, and so does the root when `rootTerminal`.
    LoudsTree(const fst::Fst<fst::StdArc> &tree, bool rootTerminal, std::vector<fst::StdArc> &arcs);
    // Bits laid out by the owner: structure bits with select of zeros, and
    // the terminal bits.
    LoudsTree(std::shared_ptr<util::RankSelectBitSet> structure, std::shared_ptr<util::RankSelectBitSet> terminal);
    // Over a verified record that the caller keeps alive; a shape that is not
    // a tree in breadth-first order is refused.
    explicit LoudsTree(const serialization::LoudsTreeData *data);

    uint32_t numNodes() const { return terminal_->size(); }
    uint32_t firstChild(uint32_t node) const { return structure_->rank1(structure_->select0(node + 1)); }
    // One past the last child of a node.
    uint32_t childrenEnd(uint32_t node) const { return structure_->rank1(structure_->select0(node + 2)); }
    uint32_t numChildren(uint32_t node) const { return childrenEnd(node) - firstChild(node); }
    uint32_t parent(uint32_t node) const { return structure_->rank0(structure_->select1(node + 1)) - 1; }
    bool isTerminal(uint32_t node) const { return terminal_->test(node); }
    // Number of terminal nodes before the node.
    uint32_t terminalId(uint32_t node) const { return terminal_->rank1(node); }
    uint32_t nodeOfTerminal(uint32_t id) const { return terminal_->select1(id + 1); }
    // Counted over the bits: a stored count of ones is not trusted.
    uint32_t numTerminals() const { return terminal_->onesIndex().targets; }

    const util::RankSelectBitSet &structureBits() const { return *structure_; }
    const util::RankSelectBitSet &terminalBits() const { return *terminal_; }

    std::unique_ptr<serialization::LoudsTreeDataT> toLoudsTreeDataT() const;

private:
    void checkShape() const;

    std::shared_ptr<util::RankSelectBitSet> structure_;
    std::shared_ptr<util::RankSelectBitSet> terminal_;
};

}  // namespace fstext
}  // namespace compact

#endif
