// Mail of results: the message bytes, the choice of attachments and recipients, and real sending
// to SMTP and HTTP peers on 127.0.0.1 run by the system's Python (python3-aiosmtpd).
#include "reports/mail.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "common/fernet.h"
#include "common/log.h"
#include "files/credentials.h"
#include "support/temp_dir.h"

namespace station::reports {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void spit(const fs::path& p, std::string_view s) {
    std::ofstream f(p, std::ios::binary);
    f << s;
}

TEST(mail, message_bytes) {
    mail_message m;
    m.from = "station@example.test";
    m.to = "lab@example.test";
    m.subject = "Wyniki ł";
    m.date = "Mon, 21 Dec 2026 04:05:06 +0100";
    m.message_id = "<id1@example.test>";
    m.boundary = "BOUND";
    m.body = "Hi";
    m.attachments.push_back({"a.ies", "application/octet-stream", "abcd", {}});
    m.attachments.push_back({"raport ł.docx", mail_content_type("raport ł.docx"), "", {}});
    const std::string expected =
        "From: station@example.test\r\n"
        "To: lab@example.test\r\n"
        "Subject: =?utf-8?b?V3luaWtpIMWC?=\r\n"
        "Date: Mon, 21 Dec 2026 04:05:06 +0100\r\n"
        "Message-ID: <id1@example.test>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"BOUND\"\r\n"
        "\r\n"
        "--BOUND\r\n"
        "Content-Type: text/plain; charset=\"utf-8\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "SGk=\r\n"
        "--BOUND\r\n"
        "Content-Type: application/octet-stream\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"a.ies\"\r\n"
        "\r\n"
        "YWJjZA==\r\n"
        "--BOUND\r\n"
        "Content-Type: application/vnd.openxmlformats-officedocument.wordprocessingml.document\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename*=utf-8''raport%20%C5%82.docx\r\n"
        "\r\n"
        "--BOUND--\r\n";
    EXPECT_EQ(build_mime(m), expected);

    // Long data: 76 characters a line; read in odd pieces it is the same stream.
    m.attachments = {{"big.pdf", "application/pdf", std::string(1000, '\xff'), {}}};
    const std::string whole = build_mime(m);
    EXPECT_NE(whole.find(std::string(76, '/') + "\r\n"), std::string::npos);
    EXPECT_EQ(whole.find(std::string(77, '/')), std::string::npos);
    mime_stream s(m);
    std::string pieces;
    char buf[7];
    while (auto n = s.read(buf, sizeof buf)) pieces.append(buf, n);
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(mail_body("/x"),
              "Hello!\n\nPlease find attached the results of the measurements from the path: /x.\n\n"
              "Best regards.\n\n Tarvik");
}

TEST(mail, recipients_types_and_attachment_choice) {
    for (const char* good : {"a@b.c", "first.last+tag@example.test"})
        EXPECT_TRUE(valid_recipient(good)) << good;
    for (const char* bad : {"", "nobody", "a@b.c\r\nBcc: x@y", "a@b.c\n", "a @b.c", "a@b.c,x@y", "a@b.c;x@y",
                            "<a@b.c>", "a@b.c>", "a\t@b.c"})
        EXPECT_FALSE(valid_recipient(bad)) << bad;

    EXPECT_EQ(mail_content_type("R.PDF"), "application/pdf");
    EXPECT_EQ(mail_content_type("x.ies"), "application/octet-stream");
    EXPECT_EQ(mail_content_type("x.pdf.gz"), "application/octet-stream");
    EXPECT_EQ(mail_content_type("noext"), "application/octet-stream");

    test::temp_dir dir;
    const fs::path d = dir.path();
    for (const char* f : {"report.PDF", "lamp.ies", "notes.txt", "wyniki ł.docx", "a.Ies", "x.pdf.bak"})
        spit(d / f, "x");
    fs::create_directory(d / "sub.pdf");
    std::vector<std::string> names;
    for (const auto& p : mail_attachment_files(d, false)) names.push_back(p.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"a.Ies", "lamp.ies", "report.PDF", "wyniki ł.docx"}));
    EXPECT_EQ(mail_attachment_files(d / "notes.txt", true), std::vector<fs::path>{d / "notes.txt"});
    EXPECT_TRUE(mail_attachment_files(d / "gone.pdf", true).empty());
    EXPECT_TRUE(mail_attachment_files("", false).empty());

    // A file that vanished after it was listed is left out of the message.
    mail_message m;
    m.boundary = "B";
    m.attachments.push_back({"gone.pdf", "application/pdf", {}, d / "gone.pdf"});
    m.attachments.push_back({"lamp.ies", "application/octet-stream", {}, d / "lamp.ies"});
    mime_stream s(m);
    EXPECT_EQ(s.attachment_count(), 1u);
}

// A peer process: /usr/bin/python3 mail_peer.py MODE DIR, stopped at the end.
class peer {
public:
    peer(const std::string& mode, const fs::path& dir) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execl("/usr/bin/python3", "/usr/bin/python3", STATION_MAIL_PEER, mode.c_str(), dir.c_str(),
                  nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string out;
        char c;
        while (out.find('\n') == std::string::npos && ::read(fds[0], &c, 1) == 1) out += c;
        close(fds[0]);
        if (out.rfind("PORT ", 0) != 0)
            throw std::runtime_error("mail peer did not start (python3-aiosmtpd missing?)");
        port_ = std::stoi(out.substr(5));
    }
    ~peer() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

int closed_port() {
    // A port nobody listens on: bound and released.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

struct mail_fixture : ::testing::Test {
    test::temp_dir dir;
    fs::path store = dir.path() / "files";
    fs::path inbox = dir.path() / "inbox";
    fs::path results = dir.path() / "results ł";
    fs::path logs = dir.path() / "logs";
    mail_context ctx;

    void SetUp() override {
        fs::create_directories(store);
        fs::create_directories(inbox);
        fs::create_directories(results);
        fs::create_directories(logs);
        logging::setup_logging(logs, false);
        ctx.store_dir = store;
        ctx.offline = [] { return false; };
        ctx.date = "Mon, 21 Dec 2026 04:05:06 +0100";
        ctx.message_id = "<fixed@example.test>";
        ctx.boundary = "=_fixed";
    }

    void write_store(int port, const std::string& password, const std::string& ca_file) {
        files::mail_credentials c{"station", password, "station@example.test", " 127.0.0.1 ", port};
        auto key = files::ensure_store_key(store);
        ASSERT_TRUE(key);
        std::string plain = files::credentials_plaintext(c);
        if (!ca_file.empty()) plain += std::string(mail_ca_file_key) + "=" + ca_file + "\n";
        spit(store / std::string(files::mail_credentials_file_name), fernet::encrypt(*key, plain));
    }

    std::string app_log() {
        logging::flush();
        std::string all;
        for (const auto& e : fs::directory_iterator(logs)) all += slurp(e.path());
        return all;
    }
};

TEST_F(mail_fixture, sends_to_a_tls_server_byte_for_byte) {
    peer p("tls", inbox);
    write_store(p.port(), "s3cret-Pa55", (inbox / "cert.pem").string());
    std::string pdf(300000, '\0');
    for (std::size_t i = 0; i < pdf.size(); ++i) pdf[i] = static_cast<char>(i * 7 + 3);
    spit(results / "report.PDF", pdf);
    spit(results / "lamp.ies", "IESNA:LM-63-2002\r\n[TEST] x\r\n.\r\n");
    spit(results / "wyniki ł.docx", "PK docx");
    spit(results / "notes.txt", "not sent");

    EXPECT_EQ(send_wyniki_mail("lab@example.test", "IES Visualiser Results", results.string(), false, ctx),
              mail_sent);

    mail_message m;
    m.from = "station@example.test";
    m.to = "lab@example.test";
    m.subject = "IES Visualiser Results";
    m.date = ctx.date;
    m.message_id = ctx.message_id;
    m.boundary = ctx.boundary;
    m.body = mail_body(results.string());
    m.attachments = {{"lamp.ies", "application/octet-stream", slurp(results / "lamp.ies"), {}},
                     {"report.PDF", "application/pdf", pdf, {}},
                     {"wyniki ł.docx", mail_content_type("x.docx"), "PK docx", {}}};
    EXPECT_EQ(slurp(inbox / "msg0.eml"), build_mime(m));
    EXPECT_EQ(slurp(inbox / "env0.txt"), "station@example.test\nlab@example.test\n");

    // The single-file form, then a refused login.
    EXPECT_EQ(send_wyniki_mail("lab@example.test", "Measurement Report", (results / "lamp.ies").string(),
                               true, ctx),
              mail_sent);
    EXPECT_NE(slurp(inbox / "msg1.eml").find("filename=\"lamp.ies\""), std::string::npos);
    EXPECT_EQ(slurp(inbox / "msg1.eml").find("report.PDF"), std::string::npos);

    write_store(p.port(), "wrong-Pa55word", (inbox / "cert.pem").string());
    EXPECT_EQ(send_wyniki_mail("lab@example.test", "S", results.string(), false, ctx), mail_not_sent);
    EXPECT_FALSE(fs::exists(inbox / "msg2.eml"));

    // No "@", a header injection, no network: nothing is sent.
    EXPECT_EQ(send_wyniki_mail("lab.example.test", "S", results.string(), false, ctx), "");
    EXPECT_EQ(send_wyniki_mail("lab@example.test\r\nBcc: x@y", "S", "", false, ctx), "");
    ctx.offline = [] { return true; };
    EXPECT_EQ(send_wyniki_mail("lab@example.test", "S", "", false, ctx), "");

    const std::string log = app_log();
    for (const char* secret : {"s3cret-Pa55", "wrong-Pa55word", "station@example.test"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(mail_fixture, connection_failures_are_not_connected) {
    using clk = std::chrono::steady_clock;
    ctx.connect_timeout = 2;
    ctx.total_timeout = 60;
    {
        // A server whose certificate no trusted authority signed.
        peer p("tls", inbox);
        write_store(p.port(), "s3cret-Pa55", "");
        EXPECT_EQ(send_wyniki_mail("lab@example.test", "S", "", false, ctx), mail_not_connected);
        // A trusted certificate for another name.
        files::mail_credentials c{"station", "s3cret-Pa55", "station@example.test", "localhost", p.port()};
        auto key = files::ensure_store_key(store);
        spit(store / std::string(files::mail_credentials_file_name),
             fernet::encrypt(
                 *key, files::credentials_plaintext(c) + "ca_file=" + (inbox / "cert.pem").string() + "\n"));
        EXPECT_EQ(send_wyniki_mail("lab@example.test", "S", "", false, ctx), mail_not_connected);
    }
    {
        peer p("plain", inbox);
        write_store(p.port(), "s3cret-Pa55", "");
        EXPECT_EQ(send_wyniki_mail("lab@example.test", "S", "", false, ctx), mail_not_connected);
    }
    {
        peer p("silent", inbox);
        write_store(p.port(), "s3cret-Pa55", "");
        const auto t0 = clk::now();
        EXPECT_EQ(send_wyniki_mail("lab@example.test", "S", "", false, ctx), mail_not_connected);
        // Ended by the connect limit, far before the total one.
        EXPECT_LT(std::chrono::duration<double>(clk::now() - t0).count(), 30.0);
    }
    write_store(closed_port(), "s3cret-Pa55", "");
    EXPECT_EQ(send_wyniki_mail("lab@example.test", "S", "", false, ctx), mail_not_connected);
    fs::remove(store / std::string(files::mail_credentials_file_name));
    EXPECT_EQ(send_wyniki_mail("lab@example.test", "S", "", false, ctx), mail_not_connected);
    EXPECT_EQ(app_log().find("s3cret-Pa55"), std::string::npos);
}

#ifdef STATION_CLI
// Runs station-cli with `args`; its standard output and exit code.
std::pair<std::string, int> run_cli(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv{const_cast<char*>(STATION_CLI)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(STATION_CLI, argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(mail_fixture, command_line_mail) {
    peer p("tls", inbox);
    write_store(p.port(), "s3cret-Pa55", (inbox / "cert.pem").string());
    spit(results / "lamp.ies", "IESNA:LM-63-2002\r\n");
    const std::string store_arg = store.string();

    auto [bad, bad_rc] =
        run_cli({"mail", "--to", "nobody", "--subject", "S", results.string(), "--store", store_arg});
    EXPECT_EQ(bad, "{\"result\":\"\"}\n");
    EXPECT_NE(bad_rc, 0);
    EXPECT_EQ(run_cli({"mail", "--subject", "S", results.string()}).second, 2);

    if (no_network_address()) GTEST_SKIP() << "no network address: the command sends nothing here";
    auto [out, rc] = run_cli({"mail", "--to", "lab@example.test", "--subject", "Measurement Report",
                              (results / "lamp.ies").string(), "--single", "--store", store_arg});
    EXPECT_EQ(out, "{\"result\":\"Email was sent.\"}\n");
    EXPECT_EQ(rc, 0);
    EXPECT_NE(slurp(inbox / "msg0.eml").find("Subject: Measurement Report\r\n"), std::string::npos);
}
#endif

TEST(internet, status_200_only) {
    test::temp_dir dir;
    peer p("http", dir.path());
    const std::string base = "http://127.0.0.1:" + std::to_string(p.port());
    EXPECT_TRUE(czy_dziala_internet(base + "/ok"));
    EXPECT_FALSE(czy_dziala_internet(base + "/missing"));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(czy_dziala_internet(base + "/silent", 1.0));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 30.0);
    EXPECT_FALSE(czy_dziala_internet("http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
    EXPECT_FALSE(czy_dziala_internet("file:///etc/passwd"));
    // One check in flight at a time: station::internet_monitor, tested with the common library.
}

}  // namespace
}  // namespace station::reports
