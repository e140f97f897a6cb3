#include "common/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace station::fernet {

namespace {

constexpr std::uint8_t version_byte = 0x80;
constexpr std::size_t header_size = 1 + 8 + 16;
constexpr std::size_t mac_size = 32;
constexpr std::uint64_t max_clock_skew = 60;
// Tokens far beyond anything a station stores are refused before decoding.
constexpr std::size_t max_token_chars = std::size_t(1) << 30;

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

const unsigned char* u8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::array<std::uint8_t, 32> sign(const key& k, const unsigned char* data, std::size_t n) {
    std::array<std::uint8_t, 32> mac{};
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), k.bytes.data(), 16, data, n, mac.data(), &len) || len != mac.size())
        throw std::runtime_error("HMAC-SHA256 failed");
    return mac;
}

struct cipher_ctx_free {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using cipher_ctx = std::unique_ptr<EVP_CIPHER_CTX, cipher_ctx_free>;

std::uint64_t now_seconds() {
    const auto t = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    char* o = out.data();
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t{b[i]} << 16 | std::uint32_t{b[i + 1]} << 8 | b[i + 2];
        *o++ = alphabet[v >> 18 & 63];
        *o++ = alphabet[v >> 12 & 63];
        *o++ = alphabet[v >> 6 & 63];
        *o++ = alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t v = std::uint32_t{b[i]} << 16 | (rest == 2 ? std::uint32_t{b[i + 1]} << 8 : 0);
        *o++ = alphabet[v >> 18 & 63];
        *o++ = alphabet[v >> 12 & 63];
        if (rest == 2) *o++ = alphabet[v >> 6 & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    static const auto table = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
        return t;
    }();
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return std::string();
    std::size_t pad = 0;
    if (text.back() == '=') ++pad;
    if (text[text.size() - 2] == '=') ++pad;
    if (pad == 1 && text[text.size() - 2] == '=') return std::nullopt;
    std::string out(text.size() / 4 * 3 - pad, '\0');
    char* o = out.data();
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t full = text.size() - (pad ? 4 : 0);
    for (std::size_t i = 0; i < full; i += 4) {
        const int a = table[t[i]], b = table[t[i + 1]], c = table[t[i + 2]], d = table[t[i + 3]];
        if ((a | b | c | d) < 0) return std::nullopt;
        const std::uint32_t v = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | std::uint32_t(d);
        *o++ = static_cast<char>(v >> 16);
        *o++ = static_cast<char>(v >> 8 & 0xff);
        *o++ = static_cast<char>(v & 0xff);
    }
    if (pad) {
        const std::size_t i = full;
        const int a = table[t[i]], b = table[t[i + 1]], c = pad == 1 ? table[t[i + 2]] : 0;
        if ((a | b | c) < 0) return std::nullopt;
        const std::uint32_t v = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6;
        // Bits below the padding must be zero, so that every byte string has one spelling.
        if ((pad == 2 && (v & 0xffff) != 0) || (pad == 1 && (v & 0xff) != 0)) return std::nullopt;
        *o++ = static_cast<char>(v >> 16);
        if (pad == 1) *o++ = static_cast<char>(v >> 8 & 0xff);
    }
    return out;
}

key generate_key() {
    key k;
    if (RAND_bytes(k.bytes.data(), static_cast<int>(k.bytes.size())) != 1)
        throw std::runtime_error("no random bytes for a key");
    return k;
}

std::string key_text(const key& k) {
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(k.bytes.data()), k.bytes.size()));
}

result<key> parse_key(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    const auto raw = base64url_decode(text);
    if (!raw || raw->size() != 32) return error{"not a Fernet key (32 bytes in URL-safe base64 expected)"};
    key k;
    std::copy(raw->begin(), raw->end(), k.bytes.begin());
    return k;
}

std::string encrypt_at(const key& k, std::string_view plaintext, std::uint64_t timestamp, const iv_bytes& iv) {
    if (plaintext.size() > max_token_chars / 2) throw std::length_error("plaintext too large for a token");
    std::string token;
    token.reserve(header_size + plaintext.size() + 16 + mac_size);
    token += static_cast<char>(version_byte);
    for (int i = 7; i >= 0; --i) token += static_cast<char>(timestamp >> (8 * i) & 0xff);
    token.append(reinterpret_cast<const char*>(iv.data()), iv.size());

    cipher_ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k.bytes.data() + 16, iv.data()) != 1)
        throw std::runtime_error("AES-128-CBC setup failed");
    const std::size_t start = token.size();
    token.resize(start + plaintext.size() + 16);
    int n1 = 0;
    int n2 = 0;
    auto* out = reinterpret_cast<unsigned char*>(token.data() + start);
    if (EVP_EncryptUpdate(ctx.get(), out, &n1, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + n1, &n2) != 1)
        throw std::runtime_error("AES-128-CBC encryption failed");
    token.resize(start + static_cast<std::size_t>(n1 + n2));
    const auto mac = sign(k, u8(token), token.size());
    token.append(reinterpret_cast<const char*>(mac.data()), mac.size());
    return base64url_encode(token);
}

std::string encrypt(const key& k, std::string_view plaintext) {
    iv_bytes iv;
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) throw std::runtime_error("no random bytes for an IV");
    return encrypt_at(k, plaintext, now_seconds(), iv);
}

std::optional<std::uint64_t> token_timestamp(std::string_view token) {
    if (token.size() < 12 || token.size() > max_token_chars) return std::nullopt;
    const auto head = base64url_decode(token.substr(0, 12));
    if (!head || static_cast<unsigned char>((*head)[0]) != version_byte) return std::nullopt;
    std::uint64_t ts = 0;
    for (int i = 1; i <= 8; ++i) ts = ts << 8 | static_cast<unsigned char>((*head)[static_cast<std::size_t>(i)]);
    return ts;
}

result<std::string> decrypt_at(const key& k, std::string_view token, std::optional<std::uint64_t> ttl_seconds,
                               std::uint64_t now) {
    if (token.size() > max_token_chars) return error{"token too large"};
    const auto raw = base64url_decode(token);
    if (!raw) return error{"invalid token: not URL-safe base64"};
    const std::string& d = *raw;
    if (d.size() < header_size + 16 + mac_size || static_cast<unsigned char>(d[0]) != version_byte)
        return error{"invalid token: too short or wrong version"};
    const std::size_t ct_size = d.size() - header_size - mac_size;
    if (ct_size % 16 != 0) return error{"invalid token: ciphertext is not whole blocks"};
    std::uint64_t ts = 0;
    for (std::size_t i = 1; i <= 8; ++i) ts = ts << 8 | static_cast<unsigned char>(d[i]);
    if (ttl_seconds) {
        if (ts < now && now - ts > *ttl_seconds) return error{"invalid token: expired"};
        if (ts > now && ts - now > max_clock_skew) return error{"invalid token: timestamp in the future"};
    }
    const auto mac = sign(k, u8(d), d.size() - mac_size);
    if (CRYPTO_memcmp(mac.data(), d.data() + d.size() - mac_size, mac_size) != 0)
        return error{"invalid token: signature does not match (wrong key or altered data)"};

    cipher_ctx ctx(EVP_CIPHER_CTX_new());
    const auto* iv = u8(d) + 9;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k.bytes.data() + 16, iv) != 1)
        return error{"AES-128-CBC setup failed"};
    std::string plain(ct_size, '\0');
    int n1 = 0;
    int n2 = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptUpdate(ctx.get(), out, &n1, u8(d) + header_size, static_cast<int>(ct_size)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + n1, &n2) != 1)
        return error{"invalid token: bad padding"};
    plain.resize(static_cast<std::size_t>(n1 + n2));
    return plain;
}

result<std::string> decrypt(const key& k, std::string_view token, std::optional<std::uint64_t> ttl_seconds) {
    return decrypt_at(k, token, ttl_seconds, now_seconds());
}

}  // namespace station::fernet
