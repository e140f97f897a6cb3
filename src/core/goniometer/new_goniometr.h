// Driver of the goniometer controller. It finds the controller's port, owns it on one
// communication thread, writes queued commands and parses the replies into the fields below;
// callers never block: every request is queued and its answer arrives later as an updated field.
//
// Threads. The communication thread alone reads and writes the port and writes the reply fields.
// The window thread (and the LID sequence through it) calls the operations, which only queue
// commands or set request flags. Every field other threads read is an atomic; the queue, the
// port pointer and the texts sit behind their own mutexes. Lock order: connect_mutex_, then
// queue_mutex_ / ser_mutex_ / sink_mutex_ (never two of the last three together).
// Status texts and log lines go to the sinks from whichever thread produced them; the window's
// sinks post those of the communication thread to the window thread.
#pragma once

#include <atomic>
#include <limits>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "goniometer/protocol.h"
#include "goniometer/protocol_constants.h"
#include "link/link.h"
#include "link/ports.h"

namespace station {

struct goniometr_options {
    // Per-user files folder: the accepted adapter serials are read from
    // libs/gonio/adapter_serials.txt there. Empty: no file is read.
    std::filesystem::path files_folder;
    // Replaces the file's list when given.
    std::optional<std::vector<std::string>> adapter_serials;
    // Ports to look at (list_ports when null) and how a port name becomes a link (a serial port at
    // 460800 8N1 with a 0.1 s read time-out when null).
    port_lister list_ports;
    link_factory make_link;
    // Time of the "last" rule, the purge interval and the reconnect pauses (steady when null).
    std::shared_ptr<station::clock> clock;
    // The constructor starts the communication thread, as the window needs; tests may step
    // cycle_once() by hand instead.
    bool start_thread = true;
};

// Status-line colours the driver uses.
namespace gonio_colour {
inline constexpr const char* white = "white";
inline constexpr const char* orange = "orange";
inline constexpr const char* red = "red";
inline constexpr const char* dark_green = "darkgreen";
}  // namespace gonio_colour

class new_goniometr {
public:
    using status_sink = std::function<void(const std::string& text, const std::string& colour)>;
    using log_sink = std::function<void(const std::string& text)>;

    explicit new_goniometr(goniometr_options options = {});
    ~new_goniometr();
    new_goniometr(const new_goniometr&) = delete;
    new_goniometr& operator=(const new_goniometr&) = delete;

    // ==== State ==============================================================================

    std::atomic<bool> czy_plug_in{false};
    std::atomic<bool> czy_connected{false};
    std::atomic<int> baudrate{goniometer::serial_baud};
    std::atomic<double> timeout{goniometer::serial_read_timeout};

    std::atomic<double> position_1_wzg_kran{0}, position_2_wzg_kran{0}, position_3_wzg_kran{0};
    std::atomic<double> position_1_wzg_kran_last{0}, position_2_wzg_kran_last{0}, position_3_wzg_kran_last{0};
    std::atomic<double> position_1_custom{0}, position_2_custom{0}, position_3_custom{0};
    // Clock time (s) of the last P10 reply: when position_1_custom was true; NaN before the first.
    std::atomic<double> position_1_custom_time{std::numeric_limits<double>::quiet_NaN()};
    std::atomic<double> position_1_enkoder{0};
    std::atomic<double> speed_1{50}, speed_2{2}, speed_3{2};
    std::atomic<double> time_ax_1{0}, time_ax_2{0}, time_ax_3{0};
    std::atomic<double> min_y{goniometer::default_min_y}, max_y{goniometer::default_max_y};
    std::atomic<double> min_bench{goniometer::default_min_bench}, max_bench{goniometer::default_max_bench};
    std::atomic<double> min_C{goniometer::default_min_c}, max_C{goniometer::default_max_c};
    std::atomic<bool> czy_kalibracja{false};
    std::atomic<bool> czy_grzyb{false};
    std::atomic<bool> czy_krancowka{false};
    std::atomic<bool> czy_live_p10{false};
    std::atomic<bool> czy_do_stop{false};
    std::atomic<bool> is_running{true};
    std::atomic<double> t_update;

    std::string esp32_port() const;
    std::shared_ptr<link> esp32_ser() const;

    // ==== Sinks ==============================================================================
    // Called from the thread that produced the text (see the class comment).
    void set_status_sink(status_sink fn);
    void set_log_sink(log_sink fn);

    // ==== Connection =========================================================================

    void connect(int baudrate = goniometer::serial_baud, double timeout = goniometer::serial_read_timeout);
    void check_goniometr_plug_in();
    void _try_connect();
    void _reconnect(const std::string& name);
    // Ends the communication thread (joined unless called from it) and closes the port.
    void close();
    // Queues a command line when the port is open; text with CR, LF or NUL is refused.
    bool send_command(const std::string& text);
    bool get_grzyb() const { return czy_grzyb; }

    // ==== Operations =========================================================================
    // Each does nothing while czy_connected is false.

    void get_position_1();
    void get_position_2();
    void get_position_3();
    void get_position_01();
    void get_position_02();
    void get_position_03();
    void get_position_enkoder();
    void get_speed_1();
    void get_speed_2();
    void get_speed_3();
    void get_time_ax_1();
    void get_time_ax_2();
    void get_time_ax_3();
    void set_speed_1(double v);
    void set_speed_2(double v);
    void set_speed_3(double v);
    void obrot_w_poziom(double d);
    void przesuniecie_w_poziom(double d);
    void obrot_w_pion(double d);
    void start_live(double d);
    void go_to_bazowanie_1();
    void go_to_bazowanie_2();
    void go_to_bazowanie_3();
    void go_to_zero_custom_1();
    void go_to_zero_custom_3();
    void go_to_zero_custom_all();
    void set_new_custom_0_1();
    void set_new_custom_0_2();
    void set_new_custom_0_3();
    void odblokuj();
    void read_krancowka();
    // Requests "STOP" twice ahead of the queue and drops the queued motion commands (also while
    // disconnected, so that nothing starts moving after a reconnect).
    void stop_motor();

    // ==== The communication thread ============================================================

    void esp32_communication_thread();
    // One cycle of the loop without its 1 ms pause; returns the pause it asks for (1 s after a
    // failure, else 0).
    double cycle_once();
    // Handles one reply line (without its LF), as the thread does.
    void handle_line(std::string_view line);
    // Applies purge_selected_duplicates to the queue in one lock hold.
    void purge_queue();

    // ==== Observation (tests, the command-line tool, benchmarks) ==============================

    std::vector<std::string> queued_commands() const;
    std::size_t queue_size() const;
    std::size_t max_queue_size() const { return max_queue_.load(); }
    long commands_written() const { return written_.load(); }
    long lines_read() const { return lines_.load(); }
    // Seconds since the last reply line (since the port opened when none came); negative when
    // no port was ever opened. A silent controller stays "connected"; this tells it.
    double last_reply_age() const;
    const std::vector<std::string>& adapter_serials() const { return adapter_serials_; }
    station::clock& clk() const { return *clock_; }

private:
    void status(const std::string& text, const char* colour);
    void log_line(const std::string& text);
    void enqueue(std::string command);
    bool queue_value(std::string_view word, double v);
    void open_port_locked();
    void drop_port();
    void read_step(link& l);
    void wait_unless_closed(double seconds);
    double reconnect_pause();

    goniometr_options options_;
    std::shared_ptr<station::clock> clock_;
    port_lister list_ports_;
    link_factory make_link_;
    std::vector<std::string> adapter_serials_;

    std::mutex connect_mutex_;
    mutable std::mutex ser_mutex_;
    std::shared_ptr<link> ser_;
    std::string port_;

    mutable std::mutex queue_mutex_;
    std::deque<std::string> command_queue_;
    std::atomic<std::size_t> max_queue_{0};

    std::mutex sink_mutex_;
    status_sink on_status_;
    log_sink on_log_;

    // Thread-owned.
    goniometer::line_assembler assembler_;
    std::deque<std::string> pending_lines_;
    double last_purge_ = 0;

    std::atomic<double> last_reply_{-1};
    std::atomic<long> written_{0};
    std::atomic<long> lines_{0};
    std::thread thread_;
};

}  // namespace station
