// Build times of the colour and photometric Word reports with their images ready, their PDF
// conversions (real LibreOffice, a fresh profile each time), and the PNG encoding of a large image.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "photometry/ies.h"
#include "photometry/report_calc.h"
#include "reports/colour_report.h"
#include "reports/pdf_convert.h"
#include "reports/picture.h"
#include "reports/report_settings.h"
#include "reports/wor_temple.h"
#include "common/file_io.h"

using namespace station;
using namespace station::reports;
namespace fs = std::filesystem;

namespace {

fs::path dir_name() { return fs::temp_directory_path() / ("station_bench_reports_" + std::to_string(::getpid())); }

void remove_bench_dir() {
    std::error_code ec;
    fs::remove_all(dir_name(), ec);
}

// Created on first use and removed at exit.
fs::path bench_dir() {
    static const bool made = [] {
        std::error_code ec;
        fs::create_directories(dir_name(), ec);
        std::atexit(remove_bench_dir);
        return true;
    }();
    (void)made;
    return dir_name();
}

rgba_image gradient(int w, int h) {
    rgba_image img;
    img.width = w;
    img.height = h;
    img.pixels.resize(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = &img.pixels[(std::size_t(y) * w + x) * 4];
            p[0] = std::uint8_t(x * 255 / w);
            p[1] = std::uint8_t(y * 255 / h);
            p[2] = std::uint8_t((x ^ y) & 0xFF);
            p[3] = 255;
        }
    return img;
}

fs::path picture(const std::string& name, int w, int h) {
    const fs::path p = bench_dir() / name;
    if (!fs::exists(p)) (void)write_file_atomic(p, encode_png(gradient(w, h)));
    return p;
}

colour_report_input colour_input() {
    colour_report_input in;
    in.values.X = 109.85;
    in.values.CCT = 2856;
    in.values.Rf = 99;
    in.logo = picture("logo.png", 600, 200);
    in.spectrum_image = picture("spectrum.png", 1210, 1220);
    return in;
}

struct photometric_setup {
    std::unique_ptr<wor_temple> engine;
    std::vector<double> c, g;
    std::vector<std::vector<double>> per_gamma;
    double i_max = 0;
};

photometric_setup photometric() {
    photometric_setup s;
    auto f = ies::read_file(fs::path(STATION_TEST_DATA) / "photometry" / "luxcore_ASA_15M_R2.ies");
    auto t = report::table_from_file(*f);
    s.c = t->c_angles;
    s.g = t->gamma_angles;
    s.per_gamma.assign(s.g.size(), std::vector<double>(s.c.size()));
    for (std::size_t c = 0; c < s.c.size(); ++c)
        for (std::size_t g = 0; g < s.g.size(); ++g) s.per_gamma[g][c] = t->candela[c][g];
    s.i_max = report::peak_of(*t).i_max;
    (void)save_report_settings(bench_dir() / "settings.json", report_settings::all_sections_on());
    s.engine = std::make_unique<wor_temple>(bench_dir(), bench_dir() / "settings.json");
    auto& e = *s.engine;
    e.lumen_uotput = report::flux_of(*t).flux;
    e.czy_ies_color = true;
    e.CCT = 3000;
    e.CRI_Ra = 82;
    e.image_CCT_3D = picture("CCT_3D.png", 1200, 868).string();
    e.image_spot_false = picture("spot_jet.png", 1000, 900).string();
    e.image_spot_grey = picture("spot_gray.png", 1000, 900).string();
    e.image_TM = picture("TM_image.png", 600, 600).string();
    e.image_Rf = picture("Rf_image.png", 600, 300).string();
    e.image_spectrum = picture("Spectrum_image.png", 600, 300).string();
    e.image_gammut = picture("gammut.png", 800, 900).string();
    e.image_gammut_zoom = picture("gammut_zoom.png", 800, 900).string();
    e.image_3D_LID = picture("3D_LID.png", 1800, 900).string();
    e.image_rozbierznosc = picture("divergence.png", 2000, 1000).string();
    e.image_surface = picture("surface.png", 1000, 900).string();
    e.image_polar = picture("polar_2.png", 1500, 1500).string();
    return s;
}

void BM_colour_docx(benchmark::State& state) {
    const auto in = colour_input();
    for (auto _ : state) {
        auto st = write_colour_report(in, bench_dir() / "colour.docx");
        if (!st) state.SkipWithError(st.err().what().c_str());
    }
}
BENCHMARK(BM_colour_docx)->Unit(benchmark::kMillisecond);

void BM_photometric_docx(benchmark::State& state) {
    auto s = photometric();
    for (auto _ : state) {
        auto st = s.engine->generuj_raport(s.c, s.g, s.per_gamma, s.i_max);
        benchmark::DoNotOptimize(s.engine->document_bytes());
        if (!st) state.SkipWithError(st.err().what().c_str());
    }
}
BENCHMARK(BM_photometric_docx)->Unit(benchmark::kMillisecond);

void BM_pdf_colour(benchmark::State& state) {
    if (!find_soffice("")) return state.SkipWithError("LibreOffice is not installed");
    (void)write_colour_report(colour_input(), bench_dir() / "colour_pdf.docx");
    for (auto _ : state) {
        auto r = docx_to_pdf(bench_dir() / "colour_pdf.docx");
        if (!r) state.SkipWithError(r.err().what().c_str());
    }
}
BENCHMARK(BM_pdf_colour)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_pdf_photometric(benchmark::State& state) {
    if (!find_soffice("")) return state.SkipWithError("LibreOffice is not installed");
    auto s = photometric();
    (void)s.engine->generuj_raport(s.c, s.g, s.per_gamma, s.i_max);
    (void)write_file_atomic(bench_dir() / "photometric_pdf.docx", s.engine->document_bytes());
    for (auto _ : state) {
        auto r = docx_to_pdf(bench_dir() / "photometric_pdf.docx");
        if (!r) state.SkipWithError(r.err().what().c_str());
    }
}
BENCHMARK(BM_pdf_photometric)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_encode_png_6000(benchmark::State& state) {
    const auto img = gradient(6000, 6000);
    for (auto _ : state) benchmark::DoNotOptimize(encode_png(img));
}
BENCHMARK(BM_encode_png_6000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_prepare_12000_png(benchmark::State& state) {
    const fs::path p = picture("huge.png", 12000, 6000);
    for (auto _ : state) benchmark::DoNotOptimize(prepare_picture(p));
}
BENCHMARK(BM_prepare_12000_png)->Unit(benchmark::kMillisecond)->Iterations(1);



}  // namespace
