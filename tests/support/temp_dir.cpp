/*
 * Makes a uniquely named scratch folder that lives as long as its object, plus helpers that read
 * and write whole files as raw bytes.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace station::test {

namespace fs = std::filesystem;

temp_dir::temp_dir(const std::string& tag) {
    static std::atomic<int> n{0};
    std::random_device rd;
    // The pid separates concurrent processes, and the atomic counter separates folders made within
    // one, even across threads.
    path_ = fs::temp_directory_path() /
            (tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + "_" + std::to_string(rd() % 100000));
    fs::create_directories(path_);
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // With an error code, a failed removal doesn't throw, which in a destructor would terminate
    // the program.
    fs::remove_all(path_, ec);
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << s;
}

}  // namespace station::test
