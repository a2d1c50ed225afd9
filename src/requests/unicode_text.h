#pragma once
// Character-level text operations of request checks and prompt texts: the
// common UTF-8 toolkit under the names this folder uses.
#include "base/utf8.h"

namespace velmar::requests {

using velmar::ascii_lower;
using velmar::char_count;
using velmar::first_chars;
using velmar::is_blank;
using velmar::is_unicode_space;
using velmar::last_chars;
using velmar::next_utf8_char;
using velmar::trim_unicode;
using velmar::trim_unicode_end;
using velmar::trim_unicode_start;
using velmar::unicode_lower;

}  // namespace velmar::requests
