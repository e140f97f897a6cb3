// A station installation in a temporary folder (installation tree, per-user root, documents
// folder) and a main window built on it, with a driver that never looks for a port. The error
// hooks log into the temporary per-user folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "common/paths.h"
#include "gui/app/app.h"
#include "support/temp_dir.h"

namespace station::test {

inline constexpr const char* demo_add_file = "1\n127.0.0.1\n1\n0\n0\n0\n";

class shell_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the installation tree: add_file.txt and, when given, ip_adress.txt.
    void make_installation(const std::string& add_file, const std::optional<std::string>& ip_file = std::nullopt);
    // Provisions the per-user folder, sets up the logs there and builds a window.
    // `configure` may adjust the options before the window is built.
    std::unique_ptr<gui::App> start_app(const std::function<void(gui::app_options&)>& configure = nullptr);

    std::string app_log() const;
    std::string unhandled_log() const;

    temp_dir tmp{"station_gui"};
    std::filesystem::path install, local_root, documents;
    app_paths paths;
};

// Lines of `text` matching `pattern` (ECMAScript, whole line).
int count_lines(const std::string& text, const std::string& pattern);

// Processes events until `done` holds or `ms` milliseconds passed.
bool wait_until(const std::function<bool()>& done, int ms = 20000);  // generous: a loaded 2-core machine

}  // namespace station::test
