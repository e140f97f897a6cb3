// The report viewer's table commands: the symmetrisation of a distribution, the 360 degree join of
// a lower and an upper half-space file, the rotation setting of the join and the IES rows to save.
//
// The rows to save rebuild the header from the parsed fields (format line, keyword rows, the
// colour block, TILT, the parameter rows) instead of cutting rows off the file's own header, and
// write the candela multiplier as 1 since the values are already multiplied. Pure functions;
// thread-safe. The progress callback of the symmetrisation runs on the caller's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "photometry/ies.h"
#include "photometry/report_calc.h"

namespace station::report {

inline constexpr const char* symmetrize_info_text =
    "Symmetrization of the LID is based on \nsymmetrization of the light curves in all C planes. \n"
    "Additionally, the data is scaled to the average \nluminous intensity LID value for the y=0° directions. ";
inline constexpr const char* symmetrize_title = "Processing…";
inline constexpr const char* symmetrize_cancelled = "Anulowano.";

// "Step {k}/{total}" for k = 0, "Krok {k}/{total}" afterwards.
std::string symmetrize_progress_text(int k, int total);

// Called with (k, total) as the work goes on; returning false cancels.
using progress_fn = std::function<bool(int k, int total)>;

// The symmetrised table (2 decimals), or nullopt when cancelled. Each plane C < 180 with an
// opposite C + 180 is shifted as a whole profile (opposite reversed at negative gammas, gamma 0
// once) by the best-shift symmetrisation and resampled onto its own angles; a plane without an
// opposite keeps its values and a plane at 360 copies plane 0. Then every plane (and colour row)
// is scaled to the mean of all planes' values at gamma 0. total = 2 * planes + 1.
std::optional<lid_table> do_symetrize_LID(const lid_table& t, const progress_fn& progress = {});

// A file's table with what is needed to save it again.
struct lid_file {
    ies::ies_file file;  // as parsed (header, parameters, keywords)
    lid_table table;     // as read (see table_from_file)
};

result<lid_file> lid_file_of(ies::ies_file f, std::vector<std::string>* notes = nullptr);

inline constexpr const char* join_different_standards =
    "It is not possible to compile LID 360 \ndue to different IESNA standards in both .ies files.";
inline constexpr const char* join_different_planes =
    "It is not possible to do the 360 LID\n because of different C planes in both .ies files.";
inline constexpr const char* join_too_few_gammas =
    "It is not possible to do the 360 LID\n because of too few gamma angles in the .ies files.";

// Joins a lower half-space file (gamma from 0) and an upper one whose gammas g' stand for
// 180 - g'. The lower table is cut at its first gamma >= 90 when it passes 90; the upper rows, in
// their loaded order (seam last), are shifted by -rotation (C < 180) or +rotation (C >= 180),
// resampled onto their unshifted angles, end-scaled to meet the lower row when `scale` is on, and
// reversed. Gamma 90 is taken once, from the lower file. The error message is one of the
// join_* texts.
result<lid_table> do_360_lid_form_two_spaes(const lid_file& lower, const lid_file& upper, double rotation,
                                           bool scale);

inline constexpr double rotation_limit = 2.0;
inline constexpr double rotation_step = 0.5;
inline constexpr const char* rotate_more_message = "It is not possible to rotate more then 2°.";
inline constexpr const char* rotate_less_message = "It is not possible to rotate less then -2°.";

// The rotation after one step of `delta`, or the message when it would leave -2 ... +2.
result<double> step_rotation(double current, double delta);

// The file rows of `t` saved with the header of `file`: intensities to 2 decimals, gammas to 4,
// counts replaced, the colour block rebuilt when the table has colour rows.
std::vector<std::vector<std::string>> generate_ies_to_save(const ies::ies_file& file, const lid_table& t);

// The rows joined by single blanks, CR LF line ends.
std::string ies_text_of(const std::vector<std::vector<std::string>>& rows);

}  // namespace station::report
