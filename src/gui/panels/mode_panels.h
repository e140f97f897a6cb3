// The pages of the left column: the "File" panel, and the sub-panels under the "Measure" and
// "Custom" selectors. The shell lays out their controls; the parts that own each mode connect
// them (every control has an objectName, e.g. "load_button", "single_measure_button"), or replace
// a page's content through its layout.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace station::gui {

// The selector entries.
QStringList measure_choices(bool service);  // "-- Select --" ... ("-- Calibration --" only in service)
QStringList custom_choices();               // "-- Select --", "Stability in Time", ...

QWidget* make_file_panel(QWidget* parent);
// One sub-panel per selector entry other than "-- Select --".
QWidget* make_measure_sub_panel(const QString& choice, QWidget* parent);
QWidget* make_custom_sub_panel(const QString& choice, QWidget* parent);

// A page with the panel look (rounded frame) and a vertical layout.
QWidget* make_panel_page(QWidget* parent, const QString& object_name);

}  // namespace station::gui
