// Fernet tokens (the published format): 0x80 | timestamp (8 bytes, big-endian, seconds since the
// epoch) | IV (16) | AES-128-CBC ciphertext with PKCS#7 padding | HMAC-SHA256 (32) over all before
// it; the whole token in URL-safe base64 with padding. A key is 32 bytes: the first 16 sign, the
// last 16 encrypt; as text it is 44 characters of URL-safe base64.
// Every function is thread-safe (no shared state beyond OpenSSL's own).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace station::fernet {

struct key {
    std::array<std::uint8_t, 32> bytes{};
    bool operator==(const key&) const = default;
};

using iv_bytes = std::array<std::uint8_t, 16>;

// A fresh random key (RAND_bytes). Throws std::runtime_error only if the system has no entropy.
key generate_key();

// The key as 44 characters of URL-safe base64, and back. Surrounding blanks and line ends are
// ignored when reading, so a key file may end with a newline.
std::string key_text(const key& k);
result<key> parse_key(std::string_view text);

// A token for `plaintext` made now with a random IV.
std::string encrypt(const key& k, std::string_view plaintext);
// The same with a given time and IV (tests, reproducible vectors).
std::string encrypt_at(const key& k, std::string_view plaintext, std::uint64_t timestamp, const iv_bytes& iv);

// Verifies the token (constant-time MAC compare) and returns the plaintext. With a ttl, a token
// older than ttl seconds, or stamped more than 60 s in the future, is refused. The error message
// never contains key or plaintext material.
result<std::string> decrypt(const key& k, std::string_view token, std::optional<std::uint64_t> ttl_seconds = {});
result<std::string> decrypt_at(const key& k, std::string_view token, std::optional<std::uint64_t> ttl_seconds,
                               std::uint64_t now);

// The timestamp inside a token (without verifying it), for diagnostics.
std::optional<std::uint64_t> token_timestamp(std::string_view token);

// URL-safe base64 with padding ("-" and "_"). Decoding is strict: the length is a multiple of 4,
// only the alphabet and trailing "=" padding occur.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace station::fernet
