// ZipWriter: builds ZIP archives in memory for tests, honest ones and ones
// that lie. Each entry is stored (method 0) or deflated (method 8, raw DEFLATE
// through zlib); every field a reader trusts can be overridden.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test {

class ZipWriter {
public:
    struct Entry {
        Entry(std::string name, std::string data, std::uint16_t method = 8)
            : name(std::move(name)), data(std::move(data)), method(method) {}

        std::string name;
        std::string data;           // the uncompressed bytes
        std::uint16_t method = 8;   // 8 deflates `data`; any other value writes it as is
        // Overrides of what the headers say (default: the truth).
        std::optional<std::uint32_t> compressedSize;    // central directory
        std::optional<std::uint32_t> uncompressedSize;  // central directory
        std::optional<std::uint32_t> crc;
        std::optional<std::uint32_t> localHeaderOffset;  // central directory
        std::optional<std::string> payload;  // bytes written as the entry's data instead
        std::string extra;                   // extra field, in both headers
        std::string comment;                 // central-directory comment
        bool badLocalSignature = false;
        bool dataDescriptor = false;  // zero sizes and CRC locally, a descriptor after the data
    };

    // Adds an entry; returns *this for chaining. `adjust`, when given, changes
    // the entry's fields before it is added.
    ZipWriter& add(Entry entry);
    ZipWriter& add(std::string name, std::string data, const std::function<void(Entry&)>& adjust);
    ZipWriter& stored(std::string name, std::string data);
    ZipWriter& deflated(std::string name, std::string data);

    std::string comment;                           // archive comment
    std::string leading;                           // bytes before the first entry
    std::string trailing;                          // bytes after the end record
    std::optional<std::uint16_t> recordCount;      // end record's count
    std::optional<std::uint32_t> directoryOffset;  // end record's offset
    bool omitDirectory = false;                    // write no central-directory records

    // The archive's bytes.
    std::string bytes() const;

    // Raw DEFLATE (no zlib header or checksum) of `data`.
    static std::string deflate(const std::string& data);

private:
    std::vector<Entry> entries_;
};

}  // namespace quarn::test
