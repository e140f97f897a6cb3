// A small Word (DOCX) writer: paragraphs of runs, line breaks, tabs, page breaks, inline
// pictures, grid tables with shaded cells, one A4 section with margins and a footer. Every text
// goes through sanitize_docx_text, so any bytes give a document that parses. Not thread-safe;
// independent documents may be built on different threads.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace station::reports {

inline constexpr int twips_per_cm_x1000 = 566929;  // 1440 / 2.54 * 1000
constexpr int cm_to_twips(double cm) { return int(cm * 1440.0 / 2.54 + 0.5); }
inline constexpr long long emu_per_cm = 360000;

struct run_style {
    std::string font;        // empty: the document default (Arial)
    int half_points = 0;     // 0: the document default (18 = 9 pt)
    bool bold = false;
    bool italic = false;
    std::string colour;      // "RRGGBB"; empty: automatic
};

enum class h_align { left, center, right, both };
enum class v_align { top, center, bottom };

inline run_style text_style(int half_points, bool bold = false, bool italic = false, std::string colour = {},
                            std::string font = {}) {
    run_style s;
    s.font = std::move(font);
    s.half_points = half_points;
    s.bold = bold;
    s.italic = italic;
    s.colour = std::move(colour);
    return s;
}

class docx_document;
struct prepared_picture;

// A paragraph under construction, in the body, a table cell or the footer.
class docx_paragraph {
public:
    // Text with LF -> line break and tab -> tab; other controls dropped.
    docx_paragraph& text(std::string_view s, const run_style& st = {});
    docx_paragraph& line_break();
    docx_paragraph& tab();
    docx_paragraph& page_break();
    // Keeps the paragraph on the page of the next one (a heading with its picture or table).
    docx_paragraph& keep_with_next();
    // The page number field.
    docx_paragraph& page_number(const run_style& st = {});
    // An inline picture `width_cm` wide, its height from the pixel aspect. False (and nothing
    // added) when the picture counts as missing.
    bool picture(const std::filesystem::path& path, double width_cm);
    bool picture_bytes(std::string_view bytes, double width_cm);
    // A picture already checked by prepare_picture (not decoded again).
    bool picture(const prepared_picture& pic, double width_cm);

private:
    friend class docx_document;
    friend class docx_table;
    docx_paragraph(docx_document* doc, void* node) : doc_(doc), node_(node) {}
    void* run(const run_style& st);
    docx_document* doc_;
    void* node_;  // pugi::xml_node_struct*
};

struct cell_style {
    std::string fill;  // "RRGGBB"; empty: none
    h_align align = h_align::left;
    v_align valign = v_align::center;
};

inline cell_style cell_look(h_align a, std::string fill = {}) {
    cell_style c;
    c.fill = std::move(fill);
    c.align = a;
    return c;
}

class docx_table {
public:
    // Starts a new row; cells are added left to right.
    docx_table& row();
    // A cell with one paragraph holding `text`.
    docx_paragraph cell(std::string_view text, const run_style& st = {}, const cell_style& cs = {});
    // An empty cell whose paragraph the caller fills.
    docx_paragraph cell(const cell_style& cs = {});
    // Keeps the rows written so far on one page (a short table is not split by a page break).
    void keep_together();

private:
    friend class docx_document;
    docx_table(docx_document* doc, void* node, std::vector<int> widths)
        : doc_(doc), node_(node), widths_(std::move(widths)) {}
    docx_document* doc_;
    void* node_;
    void* row_ = nullptr;
    std::size_t col_ = 0;
    std::vector<int> widths_;
};

struct page_setup {
    int width = 11906, height = 16838;  // A4 in twips
    int top = 1134, bottom = 1134, left = 1134, right = 1134;
    int header = 709, footer = 709;
};

struct document_properties {
    std::string title;
    std::string creator;
    std::string application = "Station";
};

class docx_document {
public:
    docx_document();
    ~docx_document();
    docx_document(const docx_document&) = delete;
    docx_document& operator=(const docx_document&) = delete;

    docx_paragraph paragraph(h_align a = h_align::left, int space_after_twips = -1);
    // A paragraph of one run, the common case.
    docx_paragraph paragraph(std::string_view text, const run_style& st, h_align a = h_align::left);
    // A "TableGrid" table with these column widths (twips).
    docx_table table(std::vector<int> column_widths);
    // A paragraph of the footer.
    docx_paragraph footer_paragraph(h_align a = h_align::center);

    page_setup page;
    document_properties properties;

    // The package as bytes, and written to `target` through a temporary file in its folder that
    // is renamed at the end (no half-written file on any failure).
    std::string to_bytes() const;
    status save(const std::filesystem::path& target) const;

    // Number of pictures embedded so far.
    std::size_t picture_count() const;

private:
    friend class docx_paragraph;
    friend class docx_table;
    struct impl;
    std::unique_ptr<impl> d_;
};

}  // namespace station::reports
