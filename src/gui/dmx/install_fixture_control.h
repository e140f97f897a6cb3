// Makes the window's moving-head driver and puts the "Fixture Control" frame at the top of the
// "Moving Head LID Measurements" page, its channel editor on the centre area's "moving_head" page.
#pragma once

#include <filesystem>

namespace station::gui {

class App;

void install_fixture_control(App& app, const std::filesystem::path& calibrated_fixtures_file);

}  // namespace station::gui
