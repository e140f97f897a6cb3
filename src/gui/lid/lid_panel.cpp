#include "gui/lid/lid_panel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "common/number_text.h"
#include "gui/app/theme.h"
#include "sequences/lid_setup.h"

namespace station::gui {

namespace {

const lid_entry_rule rules[] = {
    {0, std::numeric_limits<double>::infinity(),
     std::pair{std::nextafter(0.0, 1.0), std::numeric_limits<double>::infinity()}},
    {0, 90, std::pair{1.0, 30.0}},
    {0, 360, std::pair{1.0, 360.0}},
    {0, 360, std::nullopt},
};

QLineEdit* make_entry(QWidget* parent, const char* name, const QString& placeholder = {}) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    if (!placeholder.isEmpty()) e->setPlaceholderText(placeholder);
    return e;
}

QLabel* caption(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    set_role(l, "caption");
    return l;
}

QPushButton* make_button(QWidget* parent, const QString& text, const char* name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumHeight(40);
    return b;
}

std::string text_of(const QLineEdit* e) {
    return e->text().toStdString();
}

}  // namespace

QColor lid_row_colour(const QString& name) {
    // The grey steps of the station's tables (15 % and 25 % white).
    if (name == QStringLiteral("grey15")) return QColor(0x26, 0x26, 0x26);
    if (name == QStringLiteral("grey25")) return QColor(0x40, 0x40, 0x40);
    return named_colour(name.toStdString());
}

const lid_entry_rule& lid_panel::rule(entry_id id) {
    return rules[id];
}

lid_panel::lid_panel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("lid_controls"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);

    // Distance, steps, range.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    const struct {
        const char* label;
        const char* name;
    } numeric[] = {
        {"➤ Distance [m]:", "lid_distance"},
        {"➤ Step y [°]:   ", "lid_step_y"},
        {"➤ Step C [°]:   ", "lid_step_C"},
        {"➤ From C0 to C:   ", "lid_from_C"},
    };
    for (int i = 0; i < 4; ++i) {
        const auto id = static_cast<entry_id>(i);
        entries_[i] = make_entry(this, numeric[i].name);
        entries_[i]->setText(QString::fromStdString(shortest(stored(id))));
        // Two a row, the caption above its entry: the column is short on a 720-pixel screen.
        grid->addWidget(caption(this, QString::fromUtf8(numeric[i].label)), (i / 2) * 2, i % 2);
        grid->addWidget(entries_[i], (i / 2) * 2 + 1, i % 2);
        connect(entries_[i], &QLineEdit::textEdited, this, [this, id](const QString& t) { typed(id, t); });
        connect(entries_[i], &QLineEdit::returnPressed, this, [this, id] { returned(id); });
    }
    col->addLayout(grid);

    // Scenarios.
    scenarios_ = new QButtonGroup(this);
    const char* scenario_texts[] = {"Custom: ", "C0-C90 ΔC15    /   γ0-γ90 Δγ2.5 ",
                                    "C0-C180 ΔC15   /   γ0-γ90 Δγ2.5 "};
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(QString::fromUtf8(scenario_texts[i]), this);
        r->setObjectName(QStringLiteral("lid_scenario_%1").arg(i + 1));
        scenarios_->addButton(r, i + 1);
        scenario_buttons[i] = r;
        col->addWidget(r);
    }
    scenario_buttons[0]->setChecked(true);

    check_stability = new QCheckBox(QStringLiteral("Check fixture stability"), this);
    check_stability->setObjectName(QStringLiteral("lid_check_stability"));
    live_mode = new QCheckBox(QStringLiteral("Live mode"), this);
    live_mode->setObjectName(QStringLiteral("lid_live_mode"));
    live_mode->setChecked(true);
    col->addWidget(check_stability);
    col->addWidget(live_mode);

    // The luminaire.
    auto* lum = new QGridLayout;
    lum->setHorizontalSpacing(4);
    lum->setVerticalSpacing(4);
    int row = 0;
    fixture_name = make_entry(this, "lid_fixture_name", QStringLiteral("Insert Name"));
    lum->addWidget(caption(this, QStringLiteral("➤ Fixture Name:")), row++, 0, 1, 3);
    lum->addWidget(fixture_name, row++, 0, 1, 3);
    round_fixture = new QCheckBox(QStringLiteral("Yes"), this);
    round_fixture->setObjectName(QStringLiteral("lid_round_fixture"));
    lum->addWidget(caption(this, QStringLiteral("➤ Round Fixture")), row, 0, 1, 2);
    lum->addWidget(round_fixture, row++, 2);
    lum->addWidget(caption(this, QStringLiteral("➤ Dimension [m]:")), row++, 0, 1, 3);
    width = make_entry(this, "lid_width", QStringLiteral("Width"));
    lenght = make_entry(this, "lid_lenght", QStringLiteral("Lenght"));
    height = make_entry(this, "lid_height", QStringLiteral("Height"));
    lum->addWidget(width, row, 0);
    lum->addWidget(lenght, row, 1);
    lum->addWidget(height, row++, 2);
    lamps_number = make_entry(this, "lid_lamps_number", QStringLiteral("1"));
    lum->addWidget(caption(this, QStringLiteral("➤ Lamps number:")), row, 0, 1, 2);
    lum->addWidget(lamps_number, row++, 2);
    lamp_output = make_entry(this, "lid_lamp_output", QStringLiteral("Luminous flux"));
    lum->addWidget(caption(this, QStringLiteral("➤ Lamp output [lm]:")), row, 0, 1, 2);
    lum->addWidget(lamp_output, row++, 2);
    lum->addWidget(caption(this, QStringLiteral("➤ Parameters:")), row++, 0, 1, 3);
    power = make_entry(this, "lid_power", QStringLiteral("Power [W]"));
    voltage = make_entry(this, "lid_voltage", QStringLiteral("Voltage [V]"));
    current = make_entry(this, "lid_current", QStringLiteral("Current [A]"));
    power_factor = make_entry(this, "lid_power_factor", QStringLiteral("Power Factor [-]"));
    auto* params = new QGridLayout;
    params->setHorizontalSpacing(4);
    params->addWidget(power, 0, 0);
    params->addWidget(voltage, 0, 1);
    params->addWidget(current, 1, 0);
    params->addWidget(power_factor, 1, 1);
    lum->addLayout(params, row++, 0, 1, 3);
    col->addLayout(lum);

    // The save folder.
    folder_button = make_button(this, QStringLiteral("Select Folder"), "lid_folder_button");
    path_label = new QLabel(this);
    path_label->setObjectName(QStringLiteral("lid_path_label"));
    path_label->setWordWrap(true);
    set_role(path_label, "note");
    col->addWidget(folder_button);
    col->addWidget(path_label);
    set_save_path({});

    // Results.
    results = new QTableWidget(0, 3, this);
    results->setObjectName(QStringLiteral("lid_results"));
    results->setHorizontalHeaderLabels(
        {QStringLiteral(" C [ ° ] "), QStringLiteral(" y [ ° ] "), QStringLiteral(" I [ cd ] ")});
    results->verticalHeader()->hide();
    results->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results->setSelectionMode(QAbstractItemView::NoSelection);
    results->setMinimumHeight(160);
    col->addWidget(results, 1);

    start_button = make_button(this, QStringLiteral("START"), "lid_start_button");
    set_button_colour(start_button, "grey30");
    col->addWidget(start_button);
    auto* result_row = new QHBoxLayout;
    load_ies_button = make_button(this, QStringLiteral("Load IES"), "lid_load_ies_button");
    show_data_button = make_button(this, QStringLiteral("Show Data"), "lid_show_data_button");
    result_row->addWidget(load_ies_button);
    result_row->addWidget(show_data_button);
    col->addLayout(result_row);

    connect(start_button, &QPushButton::clicked, this, &lid_panel::start_pressed);
    connect(folder_button, &QPushButton::clicked, this, &lid_panel::folder_pressed);
    connect(load_ies_button, &QPushButton::clicked, this, &lid_panel::load_ies_pressed);
    connect(show_data_button, &QPushButton::clicked, this, &lid_panel::show_data_pressed);
}

double& lid_panel::stored(entry_id id) {
    switch (id) {
        case distance:
            return R_LID;
        case step_y:
            return step_y_LID;
        case step_C:
            return step_C_LID;
        case from_C:
            break;
    }
    return from_C_LID;
}

double lid_panel::stored(entry_id id) const {
    return const_cast<lid_panel*>(this)->stored(id);
}

void lid_panel::typed(entry_id id, const QString& text) {
    const auto v = read_panel_number(text.toStdString());
    if (v && rule(id).accepts_while_typing(*v)) stored(id) = *v;
}

void lid_panel::returned(entry_id id) {
    const auto v = read_panel_number(entries_[id]->text().toStdString());
    if (v && rule(id).accepts_on_return(*v))
        stored(id) = *v;
    else
        entries_[id]->setText(QString::fromStdString(shortest(stored(id))));
}

int lid_panel::scenario() const {
    const int id = scenarios_->checkedId();
    return id >= 1 && id <= 3 ? id : 1;
}

bool lid_panel::czy_mesure_LID_online() const {
    return live_mode->isChecked();
}

lid_settings lid_panel::settings() const {
    lid_settings s;
    s.R_LID = R_LID;
    s.step_y_LID = step_y_LID;
    s.step_C_LID = step_C_LID;
    s.from_C_LID = from_C_LID;
    s.scenario = scenario();
    s.stability_check = check_stability->isChecked();
    s.czy_mesure_LID_online = czy_mesure_LID_online();
    s.fixture_name = text_of(fixture_name);
    s.round_fixture = round_fixture->isChecked();
    s.width = text_of(width);
    s.lenght = text_of(lenght);
    s.height = text_of(height);
    s.lamps_number = text_of(lamps_number);
    s.lamp_output = text_of(lamp_output);
    s.power = text_of(power);
    s.voltage = text_of(voltage);
    s.current = text_of(current);
    s.power_factor = text_of(power_factor);
    s.save_path = save_path;
    return s;
}

void lid_panel::set_save_path(const std::filesystem::path& folder) {
    save_path = folder;
    path_label->setText(QStringLiteral("Path to Save:\n") + QString::fromStdString(folder.string()));
    path_label->setToolTip(QString::fromStdString(folder.string()));
}

void lid_panel::table_clear() {
    results->setRowCount(0);
}

void lid_panel::table_add(const QString& C, const QString& gamma, const QString& I, const QString& colour) {
    const int r = results->rowCount();
    results->insertRow(r);
    const QColor bg = lid_row_colour(colour);
    const QString cells[] = {C, gamma, I};
    for (int c = 0; c < 3; ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        item->setTextAlignment(Qt::AlignCenter);
        item->setBackground(bg);
        results->setItem(r, c, item);
    }
    results->scrollToBottom();
}

void lid_panel::button_running(bool running) {
    start_button->setText(running ? QStringLiteral("STOP") : QStringLiteral("START"));
    set_button_colour(start_button, running ? "darkgreen" : "grey30");
}

void lid_panel::lock(bool locked) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             entries_[0], entries_[1], entries_[2], entries_[3], fixture_name, round_fixture, width, lenght,
             height, lamps_number, lamp_output, power, voltage, current, power_factor, check_stability,
             live_mode, folder_button})
        w->setEnabled(!locked);
    for (auto* r : scenario_buttons) r->setEnabled(!locked);
}

}  // namespace station::gui
