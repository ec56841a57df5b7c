// SafeTensors: a reader of the safetensors weight format, over a read-only
// memory mapping of the file.
//
// Layout: an 8-byte little-endian header length N, N bytes of JSON mapping
// each tensor name to {"dtype", "shape", "data_offsets": [begin, end]} (offsets
// into the data that follows the header; "__metadata__" is skipped), then the
// data. The whole header is checked when the file is opened: every entry's
// byte range lies inside the data, matches its data type and shape, and
// overlaps no other entry's, so a damaged or hostile file is refused before
// any tensor is read.
//
// Float32 tensors come back as views of the mapping (no copy) when they are
// aligned, float16 and bfloat16 tensors as float32 copies (whose stored bytes
// then leave the resident memory: MappedFile::release). Tensors of the
// other safetensors types (integers, booleans, float64, float8) are checked
// like the rest but cannot be loaded; checkpoints carry such buffers (BERT's
// position_ids) that a model never reads.
//
// Thread safety: immutable after open(); tensors may be loaded from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Platform/Tensor/Tensor.hpp"

namespace quarn {

class MappedFile;

class SafeTensors {
public:
    enum class DType { F32, F16, BF16, Other };

    struct Entry {
        DType dtype = DType::F32;
        std::size_t elementSize = 4;
        std::vector<std::size_t> shape;
        std::size_t begin = 0;  // byte offset into the data section
        std::size_t end = 0;
    };

    // Opens and checks `file`. Throws EmbeddingRuntimeError: NotFound when it
    // cannot be opened, Corrupt for a damaged header or byte range (tensors
    // that overlap included) or a data type safetensors does not define.
    static SafeTensors open(const std::filesystem::path& file);

    // The file's path, as errors name it.
    const std::string& file() const { return context_; }

    const Entry* find(const std::string& name) const;
    const std::map<std::string, Entry>& entries() const { return entries_; }

    // Tensor `name` as float32, shaped rows x cols, where `shape` must equal the
    // stored shape exactly: {n} gives 1 x n, {r, c} gives r x c, and a higher
    // rank {r, c, ...} gives r x (c * ...), row-major. Throws
    // EmbeddingRuntimeError(NotFound) when absent, (Corrupt) when the stored
    // shape differs, (Unsupported) when it is not a floating-point tensor of
    // 16 or 32 bits.
    Tensor load(const std::string& name, const std::vector<std::size_t>& shape) const;

    // The stored bytes of tensor `name` (checked as load() checks it), as
    // they lie in the file, valid while this reader lives; for a caller that
    // lays them out in a form of its own.
    std::span<const std::byte> storedBytes(const std::string& name, const std::vector<std::size_t>& shape) const;

    // Says that `bytes` (from storedBytes) will not be read again: their
    // whole pages leave the resident memory (MappedFile::release).
    void release(std::span<const std::byte> bytes) const;

private:
    const Entry& checkedEntry(const std::string& name, const std::vector<std::size_t>& shape) const;

    std::string context_;
    std::shared_ptr<const MappedFile> file_;
    const std::byte* data_ = nullptr;  // start of the data section inside file_
    std::map<std::string, Entry> entries_;
};

}  // namespace quarn
