// The argument-vector runner, the PC Wi-Fi commands built on it (with a fake runner) and the
// internet check against a small HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/command_runner.h"
#include "common/internet_check.h"
#include "common/pc_wifi.h"

namespace station {
namespace {

TEST(command_runner, arguments_exit_codes_time_out_and_bounded_output) {
    // No shell: the text reaches the program as it is.
    auto r = run_command({"printf", "%s|%s", "a;b $(id) `x` *", "it's \"q\""});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "a;b $(id) `x` *|it's \"q\"");
    EXPECT_FALSE(r.truncated);

    r = run_command({"false"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(r.ok());

    r = run_command({"no-such-program-for-the-station"});
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(run_command({}).started);

    r = run_command({"sleep", "60"}, {0.3, 1024, {}});
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());

    // Endless output: bounded, and the program is still ended by the time limit.
    r = run_command({"yes", "station"}, {0.5, 1000, {}});
    EXPECT_TRUE(r.timed_out);
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.output.size(), 1000u);
    EXPECT_EQ(r.output.substr(0, 8), "station\n");

    // Output past the bound is drained, so the program finishes normally.
    r = run_command({"head", "-c", "300000", "/dev/zero"}, {30, 10, {}});
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.output, std::string(10, '\0'));

    // Input reaches the program's standard input, then end of file; none means an empty stdin.
    command_options with_input;
    with_input.input = "secret line\nsecond\n";
    r = run_command({"cat"}, with_input);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, with_input.input);
    r = run_command({"cat"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "");
    with_input.input.assign(4097, 'x');  // more than a pipe takes at once: refused, not run
    EXPECT_FALSE(run_command({"cat"}, with_input).started);

    // Standard error is kept too.
    r = run_command({"ls", "/no/such/folder/for/the/station"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find("/no/such/folder"), std::string::npos);
}

struct fake_runner {
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> inputs;      // what each call got on its standard input
    std::vector<command_result> replies;  // in call order; then exit 0 with no output
    std::filesystem::path profile;
    std::string profile_seen;
    bool profile_existed_after = false;
    command_runner fn() {
        return [this](const std::vector<std::string>& argv, const command_options& o) {
            calls.push_back(argv);
            inputs.push_back(o.input);
            if (argv.size() > 3 && argv[2] == "add") {
                std::ifstream in(profile);
                profile_seen.assign(std::istreambuf_iterator<char>(in), {});
            }
            if (argv.size() > 2 && argv[2] == "connect" && argv[0] == "netsh")
                profile_existed_after = std::filesystem::exists(profile);
            command_result r;
            r.started = true;
            r.exit_code = 0;
            if (calls.size() <= replies.size()) r = replies[calls.size() - 1];
            return r;
        };
    }
};

command_result output(std::string s, int code = 0) {
    command_result r;
    r.started = true;
    r.exit_code = code;
    r.output = std::move(s);
    return r;
}

TEST(pc_wifi, scans_on_both_platforms) {
    struct row {
        const char* name;
        wifi_platform platform;
        command_result reply;
        std::vector<std::string> argv;
        std::optional<std::vector<std::string>> names;
    };
    const std::vector<std::string> nm = {"nmcli", "-t", "-f", "SSID", "device", "wifi", "list"};
    const std::vector<std::string> ns = {"netsh", "wlan", "show", "networks"};
    const row rows[] = {
        {"nmcli names, escapes and repeats", wifi_platform::linux_nm,
         output("Office\nHome\\:Net\n\n  \nOffice\nback\\\\slash\r\nLab 5G\n"), nm,
         std::vector<std::string>{"Office", "Home:Net", "back\\slash", "Lab 5G"}},
        {"nmcli nothing visible", wifi_platform::linux_nm, output("\n"), nm, std::vector<std::string>{}},
        {"nmcli fails", wifi_platform::linux_nm, output("Error: NetworkManager is not running.", 8), nm, std::nullopt},
        {"netsh", wifi_platform::windows_netsh,
         output("\r\nInterface name : Wi-Fi\r\nThere are 3 networks currently visible.\r\n\r\n"
                "SSID 1 : Office\r\n    Network type            : Infrastructure\r\n"
                "    Authentication          : WPA2-Personal\r\n\r\nSSID 2 : Lab: 5G \r\nSSID 3 : Office\r\n"),
         ns, std::vector<std::string>{"Office", "Lab: 5G"}},
        {"netsh not found", wifi_platform::windows_netsh, command_result{}, ns, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fake_runner f;
        f.replies = {r.reply};
        pc_wifi w(r.platform, f.fn());
        EXPECT_EQ(w.scan(), r.names);
        ASSERT_EQ(f.calls.size(), 1u);
        EXPECT_EQ(f.calls[0], r.argv);
    }
}

TEST(pc_wifi, connect_argument_vectors_and_the_escaped_profile) {
    const std::string ssid = "Lab <5G> & \"Tom's\"";
    const std::string password = "p<&\"'>w; rm -rf /";
    {
        fake_runner f;
        pc_wifi w(wifi_platform::linux_nm, f.fn());
        EXPECT_EQ(w.connect(ssid, password), "Connected");
        // The password reaches nmcli's prompt on standard input, never its argument vector.
        EXPECT_EQ(f.calls, (std::vector<std::vector<std::string>>{
                               {"nmcli", "--ask", "device", "wifi", "connect", ssid}}));
        EXPECT_EQ(f.inputs, (std::vector<std::string>{password + "\n"}));
        f.calls.clear();
        f.inputs.clear();
        EXPECT_EQ(w.connect(ssid, ""), "Connected");  // an open network: nothing to ask
        EXPECT_EQ(f.calls, (std::vector<std::vector<std::string>>{{"nmcli", "device", "wifi", "connect", ssid}}));
        EXPECT_EQ(f.inputs, (std::vector<std::string>{""}));
        f.replies = {output("Error: Secrets were required, but not provided.", 4)};
        f.calls.clear();
        EXPECT_EQ(w.connect(ssid, "wrong"), "Connection Error");
        f.calls.clear();
        EXPECT_EQ(w.connect("(no networks)", "x"), "Not selected");
        EXPECT_EQ(w.connect("", "x"), "Not selected");
        EXPECT_TRUE(f.calls.empty());
    }
    const auto dir = std::filesystem::temp_directory_path() / ("pc_wifi_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto profile = dir / "wifi_profile.xml";
    {
        fake_runner f;
        f.profile = profile;
        pc_wifi w(wifi_platform::windows_netsh, f.fn(), profile);
        EXPECT_EQ(w.connect(ssid, password), "Connected");
        EXPECT_EQ(f.calls, (std::vector<std::vector<std::string>>{
                               {"netsh", "wlan", "add", "profile", "filename=" + profile.string()},
                               {"netsh", "wlan", "connect", "name=" + ssid}}));
        const std::string esc_ssid = "Lab &lt;5G&gt; &amp; &quot;Tom&apos;s&quot;";
        EXPECT_NE(f.profile_seen.find("<name>" + esc_ssid + "</name>"), std::string::npos) << f.profile_seen;
        EXPECT_NE(f.profile_seen.find("<keyMaterial>p&lt;&amp;&quot;&apos;&gt;w; rm -rf /</keyMaterial>"),
                  std::string::npos);
        EXPECT_NE(f.profile_seen.find("<authentication>WPA2PSK</authentication>"), std::string::npos);
        EXPECT_NE(f.profile_seen.find("<encryption>AES</encryption>"), std::string::npos);
        EXPECT_NE(f.profile_seen.find("<connectionMode>auto</connectionMode>"), std::string::npos);
        EXPECT_EQ(f.profile_seen.find(password), std::string::npos);
        EXPECT_FALSE(f.profile_existed_after);
        EXPECT_FALSE(std::filesystem::exists(profile));
    }
    {
        // A failed import: no connect, and the profile is gone all the same.
        fake_runner f;
        f.profile = profile;
        f.replies = {output("The profile is invalid.", 1)};
        pc_wifi w(wifi_platform::windows_netsh, f.fn(), profile);
        EXPECT_EQ(w.connect("Office", "secret"), "Connection Error");
        EXPECT_EQ(f.calls.size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(profile));
    }
    std::filesystem::remove_all(dir);
}

// Answers GET /ok with 200, /missing with 404 and never answers /silent.
class http_server {
public:
    http_server() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~http_server() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (int c : held_) ::close(c);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[2048];
            const auto n = ::recv(c, buf, sizeof buf, 0);
            const std::string req(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
            if (req.find("GET /silent") == 0) {
                held_.push_back(c);
                continue;
            }
            const bool ok = req.find("GET /ok") == 0;
            const std::string body = ok ? "fine" : "gone";
            const std::string reply = std::string(ok ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                                      "\r\nContent-Length: 4\r\nConnection: close\r\n\r\n" + body;
            (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

TEST(internet_check, status_200_only_within_the_time_limit) {
    http_server s;
    EXPECT_TRUE(http_get_ok(s.url("/ok"), 5));
    EXPECT_FALSE(http_get_ok(s.url("/missing"), 5));
    EXPECT_FALSE(http_get_ok(s.url("/silent"), 0.5));
    EXPECT_FALSE(http_get_ok("", 5));
    EXPECT_FALSE(http_get_ok("file:///etc/hostname", 5));
}

TEST(internet_check, one_check_in_flight) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> checks{0};
    internet_monitor mon("http://127.0.0.1:9/", [&](const std::string&, double) {
        ++checks;
        std::unique_lock l(m);
        cv.wait(l, [&] { return release; });
        return true;
    });
    std::atomic<int> results{0};
    std::atomic<bool> last{false};
    auto done = [&](bool online) {
        last = online;
        ++results;
    };
    EXPECT_TRUE(mon.request(done));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(mon.request(done));
    {
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    while (mon.in_flight()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(mon.request(done));
    while (results < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(checks, 2);
    EXPECT_TRUE(last);
}

}  // namespace
}  // namespace station
