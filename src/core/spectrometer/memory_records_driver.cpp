// The driver's device-memory operations: single-byte "G"/"H" exchanges and whole records.
// A record operation holds the busy flag for the whole record; the flag is released however the
// operation ends (busy_scope), so a link error never keeps the check loop from probing.
#include <cmath>

#include "spectrometer/memory_records.h"
#include "spectrometer/protocol.h"
#include "spectrometer/spectrometr_new.h"

namespace station {

namespace sp = spectrometer;

std::vector<std::string> spectrometr_new::float_to_hex_bytes(double value) { return sp::float_to_hex_bytes(value); }

double spectrometr_new::hex_bytes_to_float(const std::vector<std::string>& bytes) {
    return sp::hex_bytes_to_float(bytes);
}

std::string spectrometr_new::read_infor_eproomm(int address) {
    busy_scope busy(*this);
    auto l = require_link();
    const auto line = exchange(*l, sp::encode_memory_read(static_cast<std::uint16_t>(address)));
    return line ? sp::memory_reply_digits(*line) : std::string();
}

void spectrometr_new::write_to_eproom(int address, int value) {
    busy_scope busy(*this);
    auto l = require_link();
    // The answer's content is not checked, but a write nobody answered may not have happened: a
    // record with a byte missing is not written.
    if (!exchange(*l, sp::encode_memory_write(static_cast<std::uint16_t>(address), static_cast<std::uint8_t>(value)))) {
        throw link_error("no answer to the memory write at address " + std::to_string(address));
    }
}

void spectrometr_new::write_record(std::uint16_t start, const std::vector<double>& values) {
    busy_scope busy(*this);
    // Computed whole first: a record that does not fit is refused before any byte is written.
    for (const auto& [address, byte] : sp::record_writes(start, values)) write_to_eproom(address, byte);
}

double spectrometr_new::read_value(std::uint16_t start, std::size_t index) {
    std::vector<std::string> bytes;
    bytes.reserve(sp::eeprom_bytes_per_value);
    for (std::size_t k = 0; k < sp::eeprom_bytes_per_value; ++k) {
        bytes.push_back(read_infor_eproomm(static_cast<int>(start + sp::eeprom_bytes_per_value * index + k)));
    }
    return sp::hex_bytes_to_float(bytes);
}

// The records are written from the published calibration (workers call these), not from the
// window thread's attributes.
void spectrometr_new::zapis_wsp_1_do_eproom() {
    write_record(sp::ADDRES_START_EPROOM_WSP1, calibration()->channel_1.coefficients);
}
void spectrometr_new::zapis_wsp_2_do_eproom() {
    write_record(sp::ADDRES_START_EPROOM_WSP2, calibration()->channel_2.coefficients);
}
void spectrometr_new::zapis_dark_1_do_eproom() {
    const auto c = calibration();
    write_record(sp::ADDRES_START_EPROOM_DARK1, {c->channel_1.dark_a, c->channel_1.dark_b});
}
void spectrometr_new::zapis_dark_2_do_eproom() {
    const auto c = calibration();
    write_record(sp::ADDRES_START_EPROOM_DARK2, {c->channel_2.dark_a, c->channel_2.dark_b});
}

void spectrometr_new::zapis_wsp_wzorcowanie_1_do_eproom() {
    const auto c = calibration();
    std::vector<double> values{c->channel_1.t_cal};
    values.insert(values.end(), c->channel_1.factors.begin(), c->channel_1.factors.end());
    write_record(sp::ADDRES_START_EPROOM_WZORCOWANIE1, values);
}

void spectrometr_new::zapis_wsp_wzorcowanie_2_do_eproom() {
    const auto c = calibration();
    std::vector<double> values{c->channel_2.t_cal};
    values.insert(values.end(), c->channel_2.factors.begin(), c->channel_2.factors.end());
    write_record(sp::ADDRES_START_EPROOM_WZORCOWANIE2, values);
}

void spectrometr_new::zapis_wsp_wzorcowanie_2_do_eproom_dane(double t, const std::vector<double>& factors) {
    std::vector<double> values{t};
    values.insert(values.end(), factors.begin(), factors.end());
    write_record(sp::ADDRES_START_EPROOM_WZORCOWANIE2, values);
    // Adopted from a worker: the attributes change under the lock the snapshot is built under.
    std::lock_guard g(calibration_mutex_);
    t_probkowania_kalibracyjny_2 = t;
    tablica_kalibracyjna_2 = factors;
    apply_calibration_locked();
}

std::vector<double> spectrometr_new::odczyt_wsp_2_do_eproom() {
    busy_scope busy(*this);
    require_link()->reset_input_buffer();
    std::vector<double> out;
    for (std::size_t i = 0; i < sp::eeprom_wavelength_values; ++i) {
        clk().sleep(sp::memory_value_pause);
        out.push_back(read_value(sp::ADDRES_START_EPROOM_WSP2, i));
    }
    return out;
}

std::pair<std::optional<double>, std::optional<double>> spectrometr_new::odczyt_dark_2_do_eproom() {
    busy_scope busy(*this);
    const double a = read_value(sp::ADDRES_START_EPROOM_DARK2, 0);
    const double b = read_value(sp::ADDRES_START_EPROOM_DARK2, 1);
    // Zero marks an absent record; so does a value that is not a number (erased memory reads 0xff).
    if (b == 0.0 || !std::isfinite(a) || !std::isfinite(b)) return {};
    return {a, b};
}

std::pair<std::optional<double>, std::optional<std::vector<double>>> spectrometr_new::odczyt_wsp_wzorcowanie_2_do_eproom() {
    busy_scope busy(*this);
    std::vector<double> values;
    values.reserve(sp::eeprom_calibration_values);
    for (std::size_t i = 0; i < sp::eeprom_calibration_values; ++i) {
        values.push_back(read_value(sp::ADDRES_START_EPROOM_WZORCOWANIE2, i));
    }
    const double t = values.front();
    if (values.size() != sp::eeprom_calibration_values || t == 0.0 || !std::isfinite(t)) return {};
    return {t, std::vector<double>(values.begin() + 1, values.end())};
}

}  // namespace station
