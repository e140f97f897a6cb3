// Any bytes as a picture for a document: either counted as missing or prepared as a PNG or JPEG
// of at most 4000 px whose pixels decode again. Inputs starting "BM" reach the BMP reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reports/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace station::reports;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto p = prepare_picture_bytes(bytes);
    if (!p) return 0;
    if (p->extension != "png" && p->extension != "jpeg") std::abort();
    if (p->width <= 0 || p->height <= 0 || p->width > max_embedded_side || p->height > max_embedded_side) std::abort();
    auto again = decode_picture(p->bytes);
    if (!again || again->width != p->width || again->height != p->height) std::abort();
    return 0;
}
