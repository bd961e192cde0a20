// An OpenFST symbol table whose symbols stay packed in a loaded "PKSM"
// buffer: every lookup walks the trie in place. Symbols added at run time
// live beside it in memory and are never written.
#ifndef COMPACT_FSTEXT_PACKED_SYMBOL_TABLE_H
#define COMPACT_FSTEXT_PACKED_SYMBOL_TABLE_H

#include "fst/adapt/openfst.h"

#include <boost/functional/hash.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index_container.hpp>

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cmpx_export.h"
#include "compact/serialization/data_holder.h"
#include "compact/util/louds_trie.h"
#include "fst/adapt/own_symbol_table.h"

namespace compact {
namespace fstext {

// The packed part, shared by a table and its copies; never changes.
class CMPX_EXPORT PackedSymbolTableImpl {
public:
    // Reads one buffer from the stream and verifies it.
    explicit PackedSymbolTableImpl(std::istream &in);

    int64_t minKey() const { return minKey_; }
    int64_t maxKey() const { return maxKey_; }
    const util::TrieBiMap &trie() const { return *trie_; }
    std::unique_ptr<serialization::PackedSymbolTableDataT> toPackedSymbolTableDataT() const;

private:
    std::shared_ptr<serialization::DataHolder> holder_;
    int64_t minKey_ = 0;
    int64_t maxKey_ = 0;
    std::shared_ptr<util::LoudsTrie> trie_;
};

struct DynamicSymbol {
    std::string symbol;
    int64_t key;
};

// The symbols of one table: the packed part and the ones added to it. The
// installed OpenFST routes every SymbolTable operation here.
class CMPX_EXPORT PackedSymbolTableState : public fst::OwnSymbolTableImpl {
public:
    explicit PackedSymbolTableState(std::shared_ptr<PackedSymbolTableImpl> packed);

    // Copies the added symbols; the packed part is shared, or, when `newImpl`,
    // held by a new member-wise copy of it.
    std::unique_ptr<PackedSymbolTableState> copyState(bool newImpl) const;
    std::unique_ptr<fst::internal::SymbolTableImplBase> Copy() const override { return copyState(false); }

    bool Write(std::ostream &strm) const override;
    int64_t AddSymbol(SymbolType symbol, int64_t key) override;
    int64_t AddSymbol(SymbolType symbol) override;
    void AddTable(const fst::SymbolTable &table) override;
    std::string Find(int64_t key) const override;
    int64_t Find(SymbolType symbol) const override;
    int64_t GetNthKey(ssize_t pos) const override;
    const std::string &Name() const override;
    const std::string &CheckSum() const override;
    const std::string &LabeledCheckSum() const override;
    int64_t AvailableKey() const override { return availableKey_; }
    size_t NumSymbols() const override;
    // Copies of a table share this state until one of them adds a symbol.
    bool IsMutable() const override { return true; }

    std::string findHelper(int64_t key) const;
    const PackedSymbolTableImpl &packed() const { return *impl_; }

private:
    using DynamicSymbols = boost::multi_index_container<
        DynamicSymbol,
        boost::multi_index::indexed_by<
            boost::multi_index::hashed_unique<boost::multi_index::member<DynamicSymbol, int64_t, &DynamicSymbol::key>,
                                              boost::hash<int64_t>>,
            boost::multi_index::hashed_unique<
                boost::multi_index::member<DynamicSymbol, std::string, &DynamicSymbol::symbol>,
                boost::hash<std::string>>>>;

    DynamicSymbols dynamicSymbols_;
    std::vector<int64_t> dynamicKeys_;
    int64_t availableKey_ = 0;
    std::shared_ptr<PackedSymbolTableImpl> impl_;
};

class CMPX_EXPORT PackedSymbolTable : public fst::OwnSymbolTable {
public:
    explicit PackedSymbolTable(const std::string &path);
    ~PackedSymbolTable() override;

    // A table loaded from the stream; null never: failures throw.
    static PackedSymbolTable *Read(std::istream &in);
    // True when bytes 8..11 of the file are "PKSM"; never throws.
    static bool isPackedSymbolTable(const std::string &path);

    // A table with copies of this one's added symbols over the same packed
    // part; `newImpl` gives it its own copy of the packed part's handle.
    fst::SymbolTable *Copy(bool newImpl) const;
    fst::SymbolTable *Copy() const override { return Copy(false); }

    // The text of a key, empty when the key has no symbol.
    std::string FindHelper(int64_t key) const;

private:
    explicit PackedSymbolTable(std::shared_ptr<PackedSymbolTableState> state);
};

}  // namespace fstext
}  // namespace compact

#endif
