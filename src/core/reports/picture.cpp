#include "reports/picture.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <jpeglib.h>
#include <png.h>

#include "common/file_io.h"

namespace station::reports {
namespace {

// Averages input rows into an output image of a fixed size, one input row at a time, so a large
// picture never needs its full-size pixels in memory.
class row_scaler {
public:
    row_scaler(int in_w, int in_h, int out_w, int out_h)
        : in_w_(in_w), in_h_(in_h), identity_(in_w == out_w && in_h == out_h) {
        out_.width = out_w;
        out_.height = out_h;
        out_.pixels.assign(std::size_t(out_w) * std::size_t(out_h) * 4, 0);
        if (identity_) return;
        sums_.assign(std::size_t(out_w) * 4, 0);
        counts_.assign(std::size_t(out_w), 0);
        col_.resize(std::size_t(in_w));
        for (int x = 0; x < in_w; ++x) col_[std::size_t(x)] = int(std::int64_t(x) * out_w / in_w);
    }

    void add_row(const std::uint8_t* rgba) {
        if (identity_) {  // no scaling: the row as it is
            if (y_ < out_.height)
                std::memcpy(out_.pixels.data() + std::size_t(y_) * std::size_t(in_w_) * 4, rgba, std::size_t(in_w_) * 4);
            ++y_;
            return;
        }
        const int oy = int(std::int64_t(y_) * out_.height / in_h_);
        if (oy != cur_) flush();
        cur_ = oy;
        for (int x = 0; x < in_w_; ++x) {
            const std::size_t o = std::size_t(col_[std::size_t(x)]);
            for (int k = 0; k < 4; ++k) sums_[o * 4 + std::size_t(k)] += rgba[std::size_t(x) * 4 + std::size_t(k)];
            ++counts_[o];
        }
        ++y_;
    }

    rgba_image finish() {
        if (!identity_) flush();
        return std::move(out_);
    }

private:
    void flush() {
        if (cur_ < 0 || cur_ >= out_.height) return;
        std::uint8_t* dst = out_.pixels.data() + std::size_t(cur_) * std::size_t(out_.width) * 4;
        for (std::size_t o = 0; o < counts_.size(); ++o) {
            const std::uint64_t c = counts_[o] ? counts_[o] : 1;
            for (std::size_t k = 0; k < 4; ++k) dst[o * 4 + k] = std::uint8_t((sums_[o * 4 + k] + c / 2) / c);
        }
        std::fill(sums_.begin(), sums_.end(), 0);
        std::fill(counts_.begin(), counts_.end(), 0);
    }

    int in_w_, in_h_;
    bool identity_;
    int y_ = 0, cur_ = -1;
    rgba_image out_;
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint64_t> counts_;
    std::vector<int> col_;
};

void target_size(int w, int h, int max_side, int& tw, int& th) {
    tw = w;
    th = h;
    if (max_side <= 0 || (w <= max_side && h <= max_side)) return;
    if (w >= h) {
        tw = max_side;
        th = std::max(1, int((std::int64_t(h) * max_side + w / 2) / w));
    } else {
        th = max_side;
        tw = std::max(1, int((std::int64_t(w) * max_side + h / 2) / h));
    }
}

bool is_png(std::string_view b) { return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0; }
bool is_jpeg(std::string_view b) { return b.size() >= 3 && std::memcmp(b.data(), "\xFF\xD8\xFF", 3) == 0; }

// ---- PNG ----

struct png_source {
    std::string_view data;
    std::size_t pos = 0;
};

void png_read_fn(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<png_source*>(png_get_io_ptr(png));
    if (n > src->data.size() - src->pos) png_error(png, "truncated");
    std::memcpy(out, src->data.data() + src->pos, n);
    src->pos += n;
}

void png_quiet_warning(png_structp, png_const_charp) {}
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct png_decode_state {
    png_source src;
    int max_side = 0;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> whole;  // interlaced images only
    std::vector<png_bytep> row_ptrs;
    std::optional<row_scaler> scaler;
    int source_w = 0, source_h = 0;
};

// Only pointers into `st` are touched after setjmp, so a longjmp from libpng skips no C++ object.
bool png_decode_rows(png_structp png, png_infop info, png_decode_state& st) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &st.src, png_read_fn);
    png_set_user_limits(png, 1000000, 1000000);
    png_set_chunk_malloc_max(png, 16u * 1024 * 1024);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w == 0 || h == 0 || std::uint64_t(w) * h > max_picture_pixels) return false;
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (depth == 16) png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(w) * 4) return false;
    int tw = 0, th = 0;
    target_size(int(w), int(h), st.max_side, tw, th);
    if (std::size_t(tw) * std::size_t(th) * 4 > picture_decode_limit) return false;
    st.scaler.emplace(int(w), int(h), tw, th);
    if (passes > 1) {
        if (std::size_t(w) * h * 4 > picture_decode_limit) return false;
        st.whole.resize(std::size_t(w) * h * 4);
        st.row_ptrs.resize(h);
        for (png_uint_32 y = 0; y < h; ++y) st.row_ptrs[y] = st.whole.data() + std::size_t(y) * w * 4;
        png_read_image(png, st.row_ptrs.data());
        for (png_uint_32 y = 0; y < h; ++y) st.scaler->add_row(st.row_ptrs[y]);
    } else {
        st.row.resize(std::size_t(w) * 4);
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(png, st.row.data(), nullptr);
            st.scaler->add_row(st.row.data());
        }
    }
    png_read_end(png, nullptr);
    st.source_w = int(w);
    st.source_h = int(h);
    return true;
}

std::optional<rgba_image> decode_png(std::string_view bytes, int max_side) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet_warning);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    png_decode_state st;
    st.src.data = bytes;
    st.max_side = max_side;
    const bool ok = png_decode_rows(png, info, st);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok || !st.scaler) return std::nullopt;
    rgba_image img = st.scaler->finish();
    img.source_width = st.source_w;
    img.source_height = st.source_h;
    return img;
}

// ---- JPEG ----

struct jpeg_error_state {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<jpeg_error_state*>(cinfo->err)->jump, 1); }
void jpeg_quiet(j_common_ptr) {}

struct jpeg_decode_state {
    int max_side = 0;
    std::vector<std::uint8_t> rgb, rgba;
    std::optional<row_scaler> scaler;
    int source_w = 0, source_h = 0;
};

bool jpeg_decode_rows(jpeg_decompress_struct& cinfo, jpeg_error_state& err, std::string_view bytes,
                      jpeg_decode_state& st) {
    if (setjmp(err.jump)) return false;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
    const std::uint64_t w0 = cinfo.image_width, h0 = cinfo.image_height;
    if (w0 == 0 || h0 == 0 || w0 * h0 > max_picture_pixels) return false;
    cinfo.out_color_space = JCS_RGB;
    cinfo.mem->max_memory_to_use = long(picture_decode_limit);
    // The decoder's own 1/2, 1/4, 1/8 scaling first, as long as the result stays above the target.
    if (st.max_side > 0) {
        const std::uint64_t side = std::max(w0, h0);
        unsigned denom = 1;
        while (denom < 8 && side / (denom * 2) >= std::uint64_t(st.max_side)) denom *= 2;
        cinfo.scale_num = 1;
        cinfo.scale_denom = denom;
    }
    jpeg_start_decompress(&cinfo);
    const int w = int(cinfo.output_width), h = int(cinfo.output_height);
    if (cinfo.output_components != 3) return false;
    int tw = 0, th = 0;
    target_size(w, h, st.max_side, tw, th);
    st.scaler.emplace(w, h, tw, th);
    st.rgb.resize(std::size_t(w) * 3);
    st.rgba.resize(std::size_t(w) * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = st.rgb.data();
        if (jpeg_read_scanlines(&cinfo, &r, 1) != 1) return false;
        for (int x = 0; x < w; ++x) {
            std::memcpy(&st.rgba[std::size_t(x) * 4], &st.rgb[std::size_t(x) * 3], 3);
            st.rgba[std::size_t(x) * 4 + 3] = 0xFF;
        }
        st.scaler->add_row(st.rgba.data());
    }
    jpeg_finish_decompress(&cinfo);
    st.source_w = int(w0);
    st.source_h = int(h0);
    return true;
}

std::optional<rgba_image> decode_jpeg(std::string_view bytes, int max_side) {
    jpeg_decompress_struct cinfo;
    jpeg_error_state err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.output_message = jpeg_quiet;
    jpeg_create_decompress(&cinfo);
    jpeg_decode_state st;
    st.max_side = max_side;
    const bool ok = jpeg_decode_rows(cinfo, err, bytes, st);
    jpeg_destroy_decompress(&cinfo);
    if (!ok || !st.scaler) return std::nullopt;
    rgba_image img = st.scaler->finish();
    img.source_width = st.source_w;
    img.source_height = st.source_h;
    return img;
}

// ---- BMP (uncompressed: 1, 4, 8, 16, 24, 32 bits, palette or bit fields) ----

bool is_bmp(std::string_view b) { return b.size() >= 26 && b[0] == 'B' && b[1] == 'M'; }

std::uint32_t le32(std::string_view b, std::size_t at) {
    const auto* u = reinterpret_cast<const unsigned char*>(b.data()) + at;
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 | std::uint32_t(u[3]) << 24;
}
std::uint16_t le16(std::string_view b, std::size_t at) {
    const auto* u = reinterpret_cast<const unsigned char*>(b.data()) + at;
    return std::uint16_t(u[0] | u[1] << 8);
}

// A channel of a bit-field pixel scaled to 8 bits; `fallback` when the mask is empty.
std::uint8_t bmp_channel(std::uint32_t px, std::uint32_t mask, std::uint8_t fallback) {
    if (!mask) return fallback;
    int shift = 0;
    while (!(mask & 1u)) {
        mask >>= 1;
        ++shift;
    }
    const std::uint32_t v = (px >> shift) & mask;
    return std::uint8_t((std::uint64_t(v) * 255 + mask / 2) / mask);
}

std::optional<rgba_image> decode_bmp(std::string_view b, int max_side) {
    const std::uint32_t offset = le32(b, 10), header = le32(b, 14);
    std::int64_t w = 0, h = 0;
    unsigned bpp = 0, compression = 0, colours = 0;
    std::size_t palette_at = 14 + std::size_t(header), palette_entry = 4;
    std::uint32_t masks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0};
    if (header == 12) {
        w = le16(b, 18);
        h = le16(b, 20);
        bpp = le16(b, 24);
        palette_entry = 3;
    } else if (header >= 40 && header <= 124 && b.size() >= 14 + std::size_t(header)) {
        w = std::int32_t(le32(b, 18));
        h = std::int32_t(le32(b, 22));
        bpp = le16(b, 28);
        compression = le32(b, 30);
        colours = le32(b, 46);
        if (compression == 3 || compression == 6) {
            // Bit fields: inside the larger headers, else right after the 40-byte one.
            const std::size_t at = 54, n = compression == 6 || header >= 56 ? 4 : 3;
            if (b.size() < at + n * 4) return std::nullopt;
            for (std::size_t i = 0; i < n; ++i) masks[i] = le32(b, at + 4 * i);
            if (header == 40) palette_at += n * 4;
        } else if (compression != 0) {
            return std::nullopt;  // run-length and embedded PNG/JPEG variants are not read
        } else if (bpp == 16) {
            masks[0] = 0x7C00u;
            masks[1] = 0x03E0u;
            masks[2] = 0x001Fu;
        }
    } else {
        return std::nullopt;
    }
    const bool top_down = h < 0;
    if (top_down) h = -h;
    if (w <= 0 || h <= 0 || std::uint64_t(w) * std::uint64_t(h) > max_picture_pixels) return std::nullopt;
    if (std::uint64_t(w) * 16 > picture_decode_limit) return std::nullopt;  // one row and its sums
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;
    if ((compression == 3 || compression == 6) && bpp != 16 && bpp != 32) return std::nullopt;
    std::vector<std::array<std::uint8_t, 3>> palette;
    if (bpp <= 8) {
        const std::size_t n = colours ? std::min<std::size_t>(colours, 256) : std::size_t(1) << bpp;
        if (palette_at + n * palette_entry > b.size()) return std::nullopt;
        for (std::size_t i = 0; i < n; ++i) {
            const auto* e = reinterpret_cast<const unsigned char*>(b.data()) + palette_at + i * palette_entry;
            palette.push_back({e[2], e[1], e[0]});
        }
    }
    const std::size_t stride = (std::size_t(w) * bpp + 31) / 32 * 4;
    if (offset > b.size() || (b.size() - offset) / stride < std::size_t(h)) return std::nullopt;
    int tw = 0, th = 0;
    target_size(int(w), int(h), max_side, tw, th);
    if (std::size_t(tw) * std::size_t(th) * 4 > picture_decode_limit) return std::nullopt;
    row_scaler scaler(int(w), int(h), tw, th);
    std::vector<std::uint8_t> rgba(std::size_t(w) * 4);
    for (std::int64_t y = 0; y < h; ++y) {
        const std::int64_t src_row = top_down ? y : h - 1 - y;
        const auto* row = reinterpret_cast<const unsigned char*>(b.data()) + offset + std::size_t(src_row) * stride;
        for (std::int64_t x = 0; x < w; ++x) {
            std::uint8_t* o = &rgba[std::size_t(x) * 4];
            o[3] = 0xFF;
            if (bpp <= 8) {
                const std::size_t bit = std::size_t(x) * bpp;
                const unsigned v = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                if (v >= palette.size()) return std::nullopt;
                std::memcpy(o, palette[v].data(), 3);
            } else if (bpp == 24) {
                o[0] = row[x * 3 + 2];
                o[1] = row[x * 3 + 1];
                o[2] = row[x * 3];
            } else {
                const std::uint32_t px = bpp == 16 ? std::uint32_t(row[x * 2] | row[x * 2 + 1] << 8)
                                                   : le32({reinterpret_cast<const char*>(row), stride}, std::size_t(x) * 4);
                for (int k = 0; k < 3; ++k) o[k] = bmp_channel(px, masks[k], 0);
                o[3] = bmp_channel(px, masks[3], 0xFF);
            }
        }
        scaler.add_row(rgba.data());
    }
    rgba_image img = scaler.finish();
    img.source_width = int(w);
    img.source_height = int(h);
    return img;
}

// ---- PNG writing ----

void png_write_fn(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void png_flush_fn(png_structp) {}

bool png_encode_rows(png_structp png, png_infop info, const rgba_image& img, std::string& out, int level) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, png_write_fn, png_flush_fn);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.height; ++y)
        png_write_row(png, img.pixels.data() + std::size_t(y) * std::size_t(img.width) * 4);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

std::optional<rgba_image> decode_picture(std::string_view bytes, int max_side) {
    if (is_png(bytes)) return decode_png(bytes, max_side);
    if (is_jpeg(bytes)) return decode_jpeg(bytes, max_side);
    if (is_bmp(bytes)) return decode_bmp(bytes, max_side);
    return std::nullopt;
}

std::string encode_png(const rgba_image& img, int compression_level) {
    if (img.width <= 0 || img.height <= 0 ||
        img.pixels.size() != std::size_t(img.width) * std::size_t(img.height) * 4)
        return {};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet_warning);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    std::string out;
    const bool ok = info && png_encode_rows(png, info, img, out, compression_level);
    png_destroy_write_struct(&png, &info);
    if (!ok) return {};
    return out;
}

std::optional<prepared_picture> prepare_picture_bytes(std::string_view bytes) {
    if (bytes.size() > max_picture_file_bytes) return std::nullopt;
    const bool png = is_png(bytes), jpeg = is_jpeg(bytes);
    auto img = decode_picture(bytes, max_embedded_side);
    if (!img) return std::nullopt;
    prepared_picture p;
    p.width = img->width;
    p.height = img->height;
    // Scaled images and other kinds (a Word file carries only PNG and JPEG here) are written
    // again; the decode above has already checked the rest.
    const bool scaled = img->source_width != img->width || img->source_height != img->height;
    if (!scaled && (png || jpeg)) {
        p.bytes.assign(bytes);
        p.extension = png ? "png" : "jpeg";
        return p;
    }
    p.bytes = encode_png(*img);
    if (p.bytes.empty()) return std::nullopt;
    p.extension = "png";
    return p;
}

std::optional<prepared_picture> prepare_picture(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > max_picture_file_bytes) return std::nullopt;
    auto bytes = read_file(path, std::size_t(max_picture_file_bytes));
    if (!bytes) return std::nullopt;
    return prepare_picture_bytes(bytes.value());
}

}  // namespace station::reports
