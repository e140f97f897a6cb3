#include "gui/panels/mode_panels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "gui/app/theme.h"

namespace station::gui {

namespace {

QPushButton* add_button(QVBoxLayout* col, QWidget* parent, const QString& text, const QString& name,
                        const char* colour = nullptr) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setMinimumHeight(40);
    if (colour) set_button_colour(b, colour);
    col->addWidget(b);
    return b;
}

QPlainTextEdit* add_text_box(QVBoxLayout* col, QWidget* parent, const QString& first_line, const QString& name) {
    auto* t = new QPlainTextEdit(parent);
    t->setObjectName(name);
    t->setReadOnly(true);
    t->setPlainText(first_line);
    t->setMinimumHeight(90);
    col->addWidget(t, 1);
    return t;
}

QLabel* add_note(QVBoxLayout* col, QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    set_role(l, "note");
    col->addWidget(l);
    return l;
}

QVBoxLayout* page_layout(QWidget* page) { return static_cast<QVBoxLayout*>(page->layout()); }

}  // namespace

QStringList measure_choices(bool service) {
    QStringList l = {QStringLiteral("-- Select --"), QStringLiteral("-- Measurements --"),
                     QStringLiteral("-- Dark Measurement --"), QStringLiteral("-- Filter Measurements --")};
    if (service) l << QStringLiteral("-- Calibration --");
    return l;
}

QStringList custom_choices() {
    return {QStringLiteral("-- Select --"), QStringLiteral("Stability in Time"), QStringLiteral("LID Measurements"),
            QStringLiteral("Moving Head LID Measurements")};
}

QWidget* make_panel_page(QWidget* parent, const QString& object_name) {
    auto* page = new QWidget(parent);
    page->setObjectName(object_name);
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    return page;
}

QWidget* make_file_panel(QWidget* parent) {
    auto* page = make_panel_page(parent, QStringLiteral("file_panel"));
    auto* col = page_layout(page);
    col->setContentsMargins(10, 10, 10, 10);
    add_button(col, page, QStringLiteral("Load"), QStringLiteral("load_button"));
    add_button(col, page, QStringLiteral("Save"), QStringLiteral("save_button"));
    add_button(col, page, QStringLiteral("Export CSV"), QStringLiteral("export_csv_button"));
    col->addStretch(1);
    add_button(col, page, QStringLiteral("Generate Report"), QStringLiteral("generate_report_button"), "darkgreen");
    return page;
}

QWidget* make_measure_sub_panel(const QString& choice, QWidget* parent) {
    auto* page = make_panel_page(parent, QStringLiteral("measure_sub_panel"));
    auto* col = page_layout(page);
    if (choice == QStringLiteral("-- Measurements --")) {
        page->setObjectName(QStringLiteral("measurements_panel"));
        add_button(col, page, QStringLiteral("Single Measure"), QStringLiteral("single_measure_button"));
        auto* row = new QHBoxLayout;
        auto* multi = new QPushButton(QStringLiteral("Multiple Measure"), page);
        multi->setObjectName(QStringLiteral("multiple_measure_button"));
        multi->setMinimumHeight(40);
        auto* n = new QComboBox(page);
        n->setObjectName(QStringLiteral("n_multiple_combo"));
        n->setEditable(true);
        n->addItems({QStringLiteral("--N---"), QStringLiteral("2"), QStringLiteral("5"), QStringLiteral("10"),
                     QStringLiteral("20"), QStringLiteral("50"), QStringLiteral("100"), QStringLiteral("150"),
                     QStringLiteral("200")});
        n->setFixedWidth(90);
        row->addWidget(multi, 1);
        row->addWidget(n);
        col->addLayout(row);
        add_button(col, page, QStringLiteral("STOP"), QStringLiteral("stop_measure_button"), "orange");
        col->addStretch(1);
        add_button(col, page, QStringLiteral("Generate Report"), QStringLiteral("measure_report_button"), "darkgreen");
    } else if (choice == QStringLiteral("-- Dark Measurement --")) {
        page->setObjectName(QStringLiteral("dark_panel"));
        add_button(col, page, QStringLiteral("Measure Dark"), QStringLiteral("measure_dark_button"));
        add_note(col, page,
                 QStringLiteral("  ➤ 1. Go to a completely darkened room.\n\n  ➤ 2. Cover the sensor on the "
                                "spectrometer.\n\n  ➤ 3. Start the dark current measurement\nusing the 'Measure "
                                "Dark' button.\n\n  ➤ 4. Wait until the measurement is complete."));
        col->addStretch(1);
    } else if (choice == QStringLiteral("-- Filter Measurements --")) {
        page->setObjectName(QStringLiteral("filter_panel"));
        add_button(col, page, QStringLiteral("Measure Base"), QStringLiteral("measure_base_button"));
        add_button(col, page, QStringLiteral("Measure filter"), QStringLiteral("measure_filter_button"));
        add_button(col, page, QStringLiteral("Calculate Curve"), QStringLiteral("calculate_curve_button"));
        add_text_box(col, page, QStringLiteral("Information:"), QStringLiteral("filter_info"));
        add_button(col, page, QStringLiteral("Export CSV"), QStringLiteral("filter_export_button"));
    } else if (choice == QStringLiteral("-- Calibration --")) {
        page->setObjectName(QStringLiteral("calibration_panel"));
        const QStringList buttons = {QStringLiteral("Measure Dark"), QStringLiteral("Measure Channel 1"),
                                     QStringLiteral("Measure Channel 2"), QStringLiteral("Load Refeerence Source"),
                                     QStringLiteral("Calibrate"), QStringLiteral("Write Calibrate from file"),
                                     QStringLiteral("Write Dark from file")};
        const QStringList names = {"calib_measure_dark_button", "calib_channel_1_button", "calib_channel_2_button",
                                   "load_reference_button",     "calibrate_button",       "write_calibrate_button",
                                   "write_dark_button"};
        for (int i = 0; i < buttons.size(); ++i) add_button(col, page, buttons[i], names[i]);
        add_text_box(col, page, QStringLiteral("Information:"), QStringLiteral("calibration_info"));
    } else {
        return nullptr;
    }
    return page;
}

QWidget* make_custom_sub_panel(const QString& choice, QWidget* parent) {
    auto* page = make_panel_page(parent, QStringLiteral("custom_sub_panel"));
    auto* col = page_layout(page);
    if (choice == QStringLiteral("Stability in Time")) {
        page->setObjectName(QStringLiteral("stability_panel"));
        add_button(col, page, QStringLiteral("START"), QStringLiteral("stability_start_button"), "grey30");
        add_button(col, page, QStringLiteral("Save as CSV"), QStringLiteral("stability_csv_button"));
        add_button(col, page, QStringLiteral("Save as PNG"), QStringLiteral("stability_png_button"));
        col->addStretch(1);
    } else if (choice == QStringLiteral("LID Measurements")) {
        // The measurement's own controls (gui/lid) go below the goniometer button.
        page->setObjectName(QStringLiteral("lid_panel"));
        add_button(col, page, QStringLiteral("Control \nGoniometer"), QStringLiteral("open_goniometer_button"));
        col->addStretch(1);
    } else if (choice == QStringLiteral("Moving Head LID Measurements")) {
        page->setObjectName(QStringLiteral("dmx_panel"));
        auto* mode = new QComboBox(page);
        mode->setObjectName(QStringLiteral("dmx_calibration_mode"));
        mode->addItems({QStringLiteral("-choose calibration mode-"), QStringLiteral("Only Pan and Tilt"), QStringLiteral("With Centre"),
                        QStringLiteral("With Speed"), QStringLiteral("With Centr and Speed"),
                        QStringLiteral("Only Center")});
        mode->setCurrentText(QStringLiteral("Only Center"));
        col->addWidget(mode);
        add_button(col, page, QStringLiteral("START Calibration"), QStringLiteral("dmx_calibration_button"),
                   "grey30");
        auto* stab = new QCheckBox(QStringLiteral("Check stability"), page);
        stab->setObjectName(QStringLiteral("dmx_check_stability"));
        col->addWidget(stab);
        add_button(col, page, QStringLiteral("START Measurement"), QStringLiteral("dmx_measurement_button"),
                   "grey30");
        col->addStretch(1);
    } else {
        return nullptr;
    }
    return page;
}

}  // namespace station::gui
