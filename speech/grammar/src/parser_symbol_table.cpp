/*
 * Hands out integer ids for symbols kept in two places: a shared static table and a dynamic map
 * owned by each object. Both kinds draw from one counter, nextId_, which starts above the static
 * keys, so an id given to one kind is not given again to the other.
 */
#include "ravix/parser_symbol_table.h"

#include <boost/functional/hash.hpp>
#include <boost/make_shared.hpp>

namespace ravix {

// Mixes in the text alone, so equal symbols of different types share a hash and equality must tell
// them apart. The unsigned cast keeps the result independent of whether char is signed.
size_t SymbolAndTypeHasher::operator()(const SymbolAndType &value) const {
    size_t seed = 0;
    for (char c : value.symbol) {
        boost::hash_combine(seed, static_cast<unsigned char>(c));
    }
    return seed;
}

RavixSymbolTable::RavixSymbolTable(boost::shared_ptr<fst::SymbolTable> staticTable)
    : staticTable_(std::move(staticTable)), dynamicTable_(boost::make_shared<DynamicSymbolMap>()) {
    // Reads the member because the parameter has been moved from; the table must not be null.
    // AvailableKey is one past the highest key, so an empty table gives 0 and ids start at 1.
    maxStaticKey_ = staticTable_->AvailableKey();
    nextId_ = maxStaticKey_ + 1;
}

RavixSymbolTable::RavixSymbolTable(boost::shared_ptr<fst::SymbolTable> staticTable,
                                   boost::shared_ptr<const DynamicSymbolMap> dynamicSymbols)
    : RavixSymbolTable(std::move(staticTable)) {
    if (dynamicSymbols && !dynamicSymbols->empty()) {
        dynamicTable_->insert(dynamicSymbols->begin(), dynamicSymbols->end());
        // The map is ordered by id, so its last entry has the largest. With nextId_ at 11, a
        // largest id of 15 moves it to 16, while 5 leaves it at 11.
        const int64_t largest = dynamicSymbols->rbegin()->first;
        if (largest >= nextId_) {
            nextId_ = largest + 1;
        }
    }
}

RavixSymbolTable::~RavixSymbolTable() = default;

// Does no lookup: adding an equal value twice yields two ids.
int64_t RavixSymbolTable::addDynamicSymbol(const SymbolAndType &value) {
    (*dynamicTable_)[nextId_] = value;
    return nextId_++;
}

ParserSymbolTable::ParserSymbolTable() : ParserSymbolTable(boost::make_shared<fst::SymbolTable>()) {}

ParserSymbolTable::ParserSymbolTable(boost::shared_ptr<fst::SymbolTable> staticTable)
    : RavixSymbolTable(std::move(staticTable)) {}

// Text already present keeps its id and uses up none. New text goes into the shared table, so its
// other holders see it too.
int64_t ParserSymbolTable::addStaticSymbol(const std::string &text) {
    const int64_t existing = staticTable_->Find(text);
    if (existing != fst::kNoSymbol) {
        return existing;
    }
    staticTable_->AddSymbol(text, nextId_);
    return nextId_++;
}

int64_t ParserSymbolTable::addDynamicSymbol(const std::string &text) {
    return RavixSymbolTable::addDynamicSymbol(SymbolAndType{kNormalToken, text});
}

}  // namespace ravix
