// Symbol tables of the grammar parser: static symbols (words, output texts)
// live in an OpenFST symbol table attached to the finished grammar; dynamic
// symbols (disambiguation symbols) live only in a side map, so they can be
// removed from the grammar and never reach the attached table. Both kinds
// take their keys from one counter.
#ifndef RAVIX_PARSER_SYMBOL_TABLE_H
#define RAVIX_PARSER_SYMBOL_TABLE_H

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <fst/adapt/openfst.h>
#include <map>
#include <string>

#include "grammarparse_export.h"

namespace ravix {

struct GRAMMARPARSE_EXPORT SymbolAndType {
    std::string type;
    std::string symbol;

    bool operator==(const SymbolAndType &other) const { return type == other.type && symbol == other.symbol; }
    bool operator!=(const SymbolAndType &other) const { return !(*this == other); }
};

// Hashes the symbol text only: values differing in type collide and are
// told apart by equality.
struct GRAMMARPARSE_EXPORT SymbolAndTypeHasher {
    size_t operator()(const SymbolAndType &value) const;
};

using DynamicSymbolMap = std::map<int64_t, SymbolAndType>;

class GRAMMARPARSE_EXPORT RavixSymbolTable {
public:
    explicit RavixSymbolTable(boost::shared_ptr<fst::SymbolTable> staticTable);
    // New symbols continue after both the model table and the dynamic map.
    RavixSymbolTable(boost::shared_ptr<fst::SymbolTable> staticTable,
                     boost::shared_ptr<const DynamicSymbolMap> dynamicSymbols);
    virtual ~RavixSymbolTable();

    virtual int64_t addDynamicSymbol(const SymbolAndType &value);

    boost::shared_ptr<fst::SymbolTable> getStaticSymbolTable() const { return staticTable_; }
    const DynamicSymbolMap *getDynamicSymbolTable() const { return dynamicTable_.get(); }
    boost::shared_ptr<const DynamicSymbolMap> getDynamicSymbolTableSharedConstPtr() const { return dynamicTable_; }
    int64_t getMaximumStaticModelSymbolTableKeyValue() const { return maxStaticKey_; }

protected:
    boost::shared_ptr<fst::SymbolTable> staticTable_;
    int64_t maxStaticKey_ = 0;
    int64_t nextId_ = 1;
    boost::shared_ptr<DynamicSymbolMap> dynamicTable_;
};

class GRAMMARPARSE_EXPORT ParserSymbolTable : public RavixSymbolTable {
public:
    static constexpr const char *kNormalToken = "normal_token";

    ParserSymbolTable();
    explicit ParserSymbolTable(boost::shared_ptr<fst::SymbolTable> staticTable);

    // The existing key of the text, or a new one.
    int64_t addStaticSymbol(const std::string &text);
    // Always a new key.
    int64_t addDynamicSymbol(const std::string &text);
    using RavixSymbolTable::addDynamicSymbol;
};

}  // namespace ravix

#endif
