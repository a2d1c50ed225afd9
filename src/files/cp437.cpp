/*
 * Turns code page 437 bytes into UTF-8 through ICU's "ibm-437" converter.
 */
#include "files/cp437.h"

#include "files/charsets.h"

namespace velmar::files {

std::string decode_cp437(std::string_view bytes) { return decode_charset(bytes, "ibm-437"); }

}  // namespace velmar::files
