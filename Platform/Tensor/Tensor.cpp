/*
 * Gives a tensor its memory and takes it back. Reads go through view_ in both forms: an owned
 * tensor points it into its pooled buffer, a view into memory that keeper_ holds. Destruction and
 * move assignment both end in release(), which tells the pool size(), so the shape must still be
 * the buffer's own then.
 */
#include "Platform/Tensor/Tensor.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "Platform/Tensor/BufferPool.hpp"

namespace quarn {

Tensor::Tensor(std::size_t rows, std::size_t cols) : Tensor(uninitialized(rows, cols)) {
    std::fill_n(owned_.get(), size(), 0.0f);
}

Tensor Tensor::uninitialized(std::size_t rows, std::size_t cols) {
    Tensor tensor;
    tensor.owned_ = BufferPool::shared().take(rows * cols);
    tensor.view_ = tensor.owned_.get();
    tensor.rows_ = rows;
    tensor.cols_ = cols;
    return tensor;
}

Tensor Tensor::view(const float* data, std::size_t rows, std::size_t cols,
                    std::shared_ptr<const void> keeper) {
    Tensor tensor;
    // isView() only tests keeper_ for null, so a view made without a keeper gets a dummy one.
    tensor.keeper_ = keeper ? std::move(keeper) : std::make_shared<int>(0);
    tensor.view_ = data;
    tensor.rows_ = rows;
    tensor.cols_ = cols;
    return tensor;
}

Tensor::Tensor(Tensor&& other) noexcept
    : owned_(std::move(other.owned_)),
      keeper_(std::move(other.keeper_)),
      view_(std::exchange(other.view_, nullptr)),
      rows_(std::exchange(other.rows_, 0)),
      cols_(std::exchange(other.cols_, 0)) {}

Tensor& Tensor::operator=(Tensor&& other) noexcept {
    if (this != &other) {
        // Comes before the new shape is taken, since release() computes the old buffer's size from
        // rows_ and cols_.
        release();
        owned_ = std::move(other.owned_);
        keeper_ = std::move(other.keeper_);
        view_ = std::exchange(other.view_, nullptr);
        rows_ = std::exchange(other.rows_, 0);
        cols_ = std::exchange(other.cols_, 0);
    }
    return *this;
}

Tensor::~Tensor() { release(); }

float* Tensor::mutableData() noexcept {
    assert(!isView());
    return owned_.get();
}

void Tensor::release() noexcept {
    if (owned_) BufferPool::shared().give(std::move(owned_), size());
    keeper_.reset();
    view_ = nullptr;
}

}  // namespace quarn
