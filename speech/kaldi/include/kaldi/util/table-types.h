// The table types of float and double matrices, vectors and scalars.
#ifndef KALDI_UTIL_TABLE_TYPES_H_
#define KALDI_UTIL_TABLE_TYPES_H_

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "kaldi/util/kaldi-holder.h"
#include "kaldi/util/kaldi-table.h"

namespace kaldi {

// Each name binds a table template to a Holder, which supplies the value type T and the code that
// writes and reads one value, while the template handles keys and entries. Matrices and vectors
// use KaldiObjectHolder, plain floats BasicHolder.
typedef TableWriter<KaldiObjectHolder<Matrix<float>>> FloatMatrixWriter;
typedef TableWriter<KaldiObjectHolder<Matrix<double>>> DoubleMatrixWriter;
typedef TableWriter<KaldiObjectHolder<Vector<float>>> FloatVectorWriter;
typedef TableWriter<KaldiObjectHolder<Vector<double>>> DoubleVectorWriter;
typedef TableWriter<BasicHolder<float>> FloatWriter;

// One holder serves entry after entry, so copy a value needed after Next().
typedef SequentialTableReader<KaldiObjectHolder<Matrix<float>>> SequentialFloatMatrixReader;
typedef SequentialTableReader<KaldiObjectHolder<Matrix<double>>> SequentialDoubleMatrixReader;
typedef SequentialTableReader<KaldiObjectHolder<Vector<float>>> SequentialFloatVectorReader;
typedef SequentialTableReader<BasicHolder<float>> SequentialFloatReader;

// Open loads the whole archive, so memory grows with its size.
typedef RandomAccessTableReader<KaldiObjectHolder<Matrix<float>>> RandomAccessFloatMatrixReader;
typedef RandomAccessTableReader<KaldiObjectHolder<Matrix<double>>> RandomAccessDoubleMatrixReader;

}  // namespace kaldi

#endif  // KALDI_UTIL_TABLE_TYPES_H_
