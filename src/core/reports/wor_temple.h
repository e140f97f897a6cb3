// The photometric report engine: builds the Word document of a loaded distribution from the
// report record (which it is; the viewer fills the attributes), the intensity table and the
// report settings (read again at every call), then writes it and its PDF. Which sections appear
// follows the 19 switches; a section whose data or picture this run lacks is left out. Not
// thread-safe; one instance per report run, or one thread at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "reports/pdf_convert.h"
#include "reports/report_record.h"
#include "reports/report_settings.h"

namespace station::reports {

class docx_document;

struct report_outputs {
    std::filesystem::path docx;
    std::optional<std::filesystem::path> pdf;
    std::string pdf_error;  // why there is no PDF
};

// Flux in each 10 degree band of gamma (0-10, 10-20, ... to the table's largest gamma), each
// plane weighted by its share of the C circle; the table as read (one row per C).
std::vector<double> flux_per_10_degrees(const std::vector<double>& c_angles, const std::vector<double>& gamma_angles,
                                        const std::vector<std::vector<double>>& per_c);

class wor_temple : public report_record {
public:
    wor_temple(std::filesystem::path path_temple, std::filesystem::path settings_path);
    ~wor_temple();

    std::filesystem::path path_temple;    // the report folder
    std::filesystem::path settings_path;  // its settings.json
    pdf_options pdf;
    bool make_pdf = true;  // false: save_and_open_document writes the DOCX only
    // Opens a PDF (the window sets it; tests record the call). Without it nothing is opened.
    std::function<void(const std::filesystem::path&)> open_pdf_hook;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

    // Builds the document: `intensity` has one row per gamma and one column per C, as the viewer
    // holds its table. An error when the table does not fit its angles.
    status generuj_raport(const std::vector<double>& c_angles, const std::vector<double>& gamma_angles,
                          const std::vector<std::vector<double>>& intensity, double i_max);

    // Writes "Tarvik_Photometric_Report_%Y_%m_%d_%H_%M_%S.docx" into `folder` (given with a
    // trailing "/"), converts it to PDF beside it and opens the PDF. The DOCX stays when the
    // PDF fails (pdf_error says why).
    result<report_outputs> save_and_open_document(const std::string& folder);
    // Opens the last PDF; an error when there is none.
    status open_pdf_raport();

    // The headings of the sections in the last document, in order (for the window's log).
    const std::vector<std::string>& section_headings() const { return headings_; }
    // The bytes of the last document built.
    std::string document_bytes() const;

private:
    std::unique_ptr<docx_document> doc_;
    std::vector<std::string> headings_;
    std::optional<std::filesystem::path> last_pdf_;
};

}  // namespace station::reports
