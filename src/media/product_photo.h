#pragma once
// Product photo cleaning: a product photographed on a plain wall, table or
// sheet gets that background replaced by one clean colour, a soft edge and
// evened-out tones. The background is what a flood fill from the border
// reaches within the tolerance of the border's median colour; a photo where
// that is under 8 % or over 92 % of the picture is refused. The source is
// only read.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "media/picture_ops.h"

namespace velmar::media {

inline constexpr std::string_view kBusyBackground =
    "The background is not plain enough to clean automatically (it is busy, or the subject touches every edge). "
    "Use a plain backdrop when photographing, or keep the original.";
inline constexpr uint32_t kCleaningSide = 2000;

// The tool's tolerance: 30 unless a number, then within 10..80.
double cleaning_tolerance(const nlohmann::json& value);

// The cleaning on pixels already at working size; the background share
// (0..1), or the refusal when it is out of bounds (pixels then unchanged).
Result<double> clean_product_pixels(RgbPixels& picture, Rgb replacement, double tolerance);

// {backgroundShare: percent, rounded} after writing the cleaned JPEG.
Result<nlohmann::json> clean_product_photo_file(const std::filesystem::path& source,
                                                const std::filesystem::path& output, Rgb replacement,
                                                double tolerance);

}  // namespace velmar::media
