// Flat, quantised and hierarchical model files written by gmm_ref.py from
// the file layout: read and mapped forms, batch log-likelihoods beside
// numpy, and the errors of wrong, old and cut files.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <iterator>
#include <sstream>

#include "port/testing/temp_root.h"
#include "ravix/scorer/flat_gmm_models.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

// Loads reference model files through both the read and the mapped form and checks them against
// reference matrices and exact error texts. Rows turns double-precision feature rows into floats
// and their squares, and ExpectBatchScores runs these through every pdf of a model, so one set of
// expected values judges both forms. The failure tests derive bad input from good files, by
// cutting a copy on disk or rewriting bytes in memory, and compare the text of the exception. A
// small model is also written number by number, for a shape the reference files lack.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Float copies of reference rows [first, first + rows) and their squares.
struct Rows {
  // The caller keeps first + count within the rows of m; nothing here checks it.
  Rows(const kaldi::Matrix<double>& m, int32_t first, int32_t count) : x(count, m.NumCols()), x2(count, m.NumCols()) {
    for (int32_t r = 0; r < count; ++r) {
      for (int32_t d = 0; d < m.NumCols(); ++d) {
        x(r, d) = static_cast<float>(m(first + r, d));
        // The square is taken of the rounded float, not of the double, so x2 agrees exactly with
        // the x passed beside it.
        x2(r, d) = x(r, d) * x(r, d);
      }
    }
  }
  // The view holds a pointer into m, so the Rows object must outlive the scoring call. The stride
  // goes along because rows may be padded beyond their columns.
  MatrixRows view(const TwoDimArray<float>& m) const { return MatrixRows{m.data(), m.numRows(), m.numCols(), m.stride()}; }
  TwoDimArray<float> x;
  TwoDimArray<float> x2;
};

// The matrix want has one row per frame and one column per pdf. With maxApprox the best Gaussian
// stands for the mixture, without it the Gaussians are summed, so each mode needs its own
// reference matrix.
void ExpectBatchScores(const FlatDiagGmmModel& model, const kaldi::Matrix<double>& want, bool maxApprox) {
  const kaldi::Matrix<double> features = Ref("features");
  const Rows rows(features, 0, features.NumRows());
  // One row per frame and as many columns as the largest mixture has Gaussians, so the same buffer
  // serves every pdf.
  TwoDimArray<float> work(features.NumRows(), model.maxComponents());
  std::vector<float> out(static_cast<size_t>(features.NumRows()));
  for (int32_t p = 0; p < model.numPdfs(); ++p) {
    model.computeBatchLogLikelihoods(p, rows.view(rows.x), rows.view(rows.x2), work, out.data(), maxApprox);
    for (int32_t t = 0; t < features.NumRows(); ++t) {
      EXPECT_LE(RelativeError(out[static_cast<size_t>(t)], want(t, p)), 1e-4) << "pdf " << p << " frame " << t;
    }
  }
}

TEST(FlatModelTest, ReadAndMappedModelsScoreAsNumpy) {
  const auto read = readFlatAcousticModel(RefFile("flat.gmm"));
  const auto mapped = mapFlatAcousticModel(RefFile("flat.gmm"));
  // The casts bring both pointers to the common base, since the braces need a single element type.
  for (const FlatDiagGmmModel* model : {static_cast<const FlatDiagGmmModel*>(read.get()),
                                        static_cast<const FlatDiagGmmModel*>(mapped.get())}) {
    EXPECT_EQ(model->numPdfs(), 12);
    EXPECT_EQ(model->dim(), 40);
    EXPECT_EQ(model->numComponents(3), 5);
    // With 40 columns and a stride of 44, row 1 starts at value 44. Code that stepped by the
    // dimension would start it at 40 and score from the wrong values.
    EXPECT_EQ(model->meansInvVars().stride(), 44);  // stored wider than its columns
    ExpectBatchScores(*model, Ref("flat_scores"), false);
    ExpectBatchScores(*model, Ref("flat_best"), true);
  }
  // The mapped arrays point into the file; both forms hold the same values.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mapped->invVars().data()) % 16, 0u);
  // An assertion rather than an expectation, because the loop below indexes both arrays.
  ASSERT_EQ(read->gaussianValues().size(), mapped->gaussianValues().size());
  for (int32_t g = 0; g < read->numGaussians(); ++g) {
    EXPECT_EQ(read->gconsts()[g], mapped->gconsts()[g]);
    EXPECT_EQ(read->gaussianValues()[g], static_cast<float>(g));
    for (int32_t d = 0; d < 40; ++d) EXPECT_EQ(read->invVars()(g, d), mapped->invVars()(g, d));
  }
}

// With a single Gaussian the sum has one term, which is also the maximum. The comparison is exact,
// so the summing path must not lose bits on a lone term.
TEST(FlatModelTest, OneGaussianPdfGivesTheSameSumAndMaximum) {
  const auto model = readFlatAcousticModel(RefFile("flat.gmm"));
  const kaldi::Matrix<double> features = Ref("features");
  const Rows rows(features, 0, 2);
  TwoDimArray<float> work(2, model->maxComponents());
  float sum[2];
  float best[2];
  model->computeBatchLogLikelihoods(0, rows.view(rows.x), rows.view(rows.x2), work, sum, false);
  model->computeBatchLogLikelihoods(0, rows.view(rows.x), rows.view(rows.x2), work, best, true);
  EXPECT_EQ(sum[0], best[0]);
  EXPECT_EQ(sum[1], best[1]);
}

TEST(FlatModelTest, AdaptationInterfaceOfTheFlatAndQuantisedModels) {
  const auto flat = readFlatAcousticModel(RefFile("flat.gmm"));
  const auto quantized =
      loadQuantizedAcousticModel(RefFile("flat.gmm"), boost::make_shared<FixedPointQuantizer>(16.0f), false);
  const kaldi::Matrix<double> features = Ref("features");
  const kaldi::Matrix<double> ll = Ref("gaussian_loglikes");
  const kaldi::Matrix<double> scores = Ref("flat_scores");
  kaldi::Vector<float> x(40);
  for (int32_t d = 0; d < 40; ++d) x(d) = static_cast<float>(features(4, d));
  kaldi::Vector<float> post;
  flat->componentPosteriors(x, post, 3);
  ASSERT_EQ(post.Dim(), 5);
  // A posterior is exp(Gaussian log-likelihood minus pdf log-likelihood). The Gaussians of pdf 3
  // start at column 6 of the reference, so i = 2 reads column 8, and 4 is the frame copied into x.
  for (int32_t i = 0; i < 5; ++i) EXPECT_NEAR(post(i), std::exp(ll(4, 6 + i) - scores(4, 3)), 1e-5);
  kaldi::Vector<float> qpost;
  quantized->componentPosteriors(x, qpost, 3);
  ASSERT_EQ(qpost.Dim(), 5);
  EXPECT_NEAR(qpost.Sum(), 1.0, 1e-5);
  const kaldi::Matrix<float> means = flat->getMeansInvVars(3);
  const kaldi::Matrix<float> qmeans = quantized->getMeansInvVars(3);
  ASSERT_EQ(qmeans.NumRows(), 5);
  ASSERT_EQ(qmeans.NumCols(), 40);
  // The tolerance, 0.0625, is the reciprocal of the quantiser's 16. The quantised model must
  // therefore hand back means in the flat model's scale.
  for (int32_t d = 0; d < 40; ++d) EXPECT_NEAR(qmeans(1, d), means(1, d), 1.0 / 16);
  EXPECT_EQ(flat->getInvVars(3).NumRows(), 5);
  EXPECT_EQ(quantized->numComponents(3), 5);
}

// The wrong-magic text is the same in both forms, while the version text names the class that met
// it, BinaryReader or MemoryMapper.
TEST(FlatModelTest, WrongMagicAndVersionFailWithTheirTexts) {
  // Read and mapped, each text as the file's framing names it.
  EXPECT_EQ(ThrownText<std::runtime_error>([] { readFlatAcousticModel(RefFile("hier.gmm")); }),
            "wrong magic word, expected \"flat-diag-gmm-model\", got \"hierarchical-diag-gmm-scoring-model\"");
  EXPECT_EQ(ThrownText<std::runtime_error>([] { mapFlatAcousticModel(RefFile("hier.gmm")); }),
            "wrong magic word, expected \"flat-diag-gmm-model\", got \"hierarchical-diag-gmm-scoring-model\"");
  EXPECT_EQ(ThrownText<std::runtime_error>([] { readHierarchicalModel(RefFile("flat.gmm")); }),
            "wrong magic word, expected \"hierarchical-diag-gmm-scoring-model\", got \"flat-diag-gmm-model\"");
  EXPECT_EQ(ThrownText<std::runtime_error>([] { readFlatAcousticModel(RefFile("flat_version2.gmm")); }),
            "BinaryReader wrong version, expected \"1\", got \"2\"");
  EXPECT_EQ(ThrownText<std::runtime_error>([] { mapFlatAcousticModel(RefFile("flat_version2.gmm")); }),
            "MemoryMapper wrong version, expected \"1\", got \"2\"");
  EXPECT_EQ(ThrownText<std::runtime_error>([] {
              loadQuantizedAcousticModel(RefFile("hier.gmm"), boost::make_shared<FixedPointQuantizer>(16.0f), true);
            }),
            "wrong magic word, expected \"flat-diag-gmm-model\", got \"hierarchical-diag-gmm-scoring-model\"");
}

TEST(FlatModelTest, CutFilesFailAsTruncatedInBothForms) {
  port::testing::TempRoot dir("gmm");
  for (const char* name : {"flat.gmm", "hier.gmm"}) {
    const std::string whole = Bytes(RefFile(name));
    // The header takes 128 bytes, so 130 cuts through the first number after it. The other lengths
    // end further in, and the last drops just one byte.
    for (size_t keep : {size_t(130), size_t(200), whole.size() / 2, whole.size() - 1}) {
      const std::string path = dir.path() + "/cut.gmm";
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before the loaders open it.
      std::ofstream(path, std::ios::binary) << whole.substr(0, keep);
      const bool flat = std::string(name) == "flat.gmm";
      const std::string read = ThrownText<std::runtime_error>([&] {
        // The casts to void give both arms of the conditional the same type, as the loaders return
        // different pointers.
        flat ? (void)readFlatAcousticModel(path) : (void)readHierarchicalModel(path);
      });
      const std::string mapped = ThrownText<std::runtime_error>([&] {
        flat ? (void)mapFlatAcousticModel(path) : (void)mapHierarchicalModel(path);
      });
      EXPECT_TRUE(Contains(read, "truncated")) << name << " " << keep << ": " << read;
      EXPECT_TRUE(Contains(mapped, "truncated")) << name << " " << keep << ": " << mapped;
    }
  }
}

TEST(FlatModelTest, InconsistentTablesAreRefused) {
  // pdfOffsets that do not end at the Gaussian count: the last offset of
  // the file is rewritten.
  std::string bytes = Bytes(RefFile("flat.gmm"));
  // The intact model supplies the offset table's bytes, which are then searched for in the file,
  // so no file position is written into the test.
  const auto model = readFlatAcousticModel(RefFile("flat.gmm"));
  const FlatArray<int32_t>& offsets = model->pdfOffsets();
  const std::string stored(reinterpret_cast<const char*>(offsets.data()), 4 * static_cast<size_t>(offsets.size()));
  const size_t at = bytes.find(stored);
  ASSERT_NE(at, std::string::npos);
  const int32_t more = model->numGaussians() + 5;
  // Only the last offset changes. One pdf needs two offsets, so 12 pdfs have 13, or 52 bytes, and
  // bytes 48 to 51 of the table are replaced. The file keeps its length, so it cannot fail as
  // truncated.
  bytes.replace(at + stored.size() - 4, 4, std::string(reinterpret_cast<const char*>(&more), 4));
  std::istringstream in(bytes);
  GmmFileReader reader(in, kFlatDiagGmmMagic);
  RavixFlatAcousticModel broken;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { broken.read(reader); }), "pdfOffsets"));
}

TEST(QuantizedModelTest, NeedsFortyDimensions) {
  // A model of 2 dimensions written here in the file layout.
  std::ostringstream file;
  std::string header("flat-diag-gmm-model");
  // The name is padded with zero bytes to the fixed header length.
  header.resize(128, '\0');
  file << header;
  const auto i32 = [&](int32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
  const auto f32 = [&](float v) { file.write(reinterpret_cast<const char*>(&v), 4); };
  i32(1);
  i32(0), i32(1), i32(0), f32(-1.0f);                              // gconsts
  i32(0), i32(1), i32(0), i32(2), i32(0), i32(2), i32(0), f32(0), f32(0);  // meansInvVars
  i32(1);
  i32(0), i32(1), i32(0), i32(2), i32(0), i32(2), i32(0), f32(1), f32(1);  // invVars
  i32(1);
  // Two offsets, 0 and 1: pdf 0 owns Gaussians from 0 up to but not including 1, and the last
  // offset equals the Gaussian count.
  i32(0), i32(2), i32(0), i32(0), i32(1);  // pdfOffsets
  i32(0), i32(1), i32(0), f32(0);         // values
  std::istringstream in(file.str());
  GmmFileReader reader(in, kFlatDiagGmmMagic);
  FlatDiagGmmModel model;
  model.read(reader);
  // The flat model accepts 2 dimensions, so the refusal below comes from building the quantised
  // model.
  EXPECT_EQ(model.dim(), 2);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         RavixQuantizedAcousticModel(model, boost::make_shared<FixedPointQuantizer>(16.0f));
                       }),
                       "needs 40-dimensional features, the model has 2"));
}

TEST(HierarchicalModelTest, ReadAndMappedHoldTheSameTables) {
  const auto read = readHierarchicalModel(RefFile("hier.gmm"));
  const auto mapped = mapHierarchicalModel(RefFile("hier.gmm"));
  for (const HierarchicalDiagGmmModel* model : {static_cast<const HierarchicalDiagGmmModel*>(read.get()),
                                                static_cast<const HierarchicalDiagGmmModel*>(mapped.get())}) {
    EXPECT_EQ(model->clusters().numGaussians(), 4);
    EXPECT_EQ(model->members().numPdfs(), 12);
    EXPECT_EQ(model->members().numGaussians(), 35);
    EXPECT_EQ(model->backoff().numGaussians(), 12);
    EXPECT_FLOAT_EQ(model->members().logFloor(), -1.0e10f);
  }
  // Offsets are compared exactly, entry by entry, since they are integers.
  for (int32_t i = 0; i < read->members().entryGaussianOffsets().size(); ++i) {
    EXPECT_EQ(read->members().entryGaussianOffsets()[i], mapped->members().entryGaussianOffsets()[i]);
  }
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
