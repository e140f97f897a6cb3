#include "reports/colour_report.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "colorimetry/colorimetry.h"
#include "colorimetry/tm30.h"
#include "reports/docx_writer.h"
#include "reports/picture.h"

namespace station::reports {
namespace fs = std::filesystem;

namespace {

double round_to(double v, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;
}

// Rounded when it can be, else 0 (a value that is not finite cannot be rounded).
double rounded_or_0(std::optional<double> v, int decimals) {
    if (!v || !std::isfinite(*v)) return 0;
    return round_to(*v, decimals);
}

std::string local_time(std::chrono::system_clock::time_point t, const char* fmt) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

bool usable_picture(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec) && prepare_picture(p).has_value();
}

}  // namespace

result<colour_values> calculate_vizualize_colorimetry(colorimetry::spectrum_view spd) {
    if (spd.size() != 401 || spd.front().wavelength != 380 || spd.back().wavelength != 780)
        return error{"the spectrum needs the 401 rows 380 ... 780 nm"};
    auto colour = colorimetry::evaluate_colour(spd);
    if (!colour) return colour.err();
    const auto& c = *colour;
    colour_values v;
    v.X = c.X;
    v.Y = c.Y;
    v.Z = c.Z;
    if (c.dark) return v;
    if (auto tm = colorimetry::calculate_TM(spd)) {
        v.Rf = tm->Rf;
        v.Rg = tm->Rg;
        v.LER = tm->LER;
    }
    v.x = round_to(c.x, 4);
    v.y = round_to(c.y, 4);
    v.u = round_to(c.u, 4);
    v.v = round_to(c.v, 4);
    v.CCT = rounded_or_0(c.CCT, 0);
    v.Duv = rounded_or_0(c.Duv, 4);
    v.Ra = rounded_or_0(c.Ra, 0);
    v.R9 = c.R ? rounded_or_0((*c.R)[8], 0) : 0.0;
    return v;
}

std::string fmt_report_value(const report_value& rv) {
    if (std::holds_alternative<std::monostate>(rv)) return "-";
    if (const auto* s = std::get_if<std::string>(&rv)) return *s;
    const double v = std::get<double>(rv);
    if (!std::isfinite(v)) return "-";
    const double a = std::fabs(v);
    const int decimals = a >= 100 ? 1 : a >= 10 ? 2 : a >= 1 ? 3 : 4;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string fmt_report_value(std::optional<double> v) {
    return v ? fmt_report_value(report_value(*v)) : fmt_report_value(report_value());
}

std::vector<colour_row> get_color_report_rows(const colour_values& v) {
    struct def {
        const char *parameter, *symbol, *unit, *description;
        std::optional<double> colour_values::*value;
        bool highlighted;
    };
    static const def defs[] = {
        {"Tristimulus value", "X", "-", "CIE XYZ tristimulus value", &colour_values::X, false},
        {"Tristimulus value", "Y", "-", "CIE XYZ tristimulus value", &colour_values::Y, false},
        {"Tristimulus value", "Z", "-", "CIE XYZ tristimulus value", &colour_values::Z, false},
        {"Chromaticity coordinate", "x", "-", "CIE 1931 x coordinate", &colour_values::x, false},
        {"Chromaticity coordinate", "y", "-", "CIE 1931 y coordinate", &colour_values::y, false},
        {"Chromaticity coordinate", "u", "-", "CIE 1960 UCS u coordinate", &colour_values::u, false},
        {"Chromaticity coordinate", "v", "-", "CIE 1960 UCS v coordinate", &colour_values::v, false},
        {"Correlated color temperature", "CCT", "K", "Correlated color temperature", &colour_values::CCT, true},
        {"Chromaticity deviation", "Duv", "-", "Distance from black body locus", &colour_values::Duv, true},
        {"Color rendering index", "CRI Ra", "-", "General color rendering index", &colour_values::Ra, true},
        {"Red rendering index", "CRI R9", "-", "Rendering of saturated red", &colour_values::R9, false},
        {"TM-30 fidelity index", "Rf", "-", "IES TM-30 color fidelity index", &colour_values::Rf, true},
        {"TM-30 gamut index", "Rg", "-", "IES TM-30 color gamut index", &colour_values::Rg, true},
        {"Luminous efficacy of radiation", "LER", "lm/W", "Spectral luminous efficacy", &colour_values::LER, false},
    };
    std::vector<colour_row> rows;
    int nr = 1;
    for (const auto& d : defs)
        rows.push_back({nr++, d.parameter, d.symbol, fmt_report_value(v.*d.value), d.unit, d.description, d.highlighted});
    return rows;
}

fs::path find_colour_logo(const fs::path& window_logo, const fs::path& output_folder, const fs::path& files_folder,
                          const fs::path& working_folder) {
    std::vector<fs::path> candidates;
    if (!window_logo.empty()) candidates.push_back(window_logo);
    if (!output_folder.empty()) {
        candidates.push_back(output_folder / "Tarvik_logo.png");
        candidates.push_back(output_folder / "logo.png");
    }
    if (!files_folder.empty()) {
        candidates.push_back(files_folder / "Tarvik_logo.png");
        candidates.push_back(files_folder / "images" / "Tarvik_logo.png");
        candidates.push_back(files_folder / "libs" / "pliki_ies_raport" / "img" / "Tarvik_logo.png");
    }
    if (!working_folder.empty()) {
        candidates.push_back(working_folder / "Tarvik_logo.png");
        candidates.push_back(working_folder / "logo.png");
    }
    for (const auto& c : candidates)
        if (usable_picture(c)) return c;
    return {};
}

std::string colour_report_file_stem(std::chrono::system_clock::time_point t) {
    return local_time(t, "Tarvik_Colorimetric_Report_%Y_%m_%d_%H_%M");
}

status write_colour_report(const colour_report_input& in, const fs::path& docx_path) {
    docx_document doc;
    doc.page.top = doc.page.bottom = cm_to_twips(1.2);
    doc.page.left = doc.page.right = cm_to_twips(1.4);
    doc.properties.title = in.title;
    doc.properties.creator = "Tarvik Spectro application";

    // Page 1
    auto logo = doc.paragraph(h_align::center);
    if (in.logo.empty() || !logo.picture(in.logo, 4.8)) logo.text("Tarvik", text_style(72, true, false, "FFCB02"));
    doc.paragraph("COLORIMETRIC REPORT", text_style(50, true), h_align::center);
    doc.paragraph(in.device_name, text_style(24, true), h_align::center);

    const run_style cell9 = text_style(18, false, false, {}, "Arial");
    const run_style label9 = text_style(18, true, false, {}, "Arial");
    auto info = doc.table({3000, 6118});
    const std::pair<const char*, std::string> info_rows[] = {
        {"Date", local_time(in.now, "%Y-%m-%d")},
        {"Time", local_time(in.now, "%H:%M:%S")},
        {"Device", in.device_name},
        {"Report generated by", "Tarvik Spectro application"},
    };
    for (const auto& [label, value] : info_rows) {
        info.row();
        info.cell(label, label9, cell_look(h_align::left, "EDEDED"));
        info.cell(value, cell9, cell_look(h_align::left));
    }

    doc.paragraph();
    doc.paragraph("Table 1. Colorimetric parameters.", text_style(24, true), h_align::left);

    auto table = doc.table({800, 3518, 1600, 1800, 1400});
    const run_style head = text_style(17, true, false, {}, "Arial");
    const run_style body = text_style(16, false, false, {}, "Arial");
    table.row();
    int col = 0;
    for (const char* h : {"No.", "Parameter", "Symbol", "Value", "Unit"})
        table.cell(h, head, cell_look(col++ == 1 ? h_align::left : h_align::center, "FFCB02"));
    for (const auto& r : get_color_report_rows(in.values)) {
        table.row();
        // Rows counted with the header as 0: the even ones are shaded.
        const std::string fill = r.nr % 2 == 0 ? "F2F2F2" : "";
        table.cell(std::to_string(r.nr), body, cell_look(h_align::center, fill));
        table.cell(r.parameter, body, cell_look(h_align::left, fill));
        table.cell(r.symbol, body, cell_look(h_align::center, fill));
        table.cell(r.value, body, cell_look(h_align::center, fill));
        table.cell(r.unit, body, cell_look(h_align::center, fill));
    }
    doc.paragraph("The report contains colorimetric parameters calculated from calibrated spectral measurement data.",
                  text_style(16, false, true));

    // Page 2
    doc.paragraph().page_break();
    doc.paragraph("SPECTRAL AND COLORIMETRIC GRAPHICS", text_style(32, true), h_align::center);
    auto pic = doc.paragraph(h_align::center);
    if (!in.spectrum_image.empty() && pic.picture(in.spectrum_image, 17)) {
        doc.paragraph("Figure 1. Spectral distribution and colorimetric visualization.", text_style(18, false, true),
                      h_align::center);
    } else {
        doc.paragraph("Missing file: spectrum.png", text_style(28, true, false, "B40000"));
        doc.paragraph("Generate colorimetric images first using do_colorimetrc_images_for_raport().", text_style(20));
    }

    doc.footer_paragraph(h_align::center).text("Tarvik Spectro | Colorimetric Report", text_style(16, false, false, "787878"));
    return doc.save(docx_path);
}

}  // namespace station::reports
