#include "reports/docx_writer.h"

#include <cctype>
#include <cmath>
#include <deque>
#include <sstream>

#include <pugixml.hpp>
#include <zip.h>

#include "common/file_io.h"
#include "reports/docx_text.h"
#include "reports/picture.h"

namespace station::reports {
namespace {

constexpr const char* ns_w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* ns_r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* ns_wp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr const char* ns_a = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* ns_pic = "http://schemas.openxmlformats.org/drawingml/2006/picture";
constexpr const char* rel_base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

pugi::xml_node node_of(void* p) { return pugi::xml_node(static_cast<pugi::xml_node_struct*>(p)); }
void* ptr_of(pugi::xml_node n) { return n.internal_object(); }

const char* align_name(h_align a) {
    switch (a) {
        case h_align::center: return "center";
        case h_align::right: return "right";
        case h_align::both: return "both";
        default: return "left";
    }
}

const char* valign_name(v_align a) {
    switch (a) {
        case v_align::top: return "top";
        case v_align::bottom: return "bottom";
        default: return "center";
    }
}

// Only hexadecimal colours reach the XML; anything else means automatic.
std::string clean_colour(std::string_view c) {
    if (c.size() != 6) return {};
    for (char ch : c)
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return {};
    std::string s(c);
    for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

std::string to_xml(const pugi::xml_document& doc) {
    std::ostringstream os;
    doc.save(os, "", pugi::format_raw | pugi::format_skip_control_chars, pugi::encoding_utf8);
    return os.str();
}

pugi::xml_document new_part() {
    pugi::xml_document d;
    auto decl = d.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    return d;
}

void add_borders(pugi::xml_node tblPr) {
    auto b = tblPr.append_child("w:tblBorders");
    for (const char* side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"}) {
        auto e = b.append_child(side);
        e.append_attribute("w:val") = "single";
        e.append_attribute("w:sz") = "4";
        e.append_attribute("w:space") = "0";
        e.append_attribute("w:color") = "auto";
    }
}

}  // namespace

struct docx_document::impl {
    pugi::xml_document body_doc;
    pugi::xml_node body;
    pugi::xml_document footer_doc;
    pugi::xml_node footer;
    struct media {
        std::string name;  // "image1.png"
        std::string rid;
        std::string bytes;
    };
    std::vector<media> pictures;
    unsigned next_docpr = 1;

    impl() {
        auto doc = body_doc.append_child("w:document");
        doc.append_attribute("xmlns:w") = ns_w;
        doc.append_attribute("xmlns:r") = ns_r;
        doc.append_attribute("xmlns:wp") = ns_wp;
        doc.append_attribute("xmlns:a") = ns_a;
        doc.append_attribute("xmlns:pic") = ns_pic;
        body = doc.append_child("w:body");
        auto ftr = footer_doc.append_child("w:ftr");
        ftr.append_attribute("xmlns:w") = ns_w;
        ftr.append_attribute("xmlns:r") = ns_r;
        footer = ftr;
    }
};

docx_document::docx_document() : d_(std::make_unique<impl>()) {}
docx_document::~docx_document() = default;

std::size_t docx_document::picture_count() const { return d_->pictures.size(); }

static pugi::xml_node make_paragraph(pugi::xml_node parent, h_align a, int space_after) {
    auto p = parent.append_child("w:p");
    auto pPr = p.append_child("w:pPr");
    if (space_after >= 0) {
        auto sp = pPr.append_child("w:spacing");
        sp.append_attribute("w:after") = space_after;
    }
    pPr.append_child("w:jc").append_attribute("w:val") = align_name(a);
    return p;
}

docx_paragraph docx_document::paragraph(h_align a, int space_after_twips) {
    return docx_paragraph(this, ptr_of(make_paragraph(d_->body, a, space_after_twips)));
}

docx_paragraph docx_document::paragraph(std::string_view text, const run_style& st, h_align a) {
    auto p = paragraph(a);
    p.text(text, st);
    return p;
}

docx_paragraph docx_document::footer_paragraph(h_align a) {
    return docx_paragraph(this, ptr_of(make_paragraph(d_->footer, a, 0)));
}

docx_table docx_document::table(std::vector<int> widths) {
    auto tbl = d_->body.append_child("w:tbl");
    auto tblPr = tbl.append_child("w:tblPr");
    tblPr.append_child("w:tblStyle").append_attribute("w:val") = "TableGrid";
    int total = 0;
    for (int w : widths) total += w;
    auto tw = tblPr.append_child("w:tblW");
    tw.append_attribute("w:w") = total;
    tw.append_attribute("w:type") = "dxa";
    add_borders(tblPr);
    tblPr.append_child("w:tblLayout").append_attribute("w:type") = "fixed";
    auto grid = tbl.append_child("w:tblGrid");
    for (int w : widths) grid.append_child("w:gridCol").append_attribute("w:w") = w;
    docx_table t(this, ptr_of(tbl), std::move(widths));
    return t;
}

void docx_table::keep_together() {
    std::vector<pugi::xml_node> rows;
    for (auto tr : node_of(node_).children("w:tr")) rows.push_back(tr);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto trPr = rows[r].child("w:trPr");
        if (!trPr) trPr = rows[r].prepend_child("w:trPr");
        if (!trPr.child("w:cantSplit")) trPr.append_child("w:cantSplit");
        if (r + 1 == rows.size()) break;
        // Every row but the last keeps with the next one.
        for (auto tc : rows[r].children("w:tc"))
            for (auto p : tc.children("w:p"))
                if (auto pPr = p.child("w:pPr"); pPr && !pPr.child("w:keepNext")) pPr.prepend_child("w:keepNext");
    }
}

docx_table& docx_table::row() {
    row_ = ptr_of(node_of(node_).append_child("w:tr"));
    col_ = 0;
    return *this;
}

docx_paragraph docx_table::cell(const cell_style& cs) {
    if (!row_) row();
    auto tc = node_of(row_).append_child("w:tc");
    auto tcPr = tc.append_child("w:tcPr");
    auto w = tcPr.append_child("w:tcW");
    w.append_attribute("w:w") = col_ < widths_.size() ? widths_[col_] : 0;
    w.append_attribute("w:type") = "dxa";
    const std::string fill = clean_colour(cs.fill);
    if (!fill.empty()) {
        auto shd = tcPr.append_child("w:shd");
        shd.append_attribute("w:val") = "clear";
        shd.append_attribute("w:color") = "auto";
        shd.append_attribute("w:fill") = fill.c_str();
    }
    tcPr.append_child("w:vAlign").append_attribute("w:val") = valign_name(cs.valign);
    ++col_;
    return docx_paragraph(doc_, ptr_of(make_paragraph(tc, cs.align, 0)));
}

docx_paragraph docx_table::cell(std::string_view text, const run_style& st, const cell_style& cs) {
    auto p = cell(cs);
    p.text(text, st);
    return p;
}

void* docx_paragraph::run(const run_style& st) {
    auto r = node_of(node_).append_child("w:r");
    auto rPr = r.append_child("w:rPr");
    if (!st.font.empty()) {
        const std::string f = sanitize_docx_text(st.font);
        auto fonts = rPr.append_child("w:rFonts");
        for (const char* a : {"w:ascii", "w:hAnsi", "w:cs", "w:eastAsia"}) fonts.append_attribute(a) = f.c_str();
    }
    if (st.bold) rPr.append_child("w:b");
    if (st.italic) rPr.append_child("w:i");
    const std::string col = clean_colour(st.colour);
    if (!col.empty()) rPr.append_child("w:color").append_attribute("w:val") = col.c_str();
    if (st.half_points > 0) {
        rPr.append_child("w:sz").append_attribute("w:val") = st.half_points;
        rPr.append_child("w:szCs").append_attribute("w:val") = st.half_points;
    }
    return ptr_of(r);
}

docx_paragraph& docx_paragraph::text(std::string_view s, const run_style& st) {
    const std::string clean = sanitize_docx_text(s);
    auto r = node_of(run(st));
    std::string piece;
    auto flush = [&] {
        if (piece.empty()) return;
        auto t = r.append_child("w:t");
        t.append_attribute("xml:space") = "preserve";
        t.text().set(piece.c_str());
        piece.clear();
    };
    for (char c : clean) {
        if (c == '\n') {
            flush();
            r.append_child("w:br");
        } else if (c == '\t') {
            flush();
            r.append_child("w:tab");
        } else {
            piece += c;
        }
    }
    flush();
    return *this;
}

docx_paragraph& docx_paragraph::line_break() {
    node_of(run({})).append_child("w:br");
    return *this;
}

docx_paragraph& docx_paragraph::tab() {
    node_of(run({})).append_child("w:tab");
    return *this;
}

docx_paragraph& docx_paragraph::keep_with_next() {
    auto pPr = node_of(node_).child("w:pPr");
    if (pPr && !pPr.child("w:keepNext")) pPr.prepend_child("w:keepNext");
    return *this;
}

docx_paragraph& docx_paragraph::page_break() {
    node_of(run({})).append_child("w:br").append_attribute("w:type") = "page";
    return *this;
}

docx_paragraph& docx_paragraph::page_number(const run_style& st) {
    auto p = node_of(node_);
    auto begin = node_of(run(st));
    begin.append_child("w:fldChar").append_attribute("w:fldCharType") = "begin";
    auto instr = node_of(run(st)).append_child("w:instrText");
    instr.append_attribute("xml:space") = "preserve";
    instr.text().set(" PAGE ");
    node_of(run(st)).append_child("w:fldChar").append_attribute("w:fldCharType") = "separate";
    auto t = node_of(run(st)).append_child("w:t");
    t.text().set("1");
    node_of(run(st)).append_child("w:fldChar").append_attribute("w:fldCharType") = "end";
    (void)p;
    return *this;
}

bool docx_paragraph::picture(const std::filesystem::path& path, double width_cm) {
    auto pic = prepare_picture(path);
    return pic && picture(*pic, width_cm);
}

bool docx_paragraph::picture_bytes(std::string_view bytes, double width_cm) {
    auto pic = prepare_picture_bytes(bytes);
    return pic && picture(*pic, width_cm);
}

bool docx_paragraph::picture(const prepared_picture& pic_in, double width_cm) {
    const prepared_picture* pic = &pic_in;
    if (pic->bytes.empty() || pic->width <= 0 || pic->height <= 0 || !(width_cm > 0) || !std::isfinite(width_cm) ||
        (pic->extension != "png" && pic->extension != "jpeg"))
        return false;
    auto& d = *doc_->d_;
    const std::size_t n = d.pictures.size() + 1;
    docx_document::impl::media m;
    m.name = "image" + std::to_string(n) + "." + pic->extension;
    m.rid = "rIdImg" + std::to_string(n);
    m.bytes = pic->bytes;
    const long long cx = std::llround(width_cm * double(emu_per_cm));
    const long long cy = std::llround(double(cx) * pic->height / pic->width);
    const unsigned id = d.next_docpr++;
    const std::string cxs = std::to_string(cx), cys = std::to_string(cy), ids = std::to_string(id);

    auto r = node_of(run({}));
    auto inl = r.append_child("w:drawing").append_child("wp:inline");
    for (const char* a : {"distT", "distB", "distL", "distR"}) inl.append_attribute(a) = "0";
    auto ext = inl.append_child("wp:extent");
    ext.append_attribute("cx") = cxs.c_str();
    ext.append_attribute("cy") = cys.c_str();
    auto docPr = inl.append_child("wp:docPr");
    docPr.append_attribute("id") = ids.c_str();
    docPr.append_attribute("name") = ("Picture " + ids).c_str();
    inl.append_child("wp:cNvGraphicFramePr").append_child("a:graphicFrameLocks").append_attribute("noChangeAspect") = "1";
    auto gd = inl.append_child("a:graphic").append_child("a:graphicData");
    gd.append_attribute("uri") = ns_pic;
    auto pp = gd.append_child("pic:pic");
    auto nv = pp.append_child("pic:nvPicPr");
    auto cNvPr = nv.append_child("pic:cNvPr");
    cNvPr.append_attribute("id") = ids.c_str();
    cNvPr.append_attribute("name") = m.name.c_str();
    nv.append_child("pic:cNvPicPr");
    auto fill = pp.append_child("pic:blipFill");
    fill.append_child("a:blip").append_attribute("r:embed") = m.rid.c_str();
    fill.append_child("a:stretch").append_child("a:fillRect");
    auto sp = pp.append_child("pic:spPr");
    auto xfrm = sp.append_child("a:xfrm");
    auto off = xfrm.append_child("a:off");
    off.append_attribute("x") = "0";
    off.append_attribute("y") = "0";
    auto aext = xfrm.append_child("a:ext");
    aext.append_attribute("cx") = cxs.c_str();
    aext.append_attribute("cy") = cys.c_str();
    auto geom = sp.append_child("a:prstGeom");
    geom.append_attribute("prst") = "rect";
    geom.append_child("a:avLst");
    d.pictures.push_back(std::move(m));
    return true;
}

// ---- the package ----

namespace {

std::string content_types(bool has_png, bool has_jpeg) {
    auto d = new_part();
    auto t = d.append_child("Types");
    t.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/content-types";
    auto def = [&](const char* ext, const char* type) {
        auto e = t.append_child("Default");
        e.append_attribute("Extension") = ext;
        e.append_attribute("ContentType") = type;
    };
    def("rels", "application/vnd.openxmlformats-package.relationships+xml");
    def("xml", "application/xml");
    if (has_png) def("png", "image/png");
    if (has_jpeg) def("jpeg", "image/jpeg");
    auto over = [&](const char* part, const char* type) {
        auto e = t.append_child("Override");
        e.append_attribute("PartName") = part;
        e.append_attribute("ContentType") = type;
    };
    const std::string wml = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
    over("/word/document.xml", (wml + "document.main+xml").c_str());
    over("/word/styles.xml", (wml + "styles+xml").c_str());
    over("/word/settings.xml", (wml + "settings+xml").c_str());
    over("/word/footer1.xml", (wml + "footer+xml").c_str());
    over("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
    over("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
    return to_xml(d);
}

std::string package_rels() {
    auto d = new_part();
    auto r = d.append_child("Relationships");
    r.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/relationships";
    auto add = [&](const char* id, const char* type, const char* target) {
        auto e = r.append_child("Relationship");
        e.append_attribute("Id") = id;
        e.append_attribute("Type") = type;
        e.append_attribute("Target") = target;
    };
    add("rId1", (std::string(rel_base) + "officeDocument").c_str(), "word/document.xml");
    add("rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
        "docProps/core.xml");
    add("rId3", (std::string(rel_base) + "extended-properties").c_str(), "docProps/app.xml");
    return to_xml(d);
}

std::string styles() {
    auto d = new_part();
    auto s = d.append_child("w:styles");
    s.append_attribute("xmlns:w") = ns_w;
    auto rPr = s.append_child("w:docDefaults").append_child("w:rPrDefault").append_child("w:rPr");
    auto f = rPr.append_child("w:rFonts");
    for (const char* a : {"w:ascii", "w:hAnsi", "w:cs", "w:eastAsia"}) f.append_attribute(a) = "Arial";
    rPr.append_child("w:sz").append_attribute("w:val") = "18";
    rPr.append_child("w:szCs").append_attribute("w:val") = "18";
    auto normal = s.append_child("w:style");
    normal.append_attribute("w:type") = "paragraph";
    normal.append_attribute("w:default") = "1";
    normal.append_attribute("w:styleId") = "Normal";
    normal.append_child("w:name").append_attribute("w:val") = "Normal";
    auto nrPr = normal.append_child("w:rPr");
    auto nf = nrPr.append_child("w:rFonts");
    for (const char* a : {"w:ascii", "w:hAnsi", "w:cs"}) nf.append_attribute(a) = "Arial";
    nrPr.append_child("w:sz").append_attribute("w:val") = "18";
    auto grid = s.append_child("w:style");
    grid.append_attribute("w:type") = "table";
    grid.append_attribute("w:styleId") = "TableGrid";
    grid.append_child("w:name").append_attribute("w:val") = "Table Grid";
    auto tblPr = grid.append_child("w:tblPr");
    add_borders(tblPr);
    auto mar = tblPr.append_child("w:tblCellMar");
    for (const char* side : {"w:left", "w:right"}) {
        auto e = mar.append_child(side);
        e.append_attribute("w:w") = "108";
        e.append_attribute("w:type") = "dxa";
    }
    return to_xml(d);
}

std::string settings_part() {
    auto d = new_part();
    auto s = d.append_child("w:settings");
    s.append_attribute("xmlns:w") = ns_w;
    s.append_child("w:defaultTabStop").append_attribute("w:val") = "708";
    s.append_child("w:compat");
    return to_xml(d);
}

std::string core_props(const document_properties& p) {
    auto d = new_part();
    auto c = d.append_child("cp:coreProperties");
    c.append_attribute("xmlns:cp") = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
    c.append_attribute("xmlns:dc") = "http://purl.org/dc/elements/1.1/";
    c.append_attribute("xmlns:dcterms") = "http://purl.org/dc/terms/";
    c.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
    c.append_child("dc:title").text().set(sanitize_docx_text(p.title).c_str());
    c.append_child("dc:creator").text().set(sanitize_docx_text(p.creator).c_str());
    return to_xml(d);
}

std::string app_props(const document_properties& p) {
    auto d = new_part();
    auto a = d.append_child("Properties");
    a.append_attribute("xmlns") = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
    a.append_child("Application").text().set(sanitize_docx_text(p.application).c_str());
    return to_xml(d);
}

class zip_builder {
public:
    zip_builder() {
        zip_error_t err;
        zip_error_init(&err);
        src_ = zip_source_buffer_create(nullptr, 0, 0, &err);
        if (src_) {
            zip_source_keep(src_);
            za_ = zip_open_from_source(src_, ZIP_TRUNCATE, &err);
        }
        zip_error_fini(&err);
    }
    ~zip_builder() {
        if (za_) zip_discard(za_);
        if (src_) zip_source_free(src_);
    }
    bool add(const std::string& name, const std::string& data, bool store = false) {
        if (!za_) return false;
        // The buffer must live until the archive is closed; it is kept in `parts_`.
        parts_.push_back(data);
        zip_source_t* s = zip_source_buffer(za_, parts_.back().data(), parts_.back().size(), 0);
        if (!s) return false;
        const zip_int64_t idx = zip_file_add(za_, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx < 0) {
            zip_source_free(s);
            return false;
        }
        // PNG and JPEG are compressed already: deflating them again costs time and gains nothing.
        if (store && zip_set_file_compression(za_, zip_uint64_t(idx), ZIP_CM_STORE, 0) != 0) return false;
        return true;
    }
    std::string finish() {
        if (!za_) return {};
        const int rc = zip_close(za_);
        if (rc != 0) return {};
        za_ = nullptr;
        std::string out;
        if (zip_source_open(src_) < 0) return {};
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_source_read(src_, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
        zip_source_close(src_);
        return n < 0 ? std::string() : out;
    }

private:
    zip_source_t* src_ = nullptr;
    zip_t* za_ = nullptr;
    std::deque<std::string> parts_;
};

}  // namespace

std::string docx_document::to_bytes() const {
    // document.xml: the body plus the section.
    pugi::xml_document doc;
    doc.reset(d_->body_doc);
    auto decl = doc.prepend_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    auto body = doc.child("w:document").child("w:body");
    auto sect = body.append_child("w:sectPr");
    auto fref = sect.append_child("w:footerReference");
    fref.append_attribute("w:type") = "default";
    fref.append_attribute("r:id") = "rIdFooter1";
    auto sz = sect.append_child("w:pgSz");
    sz.append_attribute("w:w") = page.width;
    sz.append_attribute("w:h") = page.height;
    auto mar = sect.append_child("w:pgMar");
    mar.append_attribute("w:top") = page.top;
    mar.append_attribute("w:right") = page.right;
    mar.append_attribute("w:bottom") = page.bottom;
    mar.append_attribute("w:left") = page.left;
    mar.append_attribute("w:header") = page.header;
    mar.append_attribute("w:footer") = page.footer;
    mar.append_attribute("w:gutter") = 0;

    pugi::xml_document footer;
    footer.reset(d_->footer_doc);
    auto fdecl = footer.prepend_child(pugi::node_declaration);
    fdecl.append_attribute("version") = "1.0";
    fdecl.append_attribute("encoding") = "UTF-8";
    fdecl.append_attribute("standalone") = "yes";

    auto rels = new_part();
    auto rr = rels.append_child("Relationships");
    rr.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/relationships";
    auto rel = [&](const std::string& id, const std::string& type, const std::string& target) {
        auto e = rr.append_child("Relationship");
        e.append_attribute("Id") = id.c_str();
        e.append_attribute("Type") = (std::string(rel_base) + type).c_str();
        e.append_attribute("Target") = target.c_str();
    };
    rel("rIdStyles", "styles", "styles.xml");
    rel("rIdSettings", "settings", "settings.xml");
    rel("rIdFooter1", "footer", "footer1.xml");
    bool png = false, jpeg = false;
    for (const auto& m : d_->pictures) {
        rel(m.rid, "image", "media/" + m.name);
        png = png || m.name.ends_with(".png");
        jpeg = jpeg || m.name.ends_with(".jpeg");
    }

    zip_builder z;
    bool ok = z.add("[Content_Types].xml", content_types(png, jpeg)) && z.add("_rels/.rels", package_rels()) &&
              z.add("word/document.xml", to_xml(doc)) && z.add("word/styles.xml", styles()) &&
              z.add("word/settings.xml", settings_part()) && z.add("word/_rels/document.xml.rels", to_xml(rels)) &&
              z.add("word/footer1.xml", to_xml(footer)) && z.add("docProps/core.xml", core_props(properties)) &&
              z.add("docProps/app.xml", app_props(properties));
    for (const auto& m : d_->pictures) ok = ok && z.add("word/media/" + m.name, m.bytes, true);
    if (!ok) return {};
    return z.finish();
}

status docx_document::save(const std::filesystem::path& target) const {
    const std::string bytes = to_bytes();
    if (bytes.empty()) return error{"the Word document could not be assembled"};
    auto st = write_file_atomic(target, bytes);
    if (!st) return error{"cannot write " + target.string() + ": " + st.err().what()};
    return ok_status();
}

}  // namespace station::reports
