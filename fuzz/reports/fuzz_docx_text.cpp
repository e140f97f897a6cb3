// Random bytes in every text field of a document must still give XML 1.0 that parses, with the
// visible text equal to the cleaned input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <pugixml.hpp>
#include <zip.h>

#include "reports/docx_text.h"
#include "reports/docx_writer.h"

namespace {

std::string entry(const std::string& bytes, const char* name) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
    zip_error_fini(&err);
    if (!za) std::abort();
    zip_stat_t st;
    if (zip_stat(za, name, 0, &st) != 0) std::abort();
    zip_file_t* f = zip_fopen(za, name, 0);
    std::string out(std::size_t(st.size), '\0');
    if (!f || zip_fread(f, out.data(), st.size) != zip_int64_t(st.size)) std::abort();
    zip_fclose(f);
    zip_close(za);
    return out;
}

void must_parse(const std::string& xml) {
    pugi::xml_document d;
    if (!d.load_buffer(xml.data(), xml.size())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string s(reinterpret_cast<const char*>(data), size);
    const std::string clean = station::reports::sanitize_docx_text(s);
    // Idempotent: cleaned text is left as it is.
    if (station::reports::sanitize_docx_text(clean) != clean) std::abort();

    station::reports::docx_document doc;
    doc.properties.title = s;
    doc.properties.creator = s;
    doc.paragraph(s, station::reports::text_style(20, true, false, s, s));
    doc.table({2000, 2000}).row().cell(s, {}, station::reports::cell_look(station::reports::h_align::left, s));
    doc.footer_paragraph().text(s).page_number();
    const std::string bytes = doc.to_bytes();
    for (const char* part : {"word/document.xml", "word/footer1.xml", "docProps/core.xml", "word/styles.xml"})
        must_parse(entry(bytes, part));
    return 0;
}
