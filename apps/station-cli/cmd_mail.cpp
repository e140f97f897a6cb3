// station-cli mail --to A --subject S PATH [--single] [--store DIR]: mails the results of PATH (a
// folder's .ies/.docx/.pdf files, or the one file with --single) through the account of the
// settings store (default: the per-user files folder) and prints {"result": text}.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "common/paths.h"
#include "reports/mail.h"

namespace station::cli {

int cmd_mail(int argc, char** argv) {
    std::string to, subject, path, store;
    bool single = false, have_subject = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--to" && i + 1 < argc) {
            to = argv[++i];
        } else if (a == "--subject" && i + 1 < argc) {
            subject = argv[++i];
            have_subject = true;
        } else if (a == "--store" && i + 1 < argc) {
            store = argv[++i];
        } else if (a == "--single") {
            single = true;
        } else if (path.empty() && !a.starts_with("--")) {
            path = a;
        } else {
            path.clear();
            break;
        }
    }
    if (to.empty() || !have_subject || path.empty()) {
        std::fputs("usage: station-cli mail --to A --subject S PATH [--single] [--store DIR]\n", stderr);
        return 2;
    }
    reports::mail_context ctx;
    ctx.store_dir = store.empty() ? user_local_data_root() / APP_NAME / "files" : fs::path(store);
    stage = "sending the mail";
    const std::string result = reports::send_wyniki_mail(to, subject, path, single, ctx);
    std::printf("%s\n", nlohmann::json{{"result", result}}.dump().c_str());
    if (result == reports::mail_sent) return 0;
    return fail_line(result.empty() ? "not sent: no valid recipient or no network address" : result);
}

}  // namespace station::cli
