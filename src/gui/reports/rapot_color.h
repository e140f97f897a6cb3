// The colour report window ("Measurement Report"): the TM-30 graphics of one measured spectrum on
// the "Colorimetry" page, the table of the 14 colorimetric parameters on the "Table" page, and the
// two-page Word report (and its PDF) of both. Closing only hides it. Window thread only.
#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

#include "colorimetry/spectrum.h"
#include "colorimetry/tm30.h"
#include "reports/colour_report.h"
#include "reports/pdf_convert.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace station::gui {

class chromaticity_diagram;
class mail_frame;
class TM_30_18_SPD_Plot;
class TM_30_18_ColorSampleFidelityPlot;
class TM_30_18_HuePlot;
class TM_30_18_LocalColorFidelityPlot;
class TM_30_18_LocalHueShiftPlot;
class TM_30_18_LocalChromaShiftPlot;

class rapot_color : public QWidget {
    Q_OBJECT
public:
    // `output_folder`: where "images_color" and the proposed report go (the per-user files
    // folder); `key_file`: the measurement file key.
    rapot_color(std::filesystem::path output_folder, std::filesystem::path key_file, QWidget* parent = nullptr);

    // Loads a ".sepctr" file (asks for one when `path` is empty), evaluates it, refreshes the
    // table and raises the "Colorimetry" page. False (with the reason in status_text) otherwise.
    bool load_file_spectrum(const QString& path = {});
    // Evaluates the 401 rows 380 ... 780 nm and refreshes the graphics and the table.
    status calculate_vizualize_colorimetry(const colorimetry::spectrum& spd);
    std::vector<reports::colour_row> get_color_report_rows() const { return reports::get_color_report_rows(values_); }

    // "Generate DOCX/PDF Report": asks for the file, writes the images, the document and its PDF.
    void generate_report();

    // Hooks the tests replace: the file dialogs and the message boxes.
    std::function<QString(const QString& folder, const QString& proposed)> save_dialog;
    std::function<QString(const QString& folder)> open_dialog;
    std::function<void(const QString& title, const QString& text, bool is_error)> message;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

    reports::pdf_options pdf;
    std::filesystem::path logo_path;  // the window's logo (empty by default)
    std::filesystem::path working_folder = std::filesystem::current_path();
    std::filesystem::path files_folder;

    QTableWidget* table() const { return table_; }
    QStackedWidget* pages() const { return pages_; }
    QPushButton* view_switch() const { return switch_; }
    mail_frame* mail() const { return mail_; }
    const std::optional<std::filesystem::path>& last_report() const { return last_report_; }
    const QString& status_text() const { return status_; }

signals:
    // Closing the window (it only hides).
    void closing();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void refresh_table();
    void toggle_view();

    std::filesystem::path output_folder_, key_file_;
    reports::colour_values values_;
    std::optional<colorimetry::tm30_result> tm_;
    std::optional<std::filesystem::path> last_report_;
    QString status_;

    QStackedWidget* pages_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* switch_ = nullptr;
    mail_frame* mail_ = nullptr;
    TM_30_18_SPD_Plot* spd_plot_ = nullptr;
    TM_30_18_LocalChromaShiftPlot* chroma_plot_ = nullptr;
    TM_30_18_LocalHueShiftPlot* hue_shift_plot_ = nullptr;
    TM_30_18_LocalColorFidelityPlot* fidelity_plot_ = nullptr;
    TM_30_18_ColorSampleFidelityPlot* sample_plot_ = nullptr;
    TM_30_18_HuePlot* hue_plot_ = nullptr;
    chromaticity_diagram* diagram_ = nullptr;

public:
    chromaticity_diagram* diagram() const { return diagram_; }
};

}  // namespace station::gui
