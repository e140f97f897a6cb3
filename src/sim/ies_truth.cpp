#include "sim/ies_truth.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace station::sim {

namespace {

constexpr std::size_t max_angles = 10000;
constexpr std::size_t max_values = 2000000;

bool blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == ','; }

struct tokens {
    std::string_view s;
    std::size_t pos = 0;
    std::size_t read = 0;

    result<double> next(const char* what) {
        while (pos < s.size() && blank(s[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < s.size() && !blank(s[pos])) ++pos;
        if (start == pos) return error{std::string("file ends before ") + what};
        const std::string_view t = s.substr(start, pos - start);
        double v = 0;
        const char* b = t.data();
        if (*b == '+') ++b;
        auto r = std::from_chars(b, t.data() + t.size(), v);
        if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v))
            return error{std::string(what) + ": \"" + std::string(t.substr(0, 40)) + "\" is not a number"};
        ++read;
        return v;
    }
};

result<std::size_t> count(tokens& t, const char* what) {
    auto v = t.next(what);
    if (!v) return v.err();
    if (*v < 1 || *v > static_cast<double>(max_angles) || *v != std::floor(*v))
        return error{std::string(what) + " must be a whole number from 1 to " + std::to_string(max_angles)};
    return static_cast<std::size_t>(*v);
}

bool ascending(const std::vector<double>& v) {
    for (std::size_t i = 1; i < v.size(); ++i)
        if (!(v[i] > v[i - 1])) return false;
    return true;
}

// Index i with a[i] <= x <= a[i + 1] (a ascending, at least two values, x inside) and the weight.
std::pair<std::size_t, double> locate(const std::vector<double>& a, double x) {
    auto it = std::upper_bound(a.begin(), a.end(), x);
    std::size_t i = it == a.begin() ? 0 : static_cast<std::size_t>(it - a.begin()) - 1;
    if (i + 1 >= a.size()) i = a.size() - 2;
    const double w = (x - a[i]) / (a[i + 1] - a[i]);
    return {i, std::clamp(w, 0.0, 1.0)};
}

}  // namespace

result<ies_truth> parse_ies_truth(std::string_view text) {
    // Header lines up to TILT=.
    std::size_t at = 0;
    bool tilt = false;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        at = end + 1;
        if (line.substr(0, 5) == "TILT=") {
            if (line != "TILT=NONE") return error{"only TILT=NONE is simulated, not " + std::string(line.substr(0, 60))};
            tilt = true;
            break;
        }
    }
    if (!tilt) return error{"no TILT= line"};
    tokens t{text.substr(std::min(at, text.size()))};
    double head[13];
    static const char* names[13] = {"lamp count", "lumens per lamp", "multiplier", "vertical angle count",
                                    "horizontal angle count", "photometric type", "units", "width",
                                    "length", "height", "ballast factor", "future use", "input watts"};
    for (int k = 0; k < 13; ++k) {
        if (k == 3 || k == 4) {
            auto n = count(t, names[k]);
            if (!n) return n.err();
            head[k] = static_cast<double>(*n);
        } else {
            auto v = t.next(names[k]);
            if (!v) return v.err();
            head[k] = *v;
        }
    }
    if (head[5] != 1) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", head[5]);
        return error{std::string("photometric type ") + buf + " is not type C (1)"};
    }
    const auto nv = static_cast<std::size_t>(head[3]), nh = static_cast<std::size_t>(head[4]);
    if (nv < 2) return error{"at least two vertical angles are needed"};
    if (nv * nh > max_values) return error{"too many values"};
    ies_truth r;
    r.gamma.resize(nv);
    r.c.resize(nh);
    for (auto& g : r.gamma) {
        auto v = t.next("vertical angle");
        if (!v) return v.err();
        g = *v;
    }
    for (auto& c : r.c) {
        auto v = t.next("horizontal angle");
        if (!v) return v.err();
        c = *v;
    }
    if (r.gamma.front() != 0 || !(r.gamma.back() == 90 || r.gamma.back() == 180) || !ascending(r.gamma))
        return error{"vertical angles must ascend from 0 to 90 or 180"};
    const double last_c = r.c.back();
    if (r.c.front() != 0 || !ascending(r.c) ||
        !(nh == 1 || last_c == 90 || last_c == 180 || last_c == 360))
        return error{"horizontal angles must be 0 alone or ascend from 0 to 90, 180 or 360"};
    const double multiplier = head[2];
    r.cd.assign(nh, std::vector<double>(nv));
    for (auto& row : r.cd)
        for (auto& v : row) {
            auto x = t.next("candela value");
            if (!x) return x.err();
            if (*x < 0) return error{"negative candela value"};
            v = *x * multiplier;
            if (!std::isfinite(v) || v < 0) return error{"candela value times multiplier is not a finite intensity"};
        }
    return r;
}

result<ies_truth> read_ies_truth(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return error{"cannot open " + path.string()};
    std::ostringstream s;
    s << f.rdbuf();
    auto r = parse_ies_truth(s.str());
    if (!r) return error{path.filename().string() + ": " + r.err().what()};
    return r;
}

double ies_truth::intensity(double c_deg, double gamma_deg) const {
    if (cd.empty() || gamma.size() < 2 || !std::isfinite(c_deg) || !std::isfinite(gamma_deg)) return 0;
    double g = std::fabs(gamma_deg);
    if (g > gamma.back()) return 0;
    double cc = std::fmod(c_deg, 360.0);
    if (cc < 0) cc += 360.0;
    const double last = c.back();
    if (c.size() > 1) {
        if (last <= 180 && cc > 180) cc = 360 - cc;
        if (last <= 90 && cc > 90) cc = 180 - cc;
    }
    const auto gl = locate(gamma, g);
    const std::size_t gi = gl.first;
    const double gw = gl.second;
    auto at = [&](std::size_t ci) { return cd[ci][gi] * (1 - gw) + cd[ci][gi + 1] * gw; };
    if (c.size() == 1) return at(0);
    const auto [ci, cw] = locate(c, cc);
    return at(ci) * (1 - cw) + at(ci + 1) * cw;
}

double ies_truth::max_intensity() const {
    double m = 0;
    for (const auto& row : cd)
        for (double v : row) m = std::max(m, v);
    return m;
}

}  // namespace station::sim
