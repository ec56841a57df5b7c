// SHA256: an incremental SHA-256 digest (OpenSSL's libcrypto underneath).
//
// Feed bytes with update() in as many pieces as convenient, then read the
// digest once with hexDigest().
//
// Thread safety: one object per thread; distinct objects are independent.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quarn {

class SHA256 {
public:
    // Throws: std::runtime_error when the library cannot start a digest.
    SHA256();
    ~SHA256();
    SHA256(const SHA256&) = delete;
    SHA256& operator=(const SHA256&) = delete;

    void update(std::string_view bytes);

    // The 32 bytes of the digest as 64 lower-case hexadecimal digits.
    // Requires: called once; no update() afterwards.
    [[nodiscard]] std::string hexDigest();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const noexcept;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

}  // namespace quarn
