/*
 * Implements CPU arrays held by shared pointer, together with their byte form. Empty allocates the
 * tensor memory, View makes a second container over memory that already exists, and Load reads a
 * stream and then builds its array through Empty. Copying an NDArray copies only the pointer, so
 * both copies see the same data; the CopyFrom and CopyTo methods move the bytes themselves. The
 * tensor's shape pointer leads into the container's own vector, which must not be resized
 * afterwards.
 */
#include "tvm/runtime/ndarray.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "io.h"

namespace tvm {
namespace runtime {

namespace {
constexpr size_t kAlignment = 64;
constexpr int32_t kMaxRank = 32;
constexpr uint64_t kMaxBytes = uint64_t(1) << 32;
}  // namespace

// A container either owns `memory` or is a view, with `memory` null and `storage` set. Each block
// is thus freed once, after the last view of it is gone, since free does nothing for null.
struct NDArray::Container {
  DLTensor tensor{};
  std::vector<int64_t> shape;
  void* memory = nullptr;
  std::shared_ptr<Container> storage;  // owner of the memory of a view
  ~Container() { free(memory); }
};

const DLTensor* NDArray::operator->() const { return &data_->tensor; }
DLTensor* NDArray::mutableTensor() { return &data_->tensor; }
std::vector<int64_t> NDArray::Shape() const { return data_->shape; }

// An undefined array has 0 bytes, while one of rank 0 has a single element because the product
// starts at 1. Shape [2, 3] of float32 gives 6 * ((32 + 7) / 8) = 6 * 4 = 24.
size_t NDArray::ByteSize() const {
  if (!data_) return 0;
  size_t count = 1;
  for (int64_t extent : data_->shape) count *= static_cast<size_t>(extent);
  return count * ((data_->tensor.dtype.bits * data_->tensor.dtype.lanes + 7) / 8);
}

namespace {
// The bytes an array of `shape` and `dtype` holds; throws for types we do
// not take and for sizes past the limit.
uint64_t byteSizeOf(const std::vector<int64_t>& shape, DLDataType dtype) {
  if (dtype.bits == 0 || dtype.bits % 8 != 0 || dtype.lanes == 0)
    throw std::runtime_error("NDArray: unsupported data type");
  uint64_t bytes = (dtype.bits / 8) * dtype.lanes;
  for (int64_t extent : shape) {
    if (extent < 0) throw std::runtime_error("NDArray: negative extent");
    // Dividing the limit avoids an overflow in the product. With 4-byte elements an extent of 2^30
    // just fits, since 2^32 / 2^30 is 4, while 2^30 + 1 gives 3 and is refused. A zero extent
    // skips the division and makes the size 0.
    if (extent != 0 && bytes > kMaxBytes / static_cast<uint64_t>(extent)) throw std::runtime_error("NDArray: too large");
    bytes *= static_cast<uint64_t>(extent);
  }
  return bytes;
}
}  // namespace

NDArray NDArray::Empty(const std::vector<int64_t>& shape, DLDataType dtype, DLDevice ctx) {
  if (ctx.device_type != kDLCPU) throw std::runtime_error("NDArray: only CPU arrays are supported");
  const uint64_t bytes = byteSizeOf(shape, dtype);
  auto container = std::make_shared<Container>();
  // An array without elements still gets a block of 64 bytes, so its data pointer is not null.
  if (posix_memalign(&container->memory, kAlignment, bytes ? bytes : kAlignment) != 0) throw std::bad_alloc();
  std::memset(container->memory, 0, bytes);
  container->shape = shape;
  container->tensor.data = container->memory;
  container->tensor.device = ctx;
  container->tensor.ndim = static_cast<int32_t>(shape.size());
  container->tensor.dtype = dtype;
  // Points to the container's copy, because the caller's vector may be gone after this call.
  container->tensor.shape = container->shape.data();
  // Null strides mean a compact row-major layout in DLPack.
  container->tensor.strides = nullptr;
  container->tensor.byte_offset = 0;
  NDArray array;
  array.data_ = std::move(container);
  return array;
}

NDArray NDArray::View(const NDArray& storage, const std::vector<int64_t>& shape, DLDataType dtype) {
  if (dtype.bits == 0 || dtype.bits % 8 != 0 || dtype.lanes == 0) throw std::runtime_error("NDArray: unsupported data type");
  for (int64_t extent : shape)
    if (extent < 0) throw std::runtime_error("NDArray: negative extent");
  auto container = std::make_shared<Container>();
  container->shape = shape;
  // A view of a view holds the first view, which in turn holds the owner, so the memory outlives
  // them both.
  container->storage = storage.data_;
  // Takes over the data pointer, device, strides and offset; the lines below replace the rank,
  // type and shape, which belong to the view.
  container->tensor = storage.data_->tensor;
  container->tensor.ndim = static_cast<int32_t>(shape.size());
  container->tensor.dtype = dtype;
  container->tensor.shape = container->shape.data();
  NDArray view;
  view.data_ = std::move(container);
  // A view may be smaller than its storage, which lets graph entries of different sizes share one
  // buffer.
  if (view.ByteSize() > storage.ByteSize()) throw std::runtime_error("NDArray: view larger than its storage");
  return view;
}

void NDArray::CopyFromBytes(const void* data, size_t nbytes) {
  if (nbytes != ByteSize())
    throw std::runtime_error("NDArray: copying " + std::to_string(nbytes) + " bytes into an array of " +
                             std::to_string(ByteSize()));
  // With 0 bytes the array may be undefined, so data_ must not be followed.
  if (nbytes) std::memcpy(data_->tensor.data, data, nbytes);
}

void NDArray::CopyToBytes(void* data, size_t nbytes) const {
  if (nbytes != ByteSize())
    throw std::runtime_error("NDArray: copying an array of " + std::to_string(ByteSize()) + " bytes into " +
                             std::to_string(nbytes));
  if (nbytes) std::memcpy(data, data_->tensor.data, nbytes);
}

void NDArray::CopyFrom(const NDArray& other) {
  const DLDataType a = data_->tensor.dtype, b = other->dtype;
  // Equal byte counts are not enough: float32 arrays of shape [2, 3] and [3, 2] both hold 24
  // bytes, but copying between them is refused.
  if (Shape() != other.Shape() || a.code != b.code || a.bits != b.bits || a.lanes != b.lanes)
    throw std::runtime_error("NDArray: copying between arrays of different shape or type");
  CopyFromBytes(other->data, other.ByteSize());
}

// Fields must be written in the order Load reads them. The fixed part takes 32 bytes, each extent
// 8 and the data size 8, so a float32 array of shape [2, 3] is saved as 32 + 16 + 8 + 24 = 80
// bytes.
void NDArray::Save(std::ostream& out) const {
  io::put<uint64_t>(out, kTVMNDArrayMagic);
  io::put<uint64_t>(out, 0);
  io::put<int32_t>(out, data_->tensor.device.device_type);
  io::put<int32_t>(out, data_->tensor.device.device_id);
  io::put<int32_t>(out, data_->tensor.ndim);
  io::put<uint8_t>(out, data_->tensor.dtype.code);
  io::put<uint8_t>(out, data_->tensor.dtype.bits);
  io::put<uint16_t>(out, data_->tensor.dtype.lanes);
  for (int64_t extent : data_->shape) io::put<int64_t>(out, extent);
  io::put<int64_t>(out, static_cast<int64_t>(ByteSize()));
  out.write(static_cast<const char*>(data_->tensor.data), static_cast<std::streamsize>(ByteSize()));
}

namespace {
constexpr uint64_t kLoadPieceBytes = 1 << 20;
}  // namespace

NDArray NDArray::Load(std::istream& in) {
  if (io::get<uint64_t>(in, "array magic") != kTVMNDArrayMagic) throw std::runtime_error("NDArray: bad magic");
  io::get<uint64_t>(in, "array reserved");
  DLDevice ctx;
  if (io::get<int32_t>(in, "device type") != kDLCPU) throw std::runtime_error("NDArray: only CPU arrays are supported");
  ctx.device_type = kDLCPU;
  ctx.device_id = io::get<int32_t>(in, "device id");
  const int32_t ndim = io::get<int32_t>(in, "rank");
  // Checked before the rank sizes the shape vector, so a bad value cannot ask for a huge one.
  if (ndim < 0 || ndim > kMaxRank) throw std::runtime_error("NDArray: bad rank " + std::to_string(ndim));
  DLDataType dtype;
  dtype.code = io::get<uint8_t>(in, "type code");
  dtype.bits = io::get<uint8_t>(in, "type bits");
  dtype.lanes = io::get<uint16_t>(in, "type lanes");
  std::vector<int64_t> shape(static_cast<size_t>(ndim));
  for (auto& extent : shape) extent = io::get<int64_t>(in, "shape");
  const int64_t bytes = io::get<int64_t>(in, "data size");
  // The data is read before the array is made, in bounded pieces, so a
  // shape that lies costs no more memory than the bytes really there.
  if (bytes < 0 || static_cast<uint64_t>(bytes) != byteSizeOf(shape, dtype))
    throw std::runtime_error("NDArray: data size " + std::to_string(bytes) + " does not match its shape");
  std::string data;
  // 2.5 MiB is read as 1, 1 and 0.5 MiB. A stream that ends early throws in getBytes before the
  // string grows further.
  for (uint64_t left = static_cast<uint64_t>(bytes); left > 0;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kLoadPieceBytes));
    const size_t at = data.size();
    data.resize(at + piece);
    io::getBytes(in, &data[at], piece, "data");
    left -= piece;
  }
  NDArray array = Empty(shape, dtype, ctx);
  if (!data.empty()) std::memcpy(array.data_->tensor.data, data.data(), data.size());
  return array;
}

}  // namespace runtime
}  // namespace tvm
