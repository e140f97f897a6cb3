// station-cli calibration-factors REF COUNTS --pixels C --dark A B --t-cal T --channel N: the
// calibration factors of a channel from a reference-instrument export (REF: "nm<TAB>value" rows),
// the channel's averaged counts (COUNTS: 288 numbers) and its pixel wavelengths (C: a file of 288
// wavelengths, or of the six wavelength coefficients), with the dark line A t + B and the
// calibration integration time T in us.
// Output: {"factors": [500 values for 350 ... 849 nm], "below_dark": [wavelengths at or below the dark
// level]}.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "common/file_io.h"
#include "spectrometer/calibration.h"
#include "spectrometer/processing.h"

namespace station::cli {

namespace {

int usage() {
    std::fputs(
        "usage: station-cli calibration-factors REF COUNTS --pixels C --dark A B --t-cal T --channel N\n",
        stderr);
    return 2;
}

bool number(const char* s, double& out) {
    char* end = nullptr;
    out = std::strtod(s, &end);
    return end != s && *end == '\0' && std::isfinite(out);
}

// Numbers separated by blanks, line breaks, ";" or ","; a decimal comma is not taken here.
result<std::vector<double>> read_numbers(const std::string& path) {
    auto text = read_file(path, std::size_t(16) << 20);
    if (!text) return text.err();
    std::vector<double> out;
    std::size_t line = 1, i = 0;
    const std::string& s = *text;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\n') ++line;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == ',') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r' && s[j] != '\n' && s[j] != ';' &&
               s[j] != ',')
            ++j;
        double v = 0;
        const std::string field = s.substr(i, j - i);
        if (!number(field.c_str(), v)) return error{path + ": not a number: " + field, line};
        out.push_back(v);
        i = j;
    }
    return out;
}

}  // namespace

int cmd_calibration_factors(int argc, char** argv) {
    stage = "reading the arguments";
    std::vector<std::string> files;
    std::string pixels_file;
    double a = 0, b = 0, t_cal = 0, channel = 0;
    bool have_dark = false, have_t = false, have_channel = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pixels" && i + 1 < argc) {
            pixels_file = argv[++i];
        } else if (arg == "--dark" && i + 2 < argc) {
            if (!number(argv[i + 1], a) || !number(argv[i + 2], b))
                return fail_line("--dark needs two numbers");
            have_dark = true;
            i += 2;
        } else if (arg == "--t-cal" && i + 1 < argc) {
            if (!number(argv[++i], t_cal) || !(t_cal > 0))
                return fail_line("--t-cal needs a positive number");
            have_t = true;
        } else if (arg == "--channel" && i + 1 < argc) {
            if (!number(argv[++i], channel) || (channel != 1 && channel != 2))
                return fail_line("--channel must be 1 or 2");
            have_channel = true;
        } else if (!arg.empty() && arg[0] != '-') {
            files.push_back(arg);
        } else {
            return usage();
        }
    }
    if (files.size() != 2 || pixels_file.empty() || !have_dark || !have_t || !have_channel) return usage();

    stage = "reading the reference";
    const auto ref = spectrometer::read_reference_spectrum(files[0]);
    if (!ref) return fail_line(ref.err().what());
    stage = "reading the counts";
    const auto counts = read_numbers(files[1]);
    if (!counts) return fail_line(counts.err().what());
    const auto pix = read_numbers(pixels_file);
    if (!pix) return fail_line(pix.err().what());
    std::vector<double> pixels = *pix;
    if (pixels.size() == 6) {
        auto p = spectrometer::pixel_wavelengths(pixels);
        if (!p) return fail_line("the six wavelength coefficients give no pixel table");
        pixels = std::move(*p);
    }
    stage = "computing the factors";
    const auto f =
        spectrometer::calibration_factors(*ref, *counts, pixels, a, b, t_cal, static_cast<int>(channel));
    if (!f) return fail_line(f.err().what());
    nlohmann::ordered_json j;
    j["factors"] = f->factors;
    j["below_dark"] = f->below_dark;
    std::cout << j.dump() << '\n';
    return 0;
}

}  // namespace station::cli
