// Wire constants of the spectrometer: command texts, reply prefixes, frame layout, the integration
// time encoding, the USB identity and the device-memory record map. This header is the only piece
// of the driver the simulator shares, so it holds values only (no functions, no other includes
// from the project). Any thread may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace station::spectrometer {

// --- USB identity and link settings ------------------------------------------------------------

inline constexpr std::uint16_t usb_vid = 7045;  // 0x1B85
inline constexpr std::uint16_t usb_pid = 1;
inline constexpr std::size_t usb_serial_length = 30;  // tells the instrument from other devices with the same ids

inline constexpr int serial_baud = 460800;         // 8N1
inline constexpr double serial_read_timeout = 0.5;   // s
inline constexpr double serial_write_timeout = 1.0;  // s

inline constexpr int tcp_default_port = 23;
inline constexpr double tcp_timeout = 0.6;  // s, connect time-out and read deadline

// --- Frame grammar ------------------------------------------------------------------------------
// A command is one character, for commands with arguments the argument length as 4 hex digits
// (16 bits little-endian), the argument bytes as 2 hex digits each (multi-byte numbers
// little-endian), then the terminator. Generated digits are lower-case.

inline constexpr std::string_view command_terminator = "\n";
inline constexpr std::string_view memory_terminator = "\r\n";  // "G", "H" and "|" end in CR LF
inline constexpr std::string_view reply_terminator = "\r\n";
inline constexpr std::size_t reply_header_length = 5;  // lower-case command character + 4 length digits

inline constexpr char cmd_char_identify = 'I';
inline constexpr char cmd_char_serial_number = 'N';
inline constexpr char cmd_char_channel = 'K';
inline constexpr char cmd_char_offset = 'O';
inline constexpr char cmd_char_set_time = 'T';
inline constexpr char cmd_char_read_time = 'X';
inline constexpr char cmd_char_trigger = 'M';
inline constexpr char cmd_char_status = 'R';
inline constexpr char cmd_char_read_frame = 'Q';
inline constexpr char cmd_char_memory_read = 'G';
inline constexpr char cmd_char_memory_write = 'H';
inline constexpr char cmd_char_wifi_mode = '|';
inline constexpr char cmd_char_bridge_open = '[';

// Fixed commands, exactly as sent.
inline constexpr std::string_view cmd_identify = "I\n";
inline constexpr std::string_view cmd_serial_number = "N\n";
inline constexpr std::string_view cmd_channel_none = "K010000\n";  // before opening the Wi-Fi module bridge
inline constexpr std::string_view cmd_channel_a = "K010001\n";
inline constexpr std::string_view cmd_channel_b = "K010002\n";
inline constexpr std::string_view cmd_channel_ab = "K010003\n";
inline constexpr std::string_view cmd_read_time = "X0000\n";
inline constexpr std::string_view cmd_trigger = "M\n";
inline constexpr std::string_view cmd_status = "R010008\n";
inline constexpr std::string_view cmd_read_frame_a = "Q010000\n";
inline constexpr std::string_view cmd_read_frame_b = "Q010001\n";
inline constexpr std::string_view cmd_wifi_mode_off = "|010000\r\n";
inline constexpr std::string_view cmd_wifi_mode_on = "|010001\r\n";
inline constexpr std::string_view cmd_bridge_open = "[\n";
inline constexpr char ctrl_z = 0x1A;  // closes the Wi-Fi module bridge; sent before Wi-Fi mode off

// Prefixes of commands with a generated argument (argument digits and terminator follow).
inline constexpr std::string_view cmd_offset_a_prefix = "O030000";  // + 16-bit value + "\n"
inline constexpr std::string_view cmd_offset_b_prefix = "O030001";  // + 16-bit value + "\n"
inline constexpr std::string_view cmd_set_time_prefix = "T0300";    // + 24-bit value + "\n"
inline constexpr std::string_view cmd_memory_read_prefix = "G0200";   // + 16-bit address + "\r\n"
inline constexpr std::string_view cmd_memory_write_prefix = "H0300";  // + 16-bit address + 8-bit value + "\r\n"

// Replies.
inline constexpr char reply_identify = 'i';
inline constexpr char reply_serial_number = 'n';
inline constexpr char reply_read_time = 'x';
inline constexpr char reply_frame = 'q';
inline constexpr char reply_memory_read = 'g';
inline constexpr std::string_view status_ready = "80\r\n";  // the status reply ends with the byte 80
inline constexpr std::string_view identification_marker = "SPEKTROMETR";

// "G" reply: the value digits stand 6 and 5 characters before the line end, followed by 2 status
// digits and CR LF.
inline constexpr std::size_t memory_value_offset_from_end = 6;

// --- Spectrum frame (reply to "Q") ----------------------------------------------------------------
// "q" + length (4 digits, LE) + channel byte + status byte + 288 samples (4 digits each, 16-bit LE
// two's complement) + CR LF.

inline constexpr std::size_t sample_count = 288;
inline constexpr std::size_t frame_payload_length = 578;  // 0x0242: channel + status + 2 * 288
inline constexpr std::string_view frame_length_digits = "4202";
inline constexpr std::size_t frame_header_chars = 9;  // "q", 4 length digits, channel, status
inline constexpr std::size_t frame_sample_chars = 4;
inline constexpr std::size_t frame_line_length =
    frame_header_chars + frame_sample_chars * sample_count + reply_terminator.size();  // 1163
inline constexpr std::int32_t count_offset = 32768;  // count = sample + 32768 (bipolar +-5 V onto 0..65535)
inline constexpr std::uint8_t frame_channel_a = 0x00;
inline constexpr std::uint8_t frame_channel_b = 0x01;
inline constexpr std::uint8_t status_register = 0x08;
inline constexpr std::uint8_t status_ready_value = 0x80;

// --- Integration time -------------------------------------------------------------------------------
// Sent as v = floor((t - 9.6) / 0.2) (24 bits), read back as t = floor(v * 0.2 + 9.6), both in
// double precision.

inline constexpr double time_offset_us = 9.6;
inline constexpr double time_step_us = 0.2;
inline constexpr std::uint32_t time_value_max = 0xFFFFFF;
inline constexpr long min_exposure_us = 11;
inline constexpr long max_exposure_us = 3000000;
inline constexpr long first_connect_time_us = 40000;

// --- Timing of the exchanges (s) -----------------------------------------------------------------------

inline constexpr double wifi_off_settle = 0.5;      // after Ctrl-Z, before "|010000"
inline constexpr double wifi_on_answer_wait = 5.0;  // after "|010001", before reading the answer
inline constexpr double after_wifi_off = 0.2;       // USB connect: before identification
inline constexpr double status_poll_limit = 1.0;    // channel-B readiness poll
inline constexpr double check_loop_period = 2.0;
inline constexpr int check_loop_silent_limit = 3;  // the 4th silent alive check in a row drops the link
inline constexpr int serial_number_attempts = 5;
inline constexpr double memory_value_pause = 0.1;  // before each value of the channel-2 coefficient read

// --- Device memory -------------------------------------------------------------------------------------
// 16-bit byte addresses; each value is an IEEE 754 single, 4 bytes big-endian. Addresses 0..20 are
// never touched.

inline constexpr std::uint16_t eeprom_reserved_end = 20;
inline constexpr std::size_t eeprom_bytes_per_value = 4;
inline constexpr std::uint16_t ADDRES_START_EPROOM_WSP1 = 21;
inline constexpr std::uint16_t ADDRES_START_EPROOM_WSP2 = 45;
inline constexpr std::uint16_t ADDRES_START_EPROOM_DARK1 = 69;
inline constexpr std::uint16_t ADDRES_START_EPROOM_DARK2 = 77;
inline constexpr std::uint16_t ADDRES_START_EPROOM_WZORCOWANIE1 = 85;
inline constexpr std::uint16_t ADDRES_START_EPROOM_WZORCOWANIE2 = 2089;
inline constexpr std::size_t eeprom_wavelength_values = 6;
inline constexpr std::size_t eeprom_dark_values = 2;
inline constexpr std::size_t calibration_factor_count = 500;              // 350 ... 849 nm
inline constexpr std::size_t eeprom_calibration_values = 1 + calibration_factor_count;  // time + factors
inline constexpr std::uint16_t eeprom_last_address = 4092;  // end of the channel-2 calibration record

static_assert(ADDRES_START_EPROOM_WSP2 == ADDRES_START_EPROOM_WSP1 + eeprom_wavelength_values * eeprom_bytes_per_value);
static_assert(ADDRES_START_EPROOM_DARK1 == ADDRES_START_EPROOM_WSP2 + eeprom_wavelength_values * eeprom_bytes_per_value);
static_assert(ADDRES_START_EPROOM_DARK2 == ADDRES_START_EPROOM_DARK1 + eeprom_dark_values * eeprom_bytes_per_value);
static_assert(ADDRES_START_EPROOM_WZORCOWANIE1 == ADDRES_START_EPROOM_DARK2 + eeprom_dark_values * eeprom_bytes_per_value);
static_assert(ADDRES_START_EPROOM_WZORCOWANIE2 ==
              ADDRES_START_EPROOM_WZORCOWANIE1 + eeprom_calibration_values * eeprom_bytes_per_value);
static_assert(eeprom_last_address + 1 ==
              ADDRES_START_EPROOM_WZORCOWANIE2 + eeprom_calibration_values * eeprom_bytes_per_value);
static_assert(frame_line_length == 1163);

}  // namespace station::spectrometer
