// Reader of GDTF fixture descriptions: the fixture name, the DMX modes in file order and, per mode,
// the channels with their slots. Only "description.xml" is read from the archive (size-limited,
// never extracted), so an archive full of 3D models opens as fast as a small one.
//
// A channel of a geometry that is referenced several times in the mode's geometry tree is listed
// once per reference, its offsets moved by the reference's break offset. Pure functions; any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace station {

struct gdtf_channel {
    int dmx_break = 1;             // 1-based DMX break (universe of the fixture)
    bool overwrite = false;        // the profile's "Overwrite" break
    std::vector<int> offsets;      // 1-based within the break, most significant first; empty: no slots
    std::string name;              // GDTF channel name ("Element 1 -> AbstractElement_Pan")
    std::string function_name;     // first logical channel's first channel function
    std::string attribute;         // that function's attribute
    double physical_from = 0.0;
    double physical_to = 1.0;
    std::uint64_t function_default = 0;  // in the channel's resolution (offsets.size() bytes)
    std::uint64_t channel_default = 0;   // the channel's own default (GDTF 1.0), same resolution

    std::uint64_t default_value() const { return function_default > channel_default ? function_default : channel_default; }
};

struct gdtf_mode {
    std::string name;
    std::vector<gdtf_channel> channels;
};

struct gdtf_fixture {
    std::string name;
    std::vector<gdtf_mode> modes;
};

// Largest description.xml read (uncompressed).
inline constexpr std::size_t gdtf_max_description_bytes = 32u << 20;

// A GDTF archive on disk, or its bytes.
result<gdtf_fixture> read_gdtf_file(const std::filesystem::path& path);
result<gdtf_fixture> read_gdtf_archive(std::string_view archive_bytes);
// The content of description.xml.
result<gdtf_fixture> parse_gdtf_description(std::string_view xml);

// A GDTF DMX value "v/n" (n bytes, byte-mirrored to other resolutions) or "v/ns" (shifted) in a
// resolution of `bytes` bytes (0: no slots, value 0). Errors for non-numbers and values beyond n.
result<std::uint64_t> gdtf_dmx_value(std::string_view text, int bytes);

}  // namespace station
