// A fresh folder under the system temporary folder, removed with its content at the end.
#pragma once

#include <filesystem>
#include <string>

namespace station::test {

class temp_dir {
public:
    explicit temp_dir(const std::string& tag = "station");
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

private:
    std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& s);

}  // namespace station::test
