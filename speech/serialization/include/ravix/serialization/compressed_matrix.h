// The engine's one-byte-per-value matrix compression of adaptation
// statistics: a global 16-bit scale and, per column, four anchor values
// between which each element is coded piecewise linearly.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API OurCompressedMatrix {
 public:
  OurCompressedMatrix() = default;
  explicit OurCompressedMatrix(const kaldi::MatrixBase<double>& matrix) { Compress(matrix); }

  void Compress(const kaldi::MatrixBase<double>& matrix);
  void CopyToMat(kaldi::Matrix<double>* out) const;
  int32_t NumRows() const { return rows_; }
  int32_t NumCols() const { return cols_; }

  // Little-endian: min, range, rows, cols, column headers, code bytes.
  void Write(std::ostream& os) const;
  // Refuses short or inconsistent data through Kaldi's error mechanism.
  void Read(std::istream& is);
  // The zero form: 16 header bytes of zeros.
  static void WriteEmpty(std::ostream& os);

  // Scales shared by writer and reader.
  static float CodeToValue16(float min, float range, uint16_t code);
  static uint16_t ValueToCode16(float min, float range, float value);
  static float ByteToValue(const float anchors[4], uint8_t code);
  static uint8_t ValueToByte(const float anchors[4], float value);

 private:
  float min_ = 0;
  float range_ = 0;
  int32_t rows_ = 0;
  int32_t cols_ = 0;
  std::vector<uint16_t> anchors_;  // four per column
  std::vector<uint8_t> codes_;     // column after column
};

}  // namespace ravix
