#include "gui/dmx/calibration_browser.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/number_text.h"

namespace station::gui {

namespace {

struct column {
    const char* key;
    const char* heading;
    int width;
    bool left;
};
constexpr column columns[] = {{"filename", "GDTF File Name", 150, true}, {"fixture_name", "Fixture Name", 150, true},
                              {"datetime", "Date", 140, false},        {"pan_range", "PAN Range", 100, false},
                              {"tilt_range", "TILT Range", 100, false}, {"step_t", "Step t [s]", 80, false}};

QString value_text(const nlohmann::ordered_json& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_number_float()) return QString::fromStdString(shortest(v.get<double>()));
    if (v.is_null()) return {};
    return QString::fromStdString(v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

CalibrationBrowser::CalibrationBrowser(QWidget* parent, CalibrationDB& db, select_fn on_select)
    : QDialog(parent), db_(db), on_select_(std::move(on_select)) {
    setObjectName(QStringLiteral("calibration_browser"));
    setWindowTitle(QStringLiteral("Head Calibration Base"));
    resize(900, 530);
    auto* col = new QVBoxLayout(this);
    table_ = new QTreeWidget(this);
    table_->setObjectName(QStringLiteral("calibration_table"));
    table_->setRootIsDecorated(false);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setColumnCount(6);
    QStringList headings;
    for (const auto& c : columns) headings << QString::fromUtf8(c.heading);
    table_->setHeaderLabels(headings);
    for (int i = 0; i < 6; ++i) {
        table_->setColumnWidth(i, columns[i].width);
        table_->headerItem()->setTextAlignment(i, columns[i].left ? Qt::AlignLeft : Qt::AlignCenter);
    }
    col->addWidget(table_, 1);
    auto* row = new QHBoxLayout;
    select_ = new QPushButton(QStringLiteral("Select"), this);
    select_->setObjectName(QStringLiteral("calibration_select"));
    delete_ = new QPushButton(QStringLiteral("Delete"), this);
    delete_->setObjectName(QStringLiteral("calibration_delete"));
    delete_->setStyleSheet(QStringLiteral("background-color: red;"));
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("calibration_close"));
    row->addWidget(select_);
    row->addWidget(delete_);
    row->addStretch(1);
    row->addWidget(close_);
    col->addLayout(row);
    connect(select_, &QPushButton::clicked, this, &CalibrationBrowser::_on_select_click);
    connect(delete_, &QPushButton::clicked, this, &CalibrationBrowser::_on_delete_click);
    connect(close_, &QPushButton::clicked, this, &CalibrationBrowser::close_okno);
    connect(table_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { _on_double_click(); });
    _load_data();
    // The input grab: the main window waits while the browser is up.
    setWindowModality(Qt::ApplicationModal);
}

QString CalibrationBrowser::cell_text(const CalibrationDB::record& r, const char* key) {
    const auto it = r.find(key);
    if (it == r.end()) return {};
    if (it->is_array() && it->size() == 2) return value_text((*it)[0]) + QString::fromUtf8("–") + value_text((*it)[1]);
    return value_text(*it);
}

void CalibrationBrowser::_load_data() {
    table_->clear();
    const auto& all = db_.get_all();
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto* item = new QTreeWidgetItem(table_);
        item->setData(0, Qt::UserRole, int(i));  // the record's position
        for (int c = 0; c < 6; ++c) {
            item->setText(c, cell_text(all[i], columns[c].key));
            item->setTextAlignment(c, columns[c].left ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
        }
    }
}

std::optional<int> CalibrationBrowser::_get_selected_index() const {
    const auto sel = table_->selectedItems();
    if (sel.isEmpty()) return std::nullopt;
    return sel.front()->data(0, Qt::UserRole).toInt();
}

void CalibrationBrowser::_on_select_click() {
    const auto i = _get_selected_index();
    if (!i || *i < 0 || *i >= int(db_.get_all().size())) return;
    const auto record = db_.get_all()[std::size_t(*i)];
    if (on_select_) on_select_(record);
    close_okno();
}

void CalibrationBrowser::_on_double_click() { _on_select_click(); }

void CalibrationBrowser::_on_delete_click() {
    const auto i = _get_selected_index();
    if (!i) return;
    db_.delete_record_by_index(*i);
    _load_data();
}

void CalibrationBrowser::close_okno() { hide(); }

void CalibrationBrowser::closeEvent(QCloseEvent* e) {
    e->ignore();
    close_okno();
}

void CalibrationBrowser::reject() { close_okno(); }

}  // namespace station::gui
