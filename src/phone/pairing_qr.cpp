/*
 * Encodes a text with libqrencode and draws the symbol as one SVG path, a closed square for each
 * dark module on a white background.
 */
#include "phone/pairing_qr.h"

#include <memory>

#include <qrencode.h>

namespace velmar::phone {

std::string pairing_qr_svg(std::string_view text) {
  std::string data(text);
  // The encoder reads a C string, so a NUL inside the text would cut it short unnoticed; such a
  // text gives the empty result.
  if (data.find('\0') != std::string::npos) return {};
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(data.c_str(), 0, QR_ECLEVEL_M),
                                                      &QRcode_free);
  if (!code) return {};
  const int width = code->width;
  // A QR symbol needs a light margin of four modules on each side for scanners to find it.
  const int quiet = 4;
  const int total = width + 2 * quiet;
  // Rounds up so the side is at least 220: 25 modules plus margins make 33, so 7 pixels each and a
  // side of 231.
  int module = (220 + total - 1) / total;
  if (module < 1) module = 1;
  const int side = total * module;
  std::string m = std::to_string(module);
  std::string out = "<?xml version=\"1.0\" standalone=\"yes\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
                    std::to_string(side) + "\" height=\"" + std::to_string(side) + "\" viewBox=\"0 0 " +
                    std::to_string(side) + " " + std::to_string(side) +
                    "\" shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"" + std::to_string(side) +
                    "\" height=\"" + std::to_string(side) + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  for (int row = 0; row < width; ++row) {
    for (int column = 0; column < width; ++column) {
      // Only the lowest bit tells dark from light.
      if (!(code->data[row * width + column] & 1)) continue;
      int x = module * (column + quiet);
      int y = module * (row + quiet);
      out += "M" + std::to_string(x) + " " + std::to_string(y) + "h" + m + "v" + m + "H" + std::to_string(x) + "V" +
             std::to_string(y);
    }
  }
  out += "\"/></svg>";
  return out;
}

}  // namespace velmar::phone
