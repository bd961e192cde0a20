// Test FSTs of the language-model tests, compiled by fstcompile from
// acceptor text in a temporary folder, and their fstprint text.
#pragma once

#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace ravix {
namespace test_support {

class CompiledFsts {
 public:
  // The FST of acceptor text `text`, with its states numbered as written.
  std::shared_ptr<const fst::StdVectorFst> compile(const std::string& name, const std::string& text) {
    const std::string source = root_.path() + "/" + name + ".txt";
    const std::string binary = path(name);
    std::ofstream(source) << text;
    const auto run = port::testing::runProgram("/usr/bin/fstcompile",
                                               {"--acceptor", "--keep_state_numbering", source, binary}, "", true);
    EXPECT_EQ(run.code, 0) << run.output;
    return std::shared_ptr<const fst::StdVectorFst>(fst::StdVectorFst::Read(binary));
  }
  // The fstprint text of a compiled FST.
  std::string print(const std::string& name) {
    const auto run = port::testing::runProgram("/usr/bin/fstprint", {"--acceptor", path(name)});
    EXPECT_EQ(run.code, 0);
    return run.output;
  }
  std::string path(const std::string& name) const { return root_.path() + "/" + name + ".fst"; }
  const std::string& folder() const { return root_.path(); }

 private:
  port::testing::TempRoot root_{"lmfst"};
};

}  // namespace test_support
}  // namespace ravix
