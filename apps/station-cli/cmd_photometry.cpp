// station-cli photometry: the report viewer's calculations on an IES file, its symmetrisation and
// the 360 degree join of two half-space files.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "common/file_io.h"
#include "photometry/ies.h"
#include "photometry/ies_text.h"
#include "photometry/report_calc.h"
#include "photometry/report_lid_tools.h"

namespace station::cli {

namespace {

using nlohmann::json;

constexpr const char* usage_text =
    "usage: station-cli photometry FILE [--plane W H Z] [--max-distance D] [--grid]\n"
    "       station-cli photometry symmetrise FILE --out F\n"
    "       station-cli photometry join LOWER UPPER [--rotation D] [--scale] --out F\n";

int usage() {
    std::fputs(usage_text, stderr);
    return 2;
}

// A number argument: finite, a decimal comma accepted as in the viewer's entries.
std::optional<double> number_arg(const char* text) { return ies::parse_field_number(text, true); }

result<report::lid_file> load(const std::string& path, std::vector<std::string>& notes) {
    stage = "reading the IES file";
    auto f = ies::read_file(path);
    if (!f) return error{path + ": " + f.err().what()};
    for (const auto& w : f->warnings) notes.push_back(w);
    auto l = report::lid_file_of(std::move(*f), &notes);
    if (!l) return error{path + ": " + l.err().what()};
    return l;
}

int print(const json& j) {
    const std::string out = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : fail_line("cannot write to standard output");
}

int save(const report::lid_file& l, const report::lid_table& t, const std::string& out) {
    stage = "writing the IES file";
    const auto st = write_file_atomic(out, report::ies_text_of(report::generate_ies_to_save(l.file, t)));
    if (!st) return fail_line(out + ": " + st.err().what());
    return print({{"ok", true}, {"out", out}});
}

int cmd_symmetrise(int argc, char** argv) {
    std::string file, out;
    for (int i = 0; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
        else if (file.empty() && argv[i][0] != '-') file = argv[i];
        else return usage();
    }
    if (file.empty() || out.empty()) return usage();
    std::vector<std::string> notes;
    auto l = load(file, notes);
    if (!l) return fail_line(l.err().what());
    stage = "symmetrising";
    const report::lid_table done = report::uzupelnij_polplaszczyzny_C(l->table);
    const auto sym = report::do_symetrize_LID(done);
    if (!sym) return fail_line("the symmetrisation was cancelled");
    return save(*l, *sym, out);
}

int cmd_join(int argc, char** argv) {
    std::vector<std::string> files;
    std::string out;
    double rotation = 0;
    bool scale = false;
    for (int i = 0; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
        else if (!std::strcmp(argv[i], "--scale")) scale = true;
        else if (!std::strcmp(argv[i], "--rotation") && i + 1 < argc) {
            const auto r = number_arg(argv[++i]);
            if (!r) return fail_line(std::string("--rotation: not a number: ") + argv[i]);
            rotation = *r;
        } else if (argv[i][0] != '-') files.emplace_back(argv[i]);
        else return usage();
    }
    if (files.size() != 2 || out.empty()) return usage();
    if (std::abs(rotation) > report::rotation_limit + 1e-9)
        return fail_line(rotation > 0 ? report::rotate_more_message : report::rotate_less_message);
    std::vector<std::string> notes;
    auto lower = load(files[0], notes);
    if (!lower) return fail_line(lower.err().what());
    auto upper = load(files[1], notes);
    if (!upper) return fail_line(upper.err().what());
    stage = "joining the half-spaces";
    auto joined = report::do_360_lid_form_two_spaes(*lower, *upper, rotation, scale);
    if (!joined) return fail_line(joined.err().message);
    return save(*lower, *joined, out);
}

}  // namespace

int cmd_photometry(int argc, char** argv) {
    if (argc >= 1 && !std::strcmp(argv[0], "symmetrise")) return cmd_symmetrise(argc - 1, argv + 1);
    if (argc >= 1 && !std::strcmp(argv[0], "join")) return cmd_join(argc - 1, argv + 1);
    std::string file;
    double W = 4, H = 3, Z = 5, max_distance = 10;
    bool grid = false;
    for (int i = 0; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--plane") && i + 3 < argc) {
            const auto w = number_arg(argv[i + 1]), h = number_arg(argv[i + 2]), z = number_arg(argv[i + 3]);
            if (!w || !h || !z || *w <= 0 || *h <= 0 || *z <= 0 || *w > 1000 || *h > 1000 || *z > 1000)
                return fail_line("--plane: W, H and Z must be numbers above 0 and up to 1000 m");
            W = *w;
            H = *h;
            Z = *z;
            i += 3;
        } else if (!std::strcmp(argv[i], "--max-distance") && i + 1 < argc) {
            const auto d = number_arg(argv[++i]);
            if (!d || *d <= 0 || *d > 1000) return fail_line("--max-distance: a number above 0 and up to 1000 m");
            max_distance = *d;
        } else if (!std::strcmp(argv[i], "--grid")) {
            grid = true;
        } else if (file.empty() && argv[i][0] != '-') {
            file = argv[i];
        } else {
            return usage();
        }
    }
    if (file.empty()) return usage();
    std::vector<std::string> notes;
    auto l = load(file, notes);
    if (!l) return fail_line(l.err().what());
    stage = "computing the report";
    auto r = report::load_raport(l->file, W, H, Z);
    if (!r) return fail_line(file + ": " + r.err().what());

    const report::fluxes fl = report::flux_of(r->as_read);
    const report::peak pk = report::peak_of(r->as_read);
    const report::divergence_data dv = report::updat_divegence_plot(r->completed, max_distance);
    json j;
    j["c_angles"] = r->as_read.c_angles;
    j["gamma_angles"] = r->as_read.gamma_angles;
    j["flux"] = fl.flux;
    j["flux_50"] = fl.flux_50;
    j["flux_10"] = fl.flux_10;
    j["i_max"] = pk.i_max;
    j["i_max_c"] = pk.c;
    j["i_max_gamma"] = pk.gamma;
    j["field_angle"] = dv.field_angle;
    j["divergence"] = {{"distances", dv.distances}, {"diameters", dv.diameters}, {"labels", dv.labels},
                       {"beyond_limit", dv.beyond_limit}};
    json halves = json::array();
    for (double c : r->completed.c_angles) {
        if (c >= 180) break;
        const auto h = report::half_angles_of(r->completed, c);
        if (!h) continue;
        halves.push_back({{"c", h->c}, {"plane", report::plane_name(h->c)}, {"y50_left", h->y50_left},
                          {"y50_right", h->y50_right}, {"y10_left", h->y10_left}, {"y10_right", h->y10_right},
                          {"span", h->span}});
    }
    j["half_angles"] = halves;
    const report::plane_grid& g = r->plane;
    double e_min = 0, e_max = 0, e_sum = 0;
    for (std::size_t k = 0; k < g.points.size(); ++k) {
        const double e = g.points[k].E;
        if (k == 0 || e < e_min) e_min = e;
        if (k == 0 || e > e_max) e_max = e;
        e_sum += e;
    }
    json plane = {{"W", W},
                  {"H", H},
                  {"distance", Z},
                  {"step", g.step},
                  {"nx", g.nx},
                  {"ny", g.ny},
                  {"luminaire", {r->wsp_oprawy[0], r->wsp_oprawy[1], r->wsp_oprawy[2]}},
                  {"e_min", e_min},
                  {"e_max", e_max},
                  {"e_mean", g.points.empty() ? 0.0 : e_sum / static_cast<double>(g.points.size())}};
    if (grid) {
        json pts = json::array();
        for (const auto& p : g.points) pts.push_back({p.x, p.y, p.E, p.cx, p.cy, p.CCT});
        plane["points"] = std::move(pts);
        plane["columns"] = {"x", "y", "E", "cx", "cy", "CCT"};
    }
    j["plane"] = std::move(plane);
    j["notes"] = notes;
    return print(j);
}

}  // namespace station::cli
