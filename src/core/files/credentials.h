// The encrypted settings store of the mail account, in the per-user files folder:
//  - "key.key": a Fernet key (44 characters), generated at random when missing;
//  - "mail_credentials.encrypted": one Fernet token made with that key whose plaintext is the five
//    lines "login=", "password=", "sender=", "server=", "port=" (in this order, each ended by a
//    line feed).
// At start-up ensure_mail_store creates what is missing; the account values come from the
// installation's mail settings (a JSON file of the installation tree, libs/mail_settings.json),
// which is read for nothing else and never copied into the per-user folder. No value of the store
// is ever logged or put in an error text. On POSIX the secrets are 0600 and the folder holding
// them 0700; start-up checks that and narrows wider modes with a warning.
// Thread-safe for different folders; start-up calls it once on the main thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <vector>

#include "common/fernet.h"
#include "common/paths.h"
#include "common/result.h"

namespace station::files {

inline constexpr std::string_view store_key_file_name = "key.key";
inline constexpr std::string_view mail_credentials_file_name = "mail_credentials.encrypted";
// Relative to the files folder of the installation tree.
inline constexpr std::string_view mail_settings_relative_path = installation_mail_settings_file;

struct mail_credentials {
    std::string login;
    std::string password;
    std::string sender;  // sender address
    std::string server;  // SMTP server name
    int port = 0;
    bool operator==(const mail_credentials&) const = default;
};

// Reads files_dir/"key.key", creating it with a fresh random key when it is missing. `created`
// (if given) tells whether it was created. A key file that exists but is not a key is an error
// (it is left alone: it may be the key of an existing store).
result<fernet::key> ensure_store_key(const std::filesystem::path& files_dir, bool* created = nullptr);

// The installation's mail settings: {"login", "password", "sender", "server", "port"} (other
// members, such as "demo" and "note", are ignored).
result<mail_credentials> read_mail_settings(const std::filesystem::path& json_path);

// The store's plaintext and its reading: lines, those holding "=", split at the first "=", key
// and value trimmed; all five keys must be present and the port must be a whole number.
std::string credentials_plaintext(const mail_credentials& c);
result<mail_credentials> parse_credentials_plaintext(std::string_view text);

// Writes the store with the key of files_dir/"key.key" (created when missing). Values holding a
// line end are refused, since they could not be read back.
status write_mail_credentials(const std::filesystem::path& files_dir, const mail_credentials& c);
result<mail_credentials> read_mail_credentials(const std::filesystem::path& files_dir);

// Start-up: makes sure key.key exists and, when the credentials file is missing (or the key was
// just created, which makes an older store unreadable), writes it from the installation settings.
// Then checks the modes of the secrets (check_secret_modes) and logs each warning.
status ensure_mail_store(const std::filesystem::path& files_dir, const std::filesystem::path& mail_settings_json);

// The secrets of the per-user files folder (key.key, the credentials store, the measurement-file
// key and its earlier keys, a plaintext mail-settings file left by an older version) and the
// folders holding them: each one that grants more than 0600 (folders 0700) is narrowed, and a
// warning naming it and its old mode is returned. Nothing on platforms without POSIX modes.
std::vector<std::string> check_secret_modes(const std::filesystem::path& files_dir);

}  // namespace station::files
