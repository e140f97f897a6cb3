// EULUMDAT (.ldt) luminous intensity files: the data of a file, the reader and the writer.
//
// The layout is the 1990 one as planning tools read and write it: one value per line, the header
// (company, Ityp, Isym, Mc, Dc, Ng, Dg, texts, dimensions in mm, DFF, LORL, conversion factor,
// tilt, the lamp sets, the ten direct ratios), then the Mc C angles, the Ng gamma angles and the
// intensities in cd/klm, plane after plane, for the planes the symmetry Isym calls for:
//   Isym 0: every plane; 1: one plane (rotational); 2: C0-C180; 3: C270-C0-C90 (in that order,
//   the planes about the C90-C270 axis mirrored); 4: C0-C90.
// In memory the table always holds one row per C angle of the file (0 <= C < 360): the reader
// expands the declared symmetry, the writer compresses it again.
//
// Reading is lenient where real files vary (CR LF or LF, trailing blanks, a missing last newline,
// decimal commas, over-long text lines, ISO-8859-1 or UTF-8 text) and says so in the warnings;
// anything that leaves the table in doubt is a station::error naming the line. Counts are checked
// against the lines the file actually holds before anything is allocated for them. Text is
// returned as UTF-8. Pure functions, thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace station::ldt {

inline constexpr std::size_t max_file_bytes = 16u << 20;
// A quarter degree in C and a tenth of a degree in gamma: finer than any goniometer writes, and
// the expanded table of a rotational file stays a few megabytes.
inline constexpr std::size_t max_c_planes = 1440;
inline constexpr std::size_t max_gamma_angles = 1801;
inline constexpr std::size_t max_lamp_sets = 20;

// Character limits of the text lines, as planning tools check them.
inline constexpr std::size_t text_limit = 78;
inline constexpr std::size_t file_name_limit = 8;
inline constexpr std::size_t lamp_type_limit = 24;
inline constexpr std::size_t lamp_colour_limit = 16;
inline constexpr std::size_t cri_group_limit = 6;

enum class symmetry { none = 0, rotational = 1, c0_c180 = 2, c90_c270 = 3, quadrant = 4 };

struct lamp_set {
    int count = 1;           // negative: absolute photometry (flux is the luminaire's)
    std::string type;
    double flux = 1000;      // total flux of the set, lm
    std::string colour;      // colour appearance or temperature
    std::string cri_group;   // colour rendering group or index
    double watts = 0;        // including ballast
};

struct ldt_file {
    std::string company;
    int ityp = 1;  // 0 none given, 1 point source rotational, 2 linear, 3 point source other
    symmetry isym = symmetry::none;
    int mc = 0;     // number of C angles in 0-360
    double dc = 0;  // their step; 0 when not equidistant
    int ng = 0;     // number of gamma angles
    double dg = 0;
    std::string report_number, luminaire_name, luminaire_number, file_name, date_user;
    double luminaire_length = 0, luminaire_width = 0, luminaire_height = 0;  // mm; width 0: round
    double area_length = 0, area_width = 0;                                  // luminous area, mm
    std::array<double, 4> area_height{};  // luminous area height in the C0, C90, C180, C270 planes
    double dff = 100;                     // downward flux fraction, %
    double lorl = 100;                    // light output ratio of the luminaire, %
    double conversion_factor = 1;         // applied to the intensities
    double tilt = 0;                      // degrees
    std::vector<lamp_set> lamps;
    std::array<double, 10> direct_ratios{};  // room indices 0.6, 0.8, 1.0, 1.25, 1.5, 2, 2.5, 3, 4, 5

    std::vector<double> c_angles;      // all Mc, ascending from 0
    std::vector<double> gamma_angles;  // all Ng, ascending, within 0-180
    // cd/klm as written (before the conversion factor), one row per C angle, expanded to 0-360.
    std::vector<std::vector<double>> intensity;

    std::vector<std::string> warnings;
};

// "0", "1", ...: the symmetry's number in the file.
int isym_number(symmetry s);

// The total flux of the lamp sets, lm (absolute values of the counts do not enter: the flux of a
// set is already its total).
double lamp_flux(const ldt_file& f);

// The file's C-angle indices that hold intensity data, in file order (C270 first for Isym 3).
// Empty when Mc does not suit the symmetry.
std::vector<std::size_t> data_planes(symmetry s, std::size_t mc);

result<ldt_file> parse(std::string_view bytes);

// Reads `path`; only names ending in ".ldt" (any letter case) are taken.
result<ldt_file> read_file(const std::filesystem::path& path);

struct ldt_text {
    std::string bytes;
    bool utf8 = false;                  // false: ISO-8859-1
    std::vector<std::string> warnings;  // texts shortened to their limits
};

// The file text: CR LF line ends, ISO-8859-1 when every character of the texts fits, else UTF-8;
// texts longer than their limits are shortened (and said so). Mc, Ng, Dc and Dg are taken from
// the lists. Refused when the table does not match the lists, when a value is not finite or an
// intensity negative, or when the planes the symmetry needs are missing.
result<ldt_text> build(const ldt_file& f);

// Builds and writes the file whole.
result<ldt_text> write(const std::filesystem::path& path, const ldt_file& f);

}  // namespace station::ldt
