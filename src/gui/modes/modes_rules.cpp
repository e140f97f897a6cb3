#include "gui/modes/modes_rules.h"

#include "files/measurement_csv.h"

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

}  // namespace station::gui
