// The report viewer's own per-user folder "Tarvik_IES_Visualizer": the same first-start copy of
// the installation's data tree as the station's folder, its logs, and the report folder
// "libs/pliki_ies_raport" of its files folder. Main thread, once per process.
#pragma once

#include <filesystem>

#include "common/paths.h"
#include "gui/reports/app_raprot.h"

namespace station::gui {

inline constexpr const char* VIEWER_APP_NAME = "Tarvik_IES_Visualizer";
inline constexpr const char* viewer_report_folder = "libs/pliki_ies_raport";

// The folder constants of the viewer's folder under `local_root`.
app_paths viewer_paths(const std::filesystem::path& app_dir, const std::filesystem::path& local_root);

// Provisions the viewer's folder from the installation copy and creates its log and report
// folders. A copy error propagates.
void provision_viewer(const app_paths& paths, const print_fn& print);

// The viewer's options for those paths (report folder, the installation's file key).
viewer_options viewer_options_of(const app_paths& paths);

}  // namespace station::gui
