// Tensor: a row-major float32 matrix, either owned (drawn from the shared
// BufferPool and given back when it goes away) or a read-only view of memory
// that someone else keeps alive (weights mapped from a model file).
//
// Vectors are 1 x n tensors. Higher ranks are flattened by the caller: an
// encoder's (batch, length, hidden) activations are a (batch*length) x hidden
// matrix.
//
// Thread safety: a Tensor is a value; distinct tensors may be used from
// different threads, one tensor from one thread at a time. Views share their
// keeper and may be read from any thread.
#pragma once

#include <cstddef>
#include <memory>

namespace quarn {

class Tensor {
public:
    Tensor() = default;

    // An owned rows x cols tensor, filled with zeros.
    Tensor(std::size_t rows, std::size_t cols);

    // An owned rows x cols tensor whose contents are unspecified, for an
    // operation that writes every element before anything reads one.
    static Tensor uninitialized(std::size_t rows, std::size_t cols);

    // A read-only view of rows x cols floats at `data`, valid while `keeper`
    // lives. Requires: `data` is aligned for float and holds rows*cols floats.
    static Tensor view(const float* data, std::size_t rows, std::size_t cols,
                       std::shared_ptr<const void> keeper);

    Tensor(Tensor&& other) noexcept;
    Tensor& operator=(Tensor&& other) noexcept;
    Tensor(const Tensor&) = delete;
    Tensor& operator=(const Tensor&) = delete;
    ~Tensor();

    std::size_t rows() const noexcept { return rows_; }
    std::size_t cols() const noexcept { return cols_; }
    std::size_t size() const noexcept { return rows_ * cols_; }
    bool empty() const noexcept { return size() == 0; }
    bool isView() const noexcept { return keeper_ != nullptr; }

    const float* data() const noexcept { return view_; }
    // Requires: !isView().
    float* mutableData() noexcept;

    const float* row(std::size_t r) const noexcept { return view_ + r * cols_; }
    float* mutableRow(std::size_t r) noexcept { return mutableData() + r * cols_; }

private:
    void release() noexcept;

    std::unique_ptr<float[]> owned_;
    std::shared_ptr<const void> keeper_;
    const float* view_ = nullptr;
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
};

}  // namespace quarn
