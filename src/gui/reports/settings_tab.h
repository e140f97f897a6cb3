// The viewer's "Settings" tab (`SettingsTab`): the logo, the laboratory's nine texts, the order
// table of the first page and the 19 report section switches. Every change rewrites
// "settings.json" at once (except while the file is being loaded), so the file always matches
// the tab. Every start puts the default logo back and stores its resolved path. Window thread.
#pragma once

#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "reports/report_settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace station::gui {

inline constexpr const char* settings_no_logo = "No logo";

class SettingsTab : public QWidget {
    Q_OBJECT
public:
    // `default_logos`: the places of the default "logo.png", tried in order.
    SettingsTab(std::filesystem::path settings_path, std::vector<std::filesystem::path> default_logos,
                QWidget* parent = nullptr);

    // The settings as the widgets show them.
    reports::report_settings get_settings() const;
    // Writes the file; ignored while the file is being loaded.
    void _save_settings();
    // Writes the file whatever the state (the viewer's close).
    void _save_settings_close();
    // "Load Logo" without the dialog: a picture that cannot be read gives the default logo.
    void set_logo(const std::filesystem::path& path);

    // The file dialog of "Load Logo" (tests replace it).
    std::function<QString()> choose_logo;

    const std::filesystem::path& settings_path() const { return settings_path_; }
    QPushButton* load_logo_button() const { return load_logo_; }
    QLabel* logo_preview() const { return preview_; }
    QLineEdit* field(std::size_t i) const { return fields_.at(i); }              // the nine texts
    QLineEdit* table_field(std::size_t i) const { return table_fields_.at(i); }  // the six order fields
    QCheckBox* table_box() const { return show_table_; }
    QWidget* table_panel() const { return table_panel_; }
    QCheckBox* section_box(reports::report_section s) const { return sections_.at(std::size_t(s)); }
    // The last write's error ("" after a good one).
    const std::string& last_error() const { return last_error_; }

private:
    void load();
    void show_logo(const QImage& img);
    std::optional<std::filesystem::path> default_logo(QImage* img) const;
    void save(bool force);

    std::filesystem::path settings_path_;
    std::vector<std::filesystem::path> default_logos_;
    std::optional<std::string> logo_path_;
    bool loading_ = false;
    std::string last_error_;

    QPushButton* load_logo_ = nullptr;
    QLabel* preview_ = nullptr;
    std::array<QLineEdit*, 9> fields_{};
    QCheckBox* show_table_ = nullptr;
    QWidget* table_panel_ = nullptr;
    std::array<QLineEdit*, 6> table_fields_{};
    std::array<QCheckBox*, reports::report_section_count> sections_{};
};

// The nine text labels ("Laboratory Name" ...) and the six order-table labels ("Order Number" ...).
const std::array<const char*, 9>& settings_field_labels();
const std::array<const char*, 6>& settings_table_labels();

}  // namespace station::gui
