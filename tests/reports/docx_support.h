// Reading a written Word document back: its parts by name, parsed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace station::test {

// Every entry of a ZIP archive (name -> bytes); empty when it is no archive.
std::map<std::string, std::string> zip_entries(const std::string& bytes);

// Parses `xml`; fails the running test (ADD_FAILURE) when it does not parse.
bool parse_xml(const std::string& xml, pugi::xml_document& doc);

// The concatenated w:t texts of a part, with "\n" for w:br and "\t" for w:tab.
std::string visible_text(const pugi::xml_node& root);

// Writes a PNG of w x h whose pixel (x, y) is (x, y, x + y) modulo 256, row by row.
void write_test_png(const std::filesystem::path& p, int w, int h, int compression = 1);
std::string test_jpeg(int w, int h);

// pdftotext of a PDF (with -layout off), or "" when the tool is missing.
std::string pdf_text(const std::filesystem::path& pdf);
int pdf_pages(const std::filesystem::path& pdf);

}  // namespace station::test
