// Pictures for a Word document: read from a file, checked by decoding them under a memory limit,
// and kept as they are when they are PNG or JPEG of at most 4000 px a side; a larger one, or an
// uncompressed BMP, is (scaled down and) written again as PNG. A file that is missing, over 50 MB,
// of another kind, or that does not decode counts as missing (nullopt), so a broken picture never
// lands in a document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace station::reports {

inline constexpr std::uintmax_t max_picture_file_bytes = 50ull * 1024 * 1024;
inline constexpr int max_embedded_side = 4000;
// Working memory a decode may take (a whole interlaced image, scaled rows); pixel counts beyond
// this are refused before anything is allocated.
inline constexpr std::size_t picture_decode_limit = 512ull * 1024 * 1024;
inline constexpr std::uint64_t max_picture_pixels = 400ull * 1000 * 1000;

struct rgba_image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4, rows top to bottom
    int source_width = 0, source_height = 0;  // before any scaling (decode_picture)
};

struct prepared_picture {
    std::string bytes;      // the file to embed
    std::string extension;  // "png" or "jpeg"
    int width = 0, height = 0;  // pixels of `bytes`
};

std::optional<prepared_picture> prepare_picture(const std::filesystem::path& path);
std::optional<prepared_picture> prepare_picture_bytes(std::string_view bytes);

// Decodes a PNG, JPEG or uncompressed BMP, scaled (by area averaging) so that neither side exceeds `max_side`
// (0: no scaling). nullopt on anything that does not decode or exceeds the limits above.
std::optional<rgba_image> decode_picture(std::string_view bytes, int max_side = 0);

// An 8-bit RGBA PNG; empty on failure.
std::string encode_png(const rgba_image& img, int compression_level = 6);

}  // namespace station::reports
