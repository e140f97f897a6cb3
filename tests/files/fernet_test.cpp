// Fernet against the published vectors, plus round trips, tampering and the key text.
#include "common/fernet.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

namespace {

using namespace station;

// Checks the token code first against vector files with known answers and then with freshly
// generated keys. For the vectors, load_vectors reads a JSON array, and key_of and rfc3339 turn
// the fields of a record into the key and the time that encrypt_at and decrypt_at take. Those two
// calls receive the time as an argument, so neither the vectors nor the ttl test depend on the
// clock. The remaining tests cover round trips, damaged tokens and the strictness of the key and
// base64 texts.
nlohmann::json load_vectors(const std::string& name) {
    std::ifstream in(std::string(STATION_TEST_DATA) + "/fernet/" + name);
    EXPECT_TRUE(in) << name;
    return nlohmann::json::parse(in);
}

// "1985-10-26T01:20:00-07:00" -> seconds since the epoch.
std::uint64_t rfc3339(const std::string& s) {
    // All nine fields must match, so the offset has to be numeric; a time ending in Z would fail
    // the check.
    int y, mo, d, h, mi, se, oh, om;
    char sign;
    EXPECT_EQ(std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &y, &mo, &d, &h, &mi, &se, &sign, &oh, &om), 9) << s;
    // Days from civil (proleptic Gregorian).
    y -= mo <= 2;
    // Years are counted from March here, so January and February belong to the year before. An era
    // is 400 years, or 146097 days.
    const int era = y / 400;
    const int yoe = y - era * 400;
    // With March as month 0 the leap day falls at the end of the year. For 26 October: (153 * 7 +
    // 2) / 5 = 214, plus 25 gives day 239.
    const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves day zero from 1 March of year 0 to 1 January 1970. For 1985-10-26: 4 * 146097 +
    // 140857 - 719468 = 5777.
    const long days = era * 146097L + doe - 719468;
    long t = days * 86400 + h * 3600 + mi * 60 + se;
    // The offset is subtracted to reach UTC: 01:20 at -07:00 becomes 08:20.
    const long off = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
    return static_cast<std::uint64_t>(t - off);
}

fernet::key key_of(const nlohmann::json& v) { return fernet::parse_key(v["secret"].get<std::string>()).value(); }

TEST(fernet, published_generate_vectors) {
    const auto vectors = load_vectors("generate.json");
    // An empty file would let the loop pass without testing anything.
    ASSERT_FALSE(vectors.empty());
    for (const auto& v : vectors) {
        fernet::iv_bytes iv{};
        for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = v["iv"][i].get<std::uint8_t>();
        // With key, time and IV all given the token is fully determined, so its text can be
        // compared exactly.
        EXPECT_EQ(fernet::encrypt_at(key_of(v), v["src"].get<std::string>(), rfc3339(v["now"]), iv),
                  v["token"].get<std::string>());
    }
}

TEST(fernet, published_verify_vectors) {
    const auto vectors = load_vectors("verify.json");
    ASSERT_FALSE(vectors.empty());
    for (const auto& v : vectors) {
        auto plain = fernet::decrypt_at(key_of(v), v["token"].get<std::string>(), v["ttl_sec"].get<std::uint64_t>(),
                                        rfc3339(v["now"]));
        ASSERT_TRUE(plain.ok()) << plain.err().what();
        EXPECT_EQ(*plain, v["src"].get<std::string>());
    }
}

TEST(fernet, published_invalid_vectors) {
    const auto vectors = load_vectors("invalid.json");
    ASSERT_GE(vectors.size(), 8u);
    for (const auto& v : vectors) {
        auto plain = fernet::decrypt_at(key_of(v), v["token"].get<std::string>(), v["ttl_sec"].get<std::uint64_t>(),
                                        rfc3339(v["now"]));
        EXPECT_FALSE(plain.ok()) << v["desc"];
    }
}

TEST(fernet, round_trip_with_fresh_keys_and_ivs) {
    const auto k = fernet::generate_key();
    // Lengths 15 and 16 lie on either side of an AES block boundary: the first is padded by one
    // byte, the second by a whole extra block.
    for (const std::string& text : {std::string(), std::string("a"), std::string(15, 'x'), std::string(16, 'y'),
                                   std::string(1000, 'z'), std::string("Zażółć gęślą jaźń \x00 end", 26)}) {
        const auto token = fernet::encrypt(k, text);
        auto back = fernet::decrypt(k, token, 60);
        ASSERT_TRUE(back.ok()) << back.err().what();
        EXPECT_EQ(*back, text);
    }
    // Two tokens of the same text differ (random IV); two keys differ.
    EXPECT_NE(fernet::encrypt(k, "same"), fernet::encrypt(k, "same"));
    EXPECT_NE(fernet::generate_key(), k);
}

TEST(fernet, wrong_key_and_every_flipped_byte_are_refused) {
    const auto k = fernet::generate_key();
    const auto token = fernet::encrypt(k, "[['Date:', '2026-06-18']]");
    EXPECT_FALSE(fernet::decrypt(fernet::generate_key(), token).ok());
    const std::string raw = *fernet::base64url_decode(token);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        std::string bad = raw;
        // Flipping one bit per byte reaches version, time, IV, ciphertext and HMAC in turn.
        // Encoding again keeps the base64 valid, so the refusal must come from the token checks.
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        EXPECT_FALSE(fernet::decrypt(k, fernet::base64url_encode(bad)).ok()) << "byte " << i;
    }
    // The 120 characters hold 89 bytes; the first 116 still decode, to 87 bytes, so the shortened
    // token itself has to be refused.
    EXPECT_FALSE(fernet::decrypt(k, token.substr(0, token.size() - 4)).ok());
    EXPECT_FALSE(fernet::decrypt(k, token + "AAAA").ok());
    EXPECT_FALSE(fernet::decrypt(k, "").ok());
    EXPECT_FALSE(fernet::decrypt(k, token + "\n").ok());  // strict base64: callers trim file text
}

TEST(fernet, ttl_window) {
    const auto k = fernet::generate_key();
    // Created at 1000 and read with a ttl of 60, the token is accepted from 940 to 1060, both ends
    // included.
    const auto token = fernet::encrypt_at(k, "x", 1000, fernet::iv_bytes{});
    EXPECT_TRUE(fernet::decrypt_at(k, token, std::nullopt, 999999999).ok());  // no ttl: age is irrelevant
    EXPECT_TRUE(fernet::decrypt_at(k, token, 60, 1060).ok());
    EXPECT_FALSE(fernet::decrypt_at(k, token, 60, 1061).ok());
    EXPECT_TRUE(fernet::decrypt_at(k, token, 60, 940).ok());   // 60 s clock skew allowed
    EXPECT_FALSE(fernet::decrypt_at(k, token, 60, 939).ok());  // further in the future: refused
    // No key is passed, so the time is read without authenticating the token.
    EXPECT_EQ(fernet::token_timestamp(token), 1000u);
}

TEST(fernet, key_text_and_base64) {
    const auto k = fernet::generate_key();
    const auto text = fernet::key_text(k);
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(text.back(), '=');
    EXPECT_EQ(fernet::parse_key(text).value(), k);
    EXPECT_EQ(fernet::parse_key(" " + text + "\r\n").value(), k);
    // Without its first character the text has 43 characters, which is not a multiple of four.
    EXPECT_FALSE(fernet::parse_key(text.substr(1)).ok());
    EXPECT_FALSE(fernet::parse_key("").ok());
    EXPECT_FALSE(fernet::parse_key(std::string(44, '+')).ok());  // standard alphabet is not URL-safe
    // The bits of fb ff split into 62, 63 and 60, which are '-', '_' and '8'; the first two differ
    // from the standard alphabet.
    EXPECT_EQ(fernet::base64url_encode("\xfb\xff"), "-_8=");
    EXPECT_EQ(fernet::base64url_decode("-_8="), std::string("\xfb\xff"));
    EXPECT_EQ(fernet::base64url_encode(""), "");
    EXPECT_EQ(fernet::base64url_encode("ab"), "YWI=");
    EXPECT_EQ(fernet::base64url_encode("abc"), "YWJj");
    EXPECT_EQ(fernet::base64url_encode("a"), "YQ==");
    // YR== and YWJ= are refused because the unused low bits of their last letter are not zero, so
    // each byte string has one accepted spelling.
    for (const char* bad : {"YQ=", "Y===", "YQ=A", "YR==", "YWJ=", "YW J", "YW+j", "====", "A"})
        EXPECT_FALSE(fernet::base64url_decode(bad).has_value()) << bad;
}

}  // namespace
