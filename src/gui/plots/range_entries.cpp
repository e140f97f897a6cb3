/*
 * Turns typed wavelength limits into whole nanometres and keeps two entry fields in step with the
 * accepted range. The parse functions combine the digit check with the limits and return nothing
 * for a refused text. The widget calls them when Return is pressed and checks each entry against
 * the stored value of the other, so the start stays below the end. Accepted values are stored,
 * written back and announced through range_changed.
 */
#include "gui/plots/range_entries.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

namespace station::gui {

namespace {

// Whole numbers only, as typed ("400"; not "400.0" or "4e2"), surrounding blanks allowed.
std::optional<int> whole_number(const QString& text) {
    // Nine digits at most keep the number below 2^31, so toInt cannot overflow; a tenth digit
    // fails the match.
    static const QRegularExpression re(QStringLiteral("^\\s*[+-]?\\d{1,9}\\s*$"));
    if (!re.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

}  // namespace

// The end itself is excluded, which leaves at least 1 nm between the limits: with max_c 780, 779
// is accepted while 780 and 379 are refused.
std::optional<int> parse_start_wavelength(const QString& text, int max_c) {
    const auto n = whole_number(text);
    if (!n || *n < colour_range_lower_limit || *n >= max_c) return std::nullopt;
    return n;
}

std::optional<int> parse_end_wavelength(const QString& text, int min_c) {
    const auto n = whole_number(text);
    if (!n || *n <= min_c || *n > colour_range_upper_limit) return std::nullopt;
    return n;
}

QString range_header_text(int min_c, int max_c) {
    return QStringLiteral("Parameters in range\n%1nm - %2nm").arg(min_c).arg(max_c);
}

bool range_is_limited(int min_c, int max_c) {
    return min_c != colour_range_lower_limit || max_c != colour_range_upper_limit;
}

wavelength_range_entries::wavelength_range_entries(QWidget* parent)
    : QWidget(parent), start_(new QLineEdit(this)), end_(new QLineEdit(this)), step_(new QComboBox(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new QLabel(QStringLiteral("Start Wav.:"), this));
    layout->addWidget(start_);
    layout->addWidget(new QLabel(QStringLiteral("End Wav.:"), this));
    layout->addWidget(end_);
    layout->addWidget(new QLabel(QStringLiteral("Step [nm] :"), this));
    layout->addWidget(step_);
    for (QLineEdit* e : {start_, end_}) {
        e->setFixedWidth(60);
        e->setAlignment(Qt::AlignCenter);
    }
    start_->setText(QString::number(min_c_));
    end_->setText(QString::number(max_c_));
    step_->addItems({QStringLiteral("1 nm"), QStringLiteral("2 nm"), QStringLiteral("5 nm"), QStringLiteral("10 nm"),
                     QStringLiteral("20 nm")});
    step_->setEnabled(false);
    connect(start_, &QLineEdit::returnPressed, this, &wavelength_range_entries::apply_start);
    connect(end_, &QLineEdit::returnPressed, this, &wavelength_range_entries::apply_end);
}

// Writing the number back also tidies the text, so " 0400 " shows as 400. setText does not emit
// returnPressed, so the handler cannot trigger itself. range_changed is emitted even when the
// accepted number equals the old one.
void wavelength_range_entries::apply_start() {
    const auto n = parse_start_wavelength(start_->text(), max_c_);
    if (!n) {
        start_->setText(QString::number(min_c_));
        return;
    }
    min_c_ = *n;
    start_->setText(QString::number(min_c_));
    emit range_changed(min_c_, max_c_);
}

void wavelength_range_entries::apply_end() {
    const auto n = parse_end_wavelength(end_->text(), min_c_);
    if (!n) {
        end_->setText(QString::number(max_c_));
        return;
    }
    max_c_ = *n;
    end_->setText(QString::number(max_c_));
    emit range_changed(min_c_, max_c_);
}

}  // namespace station::gui
