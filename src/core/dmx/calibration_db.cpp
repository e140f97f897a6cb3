#include "dmx/calibration_db.h"

#include <cmath>
#include <ctime>
#include <system_error>

#include "common/file_io.h"
#include "common/log.h"

namespace station {

namespace {
constexpr std::size_t max_db_bytes = std::size_t(64) << 20;

auto logger() { return logging::get("calibration_db"); }

char32_t fold(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c >= 0x100 && c <= 0x137) return (c % 2 == 0) ? c + 1 : c;
    if (c >= 0x139 && c <= 0x148) return (c % 2 == 1) ? c + 1 : c;
    if (c >= 0x14A && c <= 0x177) return (c % 2 == 0) ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E) return (c % 2 == 1) ? c + 1 : c;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}
}  // namespace

std::string fold_case_utf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Only two-byte sequences hold the letters folded here; the rest is copied as it is.
        if (b >= 0xC2 && b <= 0xDF && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
            const char32_t c = (char32_t(b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
            append_utf8(out, fold(c));
            i += 2;
        } else {
            out += char(b < 0x80 ? char(fold(b)) : char(b));
            ++i;
        }
    }
    return out;
}

std::string format_local_date_time(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

CalibrationDB::CalibrationDB(std::filesystem::path file) : file_(std::move(file)) { _load(); }

void CalibrationDB::_load() {
    records_.clear();
    unreadable_ = false;
    if (file_.empty()) return;
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) {
        _save();
        return;
    }
    auto text = read_file(file_, max_db_bytes);
    if (!text) {
        unreadable_ = true;
        logger()->warn("Calibrated-fixture file {} cannot be read: {}", file_.string(), text.err().what());
        return;
    }
    auto j = nlohmann::ordered_json::parse(*text, nullptr, false);
    bool good = !j.is_discarded() && j.is_array();
    if (good)
        for (const auto& r : j)
            if (!r.is_object()) good = false;
    if (!good) {
        unreadable_ = true;
        logger()->warn("Calibrated-fixture file {} is not an array of records; it is kept until the next change",
                       file_.string());
        return;
    }
    for (auto& r : j) records_.push_back(std::move(r));
}

bool CalibrationDB::_save() {
    if (file_.empty()) return true;
    if (unreadable_) {
        // Keep what could not be read instead of writing over it.
        // No ':' in the name (not allowed in Windows file names); never over an earlier one.
        std::string stamp = format_local_date_time(std::chrono::system_clock::now());
        for (auto& ch : stamp)
            if (ch == ':') ch = '-';
        std::string aside = file_.string() + ".unreadable-" + stamp;
        std::error_code ec;
        for (int n = 2; std::filesystem::exists(aside, ec) && n < 1000; ++n)
            aside = file_.string() + ".unreadable-" + stamp + "-" + std::to_string(n);
        std::filesystem::rename(file_, aside, ec);
        if (ec) {
            logger()->error("Calibrated-fixture file {} cannot be moved aside: {}", file_.string(), ec.message());
            return false;
        }
        logger()->warn("Unreadable calibrated-fixture file moved to {}", aside);
        moved_aside_ = aside;
        unreadable_ = false;
    }
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& r : records_) arr.push_back(r);
    const std::string text = arr.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    const auto st = write_file_atomic(file_, text);
    if (!st.ok()) {
        logger()->error("Calibrated-fixture file {} cannot be written: {}", file_.string(), st.err().what());
        return false;
    }
    return true;
}

bool CalibrationDB::add_record(const std::string& filename, const std::string& fixture_name, const date_time& when,
                               double pan_range, double tilt_range, double step_t) {
    if (!std::isfinite(pan_range) || !std::isfinite(tilt_range) || !std::isfinite(step_t)) return false;
    record r;
    r["filename"] = filename;
    r["fixture_name"] = fixture_name;
    r["datetime"] = std::holds_alternative<std::string>(when)
                        ? std::get<std::string>(when)
                        : format_local_date_time(std::get<std::chrono::system_clock::time_point>(when));
    r["pan_range"] = pan_range;
    r["tilt_range"] = tilt_range;
    r["step_t"] = step_t;
    records_.push_back(std::move(r));
    _save();
    return true;
}

std::vector<CalibrationDB::record> CalibrationDB::find_by_fixture(const std::string& name) const {
    std::vector<record> out;
    const auto want = fold_case_utf8(name);
    for (const auto& r : records_) {
        const auto it = r.find("fixture_name");
        if (it != r.end() && it->is_string() && fold_case_utf8(it->get<std::string>()) == want) out.push_back(r);
    }
    return out;
}

void CalibrationDB::delete_record_by_index(long long index) {
    if (index < 0 || index >= static_cast<long long>(records_.size())) return;
    records_.erase(records_.begin() + index);
    _save();
}

}  // namespace station
