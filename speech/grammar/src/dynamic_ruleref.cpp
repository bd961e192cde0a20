/*
 * Parses dynamic rule references from UTF-8 text and compares, prints and rewrites the resulting
 * trees. Text is first decoded to code points; a recursive descent parser then walks them by index
 * and uses the byte offsets only to cut out names, numbers and error text. Failed alternatives may
 * leave reports behind even when a shorter match succeeds, so the entry function decides at the
 * end whether the result counts. The operations on finished references recurse through the
 * substitutions of parametric ones, while interpolations and plain names are leaves.
 */
#include "srgs/dynamic_ruleref.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace srgs {
namespace {

constexpr char kQuote = '"';
// References nested deeper than this are refused: the parser and every
// operation on a reference recurse once per level.
constexpr int kMaxNesting = 200;

// Takes code points, not bytes, so a no-break space (U+00A0) separates names just as a blank does.
bool isUnicodeSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// These characters end a name, so a name cannot contain them; there is no escape for them.
bool isPunctuation(char32_t c) {
    return c == '[' || c == ']' || c == '(' || c == ')' || c == ',' || c == '=';
}

// The text as code points, each with the byte offset where it starts.
struct Decoded {
    std::vector<char32_t> points;
    std::vector<size_t> offsets;  // one more than points: the end
};

// The lead byte gives the length and the top bits, each following byte six more. For C3 A9 the
// lead leaves 3, and 3 shifted by six with 0x29 added gives U+00E9. Errors are thrown as
// runtime_error, which parseDynamicRuleref turns into invalid_argument.
Decoded decodeUtf8(const std::string &text) {
    Decoded d;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        size_t length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
        } else {
            throw std::runtime_error("invalid UTF-8 lead byte at offset " + std::to_string(i));
        }
        // Must come before the loop below, which reads up to length - 1 bytes past the lead.
        if (i + length > text.size()) {
            throw std::runtime_error("truncated UTF-8 sequence at offset " + std::to_string(i));
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                throw std::runtime_error("invalid UTF-8 sequence at offset " + std::to_string(i));
            }
            c = (c << 6) | (next & 0x3F);
        }
        d.points.push_back(c);
        d.offsets.push_back(i);
        i += length;
    }
    // The closing offset lets a range that ends after the last code point be cut out like any
    // other.
    d.offsets.push_back(text.size());
    return d;
}

// Recursive descent over the code points. Soft failures let alternatives
// be tried; a missing element after "[", "(" or "=" adds a report.
class Parser {
public:
    // Keeps references to both arguments, so they must outlive the parser.
    Parser(const std::string &text, const Decoded &decoded) : text_(text), d_(decoded) {}

    // Parses one reference of any kind. The parsing methods take pos as an index into the code
    // points and move it only on success, so a failed alternative leaves the next one at the same
    // place. The outermost call enters at depth 0, so 200 nested calls are accepted and the next
    // is refused.
    bool dynRuleref(size_t &pos, DynamicRuleref &out) {
        if (depth_ >= kMaxNesting) {
            tooDeep_ = true;
            return false;
        }
        ++depth_;
        // The compound forms must be tried before the plain name, because a name alone would match
        // the start of "a[x=b]" and stop there.
        const bool compound = paraRuleref(pos, out) || intRuleref(pos, out);
        --depth_;
        if (compound) {
            return true;
        }
        std::string name;
        // Also reached after a compound form has failed: for "a[" this matches "a" and returns
        // true, and only the report left behind makes the whole parse fail.
        if (baseRuleref(pos, name)) {
            out = name;
            return true;
        }
        return false;
    }

    void skipSpace(size_t &pos) const {
        while (pos < d_.points.size() && isUnicodeSpace(d_.points[pos])) {
            ++pos;
        }
    }

    size_t size() const { return d_.points.size(); }
    // Both arguments are code point indices; to may equal size().
    std::string bytes(size_t from, size_t to) const {
        return text_.substr(d_.offsets[from], d_.offsets[to] - d_.offsets[from]);
    }
    const std::string &reports() const { return reports_; }
    bool tooDeep() const { return tooDeep_; }

private:
    // White space before the character is skipped, but pos stays in front of it when the character
    // does not match.
    bool literal(size_t &pos, char c) const {
        size_t at = pos;
        skipSpace(at);
        if (at < d_.points.size() && d_.points[at] == char32_t(c)) {
            pos = at + 1;
            return true;
        }
        return false;
    }

    // A name is the longest run without white space or punctuation. Leading space is skipped and
    // left out of the name; an empty run is a failure.
    bool baseRuleref(size_t &pos, std::string &name) const {
        size_t at = pos;
        skipSpace(at);
        const size_t start = at;
        while (at < d_.points.size() && !isUnicodeSpace(d_.points[at]) && !isPunctuation(d_.points[at])) {
            ++at;
        }
        if (at == start) {
            return false;
        }
        name = bytes(start, at);
        pos = at;
        return true;
    }

    // Quotes the text on both sides of the failure. For "a[" the failure index is 2, so the
    // message says that "a[" was read, a substitution list was expected and nothing was found.
    // Reports add up, those of inner levels first.
    void report(size_t failure, const std::string &expected) {
        if (tooDeep_) {
            return;  // one error for the whole text, not one per level
        }
        reports_ += "Dynamic ruleref syntax error after " + std::string(1, kQuote) + bytes(0, failure) + kQuote +
                    ": expected " + expected + " but got " + kQuote + bytes(failure, d_.points.size()) + kQuote + ". ";
    }

    // Without the opening bracket this is a soft failure, as the text may be another kind of
    // reference. Once the bracket is read, a failure is reported too. The partly filled object is
    // local and is dropped in that case.
    bool paraRuleref(size_t &pos, DynamicRuleref &out) {
        size_t at = pos;
        auto para = std::make_shared<ParametricRuleref>();
        if (!baseRuleref(at, para->base) || !literal(at, '[')) {
            return false;
        }
        const size_t after = at;
        if (!subList(at, para->substitutions) || !literal(at, ']')) {
            report(after, "<sub-list> \"]\"");
            return false;
        }
        out = para;
        pos = at;
        return true;
    }

    // Needs at least one substitution, so "a[]" is refused.
    bool subList(size_t &pos, std::map<std::string, DynamicRuleref> &subs) {
        size_t at = pos;
        if (!sub(at, subs)) {
            return false;
        }
        for (;;) {
            size_t next = at;
            if (!literal(next, ',')) {
                break;
            }
            const size_t before = subs.size();
            if (!sub(next, subs)) {
                // A repeated key ends the list as a failure. The flag is cleared here, by the list
                // that saw the duplicate, so that an enclosing list does not take it for its own.
                if (subs.size() != before || duplicateFailed_) {
                    duplicateFailed_ = false;
                    return false;
                }
                // Leaves the position before the comma. In "a[x=b,]" the caller then finds a comma
                // where it wants the closing bracket and reports the error.
                break;
            }
            at = next;
        }
        pos = at;
        return true;
    }

    // Parses one "key=reference" pair and adds it to subs only when everything has succeeded.
    bool sub(size_t &pos, std::map<std::string, DynamicRuleref> &subs) {
        size_t at = pos;
        std::string key;
        if (!baseRuleref(at, key) || !literal(at, '=')) {
            return false;
        }
        const size_t after = at;
        DynamicRuleref value;
        if (!dynRuleref(at, value)) {
            report(after, "<dyn-ruleref>");
            return false;
        }
        // Checked before inserting, since emplace would silently keep the first value. For
        // "a[x=b,x=c]" this report is followed by the syntax error of the enclosing list.
        if (subs.count(key) != 0) {
            reports_ += "Base ruleref " + std::string(1, kQuote) + key + kQuote +
                        " appears more than once on left-hand side in the substitution list. ";
            duplicateFailed_ = true;
            return false;
        }
        subs.emplace(key, std::move(value));
        pos = at;
        return true;
    }

    // Follows the same pattern as the parametric form, with round brackets and numbers:
    // "n(0.5,0.25)" gives the name n and two weights.
    bool intRuleref(size_t &pos, DynamicRuleref &out) {
        size_t at = pos;
        InterpolationRuleref interpolation;
        if (!baseRuleref(at, interpolation.name) || !literal(at, '(')) {
            return false;
        }
        const size_t after = at;
        if (!weightList(at, interpolation.weights) || !literal(at, ')')) {
            report(after, "<weight-list> \")\"");
            return false;
        }
        out = interpolation;
        pos = at;
        return true;
    }

    bool weightList(size_t &pos, std::vector<float> &weights) const {
        size_t at = pos;
        float w = 0;
        if (!weight(at, w)) {
            return false;
        }
        weights.push_back(w);
        for (;;) {
            size_t next = at;
            // A comma without a weight after it is not consumed, so "n(0.5,)" fails when the
            // caller looks for the closing bracket.
            if (!literal(next, ',') || !weight(next, w)) {
                break;
            }
            weights.push_back(w);
            at = next;
        }
        pos = at;
        return true;
    }

    // Finds the extent of the number by its own rules and leaves only the conversion to strtof.
    // The integer or the fraction digits may be missing, but not both: "1." and ".5" are numbers,
    // "." is not.
    bool weight(size_t &pos, float &value) const {
        size_t at = pos;
        skipSpace(at);
        const size_t start = at;
        // Gives 0 past the end, which matches no digit, sign or letter, so the scans below need no
        // bounds checks.
        auto peek = [&](size_t i) -> char32_t { return i < d_.points.size() ? d_.points[i] : 0; };
        auto isDigit = [&](size_t i) { return peek(i) >= '0' && peek(i) <= '9'; };
        if (peek(at) == '+' || peek(at) == '-') {
            ++at;
        }
        // "nan", "inf" and "infinity" in any case.
        for (const char *word : {"infinity", "inf", "nan"}) {
            size_t k = 0;
            // Code points outside ASCII are replaced by 0, because tolower is only defined for the
            // range of unsigned char. "infinity" is tried before "inf", which would otherwise
            // match its first three letters and leave the rest as an error.
            while (word[k] != 0 && std::tolower(static_cast<int>(peek(at + k) < 0x80 ? peek(at + k) : 0)) == word[k]) {
                ++k;
            }
            if (word[k] == 0) {
                return finishWeight(start, at + k, pos, value);
            }
        }
        const size_t digits = at;
        while (isDigit(at)) {
            ++at;
        }
        bool any = at > digits;
        if (peek(at) == '.') {
            size_t fraction = at + 1;
            while (isDigit(fraction)) {
                ++fraction;
            }
            if (any || fraction > at + 1) {
                any = true;
                at = fraction;
            }
        }
        if (!any) {
            return false;
        }
        if (peek(at) == 'e' || peek(at) == 'E') {
            size_t exponent = at + 1;
            if (peek(exponent) == '+' || peek(exponent) == '-') {
                ++exponent;
            }
            // An exponent counts only if a digit follows. In "1e" the number ends before the e,
            // which then fails as an unexpected character.
            if (isDigit(exponent)) {
                while (isDigit(exponent)) {
                    ++exponent;
                }
                at = exponent;
            }
        }
        return finishWeight(start, at, pos, value);
    }

    bool finishWeight(size_t start, size_t end, size_t &pos, float &value) const {
        // A number too large for float, such as 1e50, becomes infinity and is not an error. The
        // result is always true so that weight can return it directly.
        value = std::strtof(bytes(start, end).c_str(), nullptr);
        pos = end;
        return true;
    }

    const std::string &text_;
    const Decoded &d_;
    std::string reports_;
    bool duplicateFailed_ = false;
    int depth_ = 0;
    bool tooDeep_ = false;
};

// A static object, so getSubstitutions can return a reference to it that stays valid after the
// call.
const std::map<std::string, DynamicRuleref> &emptySubstitutions() {
    static const std::map<std::string, DynamicRuleref> empty;
    return empty;
}

// Compares parametric references by content. The variant's own comparison would compare the shared
// pointers, and two equal trees parsed separately would differ.
bool sameReference(const DynamicRuleref &a, const DynamicRuleref &b) {
    if (a.index() != b.index()) {
        return false;
    }
    if (const auto *pa = std::get_if<std::shared_ptr<ParametricRuleref>>(&a)) {
        return **pa == *std::get<std::shared_ptr<ParametricRuleref>>(b);
    }
    if (const auto *ia = std::get_if<InterpolationRuleref>(&a)) {
        return *ia == std::get<InterpolationRuleref>(b);
    }
    return std::get<std::string>(a) == std::get<std::string>(b);
}

}  // namespace

// Calls sameReference for the values, which comes back here for nested parametric references.
bool operator==(const ParametricRuleref &a, const ParametricRuleref &b) {
    if (a.base != b.base || a.substitutions.size() != b.substitutions.size()) {
        return false;
    }
    // Equal sizes let both iterators advance together without a second end check. The maps are
    // sorted by key, so the order in which substitutions were written does not matter.
    auto j = b.substitutions.begin();
    for (auto i = a.substitutions.begin(); i != a.substitutions.end(); ++i, ++j) {
        if (i->first != j->first || !sameReference(i->second, j->second)) {
            return false;
        }
    }
    return true;
}

bool operator!=(const ParametricRuleref &a, const ParametricRuleref &b) { return !(a == b); }

// The order of the weights counts, and they are compared as floats: a reference with a nan weight
// is not equal even to its own copy.
bool operator==(const InterpolationRuleref &a, const InterpolationRuleref &b) {
    return a.name == b.name && a.weights == b.weights;
}

bool operator!=(const InterpolationRuleref &a, const InterpolationRuleref &b) { return !(a == b); }

DynamicRuleref parseDynamicRuleref(const std::string &text) {
    Decoded decoded;
    try {
        decoded = decodeUtf8(text);
    } catch (const std::exception &e) {
        throw std::invalid_argument("Error parsing dynamic ruleref \"" + text + "\": " + e.what());
    }
    Parser parser(text, decoded);
    size_t pos = 0;
    // Starts as a null parametric pointer, the variant's first alternative, so it may be used only
    // once matched is true.
    DynamicRuleref result;
    const bool matched = parser.dynRuleref(pos, result);
    // Must be tested first. Beyond the limit the reports are suppressed and outer levels may fall
    // back to a plain name, so the later checks would give a misleading error or none of the
    // reasons.
    if (parser.tooDeep()) {
        throw std::invalid_argument("Dynamic ruleref nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    // A match alone is not enough, because a plain name may have matched after a compound form
    // failed. White space alone matches nothing and leaves no report, so it throws with an empty
    // message.
    if (!parser.reports().empty() || !matched) {
        throw std::invalid_argument(parser.reports());
    }
    // Trailing white space is accepted, anything else is not: "a b" is refused with the matched
    // prefix "a " and the rejected rest "b".
    parser.skipSpace(pos);
    if (pos != parser.size()) {
        throw std::invalid_argument("Dynamic ruleref parse failure: matched prefix \"" + parser.bytes(0, pos) +
                                    "\" but rejected \"" + parser.bytes(pos, parser.size()) + "\"");
    }
    return result;
}

// Covers syntax, encoding and nesting errors alike, since all three arrive as invalid_argument;
// other exceptions pass through.
DynamicRuleref parseDynamicRulerefSafely(const std::string &text) {
    try {
        return parseDynamicRuleref(text);
    } catch (const std::invalid_argument &) {
        return std::string();
    }
}

// Recurses through the substitution values. " a [ y = c , x = b ] " comes out as "a[x=b,y=c]",
// because the map keeps its keys sorted. Weights follow the precision set on the stream.
std::ostream &operator<<(std::ostream &out, const DynamicRuleref &reference) {
    if (const auto *para = std::get_if<std::shared_ptr<ParametricRuleref>>(&reference)) {
        out << (*para)->base << '[';
        bool first = true;
        for (const auto &entry : (*para)->substitutions) {
            out << (first ? "" : ",") << entry.first << '=' << entry.second;
            first = false;
        }
        return out << ']';
    }
    if (const auto *interpolation = std::get_if<InterpolationRuleref>(&reference)) {
        out << interpolation->name << '(';
        for (size_t i = 0; i < interpolation->weights.size(); ++i) {
            out << (i == 0 ? "" : ",") << interpolation->weights[i];
        }
        return out << ')';
    }
    return out << std::get<std::string>(reference);
}

std::string toCanonicalText(const DynamicRuleref &reference) {
    std::ostringstream out;
    out << reference;
    return out.str();
}

// The result refers into the argument and is valid only as long as that reference lives and is
// unchanged.
const std::string &getBaseRuleref(const DynamicRuleref &reference) {
    if (const auto *para = std::get_if<std::shared_ptr<ParametricRuleref>>(&reference)) {
        return (*para)->base;
    }
    if (const auto *interpolation = std::get_if<InterpolationRuleref>(&reference)) {
        return interpolation->name;
    }
    return std::get<std::string>(reference);
}

const std::map<std::string, DynamicRuleref> &getSubstitutions(const DynamicRuleref &reference) {
    if (const auto *para = std::get_if<std::shared_ptr<ParametricRuleref>>(&reference)) {
        return (*para)->substitutions;
    }
    return emptySubstitutions();
}

// Collects the plain names at the leaves. Bases, substitution keys and interpolation names are
// left out, so a[x=b,y=c[z=d]] gives b and d, while a plain name gives itself.
std::set<std::string> getFreeNonterminals(const DynamicRuleref &reference) {
    std::set<std::string> names;
    if (const auto *para = std::get_if<std::shared_ptr<ParametricRuleref>>(&reference)) {
        for (const auto &entry : (*para)->substitutions) {
            const auto inner = getFreeNonterminals(entry.second);
            names.insert(inner.begin(), inner.end());
        }
    } else if (const auto *name = std::get_if<std::string>(&reference)) {
        names.insert(*name);
    }
    return names;
}

// Replaces plain names at the leaves and builds new parametric nodes on the way, so the trees
// shared by other references stay unchanged. Bases, keys and interpolations are kept.
DynamicRuleref applySubstitutions(const DynamicRuleref &reference,
                                  const std::map<std::string, DynamicRuleref> &substitutions) {
    if (const auto *para = std::get_if<std::shared_ptr<ParametricRuleref>>(&reference)) {
        auto copy = std::make_shared<ParametricRuleref>();
        copy->base = (*para)->base;
        for (const auto &entry : (*para)->substitutions) {
            copy->substitutions.emplace(entry.first, applySubstitutions(entry.second, substitutions));
        }
        return copy;
    }
    if (const auto *name = std::get_if<std::string>(&reference)) {
        // A replacement is not searched again, so all names are replaced at once: with b to c and
        // c to d, a[x=b,y=c] becomes a[x=c,y=d].
        const auto found = substitutions.find(*name);
        if (found != substitutions.end()) {
            return found->second;
        }
    }
    return reference;
}

bool isBaseRuleref(const DynamicRuleref &reference) { return std::holds_alternative<std::string>(reference); }
bool isInterpolationRuleref(const DynamicRuleref &reference) {
    return std::holds_alternative<InterpolationRuleref>(reference);
}
bool isParametricRuleref(const DynamicRuleref &reference) {
    return std::holds_alternative<std::shared_ptr<ParametricRuleref>>(reference);
}

}  // namespace srgs
