// ImpactIndex's file: written whole, owner-only, and renamed into place, mapped when read,
// its postings checked piece by piece and term by term as queries first read
// them.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "Platform/Linux/PrivateFiles.hpp"
#include "QuarnKit/Search/ImpactIndex.hpp"
#include "QuarnKit/Support/Checksum.hpp"

namespace quarn {
namespace {

// 3: every array aligned, to be read in place; a checksum per piece of the
// postings. Files of format 2 are never read as such.
constexpr char kMagic[8] = {'Q', 'I', 'M', 'P', 'A', 'C', 'T', '3'};
// Stored in native byte order: a machine of the other order reads it back as 0x04030201, and
// read() turns the file away before it trusts any count in it.
constexpr std::uint32_t kByteOrder = 0x01020304;
constexpr std::size_t kPiece = 64 * 1024;  // the postings' bytes under one checksum
// Before the checksum: the magic, the byte order and four bytes of padding.
constexpr std::size_t kChecksumAt = 16;
// 16 + 8 = 24, a multiple of 8, so the first field is already aligned.
constexpr std::size_t kFieldsAt = kChecksumAt + sizeof(std::uint64_t);

// kUnchecked must stay first: its value 0 is what the atomics in Checks start with.
enum : std::uint8_t { kUnchecked, kIntact, kDamaged };

// 17 becomes 24, while 0 and 24 stay. Writer and reader must round alike, or every field after the
// first padded array is read from the wrong offset.
std::size_t alignedUp(std::size_t at) { return (at + 7) / 8 * 8; }

// Leaves out the checksum's own eight bytes, so it gives the same result before and after they are
// filled in. `fieldsEnd` lies before the postings' count and must be at least kFieldsAt, or the
// subtraction wraps.
std::uint64_t checksumOfHead(const std::byte* file, std::size_t fieldsEnd) {
    Checksum sum;
    sum.add(file, kChecksumAt);
    sum.addInPieces(file + kFieldsAt, fieldsEnd - kFieldsAt);
    return sum.value();
}

// The last piece may be short: 150,000 bytes make pieces of 65,536, 65,536 and 18,928. `piece`
// must begin inside the postings.
std::uint64_t checksumOfPiece(std::span<const std::uint8_t> postings, std::size_t piece) {
    Checksum sum;
    const std::size_t begin = piece * kPiece;
    sum.add(postings.data() + begin, std::min(kPiece, postings.size() - begin));
    return sum.value();
}

// The head of a file: plain values and length-prefixed arrays, each starting
// on 8 bytes so that it can be read in place.
class FileWriter {
public:
    // Adds no padding, so a four-byte value needs a partner to keep what follows on 8 bytes.
    template <class T>
    void value(const T& v) {
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    // The prefix counts elements, not bytes. The text "abc" takes 8 + 3 bytes and 5 of padding.
    template <class T>
    void array(std::span<const T> v) {
        value<std::uint64_t>(v.size());
        bytes.append(reinterpret_cast<const char*>(v.data()), v.size_bytes());
        bytes.resize(alignedUp(bytes.size()), '\0');
    }
    void text(std::string_view s) { array(std::span<const char>(s.data(), s.size())); }
    // Begins with the magic, so its size is also the offset in the file; aligning the one aligns
    // the other.
    std::string bytes;
};

// A mapped file's fields, read in place as FileWriter wrote them.
class FileFields {
public:
    explicit FileFields(std::span<const std::byte> file) : file_(file), at_(kFieldsAt) {}
    template <class T>
    bool value(T& v) {
        // After a failure the position is of no use: callers stop at the first false.
        if (file_.size() < at_ + sizeof v) return false;
        std::memcpy(&v, file_.data() + at_, sizeof v);
        at_ += sizeof v;
        return true;
    }
    // `last`: the array ends the file, without padding.
    template <class T>
    bool array(std::span<const T>& v, bool last = false) {
        std::uint64_t count = 0;
        // Divides the bytes left instead of multiplying the count, which could overflow: with 40
        // bytes left, at most 5 elements of 8 bytes pass.
        if (!value(count) || count > (file_.size() - at_) / sizeof(T)) return false;
        // Points into the mapping, so the span is good only while the file stays mapped.
        v = {reinterpret_cast<const T*>(file_.data() + at_), static_cast<std::size_t>(count)};
        at_ += v.size_bytes();
        if (last) return at_ == file_.size();
        at_ = alignedUp(at_);
        // Rounding up can step past the end of a file cut off inside its padding.
        return at_ <= file_.size();
    }
    bool text(std::string_view& s) {
        std::span<const char> chars;
        if (!array(chars)) return false;
        s = {chars.data(), chars.size()};
        return true;
    }
    bool text(std::string& s) {
        std::string_view view;
        if (!text(view)) return false;
        s = view;
        return true;
    }
    std::size_t at() const { return at_; }

private:
    std::span<const std::byte> file_;
    std::size_t at_;
};

}  // namespace

// The verdicts reached so far on a mapped index, changed by const methods on whichever threads
// query it. `pieceSums` points into the mapped file, which the index holds through file_.
struct ImpactIndex::Checks {
    // The vectors get their full size here because atomics cannot be moved, so the vectors could
    // not grow later.
    Checks(std::span<const std::uint64_t> sums, std::size_t termCount)
        : pieceSums(sums), pieces(sums.size()), terms(termCount) {}
    std::span<const std::uint64_t> pieceSums;
    std::vector<std::atomic<std::uint8_t>> pieces;  // per piece of the postings
    std::vector<std::atomic<std::uint8_t>> terms;   // per term
    std::atomic<bool> damaged = false;
};

// Puts the fields in the order in which read() takes them. The file names no field, so a change of
// order or type has to be made in both and needs a new format digit in kMagic.
bool ImpactIndex::write(const std::string& path) const {
    if (path.empty()) return false;
    // Rounded up: no postings give 0 pieces, 65,536 bytes give 1 and 65,537 give 2.
    std::vector<std::uint64_t> pieceSums((postings_.size() + kPiece - 1) / kPiece);
    for (std::size_t piece = 0; piece < pieceSums.size(); ++piece) pieceSums[piece] = checksumOfPiece(postings_, piece);
    FileWriter head;
    head.bytes.assign(kMagic, sizeof kMagic);
    head.value(kByteOrder);
    head.value(std::uint32_t{0});
    head.value(std::uint64_t{0});  // the checksum, below
    head.text(generation_);
    head.text(tokenizer_);
    head.text(logIdentity_);
    head.value(logGeneration_);
    head.value(totalRows_);
    head.value(totalTokens_);
    head.array(rowids_);
    head.array(lengths_);
    head.text(termBytes_);
    head.array(termEnds_);
    head.array(termBlocks_);
    head.array(termPostings_);
    head.array(blocks_);
    head.array(std::span<const std::uint64_t>(pieceSums));
    // Taken before the postings' count is appended, because read() also ends the head there.
    const std::uint64_t checksum = checksumOfHead(reinterpret_cast<const std::byte*>(head.bytes.data()), head.bytes.size());
    std::memcpy(head.bytes.data() + kChecksumAt, &checksum, sizeof checksum);
    // This count and the separate postings form the final array that read() takes with `last` set;
    // passing the postings on their own spares a copy of them in the head.
    head.value<std::uint64_t>(postings_.size());
    const std::string_view postings(reinterpret_cast<const char*>(postings_.data()), postings_.size());
    return PrivateFiles::replace(path, {head.bytes, postings});
}

// Verifies the head only. The postings are located but not read, and termIsIntact() checks them
// later, so opening costs little however large they are.
std::optional<ImpactIndex> ImpactIndex::read(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::shared_ptr<const MappedFile> file = MappedFile::tryOpen(path);
    if (!file || file->bytes().size() < kFieldsAt) return std::nullopt;
    file->advise(file->bytes(), MappedFile::Access::random);
    const std::byte* bytes = file->bytes().data();
    std::uint32_t byteOrder = 0;
    std::uint64_t checksum = 0;
    std::memcpy(&byteOrder, bytes + sizeof kMagic, sizeof byteOrder);
    std::memcpy(&checksum, bytes + kChecksumAt, sizeof checksum);
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0 || byteOrder != kByteOrder) return std::nullopt;
    ImpactIndex index;
    FileFields in(file->bytes());
    std::span<const std::uint64_t> pieceSums;
    const bool read = in.text(index.generation_) && in.text(index.tokenizer_) && in.text(index.logIdentity_) &&
                      in.value(index.logGeneration_) && in.value(index.totalRows_) &&
                      in.value(index.totalTokens_) && in.array(index.rowids_) && in.array(index.lengths_) &&
                      in.text(index.termBytes_) && in.array(index.termEnds_) && in.array(index.termBlocks_) &&
                      in.array(index.termPostings_) && in.array(index.blocks_) && in.array(pieceSums);
    const std::size_t headEnd = in.at();
    // The postings' count is outside the head's checksum, but it must make the array end exactly
    // with the file. The number of pieces must fit too, since pieceIsIntact() indexes the sums by
    // it.
    if (!read || !in.array(index.postings_, true) || checksumOfHead(bytes, headEnd) != checksum ||
        pieceSums.size() != (index.postings_.size() + kPiece - 1) / kPiece || !index.shapeIsWellFormed())
        return std::nullopt;
    // Keeps the mapping alive for the spans set above.
    index.file_ = std::move(file);
    index.checks_ = std::make_shared<Checks>(pieceSums, index.termEnds_.size());
    return index;
}

// False means only that no damage has been met so far. An index that was not read from a file has
// no checks and is never damaged.
bool ImpactIndex::isDamaged() const {
    // Relaxed: the flag only turns the index away; it publishes nothing.
    return checks_ && checks_->damaged.load(std::memory_order_relaxed);
}

void ImpactIndex::releaseMappedPages() const {
    if (file_) file_->release(file_->bytes());
}

// Relaxed loads and stores of the check states: each guards no data but its
// own verdict, and a thread that sees a check not yet made makes it again.
bool ImpactIndex::pieceIsIntact(std::size_t piece) const {
    std::atomic<std::uint8_t>& state = checks_->pieces[piece];
    const std::uint8_t known = state.load(std::memory_order_relaxed);
    if (known != kUnchecked) return known == kIntact;
    // Covers the whole piece even when a term owns a few bytes of it, so terms sharing the piece
    // reuse the verdict.
    const bool intact = checksumOfPiece(postings_, piece) == checks_->pieceSums[piece];
    state.store(intact ? kIntact : kDamaged, std::memory_order_relaxed);
    return intact;
}

// The first call for a term checksums the pieces it touches and then checks its form; later calls
// return the stored verdict.
bool ImpactIndex::termIsIntact(std::uint32_t term) const {
    if (!checks_) return true;
    std::atomic<std::uint8_t>& state = checks_->terms[term];
    const std::uint8_t known = state.load(std::memory_order_relaxed);
    if (known != kUnchecked) return known == kIntact;
    // termBlocks_ holds ends: with {2, 5}, term 0 has blocks 0 and 1, term 1 has blocks 2 to 4.
    const std::uint32_t firstBlock = term == 0 ? 0 : termBlocks_[term - 1];
    const std::uint32_t endBlock = termBlocks_[term];
    bool intact = true;
    if (firstBlock < endBlock) {
        const std::size_t begin = blockBegin(firstBlock), end = blocks_[endBlock - 1].end;
        // Bytes 60,000 to 140,000 touch pieces 0, 1 and 2. The loop ends at the first damaged one.
        for (std::size_t piece = begin / kPiece; intact && piece * kPiece < end; ++piece) intact = pieceIsIntact(piece);
    }
    // Runs only once the checksums match, so it looks at bytes known to be as written.
    intact = intact && termIsWellFormed(term);
    state.store(intact ? kIntact : kDamaged, std::memory_order_relaxed);
    // One bad term marks the whole index, which makes ImpactIndexKeeper drop it and build anew.
    if (!intact) checks_->damaged.store(true, std::memory_order_relaxed);
    return intact;
}

// Compares contents and leaves out the mapping and the check states, so an index built in memory
// equals the one read back from its file.
bool ImpactIndex::operator==(const ImpactIndex& other) const {
    return generation_ == other.generation_ && tokenizer_ == other.tokenizer_ && logIdentity_ == other.logIdentity_ &&
           logGeneration_ == other.logGeneration_ && totalRows_ == other.totalRows_ &&
           totalTokens_ == other.totalTokens_ && std::ranges::equal(rowids_, other.rowids_) &&
           std::ranges::equal(lengths_, other.lengths_) && termBytes_ == other.termBytes_ &&
           std::ranges::equal(termEnds_, other.termEnds_) && std::ranges::equal(termBlocks_, other.termBlocks_) &&
           std::ranges::equal(termPostings_, other.termPostings_) && std::ranges::equal(blocks_, other.blocks_) &&
           std::ranges::equal(postings_, other.postings_);
}

}  // namespace quarn
