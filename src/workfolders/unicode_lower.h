#pragma once
// Lower-casing lives in the common UTF-8 toolkit.
#include "base/utf8.h"

namespace velmar::workfolders {

using velmar::ascii_lower;
using velmar::unicode_lower;

}  // namespace velmar::workfolders
