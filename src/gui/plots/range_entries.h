// The wavelength-range controls of the options bar: "Start Wav.:" and "End Wav.:" (applied with
// the Return key) and the step selector, shown disabled so that the step stays 1 nm. The range
// limits the colour evaluation and the wavelength table. Window thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QComboBox;
class QLineEdit;

namespace station::gui {

inline constexpr int colour_range_lower_limit = 380;
inline constexpr int colour_range_upper_limit = 780;

// A whole number n with 380 <= n < max_c; nothing otherwise.
std::optional<int> parse_start_wavelength(const QString& text, int max_c);
// A whole number n with min_c < n <= 780; nothing otherwise.
std::optional<int> parse_end_wavelength(const QString& text, int min_c);

// "Parameters in range\n" + min + "nm - " + max + "nm".
QString range_header_text(int min_c, int max_c);
// The range differs from 380-780 nm.
bool range_is_limited(int min_c, int max_c);

class wavelength_range_entries : public QWidget {
    Q_OBJECT

public:
    explicit wavelength_range_entries(QWidget* parent = nullptr);

    int min_mavelenght_c() const { return min_c_; }
    int max_mavelenght_c() const { return max_c_; }
    int step_wavelenght() const { return 1; }

    QLineEdit* start_entry() const { return start_; }
    QLineEdit* end_entry() const { return end_; }
    QComboBox* step_selector() const { return step_; }

    // The Return key of each entry: an accepted value changes the range, anything else restores
    // the entry.
    void apply_start();
    void apply_end();

signals:
    void range_changed(int min_c, int max_c);

private:
    QLineEdit* start_;
    QLineEdit* end_;
    QComboBox* step_;
    int min_c_ = colour_range_lower_limit;
    int max_c_ = colour_range_upper_limit;
};

}  // namespace station::gui
