// libFuzzer target of the EULUMDAT reader: any bytes give a file or an error, never a crash. A file
// that reads is written again and read back, which must give the same table; it is also converted
// to IES, which must read back with the same angle counts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "photometry/distribution_convert.h"
#include "photometry/ies.h"
#include "photometry/ldt_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return -1;
    namespace ldt = station::ldt;
    namespace conv = station::photometry;
    const auto f = ldt::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!f) return 0;
    (void)conv::flux(*f);

    const auto text = ldt::build(*f);
    if (!text) __builtin_trap();  // whatever reads must write
    const auto back = ldt::parse(text->bytes);
    if (!back || back->c_angles.size() != f->c_angles.size() || back->gamma_angles != f->gamma_angles ||
        back->isym != f->isym || back->intensity.size() != f->intensity.size())
        __builtin_trap();

    const auto d = conv::from_ldt(*f);
    if (!d) return 0;  // lamp sets without flux
    const auto ies_text = conv::to_ies_text(*d);
    if (!ies_text) return 0;
    const auto i = station::ies::parse(*ies_text);
    if (!i || i->gamma_angles.size() != f->gamma_angles.size()) __builtin_trap();
    return 0;
}
