/*
 * Maps a weight file, checks its whole header once, and then serves tensors by name from the
 * mapping. Opening turns the JSON header into a table of entries whose offsets count from the data
 * section, and rejects the file if a single entry is inconsistent. Later reads rely on those
 * checks and do no bounds checking of their own; they compare just the type and the shape the
 * caller expects. Loading returns either a view into the mapping or a float32 copy, depending on
 * the stored type and alignment.
 */
#include "Platform/EmbeddingRuntime/SafeTensors.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Platform/EmbeddingRuntime/EmbeddingRuntimeError.hpp"
#include "Platform/Json/JsonDocument.hpp"
#include "Platform/Linux/MappedFile.hpp"
#include "Platform/Linux/PosixError.hpp"

namespace quarn {
namespace {

using Kind = EmbeddingRuntimeError::Kind;

// 100 * 2^20 = 104,857,600 bytes, a ceiling on the JSON handed to the parser however large the
// file is.
constexpr std::uint64_t kMaxHeaderBytes = 100u << 20;

struct DTypeInfo {
    std::string_view name;
    SafeTensors::DType dtype;
    std::size_t size;
};

// Types marked Other still carry their true element size, because the byte length check in
// parseEntry covers them too; checkedEntry is what refuses to hand them out.
constexpr DTypeInfo kDTypes[] = {
    {"F32", SafeTensors::DType::F32, 4},     {"F16", SafeTensors::DType::F16, 2},     {"BF16", SafeTensors::DType::BF16, 2},
    {"F64", SafeTensors::DType::Other, 8},   {"I64", SafeTensors::DType::Other, 8},   {"U64", SafeTensors::DType::Other, 8},
    {"I32", SafeTensors::DType::Other, 4},   {"U32", SafeTensors::DType::Other, 4},   {"I16", SafeTensors::DType::Other, 2},
    {"U16", SafeTensors::DType::Other, 2},   {"I8", SafeTensors::DType::Other, 1},    {"U8", SafeTensors::DType::Other, 1},
    {"BOOL", SafeTensors::DType::Other, 1},  {"F8_E4M3", SafeTensors::DType::Other, 1}, {"F8_E5M2", SafeTensors::DType::Other, 1},
};

const DTypeInfo& parseDType(std::string_view name, const std::string& context) {
    for (const auto& info : kDTypes)
        if (info.name == name) return info;
    throw EmbeddingRuntimeError(Kind::Corrupt, context, "unknown data type " + std::string(name));
}

// Assembles the little-endian length from its highest byte down, whatever the host's byte order:
// bytes 10 01 followed by six zeros give 0x0110 = 272. The caller must have made sure that eight
// bytes exist.
std::uint64_t readLength(std::span<const std::byte> bytes) {
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | std::to_integer<std::uint64_t>(bytes[static_cast<std::size_t>(i)]);
    return length;
}

// Starts from the element size, so the result is in bytes: shape {2, 3} with factor 4 goes 4, 8,
// 24. An empty shape is a scalar and returns the factor itself.
std::size_t checkedProduct(const std::vector<std::size_t>& shape, std::size_t factor, const std::string& context) {
    std::size_t product = factor;
    for (std::size_t dim : shape) {
        // Testing by division before multiplying catches the overflow before it can wrap into a
        // small, plausible size. A zero dimension skips the division and makes the product 0.
        if (dim != 0 && product > std::numeric_limits<std::size_t>::max() / dim)
            throw EmbeddingRuntimeError(Kind::Corrupt, context, "tensor shape overflows");
        product *= dim;
    }
    return product;
}

// Turns one header field into an Entry, or throws Corrupt with the tensor's name in the message.
// An Entry that is returned has a range inside the data section that is exactly as long as its
// shape and type require.
SafeTensors::Entry parseEntry(const std::string& name, JsonDocument::Element value, std::size_t dataSize,
                              const std::string& context) {
    const std::string where = context + ": tensor " + name;
    auto dtype = JsonDocument::string(value, "dtype");
    auto shape = JsonDocument::member(value, "shape");
    auto offsets = JsonDocument::member(value, "data_offsets");
    if (!dtype || !shape || !shape->is_array() || !offsets || !offsets->is_array())
        throw EmbeddingRuntimeError(Kind::Corrupt, where, "entry lacks dtype, shape or data_offsets");
    SafeTensors::Entry entry;
    const DTypeInfo& type = parseDType(*dtype, where);
    entry.dtype = type.dtype;
    entry.elementSize = type.size;
    for (auto dim : shape->get_array()) {
        std::uint64_t n = 0;
        // simdjson returns an error code here, so a true condition means failure; negative and
        // fractional numbers fail as well as non-numbers.
        if (dim.get_uint64().get(n)) throw EmbeddingRuntimeError(Kind::Corrupt, where, "shape is not a list of sizes");
        entry.shape.push_back(static_cast<std::size_t>(n));
    }
    std::vector<std::uint64_t> range;
    for (auto offset : offsets->get_array()) {
        std::uint64_t n = 0;
        if (offset.get_uint64().get(n)) throw EmbeddingRuntimeError(Kind::Corrupt, where, "data_offsets are not offsets");
        range.push_back(n);
    }
    // Must come before the subtraction below: with begin greater than end, the unsigned difference
    // would wrap around.
    if (range.size() != 2 || range[0] > range[1] || range[1] > dataSize)
        throw EmbeddingRuntimeError(Kind::Corrupt, where, "data_offsets lie outside the file");
    entry.begin = static_cast<std::size_t>(range[0]);
    entry.end = static_cast<std::size_t>(range[1]);
    // load() walks the data by element count and never looks at the range's end, so this equality
    // is what keeps it inside the tensor.
    if (entry.end - entry.begin != checkedProduct(entry.shape, entry.elementSize, where))
        throw EmbeddingRuntimeError(Kind::Corrupt, where, "byte length does not match its shape");
    return entry;
}

// Widens a 16-bit float (1 sign, 5 exponent, 10 mantissa bits) to 32 bits (1, 8, 23). The
// conversion is exact, since every half value, subnormals included, is representable as a float.
float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = (h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1Fu;
    std::uint32_t mantissa = h & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0x1F) {
        // Infinity has a zero mantissa and NaN a nonzero one; shifting the mantissa along keeps
        // them apart.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // The exponent bias goes from 15 to 127, hence 112: 1.0 is 0x3C00 with exponent 15, which
        // becomes 127 and gives 0x3F800000.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {  // subnormal: shift until the leading one reaches the implicit bit
        // 113 stands for 2^-14, the scale of half subnormals, and drops by one per shift. The
        // smallest, mantissa 1, takes ten shifts to exponent 103, which is 2^-24.
        exponent = 113;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    }
    return std::bit_cast<float>(bits);
}

// Refuses tensors whose byte ranges overlap: each tensor's bytes are its
// own (empty tensors own none).
void checkDisjoint(const std::map<std::string, SafeTensors::Entry>& entries, const std::string& context) {
    std::vector<std::pair<const std::string*, const SafeTensors::Entry*>> byBegin;
    for (const auto& [name, entry] : entries) {
        if (entry.begin != entry.end) byBegin.emplace_back(&name, &entry);
    }
    // Once sorted by start, comparing neighbours is enough: if no neighbours overlap, the ends
    // rise along with the starts. Ranges that merely touch, such as 0 to 8 and 8 to 16, pass.
    std::sort(byBegin.begin(), byBegin.end(), [](const auto& a, const auto& b) { return a.second->begin < b.second->begin; });
    for (std::size_t i = 1; i < byBegin.size(); ++i) {
        if (byBegin[i].second->begin < byBegin[i - 1].second->end)
            throw EmbeddingRuntimeError(Kind::Corrupt, context,
                                        "tensors " + *byBegin[i - 1].first + " and " + *byBegin[i].first + " overlap");
    }
}

std::string shapeText(const std::vector<std::size_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

}  // namespace

SafeTensors SafeTensors::open(const std::filesystem::path& file) {
    SafeTensors tensors;
    tensors.context_ = file.string();
    try {
        tensors.file_ = std::make_shared<const MappedFile>(file);
    } catch (const PosixError& error) {
        throw EmbeddingRuntimeError(Kind::NotFound, tensors.context_, error.what());
    }
    const auto bytes = tensors.file_->bytes();
    if (bytes.size() < 8) throw EmbeddingRuntimeError(Kind::Corrupt, tensors.context_, "shorter than its header length");
    const std::uint64_t headerLength = readLength(bytes);
    // Subtracting 8 from the size, already known to be at least 8, avoids the wrap that adding 8
    // to an arbitrary 64-bit length could cause.
    if (headerLength > kMaxHeaderBytes || headerLength > bytes.size() - 8)
        throw EmbeddingRuntimeError(Kind::Corrupt, tensors.context_, "header length runs past the file");
    const std::string_view header(reinterpret_cast<const char*>(bytes.data() + 8), static_cast<std::size_t>(headerLength));
    tensors.data_ = bytes.data() + 8 + headerLength;
    const std::size_t dataSize = bytes.size() - 8 - static_cast<std::size_t>(headerLength);

    JsonDocument document = [&] {
        try {
            return JsonDocument::parse(header, tensors.context_);
        } catch (const JsonError& error) {
            throw EmbeddingRuntimeError(Kind::Corrupt, tensors.context_, std::string("header: ") + error.what());
        }
    }();
    simdjson::dom::object object;
    if (document.root().get_object().get(object))
        throw EmbeddingRuntimeError(Kind::Corrupt, tensors.context_, "header is not a JSON object");
    for (auto field : object) {
        const std::string name(field.key);
        if (name == "__metadata__") continue;
        tensors.entries_[name] = parseEntry(name, field.value, dataSize, tensors.context_);
    }
    // Has to wait until the table is complete, because an overlap is a property of two entries and
    // parseEntry sees one at a time.
    checkDisjoint(tensors.entries_, tensors.context_);
    return tensors;
}

const SafeTensors::Entry* SafeTensors::find(const std::string& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

// The shared gate of load() and storedBytes(). The type is tested before the shape, so an integer
// tensor of the wrong shape reports Unsupported, not Corrupt.
const SafeTensors::Entry& SafeTensors::checkedEntry(const std::string& name, const std::vector<std::size_t>& shape) const {
    const Entry* entry = find(name);
    if (!entry) throw EmbeddingRuntimeError(Kind::NotFound, context_, "no tensor " + name);
    if (entry->dtype == DType::Other)
        throw EmbeddingRuntimeError(Kind::Unsupported, context_, "tensor " + name + " is not a 16- or 32-bit float tensor");
    if (entry->shape != shape)
        throw EmbeddingRuntimeError(Kind::Corrupt, context_,
                                    "tensor " + name + " has shape " + shapeText(entry->shape) + ", expected " + shapeText(shape));
    return *entry;
}

// No conversion takes place: a 16-bit tensor yields two bytes per element, so the caller must look
// up the stored type through find().
std::span<const std::byte> SafeTensors::storedBytes(const std::string& name, const std::vector<std::size_t>& shape) const {
    const Entry& entry = checkedEntry(name, shape);
    return {data_ + entry.begin, entry.end - entry.begin};
}

void SafeTensors::release(std::span<const std::byte> bytes) const { file_->release(bytes); }

Tensor SafeTensors::load(const std::string& name, const std::vector<std::size_t>& shape) const {
    const Entry* entry = &checkedEntry(name, shape);
    // Higher ranks (convolution kernels) come back flattened: the first
    // dimension by the product of the others.
    const std::size_t rows = shape.size() >= 2 ? shape[0] : 1;
    // Shape {64, 3, 3, 3} gives 64 rows and starts cols at the last 3; the loop multiplies in the
    // two middle dimensions for 27. Shape {5} gives 1 x 5, and a scalar 1 x 1.
    std::size_t cols = shape.empty() ? 1 : shape.back();
    for (std::size_t d = 1; d + 1 < shape.size(); ++d) cols *= shape[d];
    const std::byte* source = data_ + entry->begin;
    // The header can have any length, so the data may start at an address unfit for float; such
    // F32 tensors take the copying path. The view is given file_ because it points into the
    // mapping.
    if (entry->dtype == DType::F32 && reinterpret_cast<std::uintptr_t>(source) % alignof(float) == 0)
        return Tensor::view(reinterpret_cast<const float*>(source), rows, cols, file_);

    Tensor copy(rows, cols);
    float* out = copy.mutableData();
    for (std::size_t i = 0; i < copy.size(); ++i) {
        if (entry->dtype == DType::F32) {
            // memcpy because the source may be misaligned here, where reading through a float
            // pointer would be undefined.
            std::memcpy(out + i, source + 4 * i, 4);
            continue;
        }
        std::uint16_t raw = 0;
        std::memcpy(&raw, source + 2 * i, 2);  // little-endian file on a little-endian host
        // A bfloat16 is the upper half of a float32, so a shift is the whole conversion: 0x3F80
        // becomes 0x3F800000, which is 1.0.
        out[i] = entry->dtype == DType::F16 ? halfToFloat(raw) : std::bit_cast<float>(std::uint32_t(raw) << 16);
    }
    // The copy replaces the stored bytes: without this, a model of 16-bit
    // weights would hold both the mapped file and its float32 copy resident.
    file_->release({source, entry->end - entry->begin});
    return copy;
}

}  // namespace quarn
