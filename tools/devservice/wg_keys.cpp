/*
 * Generates X25519 key pairs through OpenSSL's EVP interface and returns both halves as base64
 * text; the deleters let unique_ptr free the context and the key on every return path.
 */
#include "wg_keys.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

std::string base64_32(const std::array<unsigned char, 32>& raw) {
    // 32 bytes encode to 44 base64 characters ending in one '=' pad; EVP_EncodeBlock also writes a
    // terminating NUL, which its returned count leaves out.
    std::array<unsigned char, 45> out{};  // 4 * ceil(32 / 3) + NUL
    const int n = EVP_EncodeBlock(out.data(), raw.data(), static_cast<int>(raw.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

}  // namespace

std::expected<WgKeyPair, std::string> make_wg_keypair() {
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) return std::unexpected("X25519 key generation unavailable");
    EVP_PKEY* raw_key = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &raw_key) != 1) return std::unexpected("X25519 key generation failed");
    std::unique_ptr<EVP_PKEY, PkeyFree> key(raw_key);

    std::array<unsigned char, 32> priv{};
    std::array<unsigned char, 32> pub{};
    std::size_t priv_len = priv.size();
    std::size_t pub_len = pub.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), priv.data(), &priv_len) != 1 || priv_len != priv.size() ||
        EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &pub_len) != 1 || pub_len != pub.size())
        return std::unexpected("X25519 key export failed");
    WgKeyPair pair{base64_32(priv), base64_32(pub)};
    // The raw private bytes are wiped once encoded, so only the base64 copy in the returned pair
    // remains.
    OPENSSL_cleanse(priv.data(), priv.size());
    return pair;
}
