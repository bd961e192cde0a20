// Kaldi matrices and vectors in files, in Kaldi's text or binary form (told
// apart by the stream header, as Kaldi's readers do).
#pragma once

#include <string>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix_export.h"

namespace ravix {

// "Could not open file: <path>" for a file that cannot be opened; Kaldi's
// reader errors for a malformed or truncated one.
RAVIX_API kaldi::Matrix<float> readKaldiMatrixFile(const std::string& path);
RAVIX_API kaldi::Vector<float> readKaldiVectorFile(const std::string& path);

}  // namespace ravix
