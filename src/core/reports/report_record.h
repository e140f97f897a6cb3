// What the photometric report viewer hands to the report engine besides the intensity table: the
// free texts, the electrical rows, the fluxes, the colour results of the spectrum, the plane and
// divergence distances and the paths of this run's images. The viewer fills it; the engine only
// reads it. An empty image path, or one whose file is missing, leaves that section out.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "photometry/ies.h"

namespace station::reports {

struct electrical_row {
    std::string label;
    std::string value;  // as printed; empty until the viewer sets it
};

// The six rows of the electrical table; the viewer sets the values of rows 1, 2, 3 and 5
// (power, voltage, current, power factor); row 4 (efficacy) the engine derives from flux / power.
inline std::vector<electrical_row> default_parametry_elekrryczne() {
    return {{"Electrical parameters", ""}, {"Power [W]", ""},       {"Voltage [V]", ""},
            {"Current [A]", ""},           {"Luminous efficacy [lm/W]", ""}, {"Power factor [-]", ""}};
}

struct report_record {
    // Free texts of the viewer's fixture and measurement boxes.
    std::string informacja_o_oprawie;
    std::string informacja_o_pomiarze;

    // The luminaire fields of the loaded file (the "Fixture Info" section prints them).
    ies::lamp_info lamp;

    std::string luminaire_picture;  // path of the fixture picture; empty: none
    std::string ies_file;           // name of the loaded IES file, printed on the first page

    std::vector<electrical_row> parametry_elekrryczne = default_parametry_elekrryczne();

    // Phi, Phi50, Phi10 in lm (1 decimal).
    double lumen_uotput = 0;
    double lumen_uotput50 = 0;
    double lumen_uotput10 = 0;

    bool czy_ies_color = false;  // the IES file carries colour rows

    // Colour results of the spectrum; absent without a spectrum.
    std::optional<double> CCT, Duv, CIE_x, CIE_y, CIE_u, CIE_v, CRI_Ra, CRI_R9, TM30_Rf, TM30_Rg;

    bool has_spectrum() const { return CCT.has_value(); }

    double odleglosc_dla_plaszczyzny = 5;  // m, distance of the illuminated plane
    double max_distance_diver = 10;        // m, largest distance of the divergence view

    // Paths of this run's images (empty: not made in this run).
    std::string image_CCT_3D;
    std::string image_spot_false;
    std::string image_spot_grey;
    std::string image_TM;
    std::string image_Rf;
    std::string image_spectrum;
    std::string image_gammut;
    std::string image_gammut_zoom;
    std::string image_3D_LID;
    std::string image_rozbierznosc;
    std::string image_surface;
    // The diagrams of the image set, used by the polar and cartesian sections.
    std::string image_polar;
    std::string image_cartesian;

    // Forget every image path, so that a run never prints an older run's picture.
    void clear_images() {
        for (std::string* p : {&image_CCT_3D, &image_spot_false, &image_spot_grey, &image_TM, &image_Rf,
                               &image_spectrum, &image_gammut, &image_gammut_zoom, &image_3D_LID,
                               &image_rozbierznosc, &image_surface, &image_polar, &image_cartesian})
            p->clear();
    }
};

}  // namespace station::reports
