/*
 * Gathers the words of GRXML grammars that a TokenChecker rejects. collectOovTokens parses each
 * grammar and sends a walker over its tree; the walkers share one set, so a word repeated across
 * grammars is returned once.
 */
#include "srgs/oov_grxml_parser.h"

#include "ravix/fstext/label_providers.h"
#include "ravix/util/logging.h"

namespace srgs {

// Returning true tells pugixml to continue, so skipped nodes do not end the walk.
bool OOVGrxmlParser::OOVWalker::for_each(pugi::xml_node& node) {
  if (node.type() != pugi::node_pcdata && node.type() != pugi::node_cdata) return true;
  const std::string parent = node.parent().name();
  if (parent != "item" && parent != "token") return true;
  const std::string text = node.value();
  size_t from = 0;
  while (true) {
    const size_t space = text.find(' ', from);
    // "call bob" yields "call", then "bob" up to the end of the text.
    const std::string piece = text.substr(from, space == std::string::npos ? std::string::npos : space - from);
    if (!checker_.isValidToken(piece)) oovs_.insert(piece);
    if (space == std::string::npos) break;
    from = space + 1;
  }
  return true;
}

std::vector<std::string> collectOovTokens(const SMC_Grxml* grammars, int32_t count, TokenChecker& checker) {
  std::unordered_set<std::string> oovs;
  for (int32_t i = 0; i < count; ++i) {
    const SMC_Buffer& bytes = grammars[i].grxml;
    pugi::xml_document document;
    const auto parsed = document.load_buffer(bytes.data, bytes.data ? bytes.size : 0, pugi::parse_default,
                                             pugi::encoding_auto);
    if (!parsed) {
      ravix::util::logMessage(ravix::util::LOG_ERROR, "OOVGrxmlParser: GRXML parse failed");
      // An unparsable grammar is logged and skipped; the others still contribute.
      continue;
    }
    OOVGrxmlParser::OOVWalker walker(checker, oovs);
    document.child("grammar").traverse(walker);
  }
  // The order is unspecified, as it comes from a hash set.
  return std::vector<std::string>(oovs.begin(), oovs.end());
}

}  // namespace srgs
