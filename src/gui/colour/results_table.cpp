/*
 * Shows a result as label and value rows whose columns, order and visibility come from a
 * results_layout, and frames that table with a range header. Texts arrive by key through
 * set_entry, which keeps them in values_ so that a rebuild can restore them. User changes go into
 * layout_ and start a timer, whose timeout saves the layout; set_layout alone does not schedule a
 * save. A rebuild recreates the items and the items_ index together, so the two stay in step.
 */
#include "gui/colour/results_table.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include <cmath>

#include "common/log.h"
#include "gui/plots/range_entries.h"

namespace station::gui {

namespace {

// Column resizes arrive as a stream of events; one write after the user lets go is enough.
constexpr int save_delay_ms = 500;

}  // namespace

results_table::results_table(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    header()->setContextMenuPolicy(Qt::CustomContextMenu);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(true);
    setStyleSheet(QStringLiteral(
        "QTreeWidget { background: #262626; alternate-background-color: #2e2e2e; color: #dce4ee; border: none; }"
        "QHeaderView::section { background: #333333; color: #dce4ee; border: none;"
        " border-right: 1px solid #262626; padding: 3px; }"));
    save_timer_.setSingleShot(true);
    connect(&save_timer_, &QTimer::timeout, this, &results_table::save_layout);
    connect(header(), &QHeaderView::sectionResized, this, [this](int index, int, int size) {
        // A rebuild sets column widths itself, and rebuilding_ keeps those resizes from being
        // stored and saved as the user's.
        if (rebuilding_ || index < 0 || index >= static_cast<int>(layout_.columns.size())) return;
        // The last column stretches with the panel; only the label column is the user's choice.
        if (index == static_cast<int>(layout_.columns.size()) - 1) return;
        layout_.columns[static_cast<std::size_t>(index)].width = size;
        layout_changed();
    });
    connect(this, &QWidget::customContextMenuRequested, this, &results_table::open_menu);
    connect(header(), &QWidget::customContextMenuRequested, this, &results_table::open_menu);
    rebuild();
}

void results_table::load_layout(const std::filesystem::path& file) {
    file_ = file;
    auto loaded = load_results_layout(file);
    layout_problem_ = loaded.problem.value_or(std::string());
    if (loaded.problem)
        logging::get("gui")->warn("results table layout: {}; using the default layout", *loaded.problem);
    // set_layout does not start the save timer, so applying a loaded layout does not write it
    // back.
    set_layout(loaded.layout);
}

void results_table::set_layout(const results_layout& layout) {
    layout_ = layout;
    rebuild();
}

void results_table::rebuild() {
    rebuilding_ = true;
    clear();
    // clear() deletes the items, so the pointers kept here must go with them.
    items_.clear();
    setColumnCount(static_cast<int>(layout_.columns.size()));
    QStringList headings;
    for (const auto& c : layout_.columns) headings << QString::fromStdString(c.heading);
    setHeaderLabels(headings);
    // Writing the bound as i + 1 leaves out the stretched last column and avoids wrapping below
    // zero for an empty list.
    for (std::size_t i = 0; i + 1 < layout_.columns.size(); ++i) setColumnWidth(static_cast<int>(i), layout_.columns[i].width);
    for (const auto& row : layout_.rows) {
        auto* item = new QTreeWidgetItem(this);
        item->setText(0, QString::fromStdString(results_entry_label(row.key)));
        item->setData(0, key_role, QString::fromStdString(row.key));
        // Texts written before the rebuild come back here; entries not yet written start empty.
        const auto v = values_.find(row.key);
        item->setText(1, v == values_.end() ? QString() : v->second);
        item->setHidden(!row.visible);
        items_[row.key] = item;
    }
    rebuilding_ = false;
}

void results_table::set_entry(const std::string& key, const QString& text) {
    const auto it = items_.find(key);
    // Hidden rows have items too, so their values stay current for when they are shown again.
    if (it == items_.end()) return;
    values_[key] = text;
    // Skips the repaint of an unchanged cell: the live view writes the same texts often.
    if (it->second->text(1) != text) it->second->setText(1, text);
}

QString results_table::entry_text(const std::string& key) const {
    const auto it = items_.find(key);
    return it == items_.end() ? QString() : it->second->text(1);
}

void results_table::show_colour(const colorimetry::colour_result& r, bool with_cri) {
    for (const auto& [key, text] : colorimetry::results_table_entries(r, with_cri)) set_entry(key, QString::fromStdString(text));
}

void results_table::show_cri(double Ra, const std::array<double, 14>& R) {
    colorimetry::colour_result r;
    r.Ra = Ra;
    r.R = R;
    // The result holds CRI values alone, so its other entries are skipped to leave the colour
    // values from show_colour in place.
    for (const auto& [key, text] : colorimetry::results_table_entries(r, true))
        if (key.front() == 'R') set_entry(key, QString::fromStdString(text));
}

void results_table::set_row_visible(const std::string& key, bool visible) {
    for (auto& row : layout_.rows)
        if (row.key == key && row.visible != visible) {
            // Reached only on a real change, so repeating the current state starts no save.
            row.visible = visible;
            items_.at(key)->setHidden(!visible);
            layout_changed();
        }
}

void results_table::layout_changed() {
    // Starting a running timer restarts it, so changes at 0 ms and 300 ms give one write at 800
    // ms. Without a file there is nothing to save to.
    if (!file_.empty()) save_timer_.start(save_delay_ms);
}

void results_table::save_layout() {
    // Drops a pending timeout so that a direct call is not followed by a second write.
    save_timer_.stop();
    if (file_.empty()) return;
    const status s = save_results_layout(file_, layout_);
    if (!s) logging::get("gui")->warn("results table layout not saved: {}", s.err().what());
}

// Serves both the rows and the header; it ignores the given position, which is relative to
// whichever widget sent it, and opens at the mouse cursor.
void results_table::open_menu(const QPoint&) {
    QMenu menu(this);
    for (const auto& row : layout_.rows) {
        QAction* a = menu.addAction(QString::fromStdString(results_entry_label(row.key)));
        a->setCheckable(true);
        a->setChecked(row.visible);
        const std::string key = row.key;
        // Connected after setChecked, so setting the initial tick does not count as a change. The
        // key is captured by copy because the loop's reference does not outlive the loop.
        connect(a, &QAction::toggled, this, [this, key](bool on) { set_row_visible(key, on); });
    }
    menu.addSeparator();
    QAction* reset = menu.addAction(QStringLiteral("Default layout"));
    connect(reset, &QAction::triggered, this, [this] {
        set_layout(default_results_layout());
        layout_changed();
    });
    menu.exec(QCursor::pos());
}

// ---- panel -------------------------------------------------------------------------------------

results_panel::results_panel(QWidget* parent)
    : QFrame(parent), header_(new QLabel(this)), table_(new results_table(this)) {
    setObjectName(QStringLiteral("results_panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    header_->setAlignment(Qt::AlignCenter);
    header_->setMinimumHeight(44);
    layout->addWidget(header_);
    layout->addWidget(table_, 1);
    setMinimumWidth(300);
    set_range(380, 780);
}

void results_panel::set_range(int min_c, int max_c) {
    header_->setText(range_header_text(min_c, max_c));
    highlighted_ = range_is_limited(min_c, max_c);
    header_->setStyleSheet(highlighted_
                               ? QStringLiteral("QLabel { background: #ffa500; color: black; border-radius: 6px;"
                                                " font-weight: bold; padding: 3px; }")
                               : QStringLiteral("QLabel { background: #4d4d4d; color: white; border-radius: 6px;"
                                                " font-weight: bold; padding: 3px; }"));
    // The object name in the selector confines the border to the panel; QLabel and QTreeWidget are
    // QFrame subclasses and would match a plain QFrame rule.
    setStyleSheet(QStringLiteral("QFrame#results_panel { background: #262626; border-radius: 10px;"
                                 " border: %1; }")
                      .arg(highlighted_ ? QStringLiteral("2px solid #ffa500") : QStringLiteral("1px solid #333333")));
}

}  // namespace station::gui
