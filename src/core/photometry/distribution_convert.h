// One in-memory luminous intensity distribution between IES LM-63 and EULUMDAT files.
//
// The distribution holds absolute candela over the whole circle (0 <= C < 360) with the symmetry
// the source declared, and the luminaire and lamp texts. Relative values (cd/klm) are scaled by
// the total flux of the lamp sets; absolute photometry (IES lumens per lamp -1, or an EULUMDAT
// file with a negative lamp count) is written to EULUMDAT with the distribution's own flux as the
// lamp flux and LORL 100 %, so that the candela values come back.
//
// IES C ranges and EULUMDAT symmetry: one plane <-> Isym 1, 0-90 <-> Isym 4, 0-180 <-> Isym 2,
// 90-270 <-> Isym 3, 0-360 <-> Isym 0 (the IES 360 plane repeats 0). Gamma lists are taken as
// they stand (0-90, 0-180, 90-180). Texts: company <-> [MANUFAC], report number <-> [TEST],
// luminaire name <-> [LUMINAIRE], luminaire number <-> [LUMCAT], date/user <-> [ISSUEDATE], first
// lamp type <-> [LAMP]; what IES has no keyword for travels in user keywords ([_LAMPSET],
// [_LDTITYP], [_LUMINAIRESIZE], [_LUMINOUSAREA], [_DFF], [_LORL], [_TILT], [_DR], [_LDTFILE]).
// Only type C IES files convert. Pure functions except the file ones; thread-safe.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "photometry/ies.h"
#include "photometry/ldt_file.h"

namespace station::photometry {

struct distribution {
    ldt::symmetry sym = ldt::symmetry::none;
    std::vector<double> c_angles;             // the whole circle, ascending from 0, below 360
    std::vector<double> gamma_angles;         // ascending within 0-180
    std::vector<std::vector<double>> candela;  // absolute cd, one row per C angle

    double lamp_flux = 1000;  // total of the lamp sets, lm
    bool absolute = false;    // absolute photometry: lamp_flux is the distribution's own flux

    std::string company, report_number, luminaire_name, luminaire_number, file_name, date_user;
    std::vector<ldt::lamp_set> lamps;  // empty: one set made from the fields below
    int number_of_lamps = 1;
    std::string lamp_type;
    double input_watts = 0;
    int ityp = 1;
    // mm; nullopt where the source had no value of its own (taken from the luminous area then)
    std::optional<std::array<double, 3>> luminaire_size;
    double area_length = 0, area_width = 0;
    std::array<double, 4> area_height{};
    std::optional<double> dff, lorl;  // %; computed from the table when absent
    double tilt = 0;
    std::optional<std::array<double, 10>> direct_ratios;

    std::vector<std::string> warnings;  // things the conversion dropped or mended
};

// The candela of one file in the other's terms.
result<distribution> from_ldt(const ldt::ldt_file& f);
result<distribution> from_ies(const ies::ies_file& f);

// Luminous flux of the distribution, lm, through the IES flux integration.
double flux(const distribution& d);
// Of an EULUMDAT file (its cd/klm times the factor, scaled by the lamp flux).
double flux(const ldt::ldt_file& f);
// Share of the flux below the horizontal (gamma < 90), %.
double downward_fraction(const distribution& d);

result<ldt::ldt_file> to_ldt(const distribution& d);
// An LM-63-2002 file.
result<std::string> to_ies_text(const distribution& d);

// True for names ending in ".ldt" (any letter case).
bool is_ldt_path(const std::filesystem::path& p);

// An EULUMDAT file read as the IES reader would give it (its warnings included).
result<ies::ies_file> ies_from_ldt_bytes(std::string_view bytes);

struct converted {
    std::string text;  // the output file's bytes
    double flux_in = 0, flux_out = 0;
    std::vector<std::string> warnings;
};

// Converts between the formats, `to_ldt_format` choosing the output; the input is read by its
// bytes (EULUMDAT when `from_ldt_format`).
result<converted> convert_bytes(std::string_view bytes, bool from_ldt_format, bool to_ldt_format,
                                const std::string& file_stem = {});

// Reads `in`, writes `out` whole in the format of its extension (".ldt" or ".ies").
result<converted> convert_file(const std::filesystem::path& in, const std::filesystem::path& out);

// The EULUMDAT twin of an IES file the station wrote: same folder, same stem, ".ldt".
result<std::filesystem::path> write_ldt_beside(const std::filesystem::path& ies_path);

}  // namespace station::photometry
