#include "common/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

namespace station {

namespace fs = std::filesystem;

namespace {

std::string kind_of(mode_t m) {
    if (S_ISDIR(m)) return "a folder";
    if (S_ISFIFO(m)) return "a named pipe (FIFO)";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    if (S_ISSOCK(m)) return "a socket";
    return "not a regular file";
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A temporary file is stale when the process that made it is gone, or when it is older than any
// save can take (the process id may have been reused since).
bool stale(const fs::path& p, long pid) {
    if (pid == static_cast<long>(::getpid())) return false;
    if (pid > 0 && pid <= INT_MAX && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime) >
           std::chrono::hours(24);
}

// Once per folder and process: a killed save leaves its temporary file behind.
void remove_stale_temporaries(const fs::path& folder) {
    static std::mutex m;
    static std::set<std::string> done;
    {
        const std::string key = folder.empty() ? std::string(".") : folder.string();
        std::lock_guard lock(m);
        if (!done.insert(key).second) return;
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        long pid = 0;
        const std::string name = it->path().filename().string();
        if (!is_temporary_sibling_name(name, &pid)) continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        if (stale(it->path(), pid)) fs::remove(it->path(), type_ec);
    }
}

struct target_info {
    fs::path file;  // what is replaced (a link's target)
    bool exists = false;
    struct stat st {};
};

result<target_info> resolve_target(const fs::path& target) {
    target_info t;
    t.file = target;
    struct stat lst {};
    if (::lstat(target.c_str(), &lst) != 0) {
        if (errno == ENOENT) return t;
        return error{"cannot save " + target.string() + ": " + std::strerror(errno)};
    }
    if (S_ISLNK(lst.st_mode)) {
        char* real = ::realpath(target.c_str(), nullptr);
        if (!real) return error{"cannot save " + target.string() + ": a symbolic link to nothing (" +
                                std::strerror(errno) + ")"};
        t.file = real;
        ::free(real);
        if (::stat(t.file.c_str(), &lst) != 0)
            return error{"cannot save " + target.string() + ": " + std::strerror(errno)};
    }
    if (!S_ISREG(lst.st_mode))
        return error{"cannot save " + target.string() + ": it is " + kind_of(lst.st_mode) +
                     ", not a regular file; left as it is"};
    t.exists = true;
    t.st = lst;
    return t;
}

status write_whole(const fs::path& target, std::string_view data, bool secret) {
    auto t = resolve_target(target);
    if (!t) return t.err();
    remove_stale_temporaries(t->file.parent_path());
    const fs::path tmp = temporary_sibling(t->file);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, secret ? 0600 : 0644);
    if (fd < 0) return error{"cannot create " + tmp.string() + ": " + std::strerror(errno)};
    const auto fail = [&](const std::string& what, int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return error{what + ": " + std::strerror(err)};
    };
    if (secret) {
        if (::fchmod(fd, 0600) != 0) return fail("cannot protect " + tmp.string(), errno);
    } else if (t->exists) {
        // The old file's owner and permission bits, as an editor saving in place would keep them.
        if (t->st.st_uid != ::geteuid() || t->st.st_gid != ::getegid())
            if (::fchown(fd, t->st.st_uid, t->st.st_gid) != 0) { /* not ours to give away */ }
        if (::fchmod(fd, t->st.st_mode & 07777) != 0) return fail("cannot set the mode of " + tmp.string(), errno);
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write " + tmp.string(), errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("cannot write " + tmp.string(), errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return error{"cannot write " + tmp.string() + ": " + std::strerror(err)};
    }
    if (::rename(tmp.c_str(), t->file.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return error{"cannot replace " + target.string() + ": " + std::strerror(err)};
    }
    return ok_status();
}

}  // namespace

fs::path temporary_sibling(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about a chain of string additions here.
    std::string name(".");
    name.append(target.filename().string());
    name.append(".tmp");
    name.append(std::to_string(::getpid()));
    name.push_back('_');
    name.append(std::to_string(counter++));
    name.push_back('_');
    name.append(std::to_string(rng() % 1000000));
    return target.parent_path() / name;
}

bool is_temporary_sibling_name(std::string_view name, long* pid) {
    if (name.size() < 2 || name.front() != '.') return false;
    const std::size_t last = name.rfind('_');
    if (last == std::string_view::npos || !all_digits(name.substr(last + 1))) return false;
    const std::size_t middle = name.rfind('_', last - 1);
    if (middle == std::string_view::npos || !all_digits(name.substr(middle + 1, last - middle - 1))) return false;
    const std::size_t tmp = name.rfind(".tmp", middle);
    if (tmp == std::string_view::npos || tmp == 0) return false;
    const std::string_view digits = name.substr(tmp + 4, middle - tmp - 4);
    if (!all_digits(digits) || digits.size() > 10) return false;
    if (pid) *pid = std::stol(std::string(digits));
    return true;
}

status write_file_atomic(const fs::path& target, std::string_view data) { return write_whole(target, data, false); }

status write_secret_file(const fs::path& target, std::string_view data) { return write_whole(target, data, true); }

std::optional<std::string> special_file_kind(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
    return kind_of(st.st_mode);
}

result<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
    // Non-blocking, so that opening a named pipe without a writer returns at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return error{path.string() + ": no such file"};
        return error{"cannot open " + path.string() + ": " + std::strerror(err)};
    }
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } guard{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return error{"cannot read " + path.string() + ": " + std::strerror(errno)};
    if (!S_ISREG(st.st_mode)) return error{path.string() + " is " + kind_of(st.st_mode) + ", not a file"};
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size > max_bytes)
        return error{path.string() + ": file too large (" + std::to_string(size) + " bytes, at most " +
                     std::to_string(max_bytes) + ")"};
    std::string data;
    std::size_t done = 0;
    const auto read_some = [&](char* into, std::size_t n) -> ssize_t {
        while (true) {
            const ssize_t got = ::read(fd, into, n);
            if (got >= 0 || errno != EINTR) return got;
        }
    };
    if (size > 0) {
        data.resize(size);
        while (done < size) {
            const ssize_t n = read_some(data.data() + done, size - done);
            if (n < 0) return error{"cannot read " + path.string() + ": " + std::strerror(errno)};
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        char extra;
        if (done == size && read_some(&extra, 1) > 0)
            return error{path.string() + ": the file grew while it was read"};
    } else {
        // Files that tell no size (those of /proc) are read in pieces, within the same cap.
        char buf[4096];
        while (true) {
            const ssize_t n = read_some(buf, sizeof buf);
            if (n < 0) return error{"cannot read " + path.string() + ": " + std::strerror(errno)};
            if (n == 0) break;
            if (data.size() + static_cast<std::size_t>(n) > max_bytes)
                return error{path.string() + ": file too large (more than " + std::to_string(max_bytes) + " bytes)"};
            data.append(buf, static_cast<std::size_t>(n));
        }
        done = data.size();
    }
    data.resize(done);
    return data;
}

std::optional<unsigned> restrict_mode(const fs::path& path, unsigned mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    const unsigned bits = st.st_mode & 07777;
    if ((bits & ~mode) == 0) return std::nullopt;
    if (::chmod(path.c_str(), bits & mode) != 0) return std::nullopt;
    return bits;
}

}  // namespace station
