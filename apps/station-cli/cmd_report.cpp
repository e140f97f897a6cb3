// station-cli report colour FILE.sepctr --key K --out X.docx [--pdf] [--pdf-timeout S]
// station-cli report photometric FILE.ies [--spectrum S --key K] [--settings J] --out DIR [--pdf]
//                                [--pdf-timeout S]
// The colour and photometric Word reports (and their PDFs) without a window. The photometric
// report draws its images offscreen when the station is built with its window library. Prints
// {"docx", "pdf", "pdf_error", "images"}; "images" lists the pictures written, "image_errors" the
// ones that could not be drawn.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "colorimetry/colorimetry.h"
#include "colorimetry/tm30.h"
#include "commands.h"
#include "files/container.h"
#include "photometry/ies.h"
#include "photometry/report_calc.h"
#include "reports/colour_report.h"
#include "reports/pdf_convert.h"
#include "reports/report_images.h"
#include "reports/report_settings.h"
#include "reports/wor_temple.h"

#ifdef STATION_CLI_GUI
#include <QApplication>

#include "gui/reports/rapot_color_plots.h"
#include "gui/reports/report_images_qt.h"
#endif

namespace station::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

int usage() {
    std::fputs("usage: station-cli report colour FILE.sepctr --key K --out X.docx [--pdf] [--pdf-timeout S]\n"
               "       station-cli report photometric FILE.ies [--spectrum S --key K] [--settings J] --out DIR [--pdf]"
               " [--pdf-timeout S]\n",
               stderr);
    return 2;
}

struct options {
    std::string file, key, out, spectrum, settings;
    bool pdf = false;
    double pdf_timeout = 120;
};

bool parse(int argc, char** argv, options& o) {
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& dst) {
            if (i + 1 >= argc) return false;
            dst = argv[++i];
            return true;
        };
        if (a == "--key") {
            if (!value(o.key)) return false;
        } else if (a == "--out") {
            if (!value(o.out)) return false;
        } else if (a == "--spectrum") {
            if (!value(o.spectrum)) return false;
        } else if (a == "--settings") {
            if (!value(o.settings)) return false;
        } else if (a == "--pdf") {
            o.pdf = true;
        } else if (a == "--pdf-timeout") {
            std::string t;
            if (!value(t)) return false;
            char* end = nullptr;
            o.pdf_timeout = std::strtod(t.c_str(), &end);
            if (end == t.c_str() || *end || !(o.pdf_timeout > 0) || o.pdf_timeout > 86400) return false;
        } else if (o.file.empty() && (a.empty() || a[0] != '-')) {
            o.file = a;
        } else {
            return false;
        }
    }
    return !o.file.empty() && !o.out.empty();
}

reports::pdf_options pdf_opts(const options& o) {
    reports::pdf_options p;
    if (const char* s = std::getenv("STATION_SOFFICE")) p.soffice = s;
    p.timeout = std::chrono::milliseconds(std::llround(o.pdf_timeout * 1000));
    return p;
}

struct evaluated {
    colorimetry::spectrum spd;
    reports::colour_values values;
};

result<evaluated> colour_of(const std::string& path, const std::string& key_file) {
    stage = "reading the file key";
    auto key = files::read_file_key(key_file);
    if (!key) return key.err();
    stage = "reading the measurement file";
    auto m = files::load_file(path, *key);
    if (!m) return error{path + ": " + m.err().what()};
    auto spd = colorimetry::cut_380_780(m->wavelengths, m->values);
    if (!spd) return error{path + ": " + spd.err().what()};
    stage = "evaluating the colour";
    auto v = reports::calculate_vizualize_colorimetry(*spd);
    if (!v) return error{path + ": " + v.err().what()};
    return evaluated{std::move(*spd), *v};
}

// The six TM-30 graphics and their stitched picture, drawn offscreen; the paths written.
std::vector<std::string> tm30_images(const colorimetry::spectrum& spd, const fs::path& folder,
                                     std::vector<std::string>& errors, int argc, char** argv) {
    std::vector<std::string> written;
#ifdef STATION_CLI_GUI
    auto tm = colorimetry::calculate_TM(spd);
    if (!tm) {
        errors.push_back("TM-30: " + tm.err().what());
        return written;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = argc > 0 ? 1 : 0;
    QApplication app(qargc, argv);
    stage = "drawing the TM-30 graphics";
    for (auto& e : gui::write_tm30_images(*tm, folder)) errors.push_back(std::move(e));
    for (auto& e : gui::write_chromaticity_images(tm->x, tm->y, folder)) errors.push_back(std::move(e));
    std::error_code ec;
    for (const char* name : {"TM_image.png", "Rf_image.png", "HueShift_image.png", "ColorSample_image.png",
                             "ChromaShift_image.png", "Spectrum_image.png", "spectrum.png", "gammut.png", "gammut_zoom.png"})
        if (fs::exists(folder / name, ec)) written.push_back((folder / name).string());
#else
    (void)spd;
    (void)folder;
    (void)errors;
    (void)argc;
    (void)argv;
#endif
    return written;
}

json output(const fs::path& docx, const std::optional<fs::path>& pdf, const std::string& pdf_error,
            const std::vector<std::string>& images, const std::vector<std::string>& image_errors) {
    json j;
    j["docx"] = docx.string();
    j["pdf"] = pdf ? json(pdf->string()) : json(nullptr);
    j["pdf_error"] = pdf_error.empty() ? json(nullptr) : json(pdf_error);
    j["images"] = images;
    j["image_errors"] = image_errors;
    return j;
}

int report_colour(const options& o, int argc, char** argv) {
    if (o.key.empty()) return fail_line("report colour needs --key");
    auto v = colour_of(o.file, o.key);
    if (!v) return fail_line(v.err().what());
    reports::colour_report_input in;
    in.values = v->values;
    const fs::path out = fs::absolute(o.out);
    std::error_code ec;
    std::vector<std::string> image_errors;
    const fs::path images_folder = out.parent_path() / "images_color";
    const auto images = tm30_images(v->spd, images_folder, image_errors, argc, argv);
    if (fs::exists(images_folder / "spectrum.png", ec)) in.spectrum_image = images_folder / "spectrum.png";
    in.logo = reports::find_colour_logo("", out.parent_path(), "", fs::current_path(ec));
    stage = "writing the report";
    auto st = reports::write_colour_report(in, out);
    if (!st) return fail_line(st.err().what());
    std::optional<fs::path> pdf;
    std::string pdf_error;
    if (o.pdf) {
        stage = "converting the report to PDF";
        auto r = reports::docx_to_pdf(out, pdf_opts(o));
        if (r) pdf = *r;
        else pdf_error = r.err().what();
    }
    std::cout << output(out, pdf, pdf_error, images, image_errors).dump() << '\n';
    return std::cout.good() ? 0 : 1;
}

int report_photometric(const options& o, int argc, char** argv) {
    stage = "reading the IES file";
    auto f = ies::read_file(o.file);
    if (!f) return fail_line(o.file + ": " + f.err().what());
    stage = "calculating the distribution";
    auto gen = report::load_raport(*f);
    if (!gen) return fail_line(o.file + ": " + gen.err().what());
    const fs::path out = fs::absolute(o.out);
    std::error_code ec;
    if (!fs::is_directory(out, ec)) return fail_line(out.string() + ": not a folder");

    // Without --settings every section is on; the file is written into a temporary folder.
    fs::path settings = o.settings;
    fs::path tmp_settings;
    if (settings.empty()) {
        tmp_settings = fs::temp_directory_path() / ("station_report_" + std::to_string(::getpid()));
        fs::create_directories(tmp_settings, ec);
        settings = tmp_settings / "settings.json";
        auto st = reports::save_report_settings(settings, reports::report_settings::all_sections_on());
        if (!st) return fail_line(st.err().what());
    }
    reports::wor_temple engine(out, settings);
    const auto fl = report::flux_of(gen->as_read);
    engine.lumen_uotput = fl.flux;
    engine.lumen_uotput50 = fl.flux_50;
    engine.lumen_uotput10 = fl.flux_10;
    engine.czy_ies_color = gen->as_read.has_colour();
    engine.lamp = gen->info;
    engine.ies_file = fs::path(o.file).filename().string();
    engine.odleglosc_dla_plaszczyzny = gen->plane_distance;
    auto num = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.2f", v);
        return std::string(b);
    };
    if (gen->info.power > 0) engine.parametry_elekrryczne[1].value = num(gen->info.power);
    if (gen->info.voltage > 0) engine.parametry_elekrryczne[2].value = num(gen->info.voltage);
    if (gen->info.current > 0) engine.parametry_elekrryczne[3].value = num(gen->info.current);
    engine.parametry_elekrryczne[5].value = num(gen->info.factor);
    std::optional<colorimetry::spectrum> spectrum;
    if (!o.spectrum.empty()) {
        if (o.key.empty()) return fail_line("--spectrum needs --key");
        auto ev = colour_of(o.spectrum, o.key);
        if (!ev) return fail_line(ev.err().what());
        spectrum = ev->spd;
        const auto* v = &ev->values;
        engine.CCT = v->CCT;
        engine.Duv = v->Duv;
        engine.CIE_x = v->x;
        engine.CIE_y = v->y;
        engine.CIE_u = v->u;
        engine.CIE_v = v->v;
        engine.CRI_Ra = v->Ra;
        engine.CRI_R9 = v->R9;
        engine.TM30_Rf = v->Rf;
        engine.TM30_Rg = v->Rg;
    }

    std::vector<std::string> images, image_errors;
#ifdef STATION_CLI_GUI
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = argc > 0 ? 1 : 0;
    QApplication app(qargc, argv);
    gui::report_images_input in;
    in.gen = &gen.value();
    in.max_distance = engine.max_distance_diver;
    gui::report_images_qt drawer(in);
    stage = "drawing the report images";
    image_errors = reports::write_report_images(drawer, out, engine);
    if (spectrum) {
        if (auto tm = colorimetry::calculate_TM(*spectrum)) {
            stage = "drawing the TM-30 graphics";
            for (auto& e : gui::write_tm30_images(*tm, out / "images")) image_errors.push_back(std::move(e));
            if (fs::exists(out / "images" / "TM_image.png", ec)) engine.image_TM = (out / "images" / "TM_image.png").string();
            if (fs::exists(out / "images" / "Rf_image.png", ec)) engine.image_Rf = (out / "images" / "Rf_image.png").string();
            if (fs::exists(out / "images" / "Spectrum_image.png", ec))
                engine.image_spectrum = (out / "images" / "Spectrum_image.png").string();
            if (engine.CIE_x && engine.CIE_y)
                for (auto& e : gui::write_chromaticity_images(*engine.CIE_x, *engine.CIE_y, out / "images"))
                    image_errors.push_back(std::move(e));
            if (fs::exists(out / "images" / "gammut.png", ec)) engine.image_gammut = (out / "images" / "gammut.png").string();
            if (fs::exists(out / "images" / "gammut_zoom.png", ec))
                engine.image_gammut_zoom = (out / "images" / "gammut_zoom.png").string();
        } else {
            image_errors.push_back("TM-30: " + tm.err().what());
        }
    }
#else
    (void)argc;
    (void)argv;
    engine.clear_images();
#endif
    for (const std::string* p : {&engine.image_CCT_3D, &engine.image_spot_false, &engine.image_spot_grey, &engine.image_TM,
                                 &engine.image_Rf, &engine.image_spectrum, &engine.image_gammut, &engine.image_gammut_zoom,
                                 &engine.image_3D_LID, &engine.image_rozbierznosc, &engine.image_surface,
                                 &engine.image_polar, &engine.image_cartesian})
        if (!p->empty()) images.push_back(*p);

    // The table as the viewer hands it: one row per gamma.
    const auto& t = gen->as_read;
    std::vector<std::vector<double>> per_gamma(t.gamma_angles.size(), std::vector<double>(t.c_angles.size()));
    for (std::size_t c = 0; c < t.c_angles.size(); ++c)
        for (std::size_t g = 0; g < t.gamma_angles.size(); ++g) per_gamma[g][c] = t.candela[c][g];
    stage = "building the report";
    auto st = engine.generuj_raport(t.c_angles, t.gamma_angles, per_gamma, report::peak_of(t).i_max);
    if (!tmp_settings.empty()) fs::remove_all(tmp_settings, ec);
    if (!st) return fail_line(st.err().what());
    engine.pdf = pdf_opts(o);
    engine.make_pdf = o.pdf;
    stage = "writing the report";
    auto r = engine.save_and_open_document(out.string() + "/");
    if (!r) return fail_line(r.err().what());
    std::cout << output(r->docx, r->pdf, r->pdf_error, images, image_errors).dump() << '\n';
    return std::cout.good() ? 0 : 1;
}

}  // namespace

int cmd_report(int argc, char** argv) {
    if (argc < 1) return usage();
    const std::string kind = argv[0];
    options o;
    if (!parse(argc - 1, argv + 1, o)) return usage();
    if (kind == "colour" || kind == "color") return report_colour(o, argc, argv);
    if (kind == "photometric") return report_photometric(o, argc, argv);
    return usage();
}

}  // namespace station::cli
