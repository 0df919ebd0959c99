/*
 * Turns simple TIFF images into single-channel 8-bit grey through libtiff and leaves every other
 * file to the caller's fallback. The public function opens the file with silenced handlers, checks
 * its size, lets the tag filter accept or decline it, and only then allocates the result and
 * decodes it block by block. Each decoded pixel passes through one integer weighting step. An
 * empty result means declined or failed, and the handle closes itself on each way out.
 */
#include "featmatch/grey_tiff_reader.h"

#include <tiffio.h>

#include <climits>
#include <cstdarg>
#include <memory>
#include <vector>

#include "featmatch/image_limits.h"

namespace kartilo::featmatch {
namespace {

// OpenCV's fixed-point grey weights (14 fractional bits) and its rounding.
constexpr int kWeightShift = 14;
constexpr int kRedWeight = static_cast<int>(0.299 * (1 << kWeightShift) + 0.5);
constexpr int kGreenWeight = static_cast<int>(0.587 * (1 << kWeightShift) + 0.5);
// Blue takes the remainder, so the weights sum to exactly 16384 (4899 + 9617 + 1868) and white
// stays 255.
constexpr int kBlueWeight = (1 << kWeightShift) - kRedWeight - kGreenWeight;

// Alpha is ignored. Half a unit is added before the shift, so pure red gives (255 * 4899 + 8192)
// >> 14 = 76.
unsigned char greyOf(std::uint32_t abgr) {
  const int sum = static_cast<int>(TIFFGetR(abgr)) * kRedWeight +
                  static_cast<int>(TIFFGetG(abgr)) * kGreenWeight +
                  static_cast<int>(TIFFGetB(abgr)) * kBlueWeight;
  return static_cast<unsigned char>((sum + (1 << (kWeightShift - 1))) >> kWeightShift);
}

// Unknown GeoTIFF tags and the like would otherwise be printed on standard error; a file that
// cannot be read is handed to OpenCV, which reports it its own way.
int quietly(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// unique_ptr skips its deleter for null, so a failed open never reaches TIFFClose.
struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// The handlers belong to this one handle, so libtiff's process-wide handlers stay as they are. The
// options may be freed once the open call returns.
TiffHandle openQuietly(const std::string& path) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, quietly, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quietly, nullptr);
  TiffHandle tiff(TIFFOpenExt(path.c_str(), "r", options));
  TIFFOpenOptionsFree(options);
  return tiff;
}

// TIFFGetField is variadic, so the compiler cannot check T: it must be the exact type libtiff
// stores for the tag, 16 bits for sample counts and 32 for rows per strip.
template <typename T>
T fieldOr(TIFF* tiff, ttag_t tag, T fallback) {
  T value{};
  return TIFFGetField(tiff, tag, &value) == 1 ? value : fallback;
}

bool isPlain(TIFF* tiff) {
  std::uint16_t photometric = 0;
  // Without this tag the samples have no defined meaning, so there is no fallback value.
  if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return false;
  // Bi-level images may leave out the bits per sample.
  const auto bits = fieldOr<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  const auto samples = fieldOr<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  const auto format = fieldOr<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  const auto orientation = fieldOr<std::uint16_t>(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (format != SAMPLEFORMAT_UINT || orientation != ORIENTATION_TOPLEFT) return false;
  bool plain = false;
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      plain = samples == 1 && (bits == 1 || bits == 8 || bits == 16);
      break;
    case PHOTOMETRIC_RGB:
      plain = (samples == 3 || samples == 4) && (bits == 8 || bits == 16);
      break;
    case PHOTOMETRIC_PALETTE:
      // OpenCV 4.6 refuses 4-bit palettes; they stay its to refuse.
      plain = samples == 1 && bits == 8;
      break;
    case PHOTOMETRIC_YCBCR:
      plain = samples == 3 && bits == 8;
      break;
    default:
      break;
  }
  // libtiff writes its refusal text here and expects 1024 bytes; the text is dropped.
  char reason[1024];
  return plain && TIFFRGBAImageOK(tiff, reason) == 1;
}

// OpenCV's order exactly: one strip or tile at a time into an RGBA raster that libtiff fills
// bottom row first, then each row to grey.
bool decodeInto(TIFF* tiff, cv::Mat& grey) {
  const bool tiled = TIFFIsTiled(tiff) != 0;
  // A strip spans the full image width, so for strips the x loop below runs once.
  std::uint32_t blockWidth = static_cast<std::uint32_t>(grey.cols);
  std::uint32_t blockHeight = 0;
  if (tiled) {
    if (TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &blockWidth) != 1 ||
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &blockHeight) != 1 || blockWidth == 0) {
      return false;
    }
  } else {
    // A missing tag gives 0, which is then replaced by the image height: one strip holding
    // everything.
    blockHeight = fieldOr<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP, 0);
  }
  if (blockHeight == 0 || blockHeight > static_cast<std::uint32_t>(grey.rows)) {
    blockHeight = static_cast<std::uint32_t>(grey.rows);
  }
  std::vector<std::uint32_t> raster(std::size_t(blockWidth) * blockHeight);
  // Steps are whole blocks because libtiff's readers accept only a block's first row and column.
  // With 250 rows in strips of 100, y is 0, 100 and 200, and the last strip has 50 rows.
  for (int y = 0; y < grey.rows; y += static_cast<int>(blockHeight)) {
    const int rows = std::min(static_cast<int>(blockHeight), grey.rows - y);
    for (int x = 0; x < grey.cols; x += static_cast<int>(blockWidth)) {
      const int columns = std::min(static_cast<int>(blockWidth), grey.cols - x);
      const std::uint32_t* first = raster.data();
      if (tiled) {
        if (TIFFReadRGBATile(tiff, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                             raster.data()) != 1) {
          return false;
        }
        // A tile cut short by the image's bottom edge sits at the raster's end.
        first += std::size_t(blockHeight - static_cast<std::uint32_t>(rows)) * blockWidth;
      } else if (TIFFReadRGBAStrip(tiff, static_cast<std::uint32_t>(y), raster.data()) != 1) {
        return false;
      }
      for (int i = 0; i < rows; ++i) {
        const std::uint32_t* source = first + std::size_t(i) * blockWidth;
        // Undoes the bottom-first order: with y = 200 and rows = 50, i = 0 lands on row 249 and i
        // = 49 on row 200.
        unsigned char* target = grey.ptr<unsigned char>(y + rows - 1 - i) + x;
        for (int c = 0; c < columns; ++c) target[c] = greyOf(source[c]);
      }
    }
  }
  return true;
}

}  // namespace

std::optional<cv::Mat> readPlainTiffGrey(const std::string& path) {
  const TiffHandle tiff = openQuietly(path);
  if (!tiff) return std::nullopt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0) {
    return std::nullopt;
  }
  checkDeclaredSize(path, width, height);
  // cv::Mat counts rows and columns in int, so this must precede the casts below.
  if (width > std::uint32_t(INT_MAX) || height > std::uint32_t(INT_MAX)) return std::nullopt;
  if (!isPlain(tiff.get())) return std::nullopt;
  cv::Mat grey(static_cast<int>(height), static_cast<int>(width), CV_8UC1);
  // A block that fails midway discards the whole image, so callers never receive a partly filled
  // one.
  if (!decodeInto(tiff.get(), grey)) return std::nullopt;
  return grey;
}

}  // namespace kartilo::featmatch
