// station-cli gonio status|do OP [ARG]... [--port P] [--seconds S]: talks to the goniometer
// controller as the window does (one poll cycle every 100 ms) and prints the driver's state.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "goniometer/new_goniometr.h"
#include "goniometer/poll_cycle.h"
#include "goniometer/protocol_constants.h"

namespace station::cli {

namespace {

// 2 is the exit code for a command line that cannot be used; a controller that does not connect
// gives 1.
int usage() {
    std::fputs("usage: station-cli gonio status|do OP [ARG]... [--port P] [--seconds S]\n", stderr);
    return 2;
}

// from_chars takes no leading blank or "+" and ignores the locale. It must use up the whole text,
// so "12x" is refused, and isfinite turns away "inf" and "nan", which from_chars does accept. v
// may already be changed when the result is false, so callers give up then.
bool number(const std::string& s, double& v) {
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(v);
}

using op0 = void (new_goniometr::*)();
using op1 = void (new_goniometr::*)(double);

// The keys are the words accepted after "do", and a new operation without a value needs only a row
// here. No name may stand in both tables: cmd_gonio looks in ops1() first, so the entry here would
// never be called.
const std::map<std::string, op0>& ops0() {
    static const std::map<std::string, op0> m = {
        {"get_position_1", &new_goniometr::get_position_1}, {"get_position_2", &new_goniometr::get_position_2},
        {"get_position_3", &new_goniometr::get_position_3}, {"get_position_01", &new_goniometr::get_position_01},
        {"get_position_02", &new_goniometr::get_position_02}, {"get_position_03", &new_goniometr::get_position_03},
        {"get_position_enkoder", &new_goniometr::get_position_enkoder},
        {"get_speed_1", &new_goniometr::get_speed_1}, {"get_speed_2", &new_goniometr::get_speed_2},
        {"get_speed_3", &new_goniometr::get_speed_3}, {"get_time_ax_1", &new_goniometr::get_time_ax_1},
        {"get_time_ax_2", &new_goniometr::get_time_ax_2}, {"get_time_ax_3", &new_goniometr::get_time_ax_3},
        {"go_to_bazowanie_1", &new_goniometr::go_to_bazowanie_1},
        {"go_to_bazowanie_2", &new_goniometr::go_to_bazowanie_2},
        {"go_to_bazowanie_3", &new_goniometr::go_to_bazowanie_3},
        {"go_to_zero_custom_1", &new_goniometr::go_to_zero_custom_1},
        {"go_to_zero_custom_3", &new_goniometr::go_to_zero_custom_3},
        {"go_to_zero_custom_all", &new_goniometr::go_to_zero_custom_all},
        {"set_new_custom_0_1", &new_goniometr::set_new_custom_0_1},
        {"set_new_custom_0_2", &new_goniometr::set_new_custom_0_2},
        {"set_new_custom_0_3", &new_goniometr::set_new_custom_0_3}, {"odblokuj", &new_goniometr::odblokuj},
        {"read_krancowka", &new_goniometr::read_krancowka}, {"stop_motor", &new_goniometr::stop_motor},
    };
    return m;
}

// Being in this table is what makes an operation require exactly one number on the command line.
const std::map<std::string, op1>& ops1() {
    static const std::map<std::string, op1> m = {
        {"set_speed_1", &new_goniometr::set_speed_1}, {"set_speed_2", &new_goniometr::set_speed_2},
        {"set_speed_3", &new_goniometr::set_speed_3}, {"obrot_w_poziom", &new_goniometr::obrot_w_poziom},
        {"przesuniecie_w_poziom", &new_goniometr::przesuniecie_w_poziom},
        {"obrot_w_pion", &new_goniometr::obrot_w_pion}, {"start_live", &new_goniometr::start_live},
    };
    return m;
}

// Runs the poll cycle on a fixed 100 ms grid: 0.5 s gives about five cycles, at 0, 100, 200, 300
// and 400 ms, and 0 s gives none. The counter belongs to the caller, so a second call goes on in
// the cycle where the first one stopped.
void poll_for(new_goniometr& d, double seconds, int& counter) {
    using clk = std::chrono::steady_clock;
    const auto end = clk::now() + std::chrono::duration<double>(seconds);
    auto next = clk::now();
    while (clk::now() < end) {
        // Asked anew on each pass: while the link is down nothing is queued, but the time still
        // runs out as planned.
        if (d.czy_connected) goniometer::queue_poll_cycle(d, counter);
        // Stepped from the last due time, not from now, so the time spent queueing does not
        // stretch the period.
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
    }
}

}  // namespace

int cmd_gonio(int argc, char** argv) {
    if (argc < 1) return usage();
    const std::string what = argv[0];
    std::string port;
    double seconds = 1.0;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = argv[++i];
        } else if (a == "--seconds" && i + 1 < argc) {
            if (!number(argv[++i], seconds) || seconds < 0 || seconds > 3600) return usage();
        } else {
            // Whatever is not a complete option lands here, including a negative value such as
            // "-5" and an option without its value. The count checks below then decide: "status
            // --port" leaves one argument and gets the usage text.
            args.push_back(a);
        }
    }
    if (what != "status" && what != "do") return usage();
    if (what == "status" && !args.empty()) return usage();
    if (what == "do") {
        if (args.empty()) return usage();
        // The operation's name and argument count are checked before the driver exists, so a
        // mistyped name never opens the port.
        const bool takes_value = ops1().count(args[0]) > 0;
        if (!takes_value && !ops0().count(args[0])) {
            std::fprintf(stderr, "error: unknown operation: %s\n", args[0].c_str());
            return 2;
        }
        // The operation's own name counts too: "set_speed_1 5" makes two, "stop_motor" one.
        if (args.size() != (takes_value ? 2u : 1u)) return usage();
    }

    goniometr_options o;
    // Without --port the driver keeps its own way of listing ports.
    if (!port.empty()) {
        // A named port is taken as the controller's own adapter.
        o.list_ports = [port] {
            return std::vector<port_info>{
                {port, goniometer::usb_vid_cp210x, goniometer::usb_pid_cp210x, std::string(goniometer::cp210x_serial_part), ""}};
        };
    }
    new_goniometr d(o);
    std::mutex m;
    nlohmann::json texts = nlohmann::json::array(), logs = nlohmann::json::array();
    // Both sinks are set before connect(), so messages about connecting are kept as well. They
    // take the lock because the driver's thread may call them while this one runs.
    d.set_status_sink([&](const std::string& t, const std::string& c) {
        std::lock_guard l(m);
        texts.push_back({{"text", t}, {"colour", c}});
    });
    d.set_log_sink([&](const std::string& t) {
        std::lock_guard l(m);
        logs.push_back(t);
    });
    d.connect();
    // The thread marks the link connected after its first cycle over the open port.
    for (int i = 0; i < 300 && !d.czy_connected && d.czy_plug_in; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above lasts at most 300 x 10 ms, about 3 s, and ends early once czy_plug_in is
    // false; that flag also chooses the wording here.
    if (!d.czy_connected) {
        std::fprintf(stderr, "error: goniometer not connected%s\n", d.czy_plug_in ? "" : " (no matching port)");
        return 1;
    }
    int counter = goniometer::poll_counter_start;
    // A first round of polling, at most 0.5 s, lets the driver hear from the controller before an
    // operation is sent. With the default --seconds, status therefore polls for 0.5 + 1.0 = 1.5 s
    // in all.
    poll_for(d, std::min(seconds, 0.5), counter);
    if (what == "do") {
        // If the name is not here it must be in ops0(), as checked before connecting, so the at()
        // below does not throw.
        if (auto it = ops1().find(args[0]); it != ops1().end()) {
            double v = 0;
            if (!number(args[1], v)) {
                std::fprintf(stderr, "error: not a number: %s\n", args[1].c_str());
                return 2;
            }
            (d.*(it->second))(v);
        } else {
            (d.*(ops0().at(args[0])))();
        }
    }
    poll_for(d, seconds, counter);
    // Let the answers of the last cycle arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));

    nlohmann::json j;
    // The state is read before close(), so "connected" tells of the link as it was while polling.
    // Each value is loaded on its own; together they are no snapshot of a single moment.
    j["connected"] = d.czy_connected.load();
    j["port"] = d.esp32_port();
    // Axes 1, 2 and 3 print as gamma, z and c in every group.
    j["positions"] = {{"gamma", d.position_1_wzg_kran.load()}, {"z", d.position_2_wzg_kran.load()},
                      {"c", d.position_3_wzg_kran.load()},     {"gamma_custom", d.position_1_custom.load()},
                      {"z_custom", d.position_2_custom.load()}, {"c_custom", d.position_3_custom.load()}};
    j["encoder"] = d.position_1_enkoder.load();
    j["speeds"] = {{"gamma", d.speed_1.load()}, {"z", d.speed_2.load()}, {"c", d.speed_3.load()}};
    j["run_hours"] = {{"gamma", d.time_ax_1.load()}, {"z", d.time_ax_2.load()}, {"c", d.time_ax_3.load()}};
    // A list of two numbers becomes a JSON array, here [min, max], while pairs that start with a
    // text become the members of an object.
    j["limits"] = {{"gamma", {d.min_y.load(), d.max_y.load()}},
                   {"z", {d.min_bench.load(), d.max_bench.load()}},
                   {"c", {d.min_C.load(), d.max_C.load()}}};
    j["safety"] = d.czy_grzyb.load();
    j["limit_switch"] = d.czy_krancowka.load();
    j["homing"] = d.czy_kalibracja.load();
    j["live"] = d.czy_live_p10.load();
    j["last_reply_age"] = d.last_reply_age();
    // Closed before the messages are copied, so that texts sent during closing still get into the
    // output.
    d.close();
    {
        std::lock_guard l(m);
        j["texts"] = texts;
        j["log"] = logs;
    }
    std::printf("%s\n", j.dump(2).c_str());
    return 0;
}

}  // namespace station::cli
