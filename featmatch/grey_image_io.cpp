/*
 * Reads image files as 8-bit grey and writes grey images as JPEG. Reading opens the path once as a
 * regular file and picks a decoder from the leading bytes, never from the file name. A TIFF goes
 * by its path to the TIFF reader; other files are loaded whole, and JPEG and PNG are decoded from
 * memory. A decoder that gives up hands the file to OpenCV's codecs, where unrecognised formats go
 * as well. Errors in libjpeg and libpng come back by longjmp, so a jump target is set before
 * decoding or encoding starts, and the library's state is freed there.
 */
#include "featmatch/grey_image_io.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "featmatch/grey_tiff_reader.h"
#include "featmatch/image_limits.h"
#include "featmatch/opencv_codecs_on_demand.h"

namespace kartilo::featmatch {
namespace {

// Has to equal OpenCV's own default: writeGreyJpeg is held to the same bytes as cv::imwrite, and
// another quality would change the quantisation tables.
constexpr int kOpenCvJpegQuality = 95;

// An open file descriptor, closed on leaving.
class OpenFile {
 public:
  explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
  ~OpenFile() {
    // A negative descriptor stands for a failed open or a moved-from object, and there is nothing
    // to close.
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  // The source is left with -1, so that exactly one of the two objects closes the descriptor.
  OpenFile(OpenFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  OpenFile& operator=(OpenFile&&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// Opens `path` for reading, refusing anything but a regular file: a named pipe would block
// the engine until some other program writes to it, a device could be read without end. The
// opening itself does not block (O_NONBLOCK), so a pipe is refused at once.
OpenFile openRegularFile(const std::string& path, std::uint64_t& size) {
  // O_CLOEXEC keeps the descriptor out of programs started while the image is being read.
  // O_NONBLOCK makes no difference to the later reads of a regular file.
  OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return file;
  struct stat status {};
  // A failing fstat is reported like a failed open; `file` closes the real descriptor on return.
  // `size` is set only when a regular file is returned.
  if (::fstat(file.get(), &status) != 0) return OpenFile(-1);
  if (!S_ISREG(status.st_mode)) {
    const char* kind = S_ISFIFO(status.st_mode)                             ? "a named pipe"
                       : S_ISDIR(status.st_mode)                            ? "a folder"
                       : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? "a device"
                       : S_ISSOCK(status.st_mode)                           ? "a socket"
                                                                            : "no regular file";
    throw ImageRefused("\"" + path + "\" is " + kind + ", not an image file");
  }
  size = static_cast<std::uint64_t>(status.st_size);
  return file;
}

// Up to `count` bytes from the current position; fewer only at the end of the file.
std::vector<unsigned char> readUpTo(int descriptor, std::uint64_t count) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(descriptor, bytes.data() + filled, bytes.size() - filled);
    // A signal arrived before any byte was read, so the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the file and a negative value a read error. Both end the loop, and the
    // caller gets the bytes read so far without being told which it was.
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

bool startsWith(const std::vector<unsigned char>& bytes,
                std::initializer_list<unsigned char> magic) {
  // The length is compared first, so a file shorter than the signature simply does not match and
  // is not read past its end.
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// --- EXIF orientation -----------------------------------------------------------------------

std::uint32_t readTiffValue(const unsigned char* p, int size, bool bigEndian) {
  // Collects the bytes from the most significant to the least. The little-endian bytes 08 00 00 00
  // are taken from index 3 down to 0 and give 8; read as big-endian they would give 0x08000000.
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) {
    const int index = bigEndian ? i : size - 1 - i;
    value = (value << 8) | p[index];
  }
  return value;
}

// The orientation tag of an EXIF block ("Exif\0\0" and a TIFF structure); 1 when there is
// none, nullopt when the block cannot be read.
std::optional<int> exifOrientation(const unsigned char* data, std::size_t size) {
  // 14 bytes are the six of the "Exif" prefix and the eight of the TIFF header, the least that the
  // reads below need. An APP1 segment with other content, such as XMP, also ends here and counts
  // as upright.
  if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
  const unsigned char* tiff = data + 6;
  const std::size_t length = size - 6;
  bool bigEndian;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    bigEndian = false;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    bigEndian = true;
  } else {
    return std::nullopt;
  }
  const std::uint32_t ifd = readTiffValue(tiff + 4, 4, bigEndian);
  if (ifd + 2 > length) return std::nullopt;
  const std::uint32_t entries = readTiffValue(tiff + ifd, 2, bigEndian);
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Entries are 12 bytes each and follow the two-byte count. With the directory at offset 8, the
    // first entry starts at 10 and the second at 22.
    const std::size_t entry = ifd + 2 + 12 * std::size_t(i);
    if (entry + 12 > length) return std::nullopt;
    if (readTiffValue(tiff + entry, 2, bigEndian) == 0x0112) {
      // The value sits 8 bytes into the entry, after tag, type and count. It is taken as a 16-bit
      // number without looking at the type, and values outside 1 to 8 are passed on as they are.
      return static_cast<int>(readTiffValue(tiff + entry + 8, 2, bigEndian));
    }
  }
  return 1;
}

// --- JPEG -----------------------------------------------------------------------------------

struct JpegError {
  // Has to stay the first member: libjpeg knows only the address of the manager, and onJpegError
  // casts that address back to the whole JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Replaces libjpeg's standard handler, which would end the process. libjpeg requires that this
// function does not return, hence the jump to the setjmp of the running decoder or encoder.
void onJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void ignoreJpegMessage(j_common_ptr) {}

// kUnreadable makes readGreyImage return an empty matrix at once, whereas kLeaveToOpenCv still
// gives OpenCV's codecs a try.
enum class Decode { kDone, kUnreadable, kLeaveToOpenCv };

Decode decodeJpeg(const std::string& path, const std::vector<unsigned char>& bytes, cv::Mat& grey) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = onJpegError;
  error.manager.output_message = ignoreJpegMessage;
  // Declared before setjmp so that a jump back leaves them in a defined state.
  cv::Mat image;
  // An error raised at any later libjpeg call lands here, even halfway through the pixels. `grey`
  // has not been touched by then, as it is assigned only after the last row.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return Decode::kLeaveToOpenCv;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Must come before jpeg_read_header, since libjpeg drops APP1 segments it was not asked to keep
  // and the orientation check would find an empty list. 0xffff is enough for a segment of the
  // greatest length.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return Decode::kUnreadable;
  }
  // Before libjpeg allocates anything for the pixels: a progressive JPEG of a few kilobytes
  // can declare 65500 x 65500 pixels, and libjpeg would ask for gigabytes of coefficients.
  try {
    checkDeclaredSize(path, info.image_width, info.image_height);
  } catch (...) {
    jpeg_destroy_decompress(&info);
    throw;
  }
  bool plain = info.num_components != 4;  // CMYK takes OpenCV's own conversion
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker && plain; marker = marker->next) {
    const std::optional<int> orientation = exifOrientation(marker->data, marker->data_length);
    // An EXIF block that cannot be read counts as not plain, just like a rotated picture, so that
    // OpenCV decides what it means.
    plain = orientation && *orientation == 1;
  }
  if (!plain) {
    jpeg_destroy_decompress(&info);
    return Decode::kLeaveToOpenCv;
  }
  // Set between reading the header and starting, the only time when libjpeg accepts output
  // settings.
  info.out_color_space = JCS_GRAYSCALE;
  info.out_color_components = 1;
  jpeg_start_decompress(&info);
  image.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width), CV_8UC1);
  // jpeg_read_scanlines advances output_scanline itself, and that is what ends the loop. Each row
  // is written straight into the matrix.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.ptr<unsigned char>(static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  grey = image;
  return Decode::kDone;
}

// --- PNG ------------------------------------------------------------------------------------

struct PngSource {
  const std::vector<unsigned char>* bytes;
  std::size_t offset;
};

void readPngBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // png_error jumps back to decodePng and does not return, so the copy below never runs past the
  // end of the buffer.
  if (source->offset + count > source->bytes->size()) png_error(png, "truncated file");
  std::memcpy(out, source->bytes->data() + source->offset, count);
  source->offset += count;
}

void ignorePngWarning(png_structp, png_const_charp) {}

Decode decodePng(const std::string& path, const std::vector<unsigned char>& bytes, cv::Mat& grey) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignorePngWarning);
  if (png == nullptr) return Decode::kLeaveToOpenCv;
  png_infop info = png_create_info_struct(png);
  cv::Mat image;
  PngSource source{&bytes, 0};
  // When `info` is null the setjmp is skipped, and the same branch releases `png`. Otherwise later
  // libpng errors arrive here, including a truncated file reported by readPngBytes.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Decode::kLeaveToOpenCv;
  }
  png_set_read_fn(png, &source, readPngBytes);
  png_read_info(png, info);
  try {
    checkDeclaredSize(path, png_get_image_width(png, info), png_get_image_height(png, info));
  } catch (...) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw;
  }
#ifdef PNG_eXIf_SUPPORTED
  // A PNG can carry an EXIF block too. Its orientation is not examined here; having the block is
  // enough to leave the file to OpenCV.
  if (png_get_valid(png, info, PNG_INFO_eXIf) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Decode::kLeaveToOpenCv;
  }
#endif
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  // The same transformations, in the same order, as OpenCV's PNG reader asks of libpng for
  // 8-bit grey output, so that the pixels agree to the last bit.
  if (bitDepth == 16) png_set_strip_16(png);
  png_set_strip_alpha(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0 && bitDepth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  // Palette images take this step as well, because their colour type includes the colour bit and
  // they have just been expanded to RGB. The 1 means that coloured pixels raise no warning or
  // error; blue gets the remaining weight, 1 - 0.299 - 0.587 = 0.114.
  if ((colorType & PNG_COLOR_MASK_COLOR) != 0) png_set_rgb_to_gray(png, 1, 0.299, 0.587);
  png_set_interlace_handling(png);
  // Has to follow all the transformations and precede the first row, as it fixes the row layout
  // that png_read_image writes: one byte per pixel.
  png_read_update_info(png, info);

  const auto width = static_cast<int>(png_get_image_width(png, info));
  const auto height = static_cast<int>(png_get_image_height(png, info));
  image.create(height, width, CV_8UC1);
  // png_read_image wants all row pointers at once, because an interlaced file visits the rows in
  // several passes.
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = image.ptr<unsigned char>(y);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  grey = image;
  return Decode::kDone;
}

}  // namespace

cv::Mat readGreyImage(const std::string& path) {
  std::uint64_t size = 0;
  const OpenFile file = openRegularFile(path, size);
  if (file.get() < 0 || size == 0) return {};
  // Eight bytes hold the longest signature tested, that of PNG. They are kept, as the descriptor
  // now stands behind them and the rest is appended below.
  std::vector<unsigned char> bytes = readUpTo(file.get(), 8);
  // Classic TIFF has version 42 and BigTIFF version 43, each in either byte order.
  const bool tiff = startsWith(bytes, {'I', 'I', 42, 0}) || startsWith(bytes, {'M', 'M', 0, 42}) ||
                    startsWith(bytes, {'I', 'I', 43, 0}) || startsWith(bytes, {'M', 'M', 0, 43});
  if (tiff) {
    // libtiff reads only the parts it needs, strip by strip: the file is not loaded whole.
    if (std::optional<cv::Mat> grey = readPlainTiffGrey(path)) return *std::move(grey);
    return readWithOpenCvCodecs(path);
  }
  const std::vector<unsigned char> rest = readUpTo(file.get(), size - bytes.size());
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  cv::Mat grey;
  Decode decoded = Decode::kLeaveToOpenCv;
  if (startsWith(bytes, {0xFF, 0xD8, 0xFF})) {
    decoded = decodeJpeg(path, bytes, grey);
  } else if (startsWith(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) {
    decoded = decodePng(path, bytes, grey);
  }
  switch (decoded) {
    case Decode::kDone:
      return grey;
    case Decode::kUnreadable:
      return {};
    case Decode::kLeaveToOpenCv:
      break;
  }
  return readWithOpenCvCodecs(path);
}

bool writeGreyJpeg(const std::string& path, const cv::Mat& grey) {
  // A wrong matrix type is a programming error and throws cv::Exception before the file is
  // created, unlike write failures, which return false.
  CV_Assert(grey.type() == CV_8UC1);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = onJpegError;
  error.manager.output_message = ignoreJpegMessage;
  // On a libjpeg error the file is closed but not removed, so a partly written one can stay
  // behind.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(grey.cols);
  info.image_height = static_cast<JDIMENSION>(grey.rows);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  // Derives its settings from in_color_space, which must therefore be set before it; the quality
  // in turn must come after it, or the defaults would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kOpenCvJpegQuality, TRUE);
  jpeg_start_compress(&info, TRUE);
  for (int y = 0; y < grey.rows; ++y) {
    // libjpeg's row type is not const although compression only reads the samples.
    JSAMPROW row = const_cast<unsigned char*>(grey.ptr<unsigned char>(y));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  // fclose comes first in the expression so that the file is closed even when flushing has failed.
  // Its own result counts too, since a full disk may show only here.
  return std::fclose(file) == 0 && flushed;
}

}  // namespace kartilo::featmatch
