// Word -> PDF through LibreOffice run headless, each call with its own profile folder (two
// conversions sharing one fail). The converter runs in its own process group so that a time-out
// ends it and everything it started; the profile and the temporary output are always removed.
// Thread-safe: concurrent calls use separate folders.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace station::reports {

struct pdf_options {
    std::string soffice;  // the installation setting: the program to run; empty: "soffice" on PATH
    std::chrono::milliseconds timeout = std::chrono::seconds(120);
    std::chrono::milliseconds kill_grace = std::chrono::seconds(5);  // SIGTERM -> SIGKILL
};

// The program that would run: the setting when it names an executable file, else "soffice" found
// on PATH; nullopt when neither exists.
std::optional<std::filesystem::path> find_soffice(const std::string& setting);

// Converts `docx` and writes "<stem>.pdf" beside it (whole, then renamed). Success only for a
// non-empty file starting "%PDF". Errors: "PDF not created: LibreOffice not found", "... did not
// finish within {n} s", "... could not read the document", "... exit code {n}". The DOCX is never
// touched.
result<std::filesystem::path> docx_to_pdf(const std::filesystem::path& docx, const pdf_options& opt = {});

}  // namespace station::reports
