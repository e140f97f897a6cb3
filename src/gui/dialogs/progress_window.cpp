#include "gui/dialogs/progress_window.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "gui/app/theme.h"
#include "gui/dialogs/title_bar.h"

namespace station::gui {

namespace {

QString line_style(const QString& colour) {
    return QStringLiteral("color: %1; font-family: Roboto; font-size: 16px; background: transparent;")
        .arg(colour_hex(colour.toStdString()));
}

}  // namespace

progress_window::progress_window(const QString& info1, const QString& color1, const QString& info2,
                                 const QString& color2, bool czy_close_button, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setFixedSize(400, 250);
    setWindowModality(Qt::ApplicationModal);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    bar_ = new title_bar(QStringLiteral("  Info"), czy_close_button, this);
    bar_->setFixedHeight(35);
    connect(bar_, &title_bar::close_requested, this, &progress_window::stop_pressed);
    col->addWidget(bar_);
    panel_ = new QFrame(this);
    panel_->setObjectName(QStringLiteral("info_panel"));
    auto* inner = new QVBoxLayout(panel_);
    inner->setContentsMargins(16, 16, 16, 16);
    line1_ = new QLabel(info1, panel_);
    line2_ = new QLabel(info2, panel_);
    for (auto* l : {line1_, line2_}) {
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(true);
    }
    line1_->setStyleSheet(line_style(color1));
    line2_->setStyleSheet(line_style(color2));
    inner->addStretch(1);
    inner->addWidget(line1_);
    inner->addWidget(line2_);
    inner->addStretch(1);
    col->addWidget(panel_, 1);
    paint_panel("panel_darkgreen");
    centre_on(this, nullptr);
}

void progress_window::paint_panel(const char* colour_name) {
    panel_->setProperty("colour", QString::fromLatin1(colour_name));
    repolish(panel_);
}

void progress_window::update_info(const QString& info1, const QString& info2) {
    line1_->setText(info1);
    line2_->setText(info2);
}

QString progress_window::info1() const { return line1_->text(); }
QString progress_window::info2() const { return line2_->text(); }

void progress_window::stop_pressed() {
    czy_stop.store(true);
    paint_panel("orange");
}

void progress_window::close_x() {
    if (czy_wybrano.exchange(true)) return;
    hide();
    deleteLater();
}

}  // namespace station::gui
