#include "gui/reports/settings_tab.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/log.h"

namespace station::gui {
namespace fs = std::filesystem;

namespace {

auto settings_log() { return logging::get("report_viewer"); }

// A logo is outside input: decoded under this allocation limit.
constexpr int logo_allocation_limit_mb = 256;
constexpr int preview_w = 200, preview_h = 100;

QImage read_picture(const fs::path& p) {
    QImageReader reader(QString::fromStdString(p.string()));
    reader.setAllocationLimit(logo_allocation_limit_mb);
    reader.setAutoTransform(true);
    return reader.read();
}

}  // namespace

const std::array<const char*, 9>& settings_field_labels() {
    static const std::array<const char*, 9> labels = {"Laboratory Name", "Company Address", "Phone",
                                                      "Email",           "Report Number",   "Project Name",
                                                      "Fixture/Source Name", "EPIC",       "Executor"};
    return labels;
}

const std::array<const char*, 6>& settings_table_labels() {
    static const std::array<const char*, 6> labels = {"Order Number", "Date Received",  "Start Date",
                                                      "End Date",     "Testing Method", "Environmental Conditions"};
    return labels;
}

SettingsTab::SettingsTab(fs::path settings_path, std::vector<fs::path> default_logos, QWidget* parent)
    : QWidget(parent), settings_path_(std::move(settings_path)), default_logos_(std::move(default_logos)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    scroll->setWidget(content);
    auto* l = new QVBoxLayout(content);

    auto* logo_row = new QHBoxLayout;
    load_logo_ = new QPushButton("Load Logo", content);
    preview_ = new QLabel(settings_no_logo, content);
    preview_->setFixedSize(preview_w, preview_h);
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setFrameShape(QFrame::StyledPanel);
    logo_row->addWidget(load_logo_, 0, Qt::AlignTop);
    logo_row->addWidget(preview_);
    logo_row->addStretch();
    l->addLayout(logo_row);

    auto* form = new QFormLayout;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        fields_[i] = new QLineEdit(content);
        fields_[i]->setMinimumWidth(360);
        form->addRow(settings_field_labels()[i], fields_[i]);
        connect(fields_[i], &QLineEdit::textEdited, this, [this] { _save_settings(); });
    }
    l->addLayout(form);

    show_table_ = new QCheckBox("Table on First Page", content);
    l->addWidget(show_table_);
    table_panel_ = new QWidget(content);
    auto* tform = new QFormLayout(table_panel_);
    tform->setContentsMargins(20, 0, 0, 0);
    for (std::size_t i = 0; i < table_fields_.size(); ++i) {
        table_fields_[i] = new QLineEdit(table_panel_);
        table_fields_[i]->setMinimumWidth(340);
        tform->addRow(settings_table_labels()[i], table_fields_[i]);
        connect(table_fields_[i], &QLineEdit::textEdited, this, [this] { _save_settings(); });
    }
    table_panel_->setVisible(false);
    l->addWidget(table_panel_);
    connect(show_table_, &QCheckBox::toggled, this, [this](bool on) {
        table_panel_->setVisible(on);
        _save_settings();
    });

    auto* grid = new QGridLayout;
    const auto& sections = reports::report_sections();
    const int rows = int((sections.size() + 1) / 2);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // "&" would be taken as a shortcut marker ("Spectral & TM-30").
        sections_[i] = new QCheckBox(QString::fromUtf8(sections[i].label).replace('&', QStringLiteral("&&")), content);
        // Down the first column, then the second, in the order of the file.
        grid->addWidget(sections_[i], int(i) % rows, int(i) / rows);
        connect(sections_[i], &QCheckBox::toggled, this, [this] { _save_settings(); });
    }
    l->addLayout(grid);
    l->addStretch();

    choose_logo = [this] {
        return QFileDialog::getOpenFileName(this, "Load Logo", {}, "Images (*.png *.jpg *.jpeg *.gif)");
    };
    connect(load_logo_, &QPushButton::clicked, this, [this] {
        const QString p = choose_logo ? choose_logo() : QString();
        if (!p.isEmpty()) set_logo(p.toStdString());
    });

    load();
}

void SettingsTab::load() {
    loading_ = true;
    const auto loaded = reports::load_report_settings(settings_path_);
    if (loaded.set_aside)
        settings_log()->warn("{}: not a settings file, kept as {}.bad", settings_path_.string(), settings_path_.string());
    const auto& s = loaded.settings;
    if (s.logo_path) {
        const QImage img = read_picture(*s.logo_path);
        if (!img.isNull()) show_logo(img);
    }
    const std::string* texts[] = {&s.lab_name,     &s.address,      &s.phone, &s.email,   &s.report_number,
                                  &s.project_name, &s.fixture_name, &s.epic,  &s.executor};
    for (std::size_t i = 0; i < fields_.size(); ++i) fields_[i]->setText(QString::fromStdString(*texts[i]));
    const auto& t = s.table_fields;
    const std::string* order[] = {&t.lab_id, &t.date_received, &t.date_start, &t.date_end, &t.method, &t.env_conditions};
    for (std::size_t i = 0; i < table_fields_.size(); ++i) table_fields_[i]->setText(QString::fromStdString(*order[i]));
    show_table_->setChecked(s.show_table);
    table_panel_->setVisible(s.show_table);
    for (std::size_t i = 0; i < sections_.size(); ++i) sections_[i]->setChecked(s.sections[i]);
    loading_ = false;

    // Every start begins with the default logo; its resolved path is what the file keeps.
    QImage img;
    if (auto p = default_logo(&img)) {
        logo_path_ = p->string();
        show_logo(img);
    } else {
        logo_path_.reset();
        preview_->setPixmap({});
        preview_->setText(settings_no_logo);
    }
    _save_settings();
}

std::optional<fs::path> SettingsTab::default_logo(QImage* img) const {
    for (const auto& p : default_logos_) {
        QImage i = read_picture(p);
        if (i.isNull()) continue;
        if (img) *img = std::move(i);
        std::error_code ec;
        const fs::path abs = fs::absolute(p, ec);
        return ec ? p : abs;
    }
    return std::nullopt;
}

void SettingsTab::show_logo(const QImage& img) {
    preview_->setText({});
    preview_->setPixmap(QPixmap::fromImage(
        img.scaled(preview_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void SettingsTab::set_logo(const fs::path& path) {
    const QImage img = read_picture(path);
    if (!img.isNull()) {
        std::error_code ec;
        const fs::path abs = fs::absolute(path, ec);
        logo_path_ = (ec ? path : abs).string();
        show_logo(img);
    } else {
        settings_log()->warn("logo {}: cannot be read, the default logo is used", path.string());
        QImage def;
        if (auto p = default_logo(&def)) {
            logo_path_ = p->string();
            show_logo(def);
        } else {
            logo_path_.reset();
            preview_->setPixmap({});
            preview_->setText(settings_no_logo);
        }
    }
    _save_settings();
}

reports::report_settings SettingsTab::get_settings() const {
    reports::report_settings s;
    s.logo_path = logo_path_;
    std::string* texts[] = {&s.lab_name,     &s.address,      &s.phone, &s.email,   &s.report_number,
                            &s.project_name, &s.fixture_name, &s.epic,  &s.executor};
    for (std::size_t i = 0; i < fields_.size(); ++i) *texts[i] = fields_[i]->text().toStdString();
    auto& t = s.table_fields;
    std::string* order[] = {&t.lab_id, &t.date_received, &t.date_start, &t.date_end, &t.method, &t.env_conditions};
    for (std::size_t i = 0; i < table_fields_.size(); ++i) *order[i] = table_fields_[i]->text().toStdString();
    s.show_table = show_table_->isChecked();
    for (std::size_t i = 0; i < sections_.size(); ++i) s.sections[i] = sections_[i]->isChecked();
    return s;
}

void SettingsTab::save(bool force) {
    if (loading_ && !force) return;
    std::error_code ec;
    fs::create_directories(settings_path_.parent_path(), ec);
    auto st = reports::save_report_settings(settings_path_, get_settings());
    if (st) {
        last_error_.clear();
    } else {
        last_error_ = st.err().what();
        settings_log()->error("{}: {}", settings_path_.string(), last_error_);
    }
}

void SettingsTab::_save_settings() { save(false); }
void SettingsTab::_save_settings_close() { save(true); }

}  // namespace station::gui
