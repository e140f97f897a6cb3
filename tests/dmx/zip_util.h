// Small zip archives for the GDTF tests.
#pragma once

#include <zip.h>

#include <list>
#include <map>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace station {

// A zip archive with the given entries, as bytes; `encrypt` names an entry to encrypt (AES).
inline std::string make_zip(const std::map<std::string, std::string>& entries, const std::string& encrypt = {}) {
    test::temp_dir dir("gdtf");
    const auto p = dir / "a.zip";
    int code = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z) throw std::runtime_error("zip_open");
    std::list<std::string> bodies;  // libzip reads the buffers at close
    for (const auto& [name, body] : entries) {
        const auto& copy = bodies.emplace_back(body);
        zip_source_t* s = zip_source_buffer(z, copy.data(), copy.size(), 0);
        const auto idx = zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
        if (name == encrypt && zip_file_set_encryption(z, zip_uint64_t(idx), ZIP_EM_AES_256, "secret") != 0) {
            zip_discard(z);
            return {};
        }
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
    return test::read_text(p);
}

}  // namespace station
