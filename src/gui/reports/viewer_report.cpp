// The viewer's Word/PDF report and image set: each figure drawn on the window thread in its own
// event-loop turn (each turn keeps the window responsive), then cropping, PNG encoding on three
// threads, the stitched TM-30 picture, the document and its PDF on a worker.
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <memory>

#include "colorimetry/colorimetry.h"
#include "colorimetry/tm30.h"
#include "common/error_hooks.h"
#include "common/log.h"
#include "gui/app/safe_gui_call.h"
#include "gui/dialogs/progress_dialog.h"
#include "gui/plots/chromaticity_diagram.h"
#include "gui/reports/app_raprot.h"
#include "gui/reports/rapot_color_plots.h"
#include "gui/reports/report_images_qt.h"
#include "reports/report_images.h"

namespace station::gui {
namespace fs = std::filesystem;
using reports::report_image;

namespace {

auto report_log() { return logging::get("report_viewer"); }

inline constexpr const char* report_progress_title = "The report generaion in progress...";
inline constexpr const char* report_step_1 = "STEP 1 / 3 : creation of chart visualisation.";
inline constexpr const char* report_step_2 = "STEP 2 / 3 : creation of the report in .docx.";
inline constexpr const char* report_step_3 = "STEP 3 / 3 : creation of the report in .pdf.";
inline constexpr int image_set_steps = 10;

using record_slot = std::string reports::report_record::*;

struct drawn_image {
    report_images_qt::drawing drawing;
    std::optional<report_image> crop_as;  // cropped as this report image, or kept whole
    fs::path file;
    record_slot slot = nullptr;  // the record's path of it, or none
};

struct image_job {
    reports::report_record record;
    std::vector<drawn_image> drawn;
    std::vector<std::string> errors;
    fs::path stitch_folder;  // where the six TM-30 graphics go to be stitched into "spectrum.png"
};

// Crops and encodes the drawn images on up to three threads, sets the record's paths of those
// written, then stitches "spectrum.png" when all six TM-30 graphics were written.
void encode_all(image_job& job) {
    std::atomic<std::size_t> next{0};
    std::vector<std::string> errors(job.drawn.size());
    auto run = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < job.drawn.size();) {
            auto& d = job.drawn[i];
            const QImage img = d.crop_as ? report_images_qt::crop(*d.crop_as, d.drawing) : d.drawing.image;
            d.drawing.image = QImage();  // the memory goes back before the document is built
            auto st = save_png(img, d.file);
            if (!st) errors[i] = d.file.filename().string() + ": " + st.err().what();
        }
    };
    const std::size_t n = std::min<std::size_t>(3, job.drawn.size());
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < n; ++t) pool.push_back(start_thread("png_encode", run));
    run();
    for (auto& t : pool) t.join();
    for (std::size_t i = 0; i < job.drawn.size(); ++i) {
        if (!errors[i].empty()) job.errors.push_back(errors[i]);
        else if (job.drawn[i].slot) job.record.*job.drawn[i].slot = job.drawn[i].file.string();
    }
    if (job.stitch_folder.empty()) return;
    std::error_code ec;
    for (tm30_image w : all_tm30_images)
        if (!fs::exists(job.stitch_folder / tm30_image_file(w), ec)) return;  // its error is listed already
    if (auto st = reports::stitch_images_grid_files(job.stitch_folder); !st)
        job.errors.push_back(std::string("spectrum.png: ") + st.err().what());
}

// The TM-30 evaluation of the viewer's spectrum; nullopt without one.
std::optional<colorimetry::tm30_result> tm30_of(const spectrum_colour& c) {
    auto spd = colorimetry::cut_380_780(c.wavelengths, c.values);
    if (!spd) return std::nullopt;
    auto tm = colorimetry::calculate_TM(*spd);
    if (!tm) return std::nullopt;
    return std::move(*tm);
}

std::optional<std::array<double, 14>> cri_of(const spectrum_colour& c) {
    auto spd = colorimetry::cut_380_780(c.wavelengths, c.values);
    if (!spd) return std::nullopt;
    auto r = colorimetry::evaluate_colour(*spd);
    if (!r) return std::nullopt;
    return r->R;
}

using named_turn = std::pair<std::string, std::function<void()>>;

// The spectrum's pictures, one window-thread turn each: the TM-30 evaluation, its six graphics
// (stitched on the worker) and the two chromaticity diagrams in `look`. Older files of these
// names are removed first.
std::vector<named_turn> spectrum_turns(const spectrum_colour& c, const std::shared_ptr<image_job>& job,
                                       const fs::path& images, diagram_look look) {
    std::error_code ec;
    for (tm30_image w : all_tm30_images) fs::remove(images / tm30_image_file(w), ec);
    for (const char* name : {"spectrum.png", "gammut.png", "gammut_zoom.png"}) fs::remove(images / name, ec);
    using R = reports::report_record;
    std::vector<named_turn> out;
    auto tm = std::make_shared<std::optional<colorimetry::tm30_result>>();
    out.emplace_back("TM-30", [c, tm, job, images] {
        *tm = tm30_of(c);
        if (*tm) job->stitch_folder = images;
    });
    for (tm30_image w : all_tm30_images) {
        record_slot slot = w == tm30_image::TM         ? &R::image_TM
                           : w == tm30_image::Rf       ? &R::image_Rf
                           : w == tm30_image::Spectrum ? &R::image_spectrum
                                                       : nullptr;
        out.emplace_back(tm30_image_file(w), [job, images, tm, w, slot] {
            if (!*tm) return;
            auto img = render_tm30_image(**tm, w);
            if (img) job->drawn.push_back({{std::move(*img)}, std::nullopt, images / tm30_image_file(w), slot});
            else job->errors.push_back(std::string(tm30_image_file(w)) + ": " + img.err().what());
        });
    }
    for (bool zoom : {false, true}) {
        const char* name = zoom ? "gammut_zoom.png" : "gammut.png";
        out.emplace_back(name, [job, images, x = c.x, y = c.y, look, zoom, name] {
            auto img = render_chromaticity_image(x, y, look, zoom);
            if (img)
                job->drawn.push_back(
                    {{std::move(*img)}, std::nullopt, images / name, zoom ? &R::image_gammut_zoom : &R::image_gammut});
            else job->errors.push_back(std::string(name) + ": " + img.err().what());
        });
    }
    return out;
}

// Bands of the largest figures: each band stays a short window-thread step.
inline constexpr int figure_bands = 6;

// One report image as window-thread steps: drawn whole in one, or (the largest) prepared in one
// and painted in bands in the next ones. `input` gives the drawer's input at each step, or
// nothing once the measurement is gone. An older file of the same name is removed first.
std::vector<named_turn> figure_turns(std::function<std::optional<report_images_input>()> input, report_image which,
                                     const std::shared_ptr<image_job>& job, const fs::path& file, record_slot slot) {
    const std::string name = reports::report_image_file(which);
    auto fail = [job, name](const std::string& why) { job->errors.push_back(name + ": " + why); };
    std::vector<named_turn> out;
    if (!report_images_qt::banded(which)) {
        out.emplace_back(name, [input, which, job, file, slot, fail] {
            auto in = input();
            if (!in) return;
            report_images_qt drawer(*in);
            if (!drawer.available(which)) return;
            std::error_code e;
            fs::remove(file, e);  // an older picture of the same name must not reach this report
            auto img = drawer.draw(which);
            if (img) job->drawn.push_back({std::move(*img), which, file, slot});
            else fail(img.err().what());
        });
        return out;
    }
    auto bands = std::make_shared<std::unique_ptr<report_images_qt::banded_drawing>>();
    out.emplace_back(name + " layout", [input, which, file, bands, fail] {
        auto in = input();
        if (!in) return;
        report_images_qt drawer(*in);
        if (!drawer.available(which)) return;
        std::error_code e;
        fs::remove(file, e);
        auto d = drawer.begin_banded(which, figure_bands);
        if (d) *bands = std::move(*d);
        else fail(d.err().what());
    });
    for (int k = 0; k < figure_bands; ++k)
        out.emplace_back(name + " band " + std::to_string(k), [k, which, job, file, slot, bands] {
            if (!*bands) return;
            (*bands)->paint_band(k);
            if (k + 1 < (*bands)->bands()) return;
            job->drawn.push_back({(*bands)->take(), which, file, slot});
            bands->reset();  // the plot goes on the window thread
        });
    return out;
}

}  // namespace

void app_raprot::schedule_turn() {
    // A zero-interval timer, not a queued call: queued calls posted from a step can run in the
    // same pass of the event loop as that step, so two figures would hold the window together.
    if (!turn_timer_) {
        turn_timer_ = new QTimer(this);
        turn_timer_->setSingleShot(true);
        turn_timer_->setInterval(0);
        connect(turn_timer_, &QTimer::timeout, this, [this] { next_turn(); });
    }
    turn_timer_->start();
}

void app_raprot::next_turn() {
    if (turns_.empty()) return;
    auto step = std::move(turns_.front());
    turns_.pop_front();
    QElapsedTimer clock;
    clock.start();
    step.run();
    const double ms = clock.nsecsElapsed() / 1e6;
    turn_times_.emplace_back(step.name, ms);
    // A long turn holds the window; the log says which figures are worth making cheaper.
    if (ms > 150) report_log()->debug("report step {} took {:.0f} ms", step.name, ms);
    if (!turns_.empty()) schedule_turn();
}

void app_raprot::open_pdf_raport() {
    if (!last_report_ || !last_report_->pdf) return;
    if (open_pdf) open_pdf(*last_report_->pdf);
    else QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(last_report_->pdf->string())));
}

void app_raprot::generuj_raport_word() {
    if (!loaded_ || busy_ || options_.report_folder.empty()) return;
    busy_ = true;
    progress_ = new ProgressDialog(this, report_progress_title, true);
    progress_->set_text(report_step_1);
    progress_->show();
    last_status_ = report_step_1;

    auto job = std::make_shared<image_job>();
    job->record = report_record();
    job->record.clear_images();
    const fs::path images = options_.report_folder / "images";
    std::error_code ec;
    fs::create_directories(images, ec);
    if (ec) job->errors.push_back(images.string() + ": " + ec.message());

    turn_times_.clear();
    auto draw = [this, job, images](report_image which, record_slot slot) {
        auto input = [this]() -> std::optional<report_images_input> {
            if (!loaded_) return std::nullopt;
            report_images_input in;
            in.gen = &loaded_->calc;
            in.max_distance = max_distance_;
            return in;
        };
        for (auto& t : figure_turns(input, which, job, images / reports::report_image_file(which), slot))
            turns_.push_back({std::move(t.first), std::move(t.second)});
    };
    using R = reports::report_record;
    draw(report_image::CCT_3D, &R::image_CCT_3D);
    draw(report_image::spot_jet, &R::image_spot_false);
    draw(report_image::spot_gray, &R::image_spot_grey);
    if (spectrum_) {
        // The report prints the diagrams in the dark look shown on screen.
        for (auto& t : spectrum_turns(*spectrum_, job, images, diagram_look::dark))
            turns_.push_back({std::move(t.first), std::move(t.second)});
    }
    draw(report_image::LID_3D, &R::image_3D_LID);
    turns_.push_back({"step 2", [this] {
        last_status_ = report_step_2;
        if (progress_) progress_->set_text(report_step_2);
    }});
    draw(report_image::divergence, &R::image_rozbierznosc);
    draw(report_image::surface, &R::image_surface);
    draw(report_image::polar_2, &R::image_polar);
    draw(report_image::cartesian_plot_field, &R::image_cartesian);
    turns_.push_back({"document", [this, job] {
        if (!loaded_) {
            if (progress_) progress_->close();
            busy_ = false;
            return;
        }
        // The table as read, one row per gamma.
        const auto& t = loaded_->calc.as_read;
        std::vector<std::vector<double>> per_gamma(t.gamma_angles.size(), std::vector<double>(t.c_angles.size()));
        for (std::size_t c = 0; c < t.c_angles.size(); ++c)
            for (std::size_t g = 0; g < t.gamma_angles.size() && g < t.candela[c].size(); ++g)
                per_gamma[g][c] = t.candela[c][g];
        const double i_max = loaded_->peak.i_max;
        const auto c_angles = t.c_angles, gamma_angles = t.gamma_angles;
        const fs::path folder = options_.report_folder, out = output_folder_;
        const auto pdf_opt = pdf;
        QPointer<app_raprot> self(this);
        run_worker([self, job, per_gamma = std::move(per_gamma), i_max, c_angles, gamma_angles, folder, out, pdf_opt] {
            encode_all(*job);
            result<reports::report_outputs> outputs = error{"the report was not built"};
            std::vector<std::string> headings;
            {
                reports::wor_temple engine(folder, folder / "settings.json");
                static_cast<reports::report_record&>(engine) = job->record;
                engine.pdf = pdf_opt;
                if (auto st = engine.generuj_raport(c_angles, gamma_angles, per_gamma, i_max); !st) {
                    outputs = st.err();
                } else {
                    safe_gui_call(self.data(), [self] {
                        if (!self) return;
                        self->last_status_ = report_step_3;
                        if (self->progress_) self->progress_->set_text(report_step_3);
                    });
                    headings = engine.section_headings();
                    outputs = engine.save_and_open_document(out.string() + "/");
                }
            }
            safe_gui_call(self.data(), [self, job, outputs = std::move(outputs), headings = std::move(headings)] {
                if (!self) return;
                self->report_headings_ = headings;
                if (self->progress_) self->progress_->close();
                self->worker_done();
                self->image_errors_ = job->errors;
                for (const auto& e : job->errors) report_log()->warn("report image {}", e);
                if (!outputs) {
                    report_log()->error("report: {}", outputs.err().what());
                    self->show_info(QString::fromStdString(outputs.err().what()));
                    return;
                }
                self->last_report_ = *outputs;
                report_log()->info("report {} written", outputs->docx.string());
                if (outputs->pdf) self->open_pdf_raport();
                else self->show_info(QString::fromStdString(outputs->pdf_error));
            });
        });
    }});
    schedule_turn();
}

void app_raprot::save_images(const QString& folder_text) {
    if (folder_text.isEmpty() || !loaded_ || busy_) return;
    const fs::path images = fs::path(folder_text.toStdString()) / "images";
    busy_ = true;
    progress_ = new ProgressDialog(this, "Saving images…");
    progress_->set_text(QStringLiteral("Step 0/%1").arg(image_set_steps));
    progress_->show();
    last_status_.clear();
    auto job = std::make_shared<image_job>();
    std::error_code ec;
    fs::create_directories(images, ec);
    if (ec) job->errors.push_back(images.string() + ": " + ec.message());

    turn_times_.clear();
    auto step = [this](int k) {
        turns_.push_back({"step", [this, k] {
            if (!progress_) return;
            progress_->set_text(QStringLiteral("Step %1/%2").arg(k).arg(image_set_steps));
            progress_->set_progress(double(k) / image_set_steps);
        }});
    };
    auto cri = spectrum_ ? cri_of(*spectrum_) : std::nullopt;
    const double Ra = spectrum_ ? spectrum_->Ra : 0.0;
    std::optional<double> top = parse_entry(imax_entry_->text().toStdString());
    if (top && !(*top > 0)) top.reset();
    auto draw = [this, job, images, cri, Ra, top](report_image which) {
        auto input = [this, cri, Ra, top]() -> std::optional<report_images_input> {
            if (!loaded_) return std::nullopt;
            report_images_input in;
            in.gen = &loaded_->calc;
            in.max_distance = max_distance_;
            in.cri = cri;
            in.Ra = Ra;
            in.cartesian_top = top;
            in.polar_dpi = 1200;
            return in;
        };
        // A failed diagram skips only itself.
        for (auto& t : figure_turns(input, which, job, images / reports::report_image_file(which), nullptr))
            turns_.push_back({std::move(t.first), std::move(t.second)});
    };
    if (job->errors.empty()) {
        step(1);
        draw(report_image::CCT_3D);
        step(2);
        draw(report_image::spot_jet);
        draw(report_image::spot_gray);
        step(3);
        if (spectrum_) {
            // The six TM-30 graphics, their stitched "spectrum.png" and the light-look diagrams.
            for (auto& t : spectrum_turns(*spectrum_, job, images, diagram_look::light))
                turns_.push_back({std::move(t.first), std::move(t.second)});
        }
        step(4);
        draw(report_image::LID_3D);
        draw(report_image::surface);
        draw(report_image::CRI);
        step(5);
        draw(report_image::divergence);
        step(6);
        draw(report_image::polar_2);
        step(7);
        draw(report_image::cartesian_plot_field);
        draw(report_image::cartesian_plot_lx);
    }
    turns_.push_back({"encode", [this, job] {
        QPointer<app_raprot> self(this);
        run_worker([self, job] {
            encode_all(*job);
            safe_gui_call(self.data(), [self, job] {
                if (!self) return;
                self->image_errors_ = job->errors;
                for (const auto& e : job->errors) report_log()->warn("image set {}", e);
                if (self->progress_) self->progress_->set_text(QStringLiteral("Step 9/%1").arg(image_set_steps));
                self->set_status(job->errors.empty() ? "Success!" : "Failed!");
                if (self->progress_) self->progress_->close();
                self->worker_done();
            });
        });
    }});
    schedule_turn();
}

}  // namespace station::gui
