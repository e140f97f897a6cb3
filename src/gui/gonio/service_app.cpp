#include "gui/gonio/service_app.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/log.h"
#include "gui/app/theme.h"

namespace station::gui {

ServiceApp::ServiceApp(ServicePlan& plan, QWidget* frame) : QWidget(frame), plan_(plan) {
    setObjectName(QStringLiteral("service_app"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget(scroll);
    list_ = new QVBoxLayout(inner);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
    rebuild();
}

std::vector<std::pair<std::string, int>> ServiceApp::get_required_services() const {
    return required_services(plan_);
}

void ServiceApp::mark_done(const std::string& task) {
    try {
        plan_.update_service(task);
    } catch (const std::exception& e) {
        logging::get("goniometer")->error("service plan: {}", e.what());
    }
    rebuild();
    emit plan_changed();
}

void ServiceApp::rebuild() {
    while (auto* item = list_->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const auto& [task, e] : tasks_by_days(plan_)) {
        auto* row = new QFrame(list_->parentWidget());
        row->setObjectName(QString::fromStdString("task_" + task));
        auto* g = new QGridLayout(row);
        auto* name = new QLabel(QString::fromStdString(service_task_title(task)), row);
        name->setObjectName(QStringLiteral("task_name"));
        set_role(name, "bold");
        auto* line = new QLabel(QString::fromStdString(service_line(e)), row);
        line->setObjectName(QStringLiteral("task_line"));
        line->setProperty("colour_name", QString::fromLatin1(service_days_colour(e.days_remaining)));
        line->setStyleSheet(QStringLiteral("color: %1;").arg(colour_hex(service_days_colour(e.days_remaining))));
        auto* bar = new QProgressBar(row);
        bar->setObjectName(QStringLiteral("task_bar"));
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setValue(static_cast<int>(service_progress(e.days_remaining, e.interval) * 1000 + 0.5));
        auto* done = new QPushButton(QStringLiteral("✔ Done"), row);
        done->setObjectName(QStringLiteral("task_done"));
        g->addWidget(name, 0, 0);
        g->addWidget(done, 0, 1, 2, 1);
        g->addWidget(line, 1, 0);
        g->addWidget(bar, 2, 0, 1, 2);
        connect(done, &QPushButton::clicked, this, [this, t = task] { mark_done(t); });
        list_->addWidget(row);
    }
    list_->addStretch(1);
}

}  // namespace station::gui
