// The files that end a LID measurement (the three IES files and the summary), written into the
// measurement folder. A file that cannot be written is left out and named; the others are still
// written, so the finish always goes on. The point spectra are written plane by plane elsewhere.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "photometry/ies_writer.h"
#include "photometry/lid_analysis.h"
#include "sequences/lid_setup.h"

namespace station {

struct lid_finish_input {
    std::filesystem::path folder;
    std::string fixture_name;        // as typed
    std::string start_date;          // YYYY-MM-DD
    std::string start_time;          // H_M
    double R = 5.66;
    ies::luminaire_fields fields;    // as typed (decimal commas allowed)
    std::string voltage, current, power_factor;  // as typed
    analysis_list I, X, Y, Z;        // the four analysis lists
    lid_summary summary;
};

struct lid_finish_result {
    double flux = 0;                           // lm, of the intensity list
    std::vector<std::string> failed;           // file names not written, with the reason
    std::filesystem::path ixyz;                // the colour file, for the viewer
    bool ixyz_written = false;
};

// The 17 header rows of the 2002 files, the format line first.
std::vector<ies::header_row> lid_2002_header(const lid_finish_input& in);
// The luminaire fields with decimal commas made points (the 1991 file's dimensions).
ies::luminaire_fields normalised_fields(ies::luminaire_fields f);

lid_finish_result write_lid_finish_files(const lid_finish_input& in);

}  // namespace station
