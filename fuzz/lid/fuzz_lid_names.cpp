// libFuzzer target of the LID panel's inputs: the number reader and the fixture-name rules. Any
// text gives a finite number or none, names without the forbidden characters that are never "."
// or "..", folder names of at most 15 name characters and IES names within 200 bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sequences/lid_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return -1;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto v = station::read_panel_number(text); v && !std::isfinite(*v)) __builtin_trap();

    const std::string name = station::sanitize_fixture_name(text);
    if (name.size() != size || name == "." || name == "..") __builtin_trap();
    for (char ch : name) {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7f || std::string_view("\\/*?:\"<>| ").find(ch) != std::string_view::npos)
            __builtin_trap();
    }
    const std::string folder = station::lid_measurement_folder_name(23, 59, text);
    if (folder.rfind("23_59_", 0) != 0 || folder.find('/') != std::string::npos) __builtin_trap();
    std::size_t chars = 0;
    for (char ch : folder.substr(6))
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++chars;
    if (chars > 15) __builtin_trap();
    const auto ies = station::lid_ies_file_names(text);
    for (const auto* n : {&ies.iesna_1991, &ies.iesna_2002, &ies.ixyz_2002})
        if (n->size() > 200 || n->find('/') != std::string::npos) __builtin_trap();
    return 0;
}
