// The main window's life: construction behind the splash, showing, the status line, the
// information window and closing. The layout is in app_layout.cpp, the tick and the connection
// in app_tick.cpp, the modes in app_modes.cpp and the settings in app_settings.cpp.
#include "gui/app/app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <QRegularExpression>

#include <algorithm>
#include <exception>

#include "common/error_hooks.h"
#include "common/log.h"
#include "gui/app/app_internal.h"
#include "gui/app/splash.h"
#include "gui/app/status_line.h"
#include "gui/app/theme.h"
#include "gui/dialogs/keyboards.h"
#include "gui/dmx/moving_head_panel.h"
#include "gui/lid/install_lid_panel.h"
#include "gui/modes/calibration_panel.h"
#include "gui/modes/filter_panel.h"
#include "gui/modes/stability_panel.h"
#include "gui/modes/measurement_modes.h"
#include "gui/settings/settings_window.h"
#include "gui/wifi/wifi_configurator.h"

namespace station::gui {

namespace fs = std::filesystem;

App::App(app_options options, QWidget* parent) : QMainWindow(parent), root(this), options_(std::move(options)) {
    main_path = options_.paths.LOCAL_DIR;
    if (options_.documents.empty()) options_.documents = documents_folder();
    if (options_.driver.files_folder.empty()) options_.driver.files_folder = options_.paths.FILES_DIR;
    if (!options_.driver.clock) options_.driver.clock = default_clock_ptr();
    clock_ = options_.driver.clock;

    setWindowTitle(QStringLiteral("Spectrometer D1.40"));
    setMinimumSize(1280, 720);
    tick_timer_.setSingleShot(true);
    connect(&tick_timer_, &QTimer::timeout, this, &App::main_function);
    steps_.on_failure = [this](std::string_view step, const std::string&) {
        // The error itself, with its stack, is in app.log and errors_unhandled.log.
        update_log_label(QStringLiteral("Internal error in %1 (details in app.log).")
                             .arg(QString::fromUtf8(step.data(), static_cast<qsizetype>(step.size()))),
                         QStringLiteral("orange"));
    };

    // The root window stays hidden behind the splash until it has built itself.
    if (options_.splash) {
        splash_ = new splash_screen;
        splash_->show();
        splash_->repaint();
    }
    if (options_.build_delay_ms >= 0) {
        QTimer::singleShot(options_.build_delay_ms, this, [this] {
            try {
                build_app();
            } catch (...) {
                // A start-up that cannot complete (an unreadable add_file.txt, say) ends the
                // program, recorded as an uncaught error of the main thread would be.
                const auto e = std::current_exception();
                const std::string what = describe_exception(e);
                logging::get()->critical("UNHANDLED (main thread): {}", what);
                record_unhandled(prefix_main_thread, current_stack() + what);
                logging::flush();
                if (splash_) splash_->deleteLater();
                QCoreApplication::exit(1);
            }
        });
    }
}

App::~App() {
    tick_timer_.stop();
    delete splash_.data();
    // Every wait of the driver ends now, so the measurement workers joined next end at once even
    // with a silent instrument.
    if (spectrometr) spectrometr->shutdown();
    // The Wi-Fi configurator's workers use the driver's port and lock: they end first too.
    delete window_wifi.data();
    // Measurement workers use the driver: they end first.
    remove_calibration_panel(*this);
    remove_filter_panel(*this);
    remove_stability_panel(*this);
    remove_moving_head_panel(*this);
    remove_measurement_modes(*this);
    remove_lid_panel(*this);
    // The driver ends its check loop and live loop and releases the port.
    spectrometr.reset();
}

double App::now() const { return clock_->now(); }

void App::build_app() {
    if (built_) return;
    // 1. Defaults.
    co_robimy.clear();
    zmiana_stanu = 0;
    czy_pomiar_bryly = kalibracja_dmx = pomiar_dmx = czy_stability_custom = false;
    czy_measure_dark = czy_measure_base = czy_measure_filter = czy_live = false;
    czy_zmieniono_podglad = set_new_times = false;
    czy_try_connect = true;
    min_mavelenght = min_mavelenght_c = 380;
    max_mavelenght = max_mavelenght_c = 780;
    step_wavelenght = 1;

    // 2. Installation settings and document paths.
    if (splash_) splash_->set_progress(0.1, QStringLiteral("Data Loading..."));
    read_installation_settings();

    // 3. The driver (loads the calibration files; connects and starts its check loop as its
    // options say), the plug-in test and the stored settings.
    spectrometr = std::make_unique<spectrometr_new>(options_.driver);
    spectrometr->check_spectrometr_plug_in();
    apply_stored_address();
    spectrometr->czy_wifi_version = czy_wifi_version;
    spectrometr->old_dark_method = czy_dark_old_method;

    // 4. Widgets (the display widgets and the native window follow in finish_construction).
    build_widgets();
    const fs::path icon = options_.paths.FILES_DIR / "Calibration_data" / "Images" / "exe_ico.ico";
    if (fs::exists(icon)) setWindowIcon(QIcon(QString::fromStdString(icon.string())));
    built_ = true;

    // 5. The first tick (it reschedules itself).
    main_function();

    // 6. The close request goes to close_app (closeEvent).
    // 7. Reflect the connection once; show the window a moment later.
    connect_spectrometr();
    if (splash_) splash_->set_progress(0.9, QStringLiteral("Data Loading..."));
    if (options_.show_delay_ms >= 0) {
        QTimer::singleShot(options_.show_delay_ms, this, &App::show_when_built);
        // The rest of the construction is invisible until the window is shown, so it runs while
        // the window waits to be shown; the queued call comes well before the show.
        QTimer::singleShot(0, this, &App::finish_construction);
    } else {
        finish_construction();
    }
}

void App::finish_construction() {
    if (finished_) return;
    finished_ = true;
    fill_contents();
    // The measurement modes and the display widgets they draw into.
    install_measurement_modes(*this);
    install_calibration_panel(*this);
    install_filter_panel(*this);
    install_stability_panel(*this);
    install_wifi_configurator(*this);
    // The LID and moving-head panels reach the report viewer through the shell (tests replace it).
    if (!shell.open_report_viewer)
        shell.open_report_viewer = [this](const std::filesystem::path& f) {
            open_report_viewer(QString::fromStdString(f.string()));
        };
    if (!shell.show_report_viewer) shell.show_report_viewer = [this] { show_report_viewer(); };
    connect_colour_report_buttons();
    // Maximise and create the native window now, so that showing it later is quick; then lay the
    // widgets out once ("process pending drawing").
    if (options_.maximise) setWindowState(windowState() | Qt::WindowMaximized);
    if (options_.show_delay_ms >= 0) {
        winId();
        ensurePolished();
        if (options_.maximise && screen()) resize(screen()->availableGeometry().size());
        if (auto* l = centralWidget() ? centralWidget()->layout() : nullptr) l->activate();
    }
}

void App::show_when_built() {
    finish_construction();
    if (splash_) splash_->set_progress(1.0, QStringLiteral("Ready!"));
    if (options_.maximise)
        showMaximized();
    else
        show();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
    if (splash_) {
        splash_->hide();
        splash_->deleteLater();
    }
    if (options_.on_shown) options_.on_shown();
}

// ---- status line and information windows ---------------------------------------------------

void App::update_log_label(const QString& text, const QString& color) {
    if (!log_label) return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString line = QStringLiteral("[LOG] [") + stamp + QStringLiteral("] ") + text;
    if (auto* status = qobject_cast<status_label*>(log_label))
        status->set_status_text(line);
    else
        log_label->setText(line);
    log_label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(colour_hex(color.toStdString())));
    // The whole text goes to app.log as well (the line may show it shortened). A running text
    // that only counts its seconds up is logged once.
    QString key = text;
    key.remove(QRegularExpression(QStringLiteral("[0-9]")));
    if (key != last_logged_status_) {
        last_logged_status_ = key;
        logging::get("status")->info("{} ({})", text.toStdString(), color.toStdString());
    }
}

void App::update_log_label(const std::string& text, const std::string& color) {
    update_log_label(QString::fromStdString(text), QString::fromStdString(color));
}

QDialog* App::show__info(const QString& info, bool buttony, bool transient) {
    auto* w = new QDialog(transient ? this : nullptr);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(QStringLiteral("  Information"));
    w->setFixedSize(400, 200);
    w->setModal(true);
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(20, 16, 20, 16);
    auto* text = new QLabel(info, w);
    text->setObjectName(QStringLiteral("info_text"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    set_role(text, "dialog_text");
    col->addWidget(text, 1);
    if (buttony) {
        czy_otoworzono_okno_info = true;
        auto* row = new QHBoxLayout;
        auto* yes = new QPushButton(QStringLiteral("Yes"), w);
        auto* quit = new QPushButton(QStringLiteral("Quite"), w);
        set_button_colour(yes, "darkgreen");
        set_button_colour(quit, "red");
        row->addWidget(yes);
        row->addWidget(quit);
        col->addLayout(row);
        connect(yes, &QPushButton::clicked, this, [this, w] {
            czy_otoworzono_okno_info = false;
            w->close();
            if (shell.download_calibration) shell.download_calibration();
        });
        connect(quit, &QPushButton::clicked, this, [this, w] {
            w->close();
            close_app();
        });
    }
    // Centred on the main window, taken as at least 1024 x 600.
    const QRect g = frameGeometry();
    const int mw = std::max(g.width(), 1024), mh = std::max(g.height(), 600);
    w->move(g.x() + (mw - w->width()) / 2, g.y() + (mh - w->height()) / 2);
    w->show();
    return w;
}

void App::set_window_on_screen(QWidget* window) {
    if (!window) return;
    const QRect g = frameGeometry();
    const QSize s = window->frameGeometry().size().isEmpty() ? window->size() : window->frameGeometry().size();
    window->move(g.center() - QPoint(s.width() / 2, s.height() / 2));
}

// ---- closing --------------------------------------------------------------------------------

void App::close_app() {
    if (closing_) return;
    closing_ = true;
    tick_timer_.stop();
    if (shell.close_plots) {
        try {
            shell.close_plots();
        } catch (...) {
        }
    }
    hide();
    if (settings_window_) settings_window_->hide();
    QCoreApplication::quit();
}

// ---- touch entry and the locked Settings button ------------------------------------------------

OnScreenKeyboardNumber* App::number_keyboard() {
    if (!number_keyboard_) number_keyboard_ = new OnScreenKeyboardNumber(this, this);
    return number_keyboard_;
}

void App::attach_number_keyboard(QLineEdit* entry) {
    if (entry) entry->installEventFilter(this);
}

void App::close_number_keyboard(QLineEdit* entry) {
    // After the entry applied (or restored) its value, as the settings window's time field does.
    if (!number_keyboard_ || !number_keyboard_->isVisible() || number_keyboard_->entry != entry) return;
    number_keyboard_->last_value = entry->text();
    number_keyboard_->close_keyboard();
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (auto* entry = qobject_cast<QLineEdit*>(watched); entry && entry->isEnabled() && !entry->isReadOnly()) {
            OnScreenKeyboardNumber* k = number_keyboard();
            if (!k->isVisible()) {
                k->set_target(entry);
                k->open();
            }
        } else if (watched == settings_button && !settings_button->isEnabled()) {
            // A disabled button gives no click: say why nothing happens.
            const QString locked = settings_locked_reason();
            if (!locked.isEmpty()) update_log_label(locked, QStringLiteral("orange"));
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void App::closeEvent(QCloseEvent* e) {
    close_app();
    e->accept();
}

}  // namespace station::gui
