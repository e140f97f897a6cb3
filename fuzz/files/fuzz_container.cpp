// The container loader. The first byte picks the mode:
//   0: the rest is the file itself (any bytes: damaged, truncated or hostile databases);
//   1: a valid database whose three tokens are encrypted with the right key from fuzzed plaintexts
//      (split at 0xff bytes), so the literal readers behind the decryption are reached;
//   2: a valid database whose token texts are the fuzzed bytes themselves (Fernet verification).
// Nothing may crash; every outcome is a measurement or an error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fernet.h"
#include "files/container.h"

namespace {

const station::fernet::key& fuzz_key() {
    static const station::fernet::key k = [] {
        station::fernet::key key;
        for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return key;
    }();
    return k;
}

// On a memory file system when there is one: the loader reads a real file, but no run waits for a disk.
const std::filesystem::path& fuzz_file() {
    static const std::filesystem::path p = [] {
        std::error_code ec;
        const auto dir = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                       : std::filesystem::temp_directory_path();
        return dir / ("fuzz_container_" + std::to_string(::getpid()) + ".sepctr");
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove(p, ec);
        });
        return true;
    }();
    (void)cleanup;
    return p;
}

bool put(std::string_view bytes) {
    std::ofstream out(fuzz_file(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool put_entries(const std::vector<station::files::entry>& entries) {
    auto image = station::files::container_image(entries);
    return image && put(*image);
}

std::vector<std::string> split(std::string_view s) {
    std::vector<std::string> parts(1);
    for (char c : s) {
        if (static_cast<unsigned char>(c) == 0xff && parts.size() < 3)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* names[] = {"Info List", "Wavelenghts", "Values"};
    switch (data[0] % 3) {
        case 0:
            if (!put(rest)) return 0;
            break;
        case 1: {
            std::vector<station::files::entry> entries;
            const auto parts = split(rest);
            for (std::size_t i = 0; i < parts.size(); ++i)
                entries.push_back({names[i], station::fernet::encrypt_at(fuzz_key(), parts[i], 1, {})});
            if (!put_entries(entries)) return 0;
            break;
        }
        default: {
            std::vector<station::files::entry> entries;
            const auto parts = split(rest);
            for (std::size_t i = 0; i < parts.size(); ++i) entries.push_back({names[i], parts[i]});
            if (!put_entries(entries)) return 0;
            break;
        }
    }
    auto m = station::files::load_file(fuzz_file(), fuzz_key());
    (void)m;
    return 0;
}
