// What the grammar compiler's tests build their requests from: small
// grammars, their records, and a static model set on disk.
#pragma once

#include <string>

#include "port/testing/temp_root.h"
#include "srgs/smc_api.h"

namespace smc_testing {

// A grammar whose root rule is a choice of `items`.
inline std::string grammar(const std::string& items) {
  return "<?xml version=\"1.0\"?>\n<grammar root=\"r\" xmlns=\"http://www.w3.org/2001/06/grammar\" version=\"1.0\">"
         "<rule id=\"r\"><one-of>" + items + "</one-of></rule></grammar>";
}

// A record over `text`, which must outlive it.
inline SMC_Grxml grammarRecord(const std::string& text, const char* name) {
  SMC_Grxml record{};
  record.grxml = {text.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
  record.fstName = name;
  return record;
}

// A static model set in `root` under "m/": one model "asr" knowing "play"
// and "music", of which only `core` is in its core vocabulary. Returns the
// manifest's path.
inline std::string writeToyModelSet(const port::testing::TempRoot& root, const std::string& core = "play\n") {
  root.writeFile("/m/words.txt", "<eps> 0\nplay 1\nmusic 2\n");
  root.writeFile("/m/core.txt", core);
  root.writeFile("/m/id2word.txt", "<eps> 0\nplay 1\nmusic 2\n");
  root.writeFile("/m/model.conf",
                 "search.vocabulary_filepath = \"words.txt\"\nsearch.core_vocabulary_filepath = \"core.txt\"\n"
                 "id2word.mapping_filepath = \"id2word.txt\"\n");
  return root.writeFile(
      "/m/manifest.json",
      "{\"object_type_name\": \"ModelSetManifest\", \"object_type_version\": 1, "
      "\"default_model_name\": \"asr\", \"models\": {\"asr\": {\"config_file_path\": \"model.conf\"}}}");
}

// A static model set in `root` under "s/" whose model "asr" can spell
// words: its vocabulary holds "play", "music" and the phones AH and B (with
// the compiler's phone suffix), its output table the words, the OOV markers
// and the letters a and b. No G2P: unknown words get empty pronunciation
// FSTs. Returns the manifest's path.
inline std::string writeSpellingModelSet(const port::testing::TempRoot& root, const std::string& extraSettings = "") {
  root.writeFile("/s/words.txt", "<eps> 0\nplay 1\nmusic 2\nAH[monophone] 3\nB[monophone] 4\n");
  root.writeFile("/s/id2word.txt", "<eps> 0\nplay 1\nmusic 2\n<oov> 3\n</oov> 4\na 5\nb 6\n");
  root.writeFile("/s/model.conf",
                 "search.vocabulary_filepath = \"words.txt\"\nid2word.mapping_filepath = \"id2word.txt\"\n" +
                     extraSettings);
  return root.writeFile(
      "/s/manifest.json",
      "{\"object_type_name\": \"ModelSetManifest\", \"object_type_version\": 1, "
      "\"default_model_name\": \"asr\", \"models\": {\"asr\": {\"config_file_path\": \"model.conf\"}}}");
}

}  // namespace smc_testing
