// The station's look: the dark Fusion palette, the one application stylesheet (touch-sized
// controls) and the table of named colours the windows and sequences use ("grey10", "darkgreen",
// "orange", ...). Every named colour is mapped to its hex value here and nowhere else.
// Window thread only.
#pragma once

#include <QColor>
#include <QString>

#include <string_view>

class QApplication;
class QWidget;

namespace station::gui {

// Hex value ("#1a1a1a") of a named colour of the station; names that are not in the table are
// passed through QColor (so "#a67bdf" and the usual colour names work too). Unknown: white.
QString colour_hex(std::string_view name);
QColor named_colour(std::string_view name);

// Theme colours the stylesheet is built from.
namespace theme {
inline constexpr const char* window_bg = "#1c1c1c";
inline constexpr const char* frame_bg = "#262626";
inline constexpr const char* entry_bg = "#343638";
inline constexpr const char* entry_border = "#565b5e";
inline constexpr const char* text = "#dce4ee";
inline constexpr const char* muted_text = "#9aa3ad";
inline constexpr const char* accent = "#1f6aa5";        // the blue of the colour theme
inline constexpr const char* accent_hover = "#2a7cbd";
inline constexpr const char* accent_pressed = "#144870";
inline constexpr const char* disabled_bg = "#3a3f44";
inline constexpr const char* disabled_text = "#7a8088";
}  // namespace theme

// Fusion style, dark palette, the stylesheet for the given display scale, default font Roboto.
void apply_dark_theme(QApplication& app, double scale);
QString application_stylesheet(double scale);

// Widgets take their look from the one application stylesheet through two dynamic properties,
// so that no widget needs a style sheet of its own (each of those is parsed separately, which
// made the window slow to build):
//  - "role": caption, note, title, bold, group_title, device_name, dialog_text, log, tree_small,
//    mode, segment, icon_button, key, key_helvetica, title_bar_label, title_close;
//  - "colour": a named colour as the background of a push button or a panel.
void set_role(QWidget* w, const char* role);

// Sets a push button's background to a named colour (text black on light colours, white on
// dark ones). Names outside the table fall back to a style sheet of the button's own.
void set_button_colour(QWidget* button, std::string_view colour_name);
// The named colour last given to set_button_colour ("" when none).
QString button_colour(const QWidget* button);

// Applies a changed "role" or "colour" property.
void repolish(QWidget* w);

}  // namespace station::gui
