#include "reports/wor_temple.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>

#include "photometry/report_calc.h"
#include "reports/docx_writer.h"
#include "reports/picture.h"

namespace station::reports {
namespace fs = std::filesystem;

namespace {

std::string fixed(double v, int decimals) {
    if (!std::isfinite(v)) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string fixed(const std::optional<double>& v, int decimals) { return v ? fixed(*v, decimals) : "-"; }

std::string local_time(std::chrono::system_clock::time_point t, const char* fmt) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[96];
    return std::string(buf, std::strftime(buf, sizeof buf, fmt, &tm));
}

const run_style heading_style = text_style(28, true);
const run_style label_style = text_style(18, true);
const run_style cell_style_9 = text_style(18);
const run_style small = text_style(16);

constexpr int content_width = 11906 - 2 * 1134;

// A two-column table of (label, value) rows.
void pairs_table(docx_document& doc, const std::vector<std::pair<std::string, std::string>>& rows) {
    auto t = doc.table({4200, content_width - 4200});
    for (const auto& [k, v] : rows) {
        t.row();
        t.cell(k, label_style, cell_look(h_align::left, "EDEDED"));
        t.cell(v, cell_style_9, cell_look(h_align::left));
    }
    t.keep_together();
}

std::string lamp_value(const ies::lamp_info_value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    const double d = std::get<double>(v);
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return fixed(d, 0);
    return fixed(d, 3);
}

// I at (plane, gamma) of a table as read, linear in gamma.
double interp(const std::vector<double>& g, const std::vector<double>& row, double x) {
    if (x <= g.front()) return row.front();
    if (x >= g.back()) return row.back();
    auto it = std::upper_bound(g.begin(), g.end(), x);
    const std::size_t i = std::size_t(it - g.begin());
    const double t = (x - g[i - 1]) / (g[i] - g[i - 1]);
    return row[i - 1] + t * (row[i] - row[i - 1]);
}

}  // namespace

std::vector<double> flux_per_10_degrees(const std::vector<double>& c_angles, const std::vector<double>& gamma,
                                        const std::vector<std::vector<double>>& per_c) {
    std::vector<double> bands;
    if (gamma.size() < 2 || per_c.size() != c_angles.size()) return bands;
    const double top = gamma.back();
    const std::size_t n = std::size_t(std::ceil(top / 10.0 - 1e-9));
    bands.assign(n, 0.0);
    const std::vector<double> w = report::c_plane_weights(c_angles);
    constexpr double step = 0.1;  // degrees; fine enough against tables of 1 degree and more
    for (std::size_t c = 0; c < per_c.size(); ++c) {
        if (per_c[c].size() != gamma.size()) return {};
        for (std::size_t b = 0; b < n; ++b) {
            const double g0 = 10.0 * double(b), g1 = std::min(top, g0 + 10.0);
            const int k = std::max(1, int(std::lround((g1 - g0) / step)));
            double sum = 0;
            for (int i = 0; i < k; ++i) {
                const double a = g0 + (g1 - g0) * i / k, z = g0 + (g1 - g0) * (i + 1) / k;
                const double fa = interp(gamma, per_c[c], a) * std::sin(a * std::numbers::pi / 180);
                const double fz = interp(gamma, per_c[c], z) * std::sin(z * std::numbers::pi / 180);
                sum += 0.5 * (fa + fz) * (z - a) * std::numbers::pi / 180;
            }
            bands[b] += w[c] * 2 * std::numbers::pi * sum;
        }
    }
    return bands;
}

wor_temple::wor_temple(fs::path temple, fs::path settings)
    : path_temple(std::move(temple)), settings_path(std::move(settings)) {}
wor_temple::~wor_temple() = default;

std::string wor_temple::document_bytes() const { return doc_ ? doc_->to_bytes() : std::string(); }

status wor_temple::generuj_raport(const std::vector<double>& c_angles, const std::vector<double>& gamma_angles,
                                  const std::vector<std::vector<double>>& intensity, double i_max) {
    if (c_angles.empty() || gamma_angles.size() < 2 || intensity.size() != gamma_angles.size())
        return error{"the intensity table does not fit its angles"};
    for (const auto& row : intensity)
        if (row.size() != c_angles.size()) return error{"the intensity table does not fit its angles"};

    report::lid_table as_read;
    as_read.c_angles = c_angles;
    as_read.gamma_angles = gamma_angles;
    as_read.candela.assign(c_angles.size(), std::vector<double>(gamma_angles.size()));
    for (std::size_t g = 0; g < gamma_angles.size(); ++g)
        for (std::size_t c = 0; c < c_angles.size(); ++c) as_read.candela[c][g] = intensity[g][c];
    const report::lid_table completed = report::uzupelnij_polplaszczyzny_C(as_read);
    const report::peak pk = report::peak_of(as_read);
    const report::divergence_data div = report::updat_divegence_plot(completed, max_distance_diver);
    auto h0 = report::half_angles_of(completed, 0);
    auto h90 = report::half_angles_of(completed, 90);

    const report_settings s = load_report_settings(settings_path).settings;
    auto doc = std::make_unique<docx_document>();
    headings_.clear();
    doc->properties.title = "Photometric Report";
    doc->properties.creator = s.lab_name;
    const auto stamp = now();

    // Page 1
    auto logo = doc->paragraph(h_align::center);
    if (!s.logo_path || !logo.picture(*s.logo_path, 4.8)) logo.text(s.lab_name, text_style(40, true));
    for (const std::string* line : {&s.lab_name, &s.address, &s.phone, &s.email})
        if (!line->empty()) doc->paragraph(*line, text_style(20), h_align::center);
    doc->paragraph();
    doc->paragraph("PHOTOMETRIC REPORT", text_style(50, true), h_align::center);
    doc->paragraph();
    pairs_table(*doc, {{"Report Number", s.report_number},
                       {"Project Name", s.project_name},
                       {"Fixture/Source Name", s.fixture_name},
                       {"EPIC", s.epic},
                       {"Executor", s.executor},
                       {"Date", local_time(stamp, "%Y-%m-%d")},
                       {"IES file", ies_file}});
    if (s.show_table) {
        doc->paragraph();
        const auto& t = s.table_fields;
        pairs_table(*doc, {{"Order Number", t.lab_id},
                           {"Date Received", t.date_received},
                           {"Start Date", t.date_start},
                           {"End Date", t.date_end},
                           {"Testing Method", t.method},
                           {"Environmental Conditions", t.env_conditions}});
    }

    auto heading = [&](report_section sec) {
        const char* label = info_of(sec).label;
        doc->paragraph(label, heading_style, h_align::left).keep_with_next();
        headings_.push_back(label);
    };
    auto image_section = [&](report_section sec, std::initializer_list<const std::string*> paths, double width_cm) {
        if (!s.on(sec)) return;
        std::vector<prepared_picture> ok;
        for (const auto* p : paths)
            if (!p->empty())
                if (auto pic = prepare_picture(*p)) ok.push_back(std::move(*pic));
        if (ok.empty()) return;
        heading(sec);
        for (const auto& pic : ok) doc->paragraph(h_align::center).picture(pic, width_cm);
    };
    const double field_angle = div.field_angle;
    const std::string flux_text = fixed(lumen_uotput, 1);
    // Efficacy from the flux and the power row when the power is a positive number.
    std::string efficacy = parametry_elekrryczne.size() > 4 ? parametry_elekrryczne[4].value : "";
    if (parametry_elekrryczne.size() > 1) {
        char* end = nullptr;
        const std::string& pw = parametry_elekrryczne[1].value;
        const double p = std::strtod(pw.c_str(), &end);
        if (end != pw.c_str() && std::isfinite(p) && p > 0) efficacy = fixed(lumen_uotput / p, 1);
    }
    const std::string imax_text = fixed(i_max, 1);

    doc->paragraph().page_break();
    if (s.on(report_section::info_fixture)) {
        heading(report_section::info_fixture);
        if (!informacja_o_oprawie.empty()) doc->paragraph(informacja_o_oprawie, cell_style_9);
        std::vector<std::pair<std::string, std::string>> rows;
        const auto all = ies::lamp_info_rows(lamp);
        for (std::size_t i = 0; i < all.size() && i < 16; ++i) rows.emplace_back(all[i].first, lamp_value(all[i].second));
        pairs_table(*doc, rows);
    }
    if (s.on(report_section::photo_fixture) && !luminaire_picture.empty()) {
        if (auto pic = prepare_picture(luminaire_picture)) {
            heading(report_section::photo_fixture);
            doc->paragraph(h_align::center).picture(*pic, 8);
        }
    }
    if (s.on(report_section::info_measurement)) {
        heading(report_section::info_measurement);
        if (!informacja_o_pomiarze.empty()) doc->paragraph(informacja_o_pomiarze, cell_style_9);
        doc->paragraph("Distance of the illuminated plane: " + fixed(odleglosc_dla_plaszczyzny, 2) + " m", cell_style_9);
    }
    if (s.on(report_section::summary_table)) {
        heading(report_section::summary_table);
        std::vector<std::pair<std::string, std::string>> rows = {{"Luminous flux [lm]", flux_text},
                                                                  {"Maximum intensity [cd]", imax_text}};
        for (std::size_t i = 0; i < parametry_elekrryczne.size(); ++i) {
            if (i == 0) continue;  // the table's own title row
            rows.emplace_back(parametry_elekrryczne[i].label, i == 4 ? efficacy : parametry_elekrryczne[i].value);
        }
        if (has_spectrum()) {
            rows.emplace_back("CCT [K]", fixed(CCT, 0));
            rows.emplace_back("CRI Ra [-]", fixed(CRI_Ra, 0));
            rows.emplace_back("TM-30 Rf [-]", fixed(TM30_Rf, 0));
            rows.emplace_back("TM-30 Rg [-]", fixed(TM30_Rg, 0));
        }
        rows.emplace_back("Field angle [°]", fixed(field_angle, 1));
        pairs_table(*doc, rows);
    }
    if (s.on(report_section::photometric_table)) {
        heading(report_section::photometric_table);
        std::vector<std::pair<std::string, std::string>> rows = {
            {"Luminous flux Φ [lm]", flux_text},
            {"Flux Φ50 [lm]", fixed(lumen_uotput50, 1)},
            {"Flux Φ10 [lm]", fixed(lumen_uotput10, 1)},
            {"Maximum intensity [cd]", imax_text + " at C " + fixed(pk.c, 1) + "°, γ " + fixed(pk.gamma, 1) + "°"},
            {"Field angle [°]", fixed(field_angle, 1)}};
        auto add_half = [&](const char* name, const result<report::half_angles>& h) {
            if (!h) return;
            rows.emplace_back(std::string(name) + " γ50 [°]", fixed(h->y50_left, 1) + " / " + fixed(h->y50_right, 1));
            rows.emplace_back(std::string(name) + " γ10 [°]", fixed(h->y10_left, 1) + " / " + fixed(h->y10_right, 1));
        };
        add_half("C0-C180", h0);
        add_half("C90-C270", h90);
        pairs_table(*doc, rows);
    }
    image_section(report_section::polar_chart, {&image_polar}, 12);
    image_section(report_section::cartesian_chart, {&image_cartesian}, 12);
    image_section(report_section::solid_3d, {&image_3D_LID}, 14);
    image_section(report_section::vis_e_plane, {&image_surface}, 16);
    image_section(report_section::vis_grey_plane, {&image_spot_grey}, 14);
    image_section(report_section::vis_false_plane, {&image_spot_false}, 14);
    if (czy_ies_color) image_section(report_section::vis_cct_3d, {&image_CCT_3D}, 16);
    image_section(report_section::vis_beam_divergence, {&image_rozbierznosc}, 17);
    if (s.on(report_section::table_e_distance) && !div.distances.empty()) {
        heading(report_section::table_e_distance);
        auto t = doc->table({3000, 3000, content_width - 6000});
        t.row();
        for (const char* h : {"D [m]", "Diameter [m]", "E [lx]"})
            t.cell(h, label_style, cell_look(h_align::center, "EDEDED"));
        for (std::size_t i = 0; i < div.distances.size(); ++i) {
            t.row();
            t.cell(fixed(div.distances[i], 2), cell_style_9, cell_look(h_align::center));
            t.cell(i < div.diameters.size() ? fixed(div.diameters[i], 2) : "-", cell_style_9, cell_look(h_align::center));
            t.cell(i < div.labels.size() ? div.labels[i] : "-", cell_style_9, cell_look(h_align::center));
        }
        t.keep_together();
    }
    if (has_spectrum()) {
        image_section(report_section::spectrum_tm30, {&image_spectrum, &image_TM, &image_Rf}, 12);
        if (s.on(report_section::colorimetry_table)) {
            heading(report_section::colorimetry_table);
            pairs_table(*doc, {{"CCT [K]", fixed(CCT, 0)},
                               {"Duv [-]", fixed(Duv, 4)},
                               {"CIE x [-]", fixed(CIE_x, 4)},
                               {"CIE y [-]", fixed(CIE_y, 4)},
                               {"CIE u [-]", fixed(CIE_u, 4)},
                               {"CIE v [-]", fixed(CIE_v, 4)},
                               {"CRI Ra [-]", fixed(CRI_Ra, 0)},
                               {"CRI R9 [-]", fixed(CRI_R9, 0)},
                               {"TM-30 Rf [-]", fixed(TM30_Rf, 0)},
                               {"TM-30 Rg [-]", fixed(TM30_Rg, 0)}});
        }
        image_section(report_section::gamut_chart, {&image_gammut, &image_gammut_zoom}, 10);
    }
    if (s.on(report_section::flux_table)) {
        heading(report_section::flux_table);
        std::vector<std::pair<std::string, std::string>> rows = {{"Luminous flux Φ [lm]", flux_text},
                                                                  {"Flux Φ50 [lm]", fixed(lumen_uotput50, 1)},
                                                                  {"Flux Φ10 [lm]", fixed(lumen_uotput10, 1)}};
        const auto bands = flux_per_10_degrees(as_read.c_angles, as_read.gamma_angles, as_read.candela);
        for (std::size_t b = 0; b < bands.size(); ++b)
            rows.emplace_back("γ " + std::to_string(b * 10) + "-" +
                                  fixed(std::min(double(b * 10 + 10), gamma_angles.back()), 0) + "° [lm]",
                              fixed(bands[b], 1));
        pairs_table(*doc, rows);
    }
    if (s.on(report_section::luminance_table)) {
        heading(report_section::luminance_table);
        doc->paragraph("Intensities in cd.", small);
        constexpr std::size_t per_block = 12;
        for (std::size_t c0 = 0; c0 < c_angles.size(); c0 += per_block) {
            const std::size_t c1 = std::min(c_angles.size(), c0 + per_block);
            const int first = 900;
            const int other = (content_width - first) / int(per_block);
            std::vector<int> widths = {first};
            for (std::size_t c = c0; c < c1; ++c) widths.push_back(other);
            auto t = doc->table(widths);
            t.row();
            t.cell("γ \\ C", text_style(14, true), cell_look(h_align::center, "EDEDED"));
            for (std::size_t c = c0; c < c1; ++c)
                t.cell(fixed(c_angles[c], 1), text_style(14, true), cell_look(h_align::center, "EDEDED"));
            for (std::size_t g = 0; g < gamma_angles.size(); ++g) {
                t.row();
                t.cell(fixed(gamma_angles[g], 1), text_style(14, true), cell_look(h_align::center, "EDEDED"));
                for (std::size_t c = c0; c < c1; ++c)
                    t.cell(fixed(intensity[g][c], 1), text_style(14), cell_look(h_align::center));
            }
            doc->paragraph();
        }
    }

    auto f = doc->footer_paragraph(h_align::center);
    f.text(s.lab_name + " | Photometric Report | " + s.report_number + " | ", text_style(16, false, false, "787878"));
    f.page_number(text_style(16, false, false, "787878"));
    doc_ = std::move(doc);
    return ok_status();
}

result<report_outputs> wor_temple::save_and_open_document(const std::string& folder) {
    if (!doc_) return error{"no report has been built"};
    report_outputs out;
    out.docx = fs::path(folder) / local_time(now(), "Tarvik_Photometric_Report_%Y_%m_%d_%H_%M_%S.docx");
    auto st = doc_->save(out.docx);
    if (!st) return st.err();
    if (!make_pdf) return out;
    auto pdf_r = docx_to_pdf(out.docx, pdf);
    if (pdf_r) {
        out.pdf = pdf_r.value();
        last_pdf_ = out.pdf;
        if (open_pdf_hook) open_pdf_hook(*out.pdf);
    } else {
        out.pdf_error = pdf_r.err().what();
    }
    return out;
}

status wor_temple::open_pdf_raport() {
    std::error_code ec;
    if (!last_pdf_ || !fs::is_regular_file(*last_pdf_, ec)) return error{"no PDF report has been written"};
    if (open_pdf_hook) open_pdf_hook(*last_pdf_);
    return ok_status();
}

}  // namespace station::reports
