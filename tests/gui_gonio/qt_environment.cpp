// The QApplication every widget test runs in: the station's own application class (with the
// GUI-callback hook) and theme, on the offscreen platform that station_add_test selects.
#include <gtest/gtest.h>

#include "gui/app/startup.h"
#include "gui/app/station_application.h"

namespace {

int g_argc = 1;
char g_arg0[] = "station_gui_test";
char* g_argv[] = {g_arg0, nullptr};

class qt_environment : public ::testing::Environment {
public:
    void SetUp() override {
        app_ = new station::gui::station_application(g_argc, g_argv);
        station::gui::prepare_appearance(*app_);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    station::gui::station_application* app_ = nullptr;
};

[[maybe_unused]] const auto* g_env = ::testing::AddGlobalTestEnvironment(new qt_environment);

}  // namespace
