#include "reports/report_images.h"

#include <cstring>

#include "common/file_io.h"

namespace station::reports {
namespace fs = std::filesystem;

const char* report_image_file(report_image which) {
    switch (which) {
        case report_image::CCT_3D: return "CCT_3D.png";
        case report_image::spot_jet: return "spot_jet.png";
        case report_image::spot_gray: return "spot_gray.png";
        case report_image::TM_image: return "TM_image.png";
        case report_image::Rf_image: return "Rf_image.png";
        case report_image::Spectrum_image: return "Spectrum_image.png";
        case report_image::gammut: return "gammut.png";
        case report_image::gammut_zoom: return "gammut_zoom.png";
        case report_image::LID_3D: return "3D_LID.png";
        case report_image::divergence: return "divergence.png";
        case report_image::surface: return "surface.png";
        case report_image::HueShift_image: return "HueShift_image.png";
        case report_image::ColorSample_image: return "ColorSample_image.png";
        case report_image::ChromaShift_image: return "ChromaShift_image.png";
        case report_image::spectrum: return "spectrum.png";
        case report_image::CRI: return "CRI.png";
        case report_image::polar_2: return "polar_2.png";
        case report_image::cartesian_plot_field: return "cartesian_plot_field.png";
        case report_image::cartesian_plot_lx: return "cartesian_plot_lx.png";
    }
    return "";
}

std::vector<std::string> write_report_images(report_images& images, const fs::path& folder, report_record& record) {
    record.clear_images();
    std::vector<std::string> errors;
    const fs::path dir = folder / "images";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        errors.push_back(dir.string() + ": " + ec.message());
        return errors;
    }
    const std::pair<report_image, std::string*> order[] = {
        {report_image::CCT_3D, &record.image_CCT_3D},
        {report_image::spot_jet, &record.image_spot_false},
        {report_image::spot_gray, &record.image_spot_grey},
        {report_image::TM_image, &record.image_TM},
        {report_image::Rf_image, &record.image_Rf},
        {report_image::Spectrum_image, &record.image_spectrum},
        {report_image::gammut, &record.image_gammut},
        {report_image::gammut_zoom, &record.image_gammut_zoom},
        {report_image::LID_3D, &record.image_3D_LID},
        {report_image::divergence, &record.image_rozbierznosc},
        {report_image::surface, &record.image_surface},
        {report_image::polar_2, &record.image_polar},
        {report_image::cartesian_plot_field, &record.image_cartesian},
    };
    for (const auto& [which, slot] : order) {
        if (!images.available(which)) continue;
        const fs::path file = dir / report_image_file(which);
        // An older picture of the same name must not survive a failed drawing.
        fs::remove(file, ec);
        auto st = images.write(which, file);
        if (st) *slot = file.string();
        else errors.push_back(std::string(report_image_file(which)) + ": " + st.err().what());
    }
    return errors;
}

result<rgba_image> stitch_images_grid(const std::array<rgba_image, 6>& p, int spacing) {
    for (const auto& img : p)
        if (img.width <= 0 || img.height <= 0 ||
            img.pixels.size() != std::size_t(img.width) * std::size_t(img.height) * 4)
            return error{"an image to stitch is empty"};
    const int cw = p[0].width, ch = p[0].height;
    const int hw = p[2].width, hh = p[2].height;
    rgba_image out;
    out.width = cw + spacing + hw;
    out.height = 2 * ch + 2 * spacing + hh;
    out.pixels.assign(std::size_t(out.width) * std::size_t(out.height) * 4, 0xFF);
    auto place = [&](const rgba_image& img, int left, int top) {
        for (int y = 0; y < img.height; ++y) {
            const int oy = top + y;
            if (oy < 0 || oy >= out.height) continue;
            const int x0 = std::max(0, left), x1 = std::min(out.width, left + img.width);
            if (x1 <= x0) continue;
            std::memcpy(&out.pixels[(std::size_t(oy) * std::size_t(out.width) + std::size_t(x0)) * 4],
                        &img.pixels[(std::size_t(y) * std::size_t(img.width) + std::size_t(x0 - left)) * 4],
                        std::size_t(x1 - x0) * 4);
        }
    };
    place(p[0], 0, 0);
    place(p[2], spacing, ch + spacing);
    place(p[4], 0, ch + spacing + hh + spacing);
    place(p[1], cw + spacing, 0);
    place(p[3], cw + spacing, ch + spacing);
    place(p[5], cw + spacing, 2 * ch + 2 * spacing);
    return out;
}

status stitch_images_grid_files(const fs::path& folder) {
    const char* names[6] = {"Spectrum_image.png", "ChromaShift_image.png", "TM_image.png",
                            "HueShift_image.png", "ColorSample_image.png", "Rf_image.png"};
    std::array<rgba_image, 6> parts;
    for (int i = 0; i < 6; ++i) {
        auto bytes = read_file(folder / names[i], max_picture_file_bytes);
        if (!bytes) return error{std::string(names[i]) + ": " + bytes.err().what()};
        auto img = decode_picture(*bytes);
        if (!img) return error{std::string(names[i]) + ": not a picture"};
        parts[std::size_t(i)] = std::move(*img);
    }
    auto out = stitch_images_grid(parts);
    if (!out) return out.err();
    const std::string png = encode_png(*out);
    if (png.empty()) return error{"spectrum.png could not be encoded"};
    return write_file_atomic(folder / "spectrum.png", png);
}

}  // namespace station::reports
