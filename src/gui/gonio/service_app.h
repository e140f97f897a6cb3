// The plan list of the Service tab: every task of the maintenance plan, fewest days remaining
// first, with its dates in the colour of its urgency, a bar of the interval used up and a
// "✔ Done" button that marks it done today and rebuilds the list. Window thread only.
#pragma once

#include <QWidget>

#include <string>
#include <utility>
#include <vector>

#include "goniometer/service_plan.h"

class QVBoxLayout;

namespace station::gui {

class ServiceApp : public QWidget {
    Q_OBJECT
public:
    ServiceApp(ServicePlan& plan, QWidget* frame);

    // (task, days remaining) of the tasks with at most 7 days remaining.
    std::vector<std::pair<std::string, int>> get_required_services() const;
    void mark_done(const std::string& task);
    void rebuild();

signals:
    void plan_changed();

private:
    ServicePlan& plan_;
    QVBoxLayout* list_ = nullptr;
};

}  // namespace station::gui
