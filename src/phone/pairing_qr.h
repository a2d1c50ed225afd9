#pragma once
#include <string>
#include <string_view>

namespace velmar::phone {

// The QR code (error correction M) of the text as SVG markup, about 220
// pixels a side; the empty text when the text does not fit a QR symbol.
std::string pairing_qr_svg(std::string_view text);

}  // namespace velmar::phone
