#include "sim/spectrometer_control.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "sim/spectrometer_light.h"
#include "sim/spectrometer_model.h"
#include "sim/spectrometer_sim.h"

namespace station::sim {

namespace {

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool number(const std::string& s, double& v) {
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v);
    return ec == std::errc() && p == end && std::isfinite(v);
}

// "on"/"off" into b; false for anything else.
bool on_off(const std::vector<std::string>& w, bool& b) {
    if (w.size() != 2) return false;
    if (w[1] == "on")
        b = true;
    else if (w[1] == "off")
        b = false;
    else
        return false;
    return true;
}

// Rows of two numbers (nm, value) separated by a tab or blanks, a decimal comma allowed in the
// value; lines without two numbers are skipped. Fails on an unreadable file or one without rows.
bool read_table(const std::string& path, std::vector<std::pair<double, double>>& rows, std::string& why) {
    std::ifstream in(path);
    if (!in) {
        why = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line) && rows.size() < 200000) {
        for (char& ch : line)
            if (ch == ',') ch = '.';
        const auto w = words(line);
        double a = 0, b = 0;
        if (w.size() >= 2 && number(w[0], a) && number(w[1], b) && b >= 0) {
            if (!rows.empty() && a <= rows.back().first) {
                why = path + ": wavelengths not ascending";
                return false;
            }
            rows.emplace_back(a, b);
        }
    }
    if (rows.size() < 2) {
        why = path + ": fewer than two rows";
        return false;
    }
    return true;
}

std::string yes_no(bool b) {
    return b ? "on" : "off";
}

std::string status_line(spectrometer_sim& sim) {
    auto& d = sim.device();
    const auto s = d.snapshot();
    const auto f = d.faults().get();
    std::ostringstream o;
    o << "ok channels=" << s.channel_mask << " time_us=" << s.integration_time_us
      << " wifi=" << yes_no(s.wifi_mode) << " usb=" << yes_no(sim.usb_plugged())
      << " pty=" << (sim.pty_path().empty() ? "-" : sim.pty_path()) << " tcp=" << sim.tcp_port()
      << " illuminance=" << d.illuminance() << " fast=" << yes_no(d.fast()) << " triggers=" << s.triggers
      << " silent=" << yes_no(f.silent) << " garbage=" << yes_no(f.garbage) << " split=" << f.split_parts
      << " merge=" << yes_no(f.merge) << " slow=" << f.extra_delay
      << " bad-length=" << yes_no(f.wrong_frame_length) << " foreign-id=" << yes_no(f.foreign_identification);
    return o.str();
}

}  // namespace

std::string spectrometer_control_help() {
    return "commands: help | status | silent on|off | garbage on|off | split N [PAUSE] | split off | "
           "merge on|off | slow SECONDS | bad-length on|off | foreign-id on|off | faults off | unplug | plug "
           "| "
           "wifi-off | wifi-on | drop-tcp | illuminance LX | source a|planck K|flat | source file PATH | "
           "filter PATH|off | dark CH A B | noise SIGMA | fast on|off | "
           "esp cwlap-fields 5|7|11 | esp escape|hidden|garble|ipv6|dead on|off | esp join-code 0-4 | "
           "esp join-seconds S | esp scan-seconds S | esp deaf S";
}

std::string apply_spectrometer_control(spectrometer_sim& sim, std::string_view line) {
    const auto w = words(line);
    if (w.empty()) return "error: empty command";
    const std::string& c = w[0];
    auto& faults = sim.faults();
    const std::string usage = "error: usage: " + std::string(line);
    bool b = false;
    double v = 0, v2 = 0;
    try {
        if (c == "help") return "ok " + spectrometer_control_help();
        if (c == "status" && w.size() == 1) return status_line(sim);
        if (c == "silent" && on_off(w, b))
            faults.update([b](auto& f) { f.silent = b; });
        else if (c == "garbage" && on_off(w, b))
            faults.update([b](auto& f) { f.garbage = b; });
        else if (c == "merge" && on_off(w, b))
            faults.update([b](auto& f) { f.merge = b; });
        else if (c == "bad-length" && on_off(w, b))
            faults.update([b](auto& f) { f.wrong_frame_length = b; });
        else if (c == "foreign-id" && on_off(w, b))
            faults.update([b](auto& f) { f.foreign_identification = b; });
        else if (c == "fast" && on_off(w, b))
            sim.device().set_fast(b);
        else if (c == "split" && w.size() == 2 && w[1] == "off")
            faults.update([](auto& f) { f.split_parts = 0; });
        else if (c == "split" && (w.size() == 2 || w.size() == 3) && number(w[1], v) && v >= 2 && v <= 1000 &&
                 v == std::floor(v)) {
            double pause = 0.05;
            if (w.size() == 3 && (!number(w[2], pause) || pause < 0)) return usage;
            faults.update([n = int(v), pause](auto& f) {
                f.split_parts = n;
                f.split_pause = pause;
            });
        } else if (c == "slow" && w.size() == 2 && number(w[1], v) && v >= 0) {
            faults.update([v](auto& f) { f.extra_delay = v; });
        } else if (c == "faults" && w.size() == 2 && w[1] == "off") {
            faults.clear();
        } else if (c == "unplug" && w.size() == 1) {
            sim.pull_usb_cable();
        } else if (c == "plug" && w.size() == 1) {
            sim.plug_usb_cable();
            if (!sim.pty_path().empty()) return "ok " + sim.pty_path();
        } else if (c == "wifi-off" && w.size() == 1) {
            sim.stop_tcp();
        } else if (c == "wifi-on" && w.size() == 1) {
            return "ok " + std::to_string(sim.start_tcp(sim.tcp_port(), sim.tcp_host()));
        } else if (c == "drop-tcp" && w.size() == 1) {
            sim.drop_tcp_peer();
        } else if (c == "illuminance" && w.size() == 2 && number(w[1], v) && v >= 0) {
            sim.device().set_illuminance(v);
        } else if (c == "source" && w.size() == 2 && w[1] == "a") {
            sim.device().set_spectrum(illuminant_a);
        } else if (c == "source" && w.size() == 2 && w[1] == "flat") {
            sim.device().set_spectrum([](double) { return 1.0; });
        } else if (c == "source" && w.size() == 3 && w[1] == "planck" && number(w[2], v) && v >= 500 &&
                   v <= 100000) {
            sim.device().set_spectrum([v](double nm) { return planck(nm, v); });
        } else if (c == "source" && w.size() == 3 && w[1] == "file") {
            // Absolute values: the illuminance becomes the table's own.
            std::vector<std::pair<double, double>> rows;
            std::string why;
            if (!read_table(w[2], rows, why)) return "error: " + why;
            auto shape = table_shape(rows);
            const double lux = 683.0 * ybar_weighted_sum(shape);
            if (!(lux > 0)) return "error: " + w[2] + ": no light in 380-780 nm";
            sim.device().set_spectrum(shape);
            sim.device().set_illuminance(lux);
            return "ok " + std::to_string(lux);
        } else if (c == "filter" && w.size() == 2) {
            std::function<double(double)> t;
            if (w[1] != "off") {
                std::vector<std::pair<double, double>> rows;
                std::string why;
                if (!read_table(w[1], rows, why)) return "error: " + why;
                t = table_shape(rows);
            }
            sim.device().with_model([&t](spectrometer_model& m) {
                m.set_filter(t);
                return 0;
            });
        } else if (c == "dark" && w.size() == 4 && (w[1] == "1" || w[1] == "2") && number(w[2], v) &&
                   number(w[3], v2)) {
            const int ch = w[1] == "1" ? 0 : 1;
            sim.device().with_model([&](spectrometer_model& m) {
                m.sensor(ch).dark_a = v;
                m.sensor(ch).dark_b = v2;
                return 0;
            });
        } else if (c == "esp" && w.size() == 3) {
            const std::string& k = w[1];
            const std::vector<std::string> flag_words = {w[1], w[2]};
            bool ok = true;
            sim.device().with_wifi_module([&](esp_at_module& m) {
                auto& cfg = m.config();
                if (k == "cwlap-fields" && (w[2] == "5" || w[2] == "7" || w[2] == "11"))
                    cfg.cwlap_fields = std::stoi(w[2]);
                else if (k == "escape" && on_off(flag_words, b))
                    cfg.escape_ssids = b;
                else if (k == "hidden" && on_off(flag_words, b))
                    cfg.hidden_network = b;
                else if (k == "garble" && on_off(flag_words, b))
                    cfg.garbled_lines = b;
                else if (k == "ipv6" && on_off(flag_words, b))
                    cfg.ipv6 = b;
                else if (k == "dead" && on_off(flag_words, b))
                    cfg.dead = b;
                else if (k == "join-code" && number(w[2], v) && v >= 0 && v <= 4 && v == std::floor(v))
                    cfg.join_code = int(v);
                else if (k == "join-seconds" && number(w[2], v) && v >= 0)
                    cfg.join_seconds = v;
                else if (k == "scan-seconds" && number(w[2], v) && v >= 0)
                    cfg.scan_seconds = v;
                else if (k == "deaf" && number(w[2], v) && v >= 0)
                    cfg.reset_deaf_seconds = v;
                else
                    ok = false;
                return 0;
            });
            if (!ok) return usage;
        } else if (c == "noise" && w.size() == 2 && number(w[1], v) && v >= 0) {
            sim.device().set_noise_sigma(v);
        } else {
            return "error: unknown command or bad arguments: " + std::string(line);
        }
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
    return "ok";
}

}  // namespace station::sim
