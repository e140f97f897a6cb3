/*
 * Keeps the mail account's settings encrypted in a per-user folder. ensure_mail_store drives the
 * work: ensure_store_key reads or makes the key, and when the key is new or the store is absent,
 * read_mail_settings supplies the values and write_mail_credentials encrypts them.
 * read_mail_credentials goes the other way, decrypting the token and handing the text to
 * parse_credentials_plaintext. Both directions depend on the same key file and on the line format
 * of credentials_plaintext, so a store is readable only while the key that made it stays in place.
 */
#include "files/credentials.h"

#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/file_io.h"
#include "common/log.h"

namespace station::files {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Takes blanks around the number and one leading '+', which from_chars itself refuses, so " +587 "
// gives 587. Empty text, a number too large for int and leftover characters as in "587x" give
// nullopt.
std::optional<int> parse_port(std::string_view s) {
    s = trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

result<fernet::key> ensure_store_key(const fs::path& files_dir, bool* created) {
    const fs::path path = files_dir / std::string(store_key_file_name);
    // Set before the first return, so that the caller has a defined answer on the error paths too.
    if (created) *created = false;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        auto text = read_file(path, 4096);
        if (!text) return error{"cannot read " + path.string()};
        auto k = fernet::parse_key(*text);
        if (!k) return error{path.string() + ": not a Fernet key"};
        return k;
    }
    const auto k = fernet::generate_key();
    restrict_mode(files_dir, secret_folder_mode);
    if (auto s = write_secret_file(path, fernet::key_text(k)); !s) return s.err();
    // Reported only once the key is written; ensure_mail_store takes it as the sign that the store
    // must be written anew.
    if (created) *created = true;
    logging::get("files")->info("created the settings store key {}", path.string());
    return k;
}

result<mail_credentials> read_mail_settings(const fs::path& json_path) {
    auto text = read_file(json_path, 1 << 20);
    if (!text) return text.err();
    // With exceptions switched off the parser returns a discarded value on bad syntax, which the
    // next check turns into an error.
    const auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return error{json_path.string() + ": not a JSON object"};
    mail_credentials c;
    for (const auto& [name, field] : {std::pair{"login", &c.login}, std::pair{"password", &c.password},
                                      std::pair{"sender", &c.sender}, std::pair{"server", &c.server}}) {
        const auto it = j.find(name);
        if (it == j.end() || !it->is_string()) return error{json_path.string() + ": \"" + name + "\" text missing"};
        *field = it->get<std::string>();
    }
    // The port may be a JSON whole number from 0 to 65535 or a text that parse_port reads, so 587
    // and "587" both pass; the real 587.0 is refused.
    const auto port = j.find("port");
    if (port != j.end() && port->is_number_integer() && port->get<long long>() >= 0 && port->get<long long>() <= 65535)
        c.port = port->get<int>();
    else if (port != j.end() && port->is_string() && parse_port(port->get<std::string>()))
        c.port = *parse_port(port->get<std::string>());
    else
        return error{json_path.string() + ": \"port\" whole number missing"};
    return c;
}

std::string credentials_plaintext(const mail_credentials& c) {
    return "login=" + c.login + "\npassword=" + c.password + "\nsender=" + c.sender + "\nserver=" + c.server +
           "\nport=" + std::to_string(c.port) + "\n";
}

result<mail_credentials> parse_credentials_plaintext(std::string_view text) {
    std::string_view login, password, sender, server, port;
    // Presence is tracked apart from the value, so an empty "sender=" counts as given while a
    // missing line is an error.
    bool seen[5] = {};
    std::size_t start = 0;
    // Each pass moves start past one line end, or to size + 1 after the last line, which ends the
    // loop.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // CR LF counts as one line end and is passed in a step of 2, a lone CR or LF in a step of
        // 1.
        start = end + (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        // Only the first '=' splits, so "password=a=b" keeps the value "a=b".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view k = trim(line.substr(0, eq));
        const std::string_view v = trim(line.substr(eq + 1));
        std::string_view* targets[] = {&login, &password, &sender, &server, &port};
        const char* names[] = {"login", "password", "sender", "server", "port"};
        // A key given twice takes the later value, and an unknown key is ignored.
        for (int i = 0; i < 5; ++i)
            if (k == names[i]) {
                *targets[i] = v;
                seen[i] = true;
            }
    }
    const char* names[] = {"login", "password", "sender", "server", "port"};
    for (int i = 0; i < 5; ++i)
        if (!seen[i]) return error{std::string("mail credentials: \"") + names[i] + "\" missing"};
    const auto p = parse_port(port);
    if (!p) return error{"mail credentials: port is not a whole number"};
    // The views point into the caller's text, so the values are copied into strings that outlive
    // it.
    return mail_credentials{std::string(login), std::string(password), std::string(sender), std::string(server), *p};
}

status write_mail_credentials(const fs::path& files_dir, const mail_credentials& c) {
    // Checked before the key is touched, so a refused value changes nothing on disk. A login
    // "a\nb" would come back as "a", because the parser skips the line "b" for want of an '='.
    for (const auto* v : {&c.login, &c.password, &c.sender, &c.server})
        if (v->find_first_of("\r\n") != std::string::npos) return error{"mail credentials: a value holds a line end"};
    auto k = ensure_store_key(files_dir);
    if (!k) return k.err();
    // ensure_store_key narrows the folder only when it makes a key; this covers a folder whose key
    // was already there.
    restrict_mode(files_dir, secret_folder_mode);
    return write_secret_file(files_dir / std::string(mail_credentials_file_name),
                             fernet::encrypt(*k, credentials_plaintext(c)));
}

result<mail_credentials> read_mail_credentials(const fs::path& files_dir) {
    // The key is read directly, not through ensure_store_key: a missing key has to be an error
    // here, since a fresh one could not decrypt the existing token.
    const fs::path key_path = files_dir / std::string(store_key_file_name);
    auto key_text = read_file(key_path, 4096);
    if (!key_text) return error{"cannot read " + key_path.string()};
    auto k = fernet::parse_key(*key_text);
    if (!k) return error{key_path.string() + ": not a Fernet key"};
    const fs::path path = files_dir / std::string(mail_credentials_file_name);
    auto token = read_file(path, 1 << 20);
    if (!token) return error{"cannot read " + path.string()};
    std::string_view t = *token;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.remove_suffix(1);
    auto plain = fernet::decrypt(*k, t);
    if (!plain) return error{path.string() + ": " + plain.err().message};
    return parse_credentials_plaintext(*plain);
}

status ensure_mail_store(const fs::path& files_dir, const fs::path& mail_settings_json) {
    bool key_created = false;
    auto k = ensure_store_key(files_dir, &key_created);
    if (!k) return k.err();
    std::error_code ec;
    const fs::path path = files_dir / std::string(mail_credentials_file_name);
    // A new key cannot decrypt a store written earlier, so the store is then replaced even if it
    // exists. With both files in place the installation settings are not read at all.
    if (key_created || !fs::exists(path, ec)) {
        auto settings = read_mail_settings(mail_settings_json);
        if (!settings) return settings.err();
        if (auto s = write_mail_credentials(files_dir, *settings); !s) return s;
        logging::get("files")->info("created the mail settings store {}", path.string());
    }
    // Comes after the writing, so that files created just now are checked as well.
    for (const auto& w : check_secret_modes(files_dir)) logging::get("files")->warn("{}", w);
    return ok_status();
}

std::vector<std::string> check_secret_modes(const fs::path& files_dir) {
    std::vector<std::string> warnings;
    const auto octal = [](unsigned m) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04o", m);
        return std::string(buf);
    };
    const auto check = [&](const fs::path& p, unsigned mode, const char* what) {
        // An empty result adds no warning. The mode reported as new holds the bits common to the
        // old and the permitted one: 0644 against 0600 gives 0600, and 0444 gives 0400.
        if (const auto was = restrict_mode(p, mode))
            warnings.push_back(std::string(what) + " " + p.string() + " was readable by others (mode " + octal(*was) +
                               "); now " + octal(*was & mode));
    };
    const fs::path key_file = files_dir / installation_key_file;
    const fs::path files[] = {files_dir / std::string(store_key_file_name),
                              files_dir / std::string(mail_credentials_file_name), key_file,
                              key_file.string() + earlier_keys_suffix,
                              files_dir / std::string(mail_settings_relative_path)};
    std::error_code ec;
    for (const auto& f : files) {
        // A folder is checked only by way of a secret that exists in it.
        if (!fs::exists(f, ec)) continue;
        check(f.parent_path(), secret_folder_mode, "the folder");
        check(f, secret_file_mode, "the secret");
    }
    return warnings;
}

}  // namespace station::files

