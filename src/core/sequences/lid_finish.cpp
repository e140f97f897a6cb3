#include "sequences/lid_finish.h"

#include <algorithm>

#include "common/file_io.h"
#include "photometry/distribution_convert.h"
#include "photometry/ies_text.h"

namespace station {

namespace {

std::string shortest_or(const std::string& typed, double fallback) {
    const auto v = read_panel_number(typed);
    return ies::real_text(v ? *v : fallback);
}

std::string points(std::string s) {
    std::replace(s.begin(), s.end(), ',', '.');
    return s;
}

}  // namespace

std::vector<ies::header_row> lid_2002_header(const lid_finish_input& in) {
    return {
        {ies::format_line_2002, ""},
        {"[TEST]", ""},
        {"[TESTLAB]", "LAB"},
        {"[TESTDATE]", in.start_date},
        {"[ISSUEDATE]", in.start_time},
        {"[MANUFAC]", ""},
        {"[LUMCAT]", ""},
        {"[LUMINAIRE]", in.fixture_name},
        {"[LAMPCAT]", ""},
        {"[LAMP]", ""},
        {"[_SUBMITTER]", ""},
        {"[_OPERATOR]", ""},
        {"[_VOLTAGE]", shortest_or(in.voltage, 0.0) + "_V"},
        {"[_CURRENT]", shortest_or(in.current, 0.0) + "_A"},
        {"[_POWERFACTOR]", shortest_or(in.power_factor, 1.0)},
        {"[_TESTINST]", "Tarvik_Goniometer"},
        {"[_TESTDIST]", ies::real_text(in.R)},
    };
}

ies::luminaire_fields normalised_fields(ies::luminaire_fields f) {
    for (std::string* s : {&f.lamps_number, &f.lamp_output, &f.width, &f.lenght, &f.height, &f.power}) *s = points(*s);
    return f;
}

lid_finish_result write_lid_finish_files(const lid_finish_input& in) {
    lid_finish_result r;
    const lid_ies_names names = lid_ies_file_names(in.fixture_name);
    const ies::luminaire_fields fields = normalised_fields(in.fields);
    const auto fail = [&](const std::string& name, const std::string& why) { r.failed.push_back(name + ": " + why); };

    const lid_analysis a = analiza_wynikow(in.I);
    r.flux = a.flux;
    if (auto s = ies::generate_ies_IESNA_1991(in.folder / names.iesna_1991, fields, a.completed); !s)
        fail(names.iesna_1991, s.err().what());
    r.ixyz = in.folder / names.ixyz_2002;
    const auto w = ies::generate_ies_IESNA_2002(in.folder / names.iesna_2002, r.ixyz, lid_2002_header(in), fields,
                                                in.I, in.X, in.Y, in.Z);
    if (!w.standard) {
        fail(names.iesna_2002, w.standard.err().what());
    } else if (auto l = photometry::write_ldt_beside(in.folder / names.iesna_2002); !l) {
        // The EULUMDAT twin of the 2002 file, for tools that read only that format.
        fail(std::filesystem::path(names.iesna_2002).replace_extension(".ldt").string(), l.err().what());
    }
    if (!w.colour) fail(names.ixyz_2002, w.colour.err().what());
    r.ixyz_written = w.colour.ok();
    if (auto s = write_file_atomic(in.folder / "001.summary_LID.csv", build_summary_lid(in.summary)); !s)
        fail("001.summary_LID.csv", s.err().what());
    return r;
}

}  // namespace station
