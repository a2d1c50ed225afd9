#pragma once
// The picture work of the media studio, done by libvips inside the readers
// module (files/reader_module.h): decoding within fixed limits, turning a
// picture upright, cropping, Lanczos-3 resampling, logo blending, pasting
// cells onto a canvas and JPEG encoding. The geometry (which crop, which
// size, where a cell or a logo goes) is decided by the caller; only C types
// cross between the module and the program.
#include <cstddef>

extern "C" {

struct VelmarReaderBytes;

enum VelmarPictureStatus : int {
  VELMAR_PICTURE_OK = 0,
  VELMAR_PICTURE_CANNOT_OPEN = 1,     // the file cannot be opened
  VELMAR_PICTURE_CANNOT_INSPECT = 2,  // its first bytes cannot be read
  VELMAR_PICTURE_UNDECODABLE = 3,     // no JPEG, PNG, GIF or WebP, or damaged
  VELMAR_PICTURE_TOO_LARGE = 4,       // over 16,000 px a side or 256 MiB decoded (from the header)
  VELMAR_PICTURE_FAILED = 5,          // decoding, resampling or encoding failed part-way
};

// What the header says, before any pixel is decoded.
struct VelmarPictureInfo {
  int width;           // as stored
  int height;
  int orientation;     // EXIF orientation 1..8 (1 when there is none)
  int upright_width;   // after the orientation is applied
  int upright_height;
  int has_alpha;
};

// How pixels are resampled when a picture is scaled.
enum VelmarPictureKernel : int {
  VELMAR_KERNEL_LANCZOS3 = 0,
  VELMAR_KERNEL_LINEAR = 1,
};

struct VelmarPictureOps {
  // Gives back the bytes of an answer.
  void (*release)(VelmarReaderBytes* bytes);
  // The format is recognised from the content; the limits are applied to
  // the header (a picture over them answers TOO_LARGE with its sizes filled).
  int (*probe)(const char* path, VelmarPictureInfo* out);
  // The picture (upright first when `upright`), the crop (in the upright
  // picture's pixels) resampled with Lanczos-3 to width x height, 8-bit RGB
  // (alpha dropped), as a baseline JPEG at `quality`. Only the columns
  // [strip_left, strip_left + strip_width) of the result are kept (all of
  // it when strip_width is 0): a carousel slide never needs the whole
  // wide picture in memory.
  int (*fill_crop_jpeg)(const char* path, int upright, int left, int top, int crop_width, int crop_height,
                        int width, int height, int strip_left, int strip_width, int quality, VelmarReaderBytes* out);
  // The picture as stored (no orientation), resampled to width x height
  // with `kernel` unless it has that size, as 8-bit RGB pixels row by row.
  int (*decode_rgb)(const char* path, int width, int height, int kernel, VelmarReaderBytes* out);
  // 8-bit RGB pixels, row by row, as a baseline JPEG at `quality`.
  int (*encode_jpeg)(const unsigned char* pixels, int width, int height, int quality, VelmarReaderBytes* out);
  // The logo resampled (Lanczos-3) to logo_width x logo_height, blended
  // over the picture (source-over with the logo's alpha) with its top-left
  // corner at (x, y) and clipped to the picture, alpha dropped, as a JPEG.
  // A logo that cannot be read answers its status + 100.
  int (*stamp_logo_jpeg)(const char* picture, const char* logo, int logo_width, int logo_height, int x, int y,
                         int quality, VelmarReaderBytes* out);
  // A width x height canvas of one colour with `count` pictures pasted at
  // their corners (clipped to the canvas), as a JPEG. A picture that
  // cannot be read answers 200 + its index.
  int (*compose_jpeg)(int width, int height, const unsigned char* rgb, int count, const char* const* paths,
                      const int* xs, const int* ys, int quality, VelmarReaderBytes* out);
};

}  // extern "C"
