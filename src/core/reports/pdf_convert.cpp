#include "reports/pdf_convert.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/file_io.h"

extern char** environ;

namespace station::reports {
namespace fs = std::filesystem;

namespace {

bool executable(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::string seconds_text(std::chrono::milliseconds ms) {
    const auto c = ms.count();
    if (c % 1000 == 0) return std::to_string(c / 1000);
    std::ostringstream os;
    os << double(c) / 1000.0;
    return os.str();
}

// Removes a folder tree; the converter may still be writing to it for a moment after a kill.
void remove_tree(const fs::path& p) {
    for (int i = 0; i < 5; ++i) {
        std::error_code ec;
        fs::remove_all(p, ec);
        if (!fs::exists(p, ec)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

struct temp_folder {
    fs::path path;
    temp_folder() {
        std::string tmpl = (fs::temp_directory_path() / "station_pdf_XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) path = buf.data();
    }
    ~temp_folder() {
        if (!path.empty()) remove_tree(path);
    }
};

// Whether the child has ended, without reaping it: the zombie keeps the process group id
// reserved, so a later killpg cannot reach an unrelated group.
bool ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool wait_end(pid_t pid, std::chrono::steady_clock::time_point until) {
    auto pause = std::chrono::milliseconds(2);
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(25)) pause *= 2;
    }
    return true;
}

// A file URL of an absolute path: bytes other than unreserved ones and "/" percent-encoded, so a
// temporary folder with blanks or non-ASCII names still gives LibreOffice a valid profile URL.
std::string file_url(const fs::path& p) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::optional<fs::path> find_soffice(const std::string& setting) {
    if (!setting.empty()) {
        const fs::path p(setting);
        if (p.has_parent_path()) {
            if (executable(p)) return p;
        } else if (const char* path = std::getenv("PATH")) {
            std::stringstream ss(path);
            std::string dir;
            while (std::getline(ss, dir, ':'))
                if (!dir.empty() && executable(fs::path(dir) / p)) return fs::path(dir) / p;
        }
    }
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        std::string dir;
        while (std::getline(ss, dir, ':'))
            if (!dir.empty() && executable(fs::path(dir) / "soffice")) return fs::path(dir) / "soffice";
    }
    return std::nullopt;
}

result<fs::path> docx_to_pdf(const fs::path& docx_in, const pdf_options& opt) {
    const auto program = find_soffice(opt.soffice);
    if (!program) return error{"PDF not created: LibreOffice not found"};
    std::error_code ec;
    const fs::path docx = fs::absolute(docx_in, ec);
    if (ec || !fs::is_regular_file(docx, ec)) return error{"PDF not created: the document " + docx_in.string() + " does not exist"};

    temp_folder tmp;
    if (tmp.path.empty()) return error{"PDF not created: no temporary folder"};
    static std::atomic<unsigned> counter{0};
    const fs::path profile = tmp.path / ("lo_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    const fs::path outdir = tmp.path / "out";
    fs::create_directories(outdir, ec);

    std::vector<std::string> args = {program->string(),
                                     "-env:UserInstallation=" + file_url(profile),
                                     "--headless",
                                     "--norestore",
                                     "--convert-to",
                                     "pdf",
                                     "--outdir",
                                     outdir.string(),
                                     docx.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program->c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return error{"PDF not created: LibreOffice could not be started: " + std::string(std::strerror(rc))};

    const auto start = std::chrono::steady_clock::now();
    bool timed_out = false;
    if (!wait_end(pid, start + opt.timeout)) {
        timed_out = true;
        ::killpg(pid, SIGTERM);
        if (!wait_end(pid, std::chrono::steady_clock::now() + opt.kill_grace)) ::killpg(pid, SIGKILL);
    }
    // Whatever the converter left running in its group goes with it.
    ::killpg(pid, SIGKILL);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }

    if (timed_out) return error{"PDF not created: LibreOffice did not finish within " + seconds_text(opt.timeout) + " s"};
    if (WIFSIGNALED(wstatus))
        return error{"PDF not created: LibreOffice exit code " + std::to_string(128 + WTERMSIG(wstatus))};
    if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) != 0)
        return error{"PDF not created: LibreOffice exit code " + std::to_string(WEXITSTATUS(wstatus))};

    // LibreOffice exits 0 without output when it cannot read the document: judge by the file.
    const fs::path made = outdir / (docx.stem().string() + ".pdf");
    auto bytes = read_file(made, std::size_t(1) << 31);
    if (!bytes || bytes->size() < 5 || bytes->compare(0, 4, "%PDF") != 0 ||
        bytes->find("%%EOF", bytes->size() > 1024 ? bytes->size() - 1024 : 0) == std::string::npos)
        return error{"PDF not created: LibreOffice could not read the document"};
    const fs::path target = docx.parent_path() / made.filename();
    auto st = write_file_atomic(target, *bytes);
    if (!st) return error{"PDF not created: " + st.err().what()};
    return target;
}

}  // namespace station::reports
