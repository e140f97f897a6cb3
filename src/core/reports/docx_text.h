// Text as it may stand in a Word document: valid UTF-8 of characters XML 1.0 allows and that
// LibreOffice reads back without complaint.
#pragma once

#include <string>
#include <string_view>

namespace station::reports {

// Invalid UTF-8 (overlong forms, surrogates, beyond U+10FFFF, truncated sequences) becomes U+FFFD;
// C0 controls other than tab and line feed are dropped, and so are DEL, U+FFFE, U+FFFF and the bidi
// embedding, override and isolate marks (U+202A-U+202E, U+2066-U+2069), which would let a field
// reorder the text printed after it. Tab and line feed are kept for the writer to turn into
// w:tab and w:br.
std::string sanitize_docx_text(std::string_view in);

}  // namespace station::reports
