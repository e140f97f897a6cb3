// E-mail of results through the one SMTP account of the encrypted settings store (implicit TLS,
// certificate and host name verified), and the internet check. The message is built as a stream:
// attachments are read and encoded piece by piece while libcurl sends, so large files cost no
// memory. No value of the store, and nothing the server is sent, is ever logged.
// Threads: any thread; the calls block (run them on a worker). curl's global set-up runs once.
#pragma once

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace station::reports {

inline constexpr std::string_view mail_sent = "Email was sent.";
inline constexpr std::string_view mail_not_sent = "Not sent - problem with sending email. ";
inline constexpr std::string_view mail_not_connected = "Not connected - problem with email connection.";
inline constexpr std::string_view mail_body_head =
    "Hello!\n\nPlease find attached the results of the measurements from the path: ";
inline constexpr std::string_view mail_body_tail = ".\n\nBest regards.\n\n Tarvik";
// An optional line of the store: a PEM file of the certificate authorities to trust.
inline constexpr std::string_view mail_ca_file_key = "ca_file";

inline constexpr double mail_connect_timeout = 10.0;
inline constexpr double mail_total_timeout = 120.0;
inline constexpr double internet_check_timeout = 5.0;

struct mail_attachment {
    std::string name;          // the file name shown to the recipient (UTF-8)
    std::string content_type;  // from the name (mail_content_type)
    std::string data;          // the bytes, when not read from `source`
    std::filesystem::path source;
};

struct mail_message {
    std::string from, to, subject;
    std::string date;        // RFC 5322 date text
    std::string message_id;  // with its angle brackets
    std::string boundary;
    std::string body;  // UTF-8
    std::vector<mail_attachment> attachments;
};

// A recipient: one address with "@" and none of CR, LF, blank, tab, ",", ";", "<", ">".
bool valid_recipient(std::string_view recipient);
// ".pdf" and ".docx" by their types, anything else application/octet-stream (case ignored).
std::string mail_content_type(const std::filesystem::path& name);
// The files to attach: a folder's regular files with the extension .ies, .docx or .pdf (compared
// in lower case), by name; the file itself when single and it exists.
std::vector<std::filesystem::path> mail_attachment_files(const std::filesystem::path& path, bool single_file);
// The body text for a path.
std::string mail_body(const std::string& path);
// "Mon, 21 Dec 2026 04:05:06 +0100" for a time (local zone).
std::string mail_date(std::time_t t);

// The message as sent, CRLF line ends, base64 body and attachments (76 characters a line),
// non-ASCII subject as an RFC 2047 word and file names as RFC 2231 parameters. Pure.
std::string build_mime(const mail_message& m);

// Reads a message out in pieces; attachments with a source are opened at construction (those
// that cannot be opened are left out) and read while the message is read.
class mime_stream {
public:
    explicit mime_stream(mail_message m);
    ~mime_stream();
    mime_stream(const mime_stream&) = delete;
    mime_stream& operator=(const mime_stream&) = delete;
    // Up to n bytes; 0 at the end.
    std::size_t read(char* out, std::size_t n);
    // Attachments kept (after skipping files that vanished).
    std::size_t attachment_count() const;

private:
    struct impl;
    std::unique_ptr<impl> p_;
};

struct mail_context {
    std::filesystem::path store_dir;  // the folder of key.key and the credentials store
    // True when the PC has no network address; the default looks for an interface other than
    // loopback that has an address.
    std::function<bool()> offline;
    double connect_timeout = mail_connect_timeout;
    double total_timeout = mail_total_timeout;
    // Fixed values for tests; generated when empty.
    std::string date, message_id, boundary;
};

// The PC has no address other than loopback.
bool no_network_address();

// Sends the results; one of the three result texts, or "" for a bad recipient or no network.
std::string send_wyniki_mail(const std::string& recipient, const std::string& subject,
                             const std::string& path, bool single_file, const mail_context& ctx);

// An HTTP GET of the page answers 200 within the limit (station::http_get_ok).
bool czy_dziala_internet(const std::string& url, double timeout_s = internet_check_timeout);

// One check in flight at a time: station::internet_monitor (common/internet_check.h).

}  // namespace station::reports
