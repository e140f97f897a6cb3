/*
 * Builds a square window with logo, bar and status line in one column and redraws it in place as
 * progress is reported. The bar is the only store of the progress, so the value read back is
 * rounded to thousandths.
 */
#include "gui/app/splash.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "gui/app/logo.h"
#include "gui/dialogs/title_bar.h"

namespace station::gui {

splash_screen::splash_screen(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("splash"));
    // Without this attribute a QWidget subclass does not paint the background the stylesheet gives
    // it.
    setAttribute(Qt::WA_StyledBackground);
    QScreen* screen = QGuiApplication::primaryScreen();
    // A screen 1920 pixels wide gives 480; 240 is the floor, and 320 is used when there is no
    // screen.
    const int side = std::max(240, screen ? screen->geometry().width() / 4 : 320);
    setFixedSize(side, side);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, side / 40, 0, side / 20);
    col->setSpacing(side / 40);
    logo_ = new QLabel(this);
    logo_->setAlignment(Qt::AlignCenter);
    const int logo_side = static_cast<int>(std::lround(side * 0.75));
    logo_->setPixmap(QPixmap::fromImage(draw_logo(logo_side)));
    col->addWidget(logo_, 1, Qt::AlignHCenter);

    bar_ = new QProgressBar(this);
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setFixedSize(300, 8);
    col->addWidget(bar_, 0, Qt::AlignHCenter);

    status_ = new QLabel(QStringLiteral("Please Wait..."), this);
    status_->setAlignment(Qt::AlignCenter);
    status_->setObjectName(QStringLiteral("splash_status"));
    col->addWidget(status_, 0, Qt::AlignHCenter);
    centre_on(this, nullptr);
}

void splash_screen::set_progress(double value, const std::optional<QString>& text) {
    // A NaN or infinite value leaves the bar where it is, while the text below still applies; 1.7
    // is clamped to 1000 steps.
    if (std::isfinite(value)) bar_->setValue(static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 1000)));
    if (text) status_->setText(*text);
    // Draws synchronously, so the change shows even while the caller keeps the event loop waiting.
    repaint();
}

double splash_screen::progress() const { return bar_->value() / 1000.0; }
QString splash_screen::status_text() const { return status_->text(); }

}  // namespace station::gui
