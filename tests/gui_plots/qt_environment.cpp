// The QApplication every widget test needs (offscreen, set by the test registration), the dark
// theme the station runs with, and the test spectra.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <qcustomplot.h>

#include "gui_test_support.h"

namespace {

// GoogleTest calls SetUp before the first test and TearDown after the last one, so a test can
// create widgets without an application of its own.
class qt_environment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps references to argc and argv for its whole life, so they must outlive
        // this function; hence the statics.
        static int argc = 1;
        static char name[] = "gui_plots_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        QApplication::setStyle(QStringLiteral("Fusion"));
        // Label widths depend on the font, and with them the layouts that the tests measure.
        QApplication::setFont(QFont(QStringLiteral("Roboto"), 10));
        app_->setStyleSheet(QStringLiteral("QWidget { color: #dce4ee; background: #1c1c1c; }"));
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] const auto* environment = ::testing::AddGlobalTestEnvironment(new qt_environment);

// On the 350 nm grid, indices 30 to 430 are 380 to 780 nm. The maximum is taken there, so values
// outside may exceed `peak`. At least one value inside must be positive, or the division has no
// meaning.
std::vector<double> scaled(std::vector<double> v, double peak) {
    double m = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (i >= 30 && i <= 430) m = std::max(m, v[i]);
    for (double& x : v) x *= peak / m;
    return v;
}

}  // namespace

namespace station::gui::test {

std::vector<double> grid_350_849() {
    std::vector<double> g;
    for (int nm = 350; nm <= 849; ++nm) g.push_back(nm);
    return g;
}

std::vector<double> planck_on_grid(double T, double peak) {
    std::vector<double> v;
    for (double nm : grid_350_849()) {
        const double l = nm * 1e-9;
        // Planck's law with the wavelength in metres and the second radiation constant in m·K. The
        // constant factor in front is left out because the scaling cancels it. At 560 nm and 2856
        // K the exponent is about 9.0.
        v.push_back(1.0 / (std::pow(l, 5) * (std::exp(1.4388e-2 / (l * T)) - 1.0)));
    }
    return scaled(std::move(v), peak);
}

std::vector<double> white_led_on_grid(double peak) {
    std::vector<double> v;
    for (double nm : grid_350_849()) {
        // The blue line has a standard deviation of 10 nm, the phosphor band one of 50 nm. At 450
        // nm they add up to about 1.03, the largest sum, so the scaled curve reaches `peak` at 450
        // nm.
        const double blue = std::exp(-0.5 * std::pow((nm - 450.0) / 10.0, 2));
        const double phosphor = 0.62 * std::exp(-0.5 * std::pow((nm - 575.0) / 50.0, 2));
        v.push_back(blue + phosphor);
    }
    return scaled(std::move(v), peak);
}

// The search starts from zero, so a curve with nothing but negative values also gives 0.
double curve_maximum(const QCPGraph* g) {
    double m = 0;
    for (const QCPGraphData& d : *g->data()) m = std::max(m, d.value);
    return m;
}

void snapshot(QWidget& w, const QString& name) {
    const QByteArray dir = qgetenv("STATION_GUI_SNAPSHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    w.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace station::gui::test
