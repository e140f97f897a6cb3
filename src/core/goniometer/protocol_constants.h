// Wire constants of the goniometer controller (an ESP32 behind a USB serial adapter): USB
// identities, link settings, command words, reply keys, event markers and the controller's log
// table. This header is the only piece of the driver the simulator shares, so it holds values
// only. Any thread may read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace station::goniometer {

// --- USB identity and link settings ------------------------------------------------------------

inline constexpr std::uint16_t usb_vid_cp210x = 0x10C4;
inline constexpr std::uint16_t usb_pid_cp210x = 0xEA60;
inline constexpr std::string_view cp210x_serial_part = "0001";  // the controller's own adapter
inline constexpr std::uint16_t usb_vid_ch9102 = 0x1A86;
inline constexpr std::uint16_t usb_pid_ch9102 = 0x55D3;
// Accepted serial numbers of the second adapter type, one a line, in FILES_DIR.
inline constexpr std::string_view adapter_serials_file = "libs/gonio/adapter_serials.txt";

inline constexpr int serial_baud = 460800;        // 8N1
inline constexpr double serial_read_timeout = 0.1;  // s
inline constexpr double serial_write_timeout = 1.0;  // s

// --- Lines ------------------------------------------------------------------------------------------

inline constexpr char line_end = '\n';
// A line without its LF after this many bytes is thrown away up to the next LF.
inline constexpr std::size_t max_line = 256;

// --- Commands (each sent as text + "\n") ----------------------------------------------------------

inline constexpr std::string_view cmd_p1 = "P1";
inline constexpr std::string_view cmd_p2 = "P2";
inline constexpr std::string_view cmd_p3 = "P3";
inline constexpr std::string_view cmd_p10 = "P10";
inline constexpr std::string_view cmd_p20 = "P20";
inline constexpr std::string_view cmd_p30 = "P30";
inline constexpr std::string_view cmd_pe = "PE";
inline constexpr std::string_view cmd_get_speed1 = "getSpeed1";
inline constexpr std::string_view cmd_get_speed2 = "getSpeed2";
inline constexpr std::string_view cmd_get_speed3 = "getSpeed3";
inline constexpr std::string_view cmd_runtime1 = "runtime1";
inline constexpr std::string_view cmd_runtime2 = "runtime2";
inline constexpr std::string_view cmd_runtime3 = "runtime3";
inline constexpr std::string_view cmd_speed1 = "speed1";  // + " " + value
inline constexpr std::string_view cmd_speed2 = "speed2";
inline constexpr std::string_view cmd_speed3 = "speed3";
inline constexpr std::string_view cmd_move_gamma = "M";  // + " " + degrees, relative
inline constexpr std::string_view cmd_move_bench = "N";  // + " " + millimetres, relative
inline constexpr std::string_view cmd_move_c = "L";      // + " " + degrees, relative
inline constexpr std::string_view cmd_live = "LIVE";     // + degrees, no blank
inline constexpr std::string_view cmd_home_gamma = "H";
inline constexpr std::string_view cmd_home_bench = "JS";
inline constexpr std::string_view cmd_home_c = "G";
inline constexpr std::string_view cmd_zero_gamma = "H2";
inline constexpr std::string_view cmd_zero_c = "G2";
inline constexpr std::string_view cmd_zero_all = "T";
inline constexpr std::string_view cmd_set_zero_gamma = "A";
inline constexpr std::string_view cmd_set_zero_bench = "S";
inline constexpr std::string_view cmd_set_zero_c = "D";
inline constexpr std::string_view cmd_unlock = "Odblokuj";
inline constexpr std::string_view cmd_limit_switch = "LS1";
inline constexpr std::string_view cmd_stop = "STOP";

// Queries the purge may drop when an identical one waits earlier in the queue.
inline constexpr std::array<std::string_view, 10> purgeable_queries = {
    cmd_p1, cmd_p10, cmd_p2, cmd_p20, cmd_p3, cmd_p30, cmd_get_speed1, cmd_get_speed2, cmd_get_speed3, cmd_pe};
// Commands that set something moving; a stop drops them from the queue.
inline constexpr std::array<std::string_view, 10> motion_commands = {
    cmd_move_gamma, cmd_move_bench, cmd_move_c, cmd_live, cmd_home_gamma,
    cmd_home_bench, cmd_home_c,    cmd_zero_gamma, cmd_zero_c, cmd_zero_all};

// Gamma speed range the driver accepts, degrees per second.
inline constexpr double gamma_speed_min = 0.05;
inline constexpr double gamma_speed_max = 20.0;
// The C axis stands this far past its switch after homing; the driver turns it back.
inline constexpr double c_home_backoff = -4.1;

// --- Replies ----------------------------------------------------------------------------------------
// Value lines are "KEY:value"; event lines have no colon.

inline constexpr char key_separator = ':';
inline constexpr std::string_view key_p1 = "P1";
inline constexpr std::string_view key_p2 = "P2";
inline constexpr std::string_view key_p3 = "P3";
inline constexpr std::string_view key_p10 = "P10";
inline constexpr std::string_view key_p20 = "P20";
inline constexpr std::string_view key_p30 = "P30";
inline constexpr std::string_view key_pe = "PE";
inline constexpr std::string_view key_speed1 = "getSpeed1";
inline constexpr std::string_view key_speed2 = "getSpeed2";
inline constexpr std::string_view key_speed3 = "getSpeed3";
// Keys that contain these texts (motor letters M = gamma, N = bench, L = C).
inline constexpr std::string_view key_run_time_m = "Czas pracy M";
inline constexpr std::string_view key_run_time_n = "Czas pracy N";
inline constexpr std::string_view key_run_time_l = "Czas pracy L";
inline constexpr std::string_view key_limits_m = "Ograniczenia silnika M";
inline constexpr std::string_view key_limits_n = "Ograniczenia silnika N";
inline constexpr std::string_view key_limits_l = "Ograniczenia silnika L";
inline constexpr std::string_view limits_min = "min";
inline constexpr std::string_view limits_max = "max";

inline constexpr std::string_view event_code_marker = "[log";
inline constexpr std::size_t event_code_min_line = 6;
inline constexpr std::size_t event_code_offset = 1;  // "[log07]" -> "log07"
inline constexpr std::size_t event_code_length = 5;
inline constexpr std::string_view event_latch_unlock = "Odblokuj";
inline constexpr std::string_view event_latch_reset = "reset";
inline constexpr std::string_view event_limit_switch = "LS";
inline constexpr std::string_view event_limit_switch_low = "LOW";
inline constexpr std::string_view event_homing_end = "Zakończenie bazowania";
inline constexpr std::string_view event_homing_end_c = " silnika L";
inline constexpr std::string_view event_encoder_mismatch = "Rozjazd silnika M z enkoderem";
inline constexpr std::string_view event_encoder_mismatch_short = "Rozjazd silnika M z enko";
inline constexpr std::string_view unknown_log_prefix = "Nieznany log: ";
// Event codes that end the safety latch: unlocked, unlock while unlocked, controller reset.
inline constexpr std::string_view log_unlocked = "log30";
inline constexpr std::string_view log_already_unlocked = "log31";
inline constexpr std::string_view log_reset = "log32";

struct log_entry {
    std::string_view code;
    std::string_view text;
};

// The controller's event codes.
inline constexpr std::array<log_entry, 42> log_table = {{
    {"log01", "Start systemu, inicjalizacja enkodera"},
    {"log02", "Potwierdzenie zakończenia setupu"},
    {"log03", "Udana inicjalizacja silnika M"},
    {"log04", "Udana inicjalizacja silnika N"},
    {"log05", "Udana inicjalizacja silnika L"},
    {"log06", "Nieudana inicjalizacja silnika M"},
    {"log07", "Nieudana inicjalizacja silnika N"},
    {"log08", "Nieudana inicjalizacja silnika L"},
    {"log09", "Odczytanie preferencji silnika M"},
    {"log10", "Odczytanie preferencji silnika N"},
    {"log11", "Odczytanie preferencji silnika L"},
    {"log12", "Przekroczenie MIN zakresu silnika M"},
    {"log13", "Przekroczenie MIN zakresu silnika N"},
    {"log14", "Przekroczenie MIN zakresu silnika L"},
    {"log15", "Przekroczenie MAX zakresu silnika M"},
    {"log16", "Przekroczenie MAX zakresu silnika N"},
    {"log17", "Przekroczenie MAX zakresu silnika L"},
    {"log18", "Awaryjne zatrzymanie silnika M"},
    {"log19", "Awaryjne zatrzymanie silnika N"},
    {"log20", "Awaryjne zatrzymanie silnika L"},
    {"log21", "Zatrzymanie awaryjne wszystkich silników"},
    {"log22", "Aktywacja przycisku bezpieczeństwa gł."},
    {"log23", "Aktywacja przycisku bezpieczeństwa dodatk."},
    {"log24", "Aktywacja krańcówki nr 1"},
    {"log25", "Aktywacja krańcówki nr 2"},
    {"log26", "Alarm bezpieczeństwa silnika M"},
    {"log27", "Alarm bezpieczeństwa silnika N"},
    {"log28", "Alarm bezpieczeństwa silnika L"},
    {"log29", "Zatrzymanie alarmowe potwierdzone"},
    {"log30", "System odblokowany"},
    {"log31", "Próba odblokowania już odblokowanego"},
    {"log32", "Reset ESP32"},
    {"log33", "Rozjazd silnika M z enkoderem"},
    {"log34", "Zmiana offsetu enkodera"},
    {"log35", "Rozpoczęcie testu SWEEP"},
    {"log36", "Komenda awaryjna STOP"},
    {"log37", "Zakończenie bazowania silnika L"},
    {"log38", "Początek bazowania silnika M"},
    {"log39", "Zakończenie bazowania silnika M"},
    {"log40", "Nowy punkt zero silnika M"},
    {"log41", "Nowy punkt zero silnika N"},
    {"log42", "Nowy punkt zero silnika L"},
}};

// Default travel limits until the controller reports its own.
inline constexpr double default_min_y = -103, default_max_y = 103;
inline constexpr double default_min_bench = -130, default_max_bench = 0;
inline constexpr double default_min_c = -200, default_max_c = 200;

}  // namespace station::goniometer
