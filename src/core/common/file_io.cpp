#include "common/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

namespace station {

namespace fs = std::filesystem;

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

status write_file_atomic(const fs::path& target, std::string_view data) {
    const fs::path tmp = temporary_sibling(target);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return error{"cannot create " + tmp.string() + ": " + std::strerror(errno)};
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string why = std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return error{"cannot write " + tmp.string() + ": " + why};
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(tmp.c_str());
        return error{"cannot write " + tmp.string() + ": " + why};
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(tmp.c_str());
        return error{"cannot replace " + target.string() + ": " + why};
    }
    return ok_status();
}

result<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return error{"cannot open " + path.string()};
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size < 0) return error{"cannot read " + path.string()};
    if (static_cast<std::size_t>(size) > max_bytes) return error{"file too large: " + path.string()};
    in.seekg(0, std::ios::beg);
    std::string data(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !in.read(data.data(), size)) return error{"cannot read " + path.string()};
    return data;
}

}  // namespace station
