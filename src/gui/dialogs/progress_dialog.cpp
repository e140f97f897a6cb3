#include "gui/dialogs/progress_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "gui/app/theme.h"
#include "gui/dialogs/title_bar.h"

namespace station::gui {

ProgressDialog::ProgressDialog(QWidget* master, const QString& title, bool indeterminate)
    : QDialog(master), indeterminate_(indeterminate) {
    setWindowTitle(title);
    setFixedSize(420, 170);
    setModal(true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 20, 24, 24);
    col->setSpacing(16);
    text_ = new QLabel(QStringLiteral("Startuję…"), this);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignCenter);
    set_role(text_, "dialog_text");
    col->addWidget(text_, 1);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    col->addWidget(bar_);
    set_indeterminate(indeterminate);
    centre_on(this, master);
}

void ProgressDialog::set_text(const QString& text) { text_->setText(text); }

void ProgressDialog::set_progress(double value) {
    if (indeterminate_) return;
    if (!std::isfinite(value)) return;
    value = std::clamp(value, 0.0, 1.0);
    bar_->setValue(static_cast<int>(std::lround(value * bar_steps)));
}

void ProgressDialog::set_indeterminate(bool on) {
    indeterminate_ = on;
    if (on) {
        bar_->setRange(0, 0);  // Qt's busy indicator
    } else {
        bar_->setRange(0, bar_steps);
        bar_->setValue(0);
    }
}

double ProgressDialog::progress() const {
    if (indeterminate_) return 0.0;
    return static_cast<double>(bar_->value()) / bar_steps;
}

QString ProgressDialog::text() const { return text_->text(); }

void ProgressDialog::close() {
    if (closing_) return;
    closing_ = true;
    hide();
    deleteLater();
}

void ProgressDialog::closeEvent(QCloseEvent* e) {
    if (closing_) {
        e->accept();
        return;
    }
    // The user's close is a request; the owner decides when the dialog goes.
    cancelled_->store(true);
    e->ignore();
}

void ProgressDialog::reject() { cancelled_->store(true); }

}  // namespace station::gui
