/*
 * Turns a table of named colours and a set of theme constants into one application-wide
 * stylesheet, and lets widgets pick their look from it by dynamic property. apply_dark_theme
 * installs style, palette, font and stylesheet at the given scale; afterwards set_role and
 * set_button_colour change a property and repolish the widget so that the property selectors are
 * matched again. The table serves both direct lookups and the generated colour rules, so a new
 * entry becomes usable as a button or panel colour without further code.
 */
#include "gui/app/theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <array>
#include <cmath>
#include <utility>

namespace station::gui {

namespace {

// The colour names the windows, sequences and status line use, with the values the station has
// always shown for them.
constexpr std::array<std::pair<std::string_view, const char*>, 16> named_colours = {{
    {"grey10", "#1a1a1a"},
    {"grey20", "#333333"},
    {"grey30", "#4d4d4d"},
    {"grey", "#bebebe"},
    {"darkgreen", "#006400"},
    {"green", "#00ff00"},
    {"red", "#ff0000"},
    {"orange", "#ffa500"},
    {"yellow", "#ffff00"},
    {"white", "#ffffff"},
    {"black", "#000000"},
    {"blue", "#1f6aa5"},
    // The panel of the information window and the progress-bar colour of the splash.
    {"panel_darkgreen", "#0f3d1a"},
    {"splash_bar", "#a67bdf"},
    {"plot_bg", "#111111"},
    {"plot_axes", "#ababab"},
}};

// Rounds to the nearest whole pixel, halves away from zero: 14 at scale 1.25 is 17.5 and becomes
// 18.
int px(double v, double scale) { return static_cast<int>(std::lround(v * scale)); }

// Tells whether the application stylesheet holds rules for this name. The match is exact, so "Red"
// is not in the table although QColor accepts it.
bool in_table(std::string_view name) {
    for (const auto& entry : named_colours)
        if (entry.first == name) return true;
    return false;
}

// Black text on light backgrounds (yellow, orange), white on dark ones.
QString text_on(const QColor& c) {
    // Weighted brightness from 0 to 255. Orange gives 0.299 * 255 + 0.587 * 165 = 173.1 and gets
    // black text; the table's green gives 149.7, just under the limit, and gets white.
    const double luma = 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue();
    return luma > 150 ? QStringLiteral("black") : QStringLiteral("white");
}

}  // namespace

QString colour_hex(std::string_view name) {
    // The table must be searched before QColor, because some names differ there: "green" is
    // #00ff00 here but #008000 in Qt.
    for (const auto& [n, hex] : named_colours)
        if (n == name) return QString::fromLatin1(hex);
    // The size is passed along because a string_view need not end in a null character.
    const QColor c(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    return c.isValid() ? c.name() : QStringLiteral("#ffffff");
}

QColor named_colour(std::string_view name) { return QColor(colour_hex(name)); }

// Sizes passed through s() follow the display scale; numbers written straight into the rules, such
// as radii and borders, are the same at every scale. Each multi-argument arg() call fills its
// markers in one pass, %1 from the first argument, and a marker used twice gets the same value, so
// argument order must follow the numbering.
QString application_stylesheet(double scale) {
    const auto s = [scale](double v) { return QString::number(px(v, scale)); };
    QString css;
    // The base rule for all widgets. Its type selector is weaker than a selector with a property
    // or object name, so the role rules further down can override the font size and colour.
    css += QStringLiteral("QWidget { color: %1; font-family: Roboto; font-size: %2px; }\n").arg(theme::text, s(14));
    css += QStringLiteral("QMainWindow, QDialog { background: %1; }\n").arg(theme::window_bg);
    css += QStringLiteral("QToolTip { color: %1; background: %2; border: 1px solid %3; }\n")
               .arg(theme::text, theme::frame_bg, theme::entry_border);
    // Frames: rounded panels; result frames add a thin grey20 border.
    css += QStringLiteral("QFrame[panel=\"true\"] { background: %1; border-radius: 10px; }\n").arg(theme::frame_bg);
    // The values are plain strings in the selectors, so a widget must carry the property as "true"
    // for the rule to match.
    css += QStringLiteral("QFrame[result=\"true\"] { background: %1; border-radius: 10px; border: 1px solid %2; }\n")
               .arg(theme::frame_bg, colour_hex("grey20"));
    css += QStringLiteral("QFrame[bar=\"true\"] { background: %1; border-radius: 10px; }\n").arg(colour_hex("grey10"));
    css += QStringLiteral("QLabel { background: transparent; }\n");
    // More specific than the transparent QLabel rule above, so a header keeps its own background.
    css += QStringLiteral("QLabel[header=\"true\"] { background: %1; border-radius: 6px; padding: %2px; "
                          "font-weight: bold; }\n")
               .arg(colour_hex("grey30"), s(3));
    // Touch-sized controls: the padding sets the height, so fixed-size keys keep their size.
    css += QStringLiteral(
               "QPushButton { background: %1; color: white; border: none; border-radius: 6px; padding: %2px %3px; }\n"
               "QPushButton:hover { background: %4; }\n"
               "QPushButton:pressed { background: %5; }\n"
               "QPushButton:checked { background: %5; border: 2px solid %4; }\n"
               "QPushButton:disabled { background: %6; color: %7; }\n")
               .arg(theme::accent, s(8), s(14), theme::accent_hover, theme::accent_pressed, theme::disabled_bg,
                    theme::disabled_text);
    // min-height counts the content alone: at scale 1 the field is 28 pixels plus the 2-pixel
    // border above and below, 32 in all.
    css += QStringLiteral(
               "QLineEdit { background: %1; border: 2px solid %2; border-radius: 6px; min-height: %3px; "
               "padding: 0 %4px; selection-background-color: %5; }\n"
               "QLineEdit:focus { border-color: %5; }\n"
               "QLineEdit:read-only { background: %6; }\n"
               "QLineEdit:disabled { color: %7; }\n")
               .arg(theme::entry_bg, theme::entry_border, s(28), s(6), theme::accent, theme::frame_bg,
                    theme::disabled_text);
    // The popup rows reuse %3, so list entries are as tall as the closed box's content, 30 pixels
    // at scale 1.
    css += QStringLiteral(
               "QComboBox { background: %1; border: 2px solid %2; border-radius: 6px; min-height: %3px; "
               "padding: 0 %4px; }\n"
               "QComboBox:disabled { color: %5; background: %6; }\n"
               "QComboBox QAbstractItemView { background: %1; selection-background-color: %7; outline: none; }\n"
               "QComboBox QAbstractItemView::item { min-height: %3px; }\n")
               .arg(theme::entry_bg, theme::entry_border, s(30), s(8), theme::disabled_text, theme::frame_bg,
                    theme::accent);
    // With its border the indicator measures 22 + 2 * 2 = 26 pixels a side at scale 1.
    css += QStringLiteral(
               "QCheckBox { spacing: %1px; }\n"
               "QCheckBox::indicator { width: %2px; height: %2px; border: 2px solid %3; border-radius: 5px; "
               "background: %4; }\n"
               "QCheckBox::indicator:checked { background: %5; border-color: %5; }\n"
               "QCheckBox::indicator:disabled { border-color: %6; }\n")
               .arg(s(8), s(22), theme::entry_border, theme::entry_bg, theme::accent, theme::disabled_bg);
    // Equal minimum and maximum pin the bar's height, and the transparent text colour hides the
    // percentage.
    css += QStringLiteral(
               "QProgressBar { background: %1; border: none; border-radius: 5px; text-align: center; "
               "min-height: %2px; max-height: %2px; color: transparent; }\n"
               "QProgressBar::chunk { background: %3; border-radius: 5px; }\n")
               .arg(colour_hex("grey20"), s(12), theme::accent);
    // Grey20 is passed twice because the grid lines and the header background have separate
    // markers.
    css += QStringLiteral(
               "QTableWidget, QTreeWidget, QTableView, QTreeView { background: %1; alternate-background-color: %2; "
               "gridline-color: %3; border: none; }\n"
               "QHeaderView::section { background: %4; color: %5; border: none; padding: %6px; }\n")
               .arg(theme::window_bg, theme::frame_bg, colour_hex("grey20"), colour_hex("grey20"), theme::text, s(3));
    // One rule serves both directions: width is the thickness of a vertical bar, height that of a
    // horizontal one. The minimum handle size keeps it large enough to grab in long content, and
    // zero-sized line controls remove the arrow buttons.
    css += QStringLiteral(
               "QScrollBar:vertical, QScrollBar:horizontal { background: %1; border: none; width: %2px; "
               "height: %2px; }\n"
               "QScrollBar::handle { background: %3; border-radius: 5px; min-height: %4px; min-width: %4px; }\n"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n")
               .arg(theme::frame_bg, s(14), colour_hex("grey30"), s(30));
    // The two nested QWidget levels are the scroll area's viewport and its content widget; each
    // would otherwise be able to cover the panel behind.
    css += QStringLiteral("QScrollArea#left_scroll, QScrollArea#left_scroll > QWidget > QWidget { background: transparent; }\n");
    css += QStringLiteral("QTextEdit, QPlainTextEdit { background: %1; border: 1px solid %2; border-radius: 6px; }\n")
               .arg(theme::entry_bg, theme::entry_border);

    // Roles.
    css += QStringLiteral("QLabel[role=\"caption\"] { color: %1; font-size: %2px; }\n").arg(theme::muted_text, s(11));
    css += QStringLiteral("QLabel[role=\"note\"] { color: %1; }\n").arg(theme::muted_text);
    css += QStringLiteral("QLabel[role=\"group_title\"] { color: %1; font-weight: bold; }\n").arg(theme::muted_text);
    css += QStringLiteral("QLabel[role=\"title\"] { font-weight: bold; font-size: %1px; }\n").arg(s(15));
    // The asterisk lets this role apply to widgets of any class.
    css += QStringLiteral("*[role=\"bold\"] { font-weight: bold; }\n");
    css += QStringLiteral("QLabel[role=\"device_name\"] { font-weight: bold; font-size: %1px; }\n").arg(s(18));
    css += QStringLiteral("QLabel[role=\"dialog_text\"] { font-size: %1px; }\n").arg(s(16));
    css += QStringLiteral("QLabel[role=\"log\"] { color: white; font-size: %1px; }\n").arg(s(20));
    css += QStringLiteral("QTreeWidget[role=\"tree_small\"] { font-size: %1px; }\n"
                          "QTreeWidget[role=\"tree_small\"]::item { height: %2px; }\n")
               .arg(s(13), s(18));
    // Zero padding cancels the general button padding, 14 pixels on each side at scale 1, which
    // would leave a small button little room for its text.
    css += QStringLiteral("QPushButton[role=\"mode\"] { font-size: %1px; font-weight: bold; padding: 0; }\n").arg(s(15));
    // The checked rule removes the 2-pixel border that checked buttons get in general, so a
    // segment's content area does not shrink when it is selected.
    css += QStringLiteral("QPushButton[role=\"segment\"] { padding: 0; font-size: %1px; background: %2; "
                          "border-radius: 4px; min-height: %3px; }\n"
                          "QPushButton[role=\"segment\"]:checked { background: %4; border: none; }\n")
               .arg(s(11), colour_hex("grey30"), s(26), theme::accent);
    css += QStringLiteral("QPushButton[role=\"icon_button\"] { padding: 0; }\n");
    // The key font stays at 18 pixels at every scale; only the pressed colour comes from the
    // theme.
    css += QStringLiteral("QPushButton[role=\"key\"], QPushButton[role=\"key_helvetica\"] { padding: 0; "
                          "font-size: 18px; background: #3b3f44; }\n"
                          "QPushButton[role=\"key_helvetica\"] { font-family: Helvetica; }\n"
                          "QPushButton[role=\"key\"]:hover, QPushButton[role=\"key_helvetica\"]:hover "
                          "{ background: #4a4f55; }\n"
                          "QPushButton[role=\"key\"]:pressed, QPushButton[role=\"key_helvetica\"]:pressed "
                          "{ background: %1; }\n")
               .arg(theme::accent);
    css += QStringLiteral("QFrame#title_bar { background: black; }\n"
                          "QLabel[role=\"title_bar_label\"] { color: white; font-size: 14px; }\n"
                          "QPushButton[role=\"title_close\"] { background: red; color: white; border-radius: 0; "
                          "padding: 0; font-weight: bold; }\n"
                          "QPushButton[role=\"title_close\"]:hover { background: #ff4d4d; }\n");
    css += QStringLiteral("QFrame#keyboard_frame { background: %1; border: 1px solid %2; }\n")
               .arg(theme::window_bg, colour_hex("grey30"));
    // Selectors with an object name outrank the general progress-bar rule, whose scaled 12-pixel
    // height would conflict with the 8 pixels fixed by splash_screen. The names must match those
    // set there.
    css += QStringLiteral("QWidget#splash { background: black; }\n"
                          "QWidget#splash QProgressBar { background: #2a2a2a; border-radius: 4px; min-height: 8px; "
                          "max-height: 8px; }\n"
                          "QWidget#splash QProgressBar::chunk { background: %1; border-radius: 4px; }\n"
                          "QLabel#splash_status { color: white; font-size: 16px; }\n")
               .arg(colour_hex("splash_bar"));

    // Named colours as button and panel backgrounds.
    for (const auto& [name, hex] : named_colours) {
        // These rules come last on purpose of precedence: among equally specific selectors the
        // later one wins, so a colour replaces the plain background of a role such as "segment".
        const QColor c(QString::fromLatin1(hex));
        const QString n = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        // Adds four rules for each table entry. Hover multiplies the colour's HSV value by 1.25
        // and disabled divides it by 1.6; black has value 0 and looks the same on hover, while red
        // is already at full value and turns paler instead.
        css += QStringLiteral("QPushButton[colour=\"%1\"] { background: %2; color: %3; }\n"
                              "QPushButton[colour=\"%1\"]:hover { background: %4; }\n"
                              "QPushButton[colour=\"%1\"]:disabled { background: %5; color: %6; }\n"
                              "QFrame[colour=\"%1\"] { background: %2; }\n")
                   .arg(n, c.name(), text_on(c), c.lighter(125).name(), c.darker(160).name(), theme::disabled_text);
    }
    return css;
}

void apply_dark_theme(QApplication& app, double scale) {
    // The style goes first because changing it can reset the palette set below. The application
    // takes ownership of the style object.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor bg(theme::window_bg), base(theme::entry_bg), text(theme::text), accent(theme::accent);
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(theme::frame_bg));
    p.setColor(QPalette::ToolTipBase, QColor(theme::frame_bg));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(theme::muted_text));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(theme::frame_bg));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, accent);
    // setColor without a group writes the active, inactive and disabled groups together, so the
    // disabled text colours must be set after the general ones.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(theme::disabled_text));
    app.setPalette(p);
    QFont f(QStringLiteral("Roboto"));
    // The same 14 scaled pixels as the stylesheet's base rule; change the two together.
    f.setPixelSize(px(14, scale));
    app.setFont(f);
    // Built for one scale: a later change of scale needs the stylesheet generated and set again.
    app.setStyleSheet(application_stylesheet(scale));
}

void set_role(QWidget* w, const char* role) {
    if (!w) return;
    w->setProperty("role", QString::fromLatin1(role));
    // Changing a dynamic property does not restyle a widget by itself. One that has not been shown
    // yet is polished on its first show with the role already in place, so the extra work is spent
    // on visible widgets alone.
    if (w->isVisible()) repolish(w);
}

void repolish(QWidget* w) {
    if (!w) return;
    // Unpolishing drops the rules matched earlier, polishing matches the selectors against the
    // current properties, and update() schedules the redraw. Polishing needs to come second.
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

void set_button_colour(QWidget* button, std::string_view colour_name) {
    if (!button) return;
    const QString name = QString::fromUtf8(colour_name.data(), static_cast<qsizetype>(colour_name.size()));
    // Repeating the current colour ends here, so callers may set it often without the cost of
    // restyling.
    if (button->property("colour").toString() == name) return;
    // Stored for names outside the table as well, so button_colour returns the name as given, not
    // the hex value it resolved to.
    button->setProperty("colour", name);
    if (in_table(colour_name)) {
        // A style sheet left from an earlier colour outside the table would override the
        // application's rules, so it is removed before the repolish.
        if (!button->styleSheet().isEmpty()) button->setStyleSheet(QString());
        repolish(button);
        return;
    }
    // No generated selector exists for such a name, so the button gets the same four shades
    // directly. A name QColor does not know resolves to white, with black text.
    const QColor c = named_colour(colour_name);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }"
                                         "QPushButton:hover { background: %3; }"
                                         "QPushButton:disabled { background: %4; color: %5; }")
                              .arg(c.name(), text_on(c), c.lighter(125).name(), c.darker(160).name(),
                                   theme::disabled_text));
}

QString button_colour(const QWidget* button) { return button ? button->property("colour").toString() : QString(); }

}  // namespace station::gui
