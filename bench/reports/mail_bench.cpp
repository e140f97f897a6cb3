// A 20 MB attachment read through the message stream in the pieces libcurl asks for, and sent to
// the loopback TLS peer of the mail tests (the system's python3 with python3-aiosmtpd).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/fernet.h"
#include "files/credentials.h"
#include "reports/mail.h"

namespace fs = std::filesystem;

static void BM_mail_stream_20mb(benchmark::State& state) {
    const fs::path file = fs::temp_directory_path() / "station_mail_bench.pdf";
    {
        std::ofstream f(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
        for (int i = 0; i < 20; ++i) f << block;
    }
    std::size_t total = 0;
    for (auto _ : state) {
        station::reports::mail_message m;
        m.boundary = "B";
        m.attachments.push_back({"big.pdf", "application/pdf", {}, file});
        station::reports::mime_stream s(std::move(m));
        char buf[16384];  // libcurl's upload buffer size
        total = 0;
        while (auto n = s.read(buf, sizeof buf)) total += n;
        benchmark::DoNotOptimize(total);
    }
    state.counters["bytes"] = static_cast<double>(total);
    fs::remove(file);
}
BENCHMARK(BM_mail_stream_20mb)->Unit(benchmark::kMillisecond);

static void BM_mail_send_20mb(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("station_mail_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "inbox");
    fs::create_directories(dir / "results");
    {
        std::ofstream f(dir / "results" / "big.pdf", std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
        for (int i = 0; i < 20; ++i) f << block;
    }
    int fds[2];
    if (pipe(fds) != 0) return state.SkipWithError("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execl("/usr/bin/python3", "/usr/bin/python3", STATION_MAIL_PEER, "tls", (dir / "inbox").c_str(),
              nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && ::read(fds[0], &c, 1) == 1) line += c;
    close(fds[0]);
    if (line.rfind("PORT ", 0) != 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return state.SkipWithError("mail peer did not start");
    }
    station::files::mail_credentials cr{"station", "s3cret-Pa55", "station@example.test", "127.0.0.1",
                                        std::stoi(line.substr(5))};
    auto key = station::files::ensure_store_key(dir);
    std::ofstream(dir / std::string(station::files::mail_credentials_file_name))
        << station::fernet::encrypt(*key, station::files::credentials_plaintext(cr) +
                                              "ca_file=" + (dir / "inbox" / "cert.pem").string() + "\n");
    station::reports::mail_context ctx;
    ctx.store_dir = dir;
    ctx.offline = [] { return false; };
    std::string result;
    for (auto _ : state)
        result = station::reports::send_wyniki_mail("lab@example.test", "S", (dir / "results").string(),
                                                    false, ctx);
    if (result != station::reports::mail_sent) state.SkipWithError(result.c_str());
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
}
BENCHMARK(BM_mail_send_20mb)->Iterations(3)->Unit(benchmark::kMillisecond);
