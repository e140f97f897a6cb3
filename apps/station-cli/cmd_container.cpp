// container read FILE --key KEYFILE   prints {"info": [[label, value], ...], "wavelengths": [...], "values": [...]}
// container write FILE --key KEYFILE  reads that object on standard input, writes FILE, prints {"ok": true}
#include <cstdio>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "files/container.h"

namespace station::cli {

namespace {

using ordered = nlohmann::ordered_json;

int fail(const std::string& message) {
    // One line, whatever the message holds.
    std::string line = message;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "error: %s\n", line.c_str());
    return 1;
}

int usage() {
    std::fputs("usage: station-cli container read|write FILE --key KEYFILE\n", stderr);
    return 2;
}

ordered info_json(const files::info_list& info) {
    ordered rows = ordered::array();
    for (const auto& row : info) {
        ordered value;
        std::visit([&](const auto& v) { value = v; }, row.value);
        rows.push_back(ordered::array({row.label, value}));
    }
    return rows;
}

std::optional<files::info_list> info_from_json(const nlohmann::json& j, std::string& why) {
    if (!j.is_array()) {
        why = "\"info\" is not an array";
        return std::nullopt;
    }
    files::info_list info;
    for (std::size_t i = 0; i < j.size(); ++i) {
        const auto& row = j[i];
        const std::string where = "info row " + std::to_string(i + 1);
        if (!row.is_array() || row.size() != 2 || !row[0].is_string()) {
            why = where + " is not a [label, value] pair";
            return std::nullopt;
        }
        files::info_row r{row[0].get<std::string>(), {}};
        const auto& v = row[1];
        if (v.is_string()) {
            r.value = v.get<std::string>();
        } else if (v.is_boolean()) {
            r.value = v.get<bool>();
        } else if (v.is_number_unsigned()) {
            if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                why = where + ": whole number out of the 64-bit range";
                return std::nullopt;
            }
            r.value = static_cast<std::int64_t>(v.get<std::uint64_t>());
        } else if (v.is_number_integer()) {
            r.value = v.get<std::int64_t>();
        } else if (v.is_number_float()) {
            r.value = v.get<double>();
        } else {
            why = where + ": the value must be a text, a truth value or a number";
            return std::nullopt;
        }
        info.push_back(std::move(r));
    }
    return info;
}

std::optional<std::vector<double>> numbers_from_json(const nlohmann::json& j, const char* name, std::string& why) {
    if (!j.is_array()) {
        why = std::string("\"") + name + "\" is not an array";
        return std::nullopt;
    }
    std::vector<double> out;
    out.reserve(j.size());
    for (const auto& v : j) {
        if (!v.is_number()) {
            why = std::string("\"") + name + "\" item " + std::to_string(out.size() + 1) + " is not a number";
            return std::nullopt;
        }
        out.push_back(v.get<double>());
    }
    return out;
}

int do_read(const std::string& file, const fernet::key& key) {
    auto m = files::load_file(file, key);
    if (!m) return fail(m.err().what());
    ordered out;
    out["info"] = info_json(m->info);
    out["wavelengths"] = m->wavelengths;
    out["values"] = m->values;
    std::cout << out.dump() << "\n";
    return std::cout.good() ? 0 : fail("cannot write to standard output");
}

int do_write(const std::string& file, const fernet::key& key) {
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const auto j = nlohmann::json::parse(input, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("standard input is not a JSON object");
    for (const auto& [name, _] : j.items())
        if (name != "info" && name != "wavelengths" && name != "values") return fail("unknown member \"" + name + "\"");
    std::string why;
    files::measurement m;
    if (j.contains("info")) {
        auto info = info_from_json(j["info"], why);
        if (!info) return fail(why);
        m.info = std::move(*info);
    }
    for (const auto& [name, target] : {std::pair{"wavelengths", &m.wavelengths}, std::pair{"values", &m.values}}) {
        if (!j.contains(name)) continue;
        auto numbers = numbers_from_json(j[name], name, why);
        if (!numbers) return fail(why);
        *target = std::move(*numbers);
    }
    auto s = files::seve_file(file, key, m);
    if (!s) return fail(s.err().what());
    std::cout << "{\"ok\": true}\n";
    return std::cout.good() ? 0 : fail("cannot write to standard output");
}

}  // namespace

int cmd_container(int argc, char** argv) {
    std::string action;
    std::string file;
    std::string key_file;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--key") {
            if (i + 1 >= argc) return usage();
            key_file = argv[++i];
        } else if (action.empty()) {
            action = a;
        } else if (file.empty()) {
            file = a;
        } else {
            return usage();
        }
    }
    if ((action != "read" && action != "write") || file.empty() || key_file.empty()) return usage();
    auto key = files::read_file_key(key_file);
    if (!key) return fail(key.err().what());
    return action == "read" ? do_read(file, *key) : do_write(file, *key);
}

}  // namespace station::cli
