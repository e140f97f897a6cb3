#include "docx_support.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <png.h>
#include <zip.h>

namespace station::test {

std::map<std::string, std::string> zip_entries(const std::string& bytes) {
    std::map<std::string, std::string> out;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
    zip_error_fini(&err);
    if (!za) {
        if (src) zip_source_free(src);
        return out;
    }
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0) continue;
        zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (!f) continue;
        std::string data(std::size_t(st.size), '\0');
        const zip_int64_t r = zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        if (r == zip_int64_t(st.size)) out[st.name] = data;
    }
    zip_close(za);
    return out;
}

bool parse_xml(const std::string& xml, pugi::xml_document& doc) {
    auto r = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!r) ADD_FAILURE() << "XML does not parse: " << r.description() << " at " << r.offset;
    return bool(r);
}

namespace {
void collect(const pugi::xml_node& n, std::string& out) {
    for (auto c : n.children()) {
        const std::string name = c.name();
        if (name == "w:t") out += c.text().get();
        else if (name == "w:br") out += "\n";
        else if (name == "w:tab") out += "\t";
        else collect(c, out);
    }
}
}  // namespace

std::string visible_text(const pugi::xml_node& root) {
    std::string s;
    collect(root, s);
    return s;
}

void write_test_png(const std::filesystem::path& p, int w, int h, int compression) {
    FILE* fp = std::fopen(p.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<unsigned char> row(std::size_t(w) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        FAIL() << "PNG write failed";
    }
    png_init_io(png, fp);
    png_set_compression_level(png, compression);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            row[std::size_t(x) * 3] = (unsigned char)(x);
            row[std::size_t(x) * 3 + 1] = (unsigned char)(y);
            row[std::size_t(x) * 3 + 2] = (unsigned char)(x + y);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
}

std::string test_jpeg(int w, int h) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(std::size_t(w) * 3, 128);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<char*>(mem), size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

static std::string run_capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string pdf_text(const std::filesystem::path& pdf) {
    return run_capture("pdftotext -enc UTF-8 '" + pdf.string() + "' - 2>/dev/null");
}

int pdf_pages(const std::filesystem::path& pdf) {
    const std::string info = run_capture("pdfinfo '" + pdf.string() + "' 2>/dev/null");
    const auto pos = info.find("Pages:");
    if (pos == std::string::npos) return -1;
    return std::atoi(info.c_str() + pos + 6);
}

}  // namespace station::test
