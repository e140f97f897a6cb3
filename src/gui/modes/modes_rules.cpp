#include "gui/modes/modes_rules.h"

#include <QStringList>

#include <cmath>
#include <sstream>

#include "files/measurement_csv.h"
#include "gui/plots/time_text.h"

namespace station::gui {

std::optional<int> parse_n_multiple(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < 1) return std::nullopt;
    return n;
}

std::optional<long> parse_n_live(const QString& text) {
    bool ok = false;
    const long n = text.trimmed().toLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

std::vector<std::vector<std::string>> info_rows_text(const files::info_list& info) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(info.size());
    for (const auto& r : info) rows.push_back({r.label, files::info_value_text(r.value)});
    return rows;
}

std::optional<std::string> spectrum_problem(const std::vector<double>& wavelengths,
                                            const std::vector<double>& values) {
    if (wavelengths.empty() && values.empty()) return "it holds no spectrum";
    if (wavelengths.size() != values.size())
        return "it holds " + std::to_string(wavelengths.size()) + " wavelengths but " +
               std::to_string(values.size()) + " values";
    return std::nullopt;
}

std::optional<std::string> sample_problem(const std::vector<double>& wavelengths,
                                          const std::vector<double>& values) {
    long negative = 0, not_number = 0;
    double first_negative = 0, first_not_number = 0;
    const std::size_t n = std::min(wavelengths.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        if (!std::isfinite(v)) {
            if (not_number++ == 0) first_not_number = wavelengths[i];
        } else if (v < 0) {
            if (negative++ == 0) first_negative = wavelengths[i];
        }
    }
    const auto at = [](long count, double nm) {
        std::ostringstream o;
        o << (count == 1 ? " (at " : " (first at ") << nm << " nm)";
        return o.str();
    };
    std::string out;
    if (negative > 0)
        out = std::to_string(negative) + (negative == 1 ? " negative sample" : " negative samples") +
              at(negative, first_negative);
    if (not_number > 0) {
        if (!out.empty()) out += "; ";
        out += std::to_string(not_number) +
               (not_number == 1 ? " sample that is not a number" : " samples that are not numbers") +
               at(not_number, first_not_number);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string plain_file_failure(const std::string& technical) {
    const auto has = [&technical](const char* s) { return technical.find(s) != std::string::npos; };
    if (has("cannot read the file key") || has("not a Fernet key"))
        return "The station's file key is missing or damaged.";
    if (has("wrong key")) return "Written with another file key; this station cannot read it.";
    if (has("no such file")) return "The file does not exist.";
    if (has("holds no spectrum")) return "The file holds no spectrum.";
    if (has("wavelengths but")) return "The file's wavelengths and values do not match.";
    if (has("not a measurement file") || has("damaged") || has("invalid token") || has("information row") ||
        has("not a list") || has("is not a number") || has("information list"))
        return "Not a measurement file of this station.";
    if (has("ermission")) return "The station may not open this file.";
    return "The file cannot be read or written.";
}

QString loaded_file_summary(const std::string& file_name, const files::info_list& info) {
    QStringList parts;
    const auto find = [&info](const char* label) -> const files::info_value* {
        for (const auto& r : info)
            if (r.label == label) return &r.value;
        return nullptr;
    };
    QString when;
    if (const auto* d = find("Date:")) when = QString::fromStdString(files::info_value_text(*d));
    if (const auto* t = find("Time:")) {
        // "9_5": hour and minute without leading zeros.
        QString text = QString::fromStdString(files::info_value_text(*t));
        const QStringList hm = text.split(QLatin1Char('_'));
        bool ok_h = false, ok_m = false;
        if (hm.size() == 2) {
            const int h = hm[0].toInt(&ok_h), m = hm[1].toInt(&ok_m);
            if (ok_h && ok_m) text = QStringLiteral("%1:%2").arg(h).arg(m, 2, 10, QLatin1Char('0'));
        }
        when = when.isEmpty() ? text : when + QLatin1Char(' ') + text;
    }
    if (!when.isEmpty()) parts << when;
    if (const auto* c = find("Channel:")) parts << QString::fromStdString(files::info_value_text(*c));
    if (const auto* t = find("Time [us]:")) {
        if (const auto* us = std::get_if<std::int64_t>(t))
            parts << format_time(*us);
        else if (const auto* d = std::get_if<double>(t))
            parts << format_time(static_cast<long long>(std::llround(*d)));
        else
            parts << QString::fromStdString(files::info_value_text(*t)) + QStringLiteral(" us");
    }
    QString out = QStringLiteral("Loaded ") + QString::fromStdString(file_name);
    if (!parts.isEmpty()) out += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    return out;
}

QString range_refusal(const QString& field, long lowest, long highest, const QString& unit) {
    return QStringLiteral("%1 takes a whole number from %2 to %3%4.")
        .arg(field)
        .arg(lowest)
        .arg(highest)
        .arg(unit.isEmpty() ? QString() : QStringLiteral(" ") + unit);
}

QString minimum_refusal(const QString& field, long lowest) {
    return QStringLiteral("%1 takes a whole number of at least %2.").arg(field).arg(lowest);
}

}  // namespace station::gui
