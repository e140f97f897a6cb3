#include "reports/mail.h"

#include "common/internet_check.h"

#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

#include "common/error_hooks.h"
#include "common/fernet.h"
#include "common/file_io.h"
#include "common/log.h"
#include "files/credentials.h"

namespace station::reports {

namespace fs = std::filesystem;

namespace {

constexpr char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t b64_line_bytes = 57;  // 76 characters a line

void base64_append(std::string& out, const unsigned char* d, std::size_t n) {
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
        out += b64[v >> 18];
        out += b64[(v >> 12) & 63];
        out += b64[(v >> 6) & 63];
        out += b64[v & 63];
    }
    if (n - i == 1) {
        const unsigned v = d[i] << 16;
        out += b64[v >> 18];
        out += b64[(v >> 12) & 63];
        out += "==";
    } else if (n - i == 2) {
        const unsigned v = (d[i] << 16) | (d[i + 1] << 8);
        out += b64[v >> 18];
        out += b64[(v >> 12) & 63];
        out += b64[(v >> 6) & 63];
        out += '=';
    }
}

std::string base64_lines(std::string_view data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += b64_line_bytes) {
        const auto n = std::min(b64_line_bytes, data.size() - i);
        base64_append(out, reinterpret_cast<const unsigned char*>(data.data() + i), n);
        out += "\r\n";
    }
    return out;
}

bool plain_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

std::string header_text(std::string_view s) {
    if (plain_ascii(s)) return std::string(s);
    std::string enc;
    base64_append(enc, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return "=?utf-8?b?" + enc + "?=";
}

std::string disposition(std::string_view name) {
    const bool simple = plain_ascii(name) && name.find_first_of("\"\\") == std::string_view::npos;
    if (simple) return "Content-Disposition: attachment; filename=\"" + std::string(name) + "\"\r\n";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "Content-Disposition: attachment; filename*=utf-8''";
    for (unsigned char c : name) {
        if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + "\r\n";
}

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> b(bytes);
    if (RAND_bytes(b.data(), static_cast<int>(bytes)) != 1) throw std::runtime_error("no random bytes");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

void curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct curl_handle {
    CURL* h = nullptr;
    curl_handle() {
        curl_once();
        h = curl_easy_init();
        if (!h) throw std::runtime_error("curl_easy_init failed");
    }
    ~curl_handle() { curl_easy_cleanup(h); }
};

}  // namespace

bool valid_recipient(std::string_view r) {
    return !r.empty() && r.find('@') != std::string_view::npos &&
           r.find_first_of("\r\n \t,;<>") == std::string_view::npos &&
           std::all_of(r.begin(), r.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f; });
}

std::string mail_content_type(const fs::path& name) {
    const std::string ext = lower(name.extension().string());
    if (ext == ".pdf") return "application/pdf";
    if (ext == ".docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    return "application/octet-stream";
}

std::vector<fs::path> mail_attachment_files(const fs::path& path, bool single_file) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (path.empty()) return out;
    if (single_file) {
        if (fs::is_regular_file(path, ec)) out.push_back(path);
        return out;
    }
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        const std::string ext = lower(it->path().extension().string());
        if (ext == ".ies" || ext == ".docx" || ext == ".pdf") out.push_back(it->path());
    }
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return out;
}

std::string mail_body(const std::string& path) {
    return std::string(mail_body_head) + path + std::string(mail_body_tail);
}

std::string mail_date(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long off = tm.tm_gmtoff / 60;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  off < 0 ? '-' : '+', std::labs(off) / 60, std::labs(off) % 60);
    return buf;
}

// ---- the message stream -----------------------------------------------------------------------

struct mime_stream::impl {
    // The message is a list of pieces: literal text, or an open file encoded as it is read.
    struct piece {
        std::string text;
        std::unique_ptr<std::ifstream> file;
    };
    std::vector<piece> pieces;
    std::size_t at = 0;
    std::string buf;  // encoded bytes not yet handed out
    std::size_t buf_pos = 0;
    std::size_t attachments = 0;

    bool refill() {
        buf.clear();
        buf_pos = 0;
        while (at < pieces.size()) {
            piece& p = pieces[at];
            if (!p.file) {
                buf = std::move(p.text);
                ++at;
                if (!buf.empty()) return true;
                continue;
            }
            char raw[b64_line_bytes * 256];
            p.file->read(raw, sizeof raw);
            const auto got = static_cast<std::size_t>(p.file->gcount());
            if (got > 0) buf = base64_lines(std::string_view(raw, got));
            if (got < sizeof raw) {
                p.file.reset();
                ++at;
            }
            if (!buf.empty()) return true;
        }
        return false;
    }
};

mime_stream::mime_stream(mail_message m) : p_(std::make_unique<impl>()) {
    std::string head;
    head += "From: " + m.from + "\r\n";
    head += "To: " + m.to + "\r\n";
    head += "Subject: " + header_text(m.subject) + "\r\n";
    head += "Date: " + m.date + "\r\n";
    head += "Message-ID: " + m.message_id + "\r\n";
    head += "MIME-Version: 1.0\r\n";
    head += "Content-Type: multipart/mixed; boundary=\"" + m.boundary + "\"\r\n\r\n";
    head += "--" + m.boundary + "\r\n";
    head += "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    head += base64_lines(m.body);
    p_->pieces.push_back({std::move(head), nullptr});
    for (auto& a : m.attachments) {
        std::unique_ptr<std::ifstream> f;
        if (!a.source.empty()) {
            f = std::make_unique<std::ifstream>(a.source, std::ios::binary);
            if (!*f) continue;  // vanished since it was listed
        }
        std::string part = "--" + m.boundary + "\r\nContent-Type: " + a.content_type +
                           "\r\nContent-Transfer-Encoding: base64\r\n" + disposition(a.name) + "\r\n";
        if (!f) part += base64_lines(a.data);
        p_->pieces.push_back({std::move(part), nullptr});
        if (f) p_->pieces.push_back({{}, std::move(f)});
        ++p_->attachments;
    }
    p_->pieces.push_back({"--" + m.boundary + "--\r\n", nullptr});
}

mime_stream::~mime_stream() = default;

std::size_t mime_stream::attachment_count() const {
    return p_->attachments;
}

std::size_t mime_stream::read(char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        if (p_->buf_pos >= p_->buf.size() && !p_->refill()) break;
        const auto k = std::min(n - done, p_->buf.size() - p_->buf_pos);
        std::memcpy(out + done, p_->buf.data() + p_->buf_pos, k);
        p_->buf_pos += k;
        done += k;
    }
    return done;
}

std::string build_mime(const mail_message& m) {
    mime_stream s(m);
    std::string out;
    char buf[16384];
    while (auto n = s.read(buf, sizeof buf)) out.append(buf, n);
    return out;
}

// ---- sending ------------------------------------------------------------------------------------

bool no_network_address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return true;
    bool found = false;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
        found = a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6;
    }
    freeifaddrs(list);
    return !found;
}

namespace {

struct account {
    files::mail_credentials c;
    std::string ca_file;
};

std::optional<account> read_account(const fs::path& dir) {
    auto creds = files::read_mail_credentials(dir);
    if (!creds) return std::nullopt;
    account a{*creds, {}};
    // The optional CA line sits in the same plaintext; read it the way the store reads its lines.
    auto key_text = read_file(dir / std::string(files::store_key_file_name), 4096);
    auto token = read_file(dir / std::string(files::mail_credentials_file_name), 1 << 20);
    if (key_text && token) {
        if (auto k = fernet::parse_key(*key_text)) {
            if (auto plain = fernet::decrypt(*k, trim(*token))) {
                std::string_view t = *plain;
                while (!t.empty()) {
                    const auto nl = t.find('\n');
                    const std::string line(t.substr(0, nl));
                    t = nl == std::string_view::npos ? std::string_view{} : t.substr(nl + 1);
                    const auto eq = line.find('=');
                    if (eq != std::string::npos && trim(line.substr(0, eq)) == mail_ca_file_key)
                        a.ca_file = trim(line.substr(eq + 1));
                }
            }
        }
    }
    return a;
}

struct send_state {
    mime_stream* stream;
    bool server_spoke = false;  // a reply line came: the connection was made
};

size_t read_cb(char* buf, size_t size, size_t n, void* user) {
    return static_cast<send_state*>(user)->stream->read(buf, size * n);
}

int debug_cb(CURL*, curl_infotype type, char*, size_t, void* user) {
    // Only the fact that the server answered is kept; what flows either way is never looked at.
    if (type == CURLINFO_HEADER_IN) static_cast<send_state*>(user)->server_spoke = true;
    return 0;
}

std::string domain_of(const std::string& address) {
    const auto at = address.rfind('@');
    return at == std::string::npos ? "localhost" : address.substr(at + 1);
}

}  // namespace

std::string send_wyniki_mail(const std::string& recipient, const std::string& subject,
                             const std::string& path, bool single_file, const mail_context& ctx) {
    auto log = logging::get("mail");
    try {
        if (!valid_recipient(recipient)) return "";
        auto acct = read_account(ctx.store_dir);
        if (!acct) {
            log->error("mail settings unreadable in {}", ctx.store_dir.string());
            return std::string(mail_not_connected);
        }
        const std::string server = lower(trim(acct->c.server));

        mail_message m;
        m.from = acct->c.sender;
        m.to = recipient;
        m.subject = subject;
        m.date = ctx.date.empty() ? mail_date(std::time(nullptr)) : ctx.date;
        m.message_id = ctx.message_id.empty() ? "<" + random_hex(16) + "@" + domain_of(acct->c.sender) + ">"
                                              : ctx.message_id;
        m.boundary = ctx.boundary.empty() ? "=_" + random_hex(16) : ctx.boundary;
        m.body = mail_body(path);
        for (const auto& f : mail_attachment_files(path, single_file))
            m.attachments.push_back({f.filename().string(), mail_content_type(f), {}, f});

        const bool offline = ctx.offline ? ctx.offline() : no_network_address();
        if (offline) return "";

        mime_stream stream(std::move(m));
        send_state st{&stream};
        curl_handle c;
        const std::string url = "smtps://" + server + ":" + std::to_string(acct->c.port);
        const std::string from = "<" + acct->c.sender + ">";
        const std::string to = "<" + recipient + ">";
        curl_slist* rcpt = curl_slist_append(nullptr, to.c_str());
        curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "smtps");
        curl_easy_setopt(c.h, CURLOPT_USERNAME, acct->c.login.c_str());
        curl_easy_setopt(c.h, CURLOPT_PASSWORD, acct->c.password.c_str());
        curl_easy_setopt(c.h, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(c.h, CURLOPT_MAIL_RCPT, rcpt);
        curl_easy_setopt(c.h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c.h, CURLOPT_READFUNCTION, read_cb);
        curl_easy_setopt(c.h, CURLOPT_READDATA, &st);
        curl_easy_setopt(c.h, CURLOPT_DEBUGFUNCTION, debug_cb);
        curl_easy_setopt(c.h, CURLOPT_DEBUGDATA, &st);
        curl_easy_setopt(c.h, CURLOPT_VERBOSE, 1L);  // feeds debug_cb only
        curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!acct->ca_file.empty()) curl_easy_setopt(c.h, CURLOPT_CAINFO, acct->ca_file.c_str());
        curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ctx.connect_timeout * 1000));
        curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS, static_cast<long>(ctx.total_timeout * 1000));
        curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
        const CURLcode rc = curl_easy_perform(c.h);
        curl_slist_free_all(rcpt);
        if (rc == CURLE_OK) {
            log->info("mail with {} attachment(s) sent", stream.attachment_count());
            return std::string(mail_sent);
        }
        // Whether the server had spoken tells a failed connection from a refused login or message.
        log->warn("mail not sent: {}", curl_easy_strerror(rc));
        const bool connection = !st.server_spoke || rc == CURLE_COULDNT_RESOLVE_HOST ||
                                rc == CURLE_COULDNT_CONNECT || rc == CURLE_SSL_CONNECT_ERROR ||
                                rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE;
        return std::string(connection ? mail_not_connected : mail_not_sent);
    } catch (const std::exception& e) {
        log->error("mail not sent: {}", e.what());
        return std::string(mail_not_connected);
    }
}

bool czy_dziala_internet(const std::string& url, double timeout_s) { return http_get_ok(url, timeout_s); }

}  // namespace station::reports
