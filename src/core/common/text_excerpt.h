// Pieces of outside text as they may appear in an error message: short, on one line, and unable
// to drive a terminal (no raw control bytes, no NUL that would cut the message). Pure,
// thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace station {

// At most `max_chars` characters of `text` (UTF-8 sequences count as one), followed by "..." when
// cut. Control bytes are written as \n, \r, \t or \xNN, a backslash as \\, bytes that are not
// UTF-8 as \xNN.
std::string escaped_excerpt(std::string_view text, std::size_t max_chars = 60);

// The same between single quotes: 'abc', '\x1b[2J...'.
std::string quoted_excerpt(std::string_view text, std::size_t max_chars = 60);

// A whole message for one line of standard error: escaped as above, and when longer than
// `max_chars`, its start and end with " ... " between them.
std::string one_line_message(std::string_view text, std::size_t max_chars = 400);

}  // namespace station
