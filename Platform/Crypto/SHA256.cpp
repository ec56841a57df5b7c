/*
 * Wraps one OpenSSL digest context: the constructor allocates and starts it, update() feeds it,
 * and hexDigest() finishes it and spells the bytes out.
 */
#include "Platform/Crypto/SHA256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace quarn {

void SHA256::Free::operator()(evp_md_ctx_st* context) const noexcept { EVP_MD_CTX_free(context); }

SHA256::SHA256() : context_(EVP_MD_CTX_new()) {
    // Throwing here leaks nothing: context_ is already constructed, so its deleter frees the
    // context.
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("sha256: cannot start a digest");
    }
}

SHA256::~SHA256() = default;

void SHA256::update(std::string_view bytes) {
    // Cannot fail for an initialised SHA-256 context.
    EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

std::string SHA256::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first, so 0xA7 becomes "a7".
        hex.push_back(kDigits[digest[i] >> 4]);
        hex.push_back(kDigits[digest[i] & 0x0F]);
    }
    return hex;
}

}  // namespace quarn
