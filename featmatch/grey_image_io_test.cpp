/*
 * Holds readGreyImage and writeGreyJpeg to what OpenCV itself does with the same files. The
 * reading tests write a file, read it once with cv::imread and once with readGreyImage, and demand
 * equal pixels or, for what is no image, two empty results. The TIFF helpers work as a chain: a
 * layout describes the file, sampleValue computes each sample, putSample packs it and writeTiff
 * stores it through libtiff. The refusal test builds tiny files with huge declared sizes and
 * checks the text of the exception.
 */
#include "featmatch/grey_image_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "featmatch/image_limits.h"
#include "test_images.h"

namespace kartilo::featmatch {
namespace {

namespace fs = std::filesystem;

cv::Mat sampleColour() { return cv::imread(testing::samplePair().basePath, cv::IMREAD_COLOR); }

void writeBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
  // the file is complete when a reader opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A JPEG whose EXIF block says the picture is stored rotated: OpenCV turns it upright.
std::string withExifOrientation(const std::string& jpeg, std::uint16_t orientation) {
  // The length is given explicitly because the text contains zero bytes, at which a plain C string
  // would end. The same holds for the pieces below.
  std::string exif("Exif\0\0", 6);
  exif += std::string("II*\0\x08\0\0\0", 8);           // little-endian TIFF
  exif += std::string("\x01\0", 2);                    // one entry
  exif += std::string("\x12\x01\x03\0\x01\0\0\0", 8);  // orientation, SHORT, 1
  // The low byte of the value comes first, as the block is little-endian. The seven zeros fill up
  // the four-byte value field and give a next-directory offset of 0, meaning there is none.
  exif += std::string(1, char(orientation)) + std::string("\0\0\0\0\0\0\0", 7);
  // A JPEG segment length counts its own two bytes but not the marker. The block has 6 + 8 + 2 + 8
  // + 8 = 32 bytes, so 34 is stored, high byte first.
  const std::size_t length = exif.size() + 2;
  const std::string segment =
      std::string("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + exif;
  // The segment goes directly behind the two-byte start-of-image marker, before whatever segments
  // the encoder wrote.
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

TEST(GreyImageIo, ReadsEveryFormatAsOpenCvDoes) {
  testing::TempDir dir;
  const cv::Mat colour = sampleColour();
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  cv::Mat colourWithAlpha;
  cv::cvtColor(colour, colourWithAlpha, cv::COLOR_BGR2BGRA);
  cv::Mat deepGrey;
  // 257 spreads 0..255 over the full 16-bit range, 255 becoming 65535, and makes both bytes equal:
  // 200 becomes 51400, which is 0xC8C8.
  grey.convertTo(deepGrey, CV_16U, 257.0);
  cv::Mat deepColour;
  // 251 gives high and low bytes that differ: 200 becomes 50200, which is 0xC418. A reader that
  // reduces 16 bits to 8 in another way than OpenCV is more likely to show up here than with equal
  // bytes.
  colour.convertTo(deepColour, CV_16UC3, 251.0);

  struct Case {
    const char* name;
    cv::Mat image;
  };
  const Case cases[] = {
      {"colour.jpg", colour},
      {"grey.jpg", grey},
      {"colour.png", colour},
      {"alpha.png", colourWithAlpha},
      {"grey.png", grey},
      {"deep_grey.png", deepGrey},
      {"deep_colour.png", deepColour},
      {"colour.tif", colour},
      {"colour.bmp", colour},
      {"deep_colour.tif", deepColour},
      {"alpha.tif", colourWithAlpha},
      {"grey.tif", grey},
      {"deep_grey.tif", deepGrey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(cv::imwrite(path, c.image));
    // The expectation is read back from the file, not taken from the matrix that was written, so
    // the losses of JPEG and the dropped alpha affect both sides alike.
    const cv::Mat expected = cv::imread(path, cv::IMREAD_GRAYSCALE);
    const cv::Mat read = readGreyImage(path);
    // Type and size are asserted first because cv::norm throws when the two matrices do not match.
    // A maximum norm of 0 then means that no pixel differs.
    ASSERT_EQ(read.type(), CV_8UC1);
    ASSERT_EQ(read.size(), expected.size());
    EXPECT_EQ(cv::norm(read, expected, cv::NORM_INF), 0.0);
  }
}

// How a TIFF is laid out on disk; each way takes its own path through libtiff.
struct TiffLayout {
  // Serves as file name and as trace text. The table of layouts fills this struct by position, so
  // a new field belongs at the end, with a default.
  const char* name;
  std::uint16_t photometric;
  std::uint16_t bits;
  std::uint16_t samples;  // the fourth of four is alpha
  std::uint16_t compression = COMPRESSION_NONE;
  int tileSide = 0;      // 0: strips
  int rowsPerStrip = 0;  // 0: libtiff's choice
  bool separatePlanes = false;
  std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
};

// Sample `s` of pixel (x, y): from the sample photo's colours (the 16-bit ones with low bytes
// of their own), alpha a ramp, palette indices its grey.
double sampleValue(const cv::Mat& colour, const TiffLayout& layout, int x, int y, int s) {
  const cv::Vec3b bgr = colour.at<cv::Vec3b>(y, x);
  const double grey = 0.299 * bgr[2] + 0.587 * bgr[1] + 0.114 * bgr[0];
  const int maximum = (1 << layout.bits) - 1;
  // A palette index keeps the upper bits of the grey value: grey 200 gives index 200 >> 4 = 12
  // with 4 bits, and stays 200 with 8 bits.
  if (layout.photometric == PHOTOMETRIC_PALETTE) return int(grey) >> (8 - layout.bits);
  if (layout.bits == 1) return grey > 100 ? 1 : 0;
  // OpenCV stores blue first and the TIFF wants red first, so sample 0 takes bgr[2]. The alpha
  // ramp wraps at 256 and varies from pixel to pixel, so that a reader mixing it into the colours
  // would give other greys.
  double value = s == 3 ? (x * 7 + y * 3) % 256 : layout.samples < 3 ? grey : bgr[2 - s];
  if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP) return value / 255.0;
  // Takes 0 to 256 off the evenly spread value. For value 200 at x = 1, y = 0, s = 0 that is 51400
  // - 131 = 51269, or 0xC845, where the low byte no longer repeats the high one. Small values can
  // turn negative, which the clamp below brings back to 0.
  if (layout.bits == 16) value = value * 257 - (x * 131 + y * 17 + s * 7) % 257;
  return std::clamp(value, 0.0, double(maximum));
}

// `index` counts samples from the start of the row, not pixels or bytes. Samples wider than a byte
// are stored in the machine's own byte order, which is what libtiff expects from its caller.
void putSample(std::vector<unsigned char>& row, const TiffLayout& layout, int index, double value) {
  if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP) {
    const auto f = static_cast<float>(value);
    std::memcpy(row.data() + 4 * index, &f, 4);
  } else if (layout.bits == 16) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(row.data() + 2 * index, &v, 2);
  } else if (layout.bits == 8) {
    row[std::size_t(index)] = static_cast<unsigned char>(value);
  } else {
    const int perByte = 8 / layout.bits;
    // The first sample takes the highest bits. With 4 bits, index 4 goes to byte 2 with shift 4
    // and index 5 to the same byte with shift 0; with 1 bit, index 10 goes to byte 1 with shift 5.
    const int shift = 8 - layout.bits * (1 + index % perByte);
    // Ors the sample into the byte next to its neighbours, which gives the right bits only because
    // rowOf starts with a zeroed row.
    row[std::size_t(index / perByte)] |= static_cast<unsigned char>(int(value) << shift);
  }
}

// Writes the sample photo in `layout` with libtiff itself, so that every layout OpenCV could not
// write is covered.
void writeTiff(const std::string& path, const cv::Mat& colour, const TiffLayout& layout) {
  // The function returns void because the ASSERT macros leave it with a plain return.
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  const int width = colour.cols;
  const int height = colour.rows;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
               layout.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  // The predictor tag belongs to these two codecs, and libtiff knows it only once the compression
  // has been set. The JPEG tags below depend on the order in the same way.
  if (layout.compression == COMPRESSION_LZW || layout.compression == COMPRESSION_ADOBE_DEFLATE) {
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.bits >= 8 ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
  }
  if (layout.compression == COMPRESSION_JPEG) {
    TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
    if (layout.photometric == PHOTOMETRIC_YCBCR) {
      // Lets the caller hand over RGB rows, which libtiff converts to YCbCr itself. Without it the
      // rows would have to be converted and subsampled here.
      TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
  }
  if (layout.samples == 4) {
    const std::uint16_t extra[] = {layout.alpha};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (layout.photometric == PHOTOMETRIC_PALETTE) {
    const int entries = 1 << layout.bits;
    std::vector<std::uint16_t> red(entries), green(entries), blue(entries);
    // Neighbouring indices get very different reds and blues: red is 40503 for index 1 and, after
    // wrapping at 65536, 15470 for index 2. A reader that took the index itself for the grey value
    // would therefore fail the comparison.
    for (int i = 0; i < entries; ++i) {
      red[i] = std::uint16_t((i * 40503) & 0xFFFF);
      green[i] = std::uint16_t(65535 * i / (entries - 1));
      blue[i] = std::uint16_t(((entries - 1 - i) * 25000) & 0xFFFF);
    }
    TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  }
  // With separate planes each plane is written as an image of one sample per pixel; otherwise
  // there is a single plane holding all samples side by side.
  const int planes = layout.separatePlanes ? layout.samples : 1;
  const int perPixel = layout.separatePlanes ? 1 : layout.samples;
  const int sampleBits = layout.sampleFormat == SAMPLEFORMAT_IEEEFP ? 32 : layout.bits;
  // Rounded up to whole bytes: 349 one-bit samples need 44 bytes, and 349 pixels of three 16-bit
  // samples need 2094.
  const std::size_t rowBytes = (std::size_t(width) * perPixel * sampleBits + 7) / 8;
  // Builds one full image row for one plane. For separate planes the inner loop runs once per
  // pixel, and the plane number chooses the colour in place of `s`.
  auto rowOf = [&](int plane, int y) {
    std::vector<unsigned char> row(rowBytes, 0);
    for (int x = 0; x < width; ++x) {
      for (int s = 0; s < perPixel; ++s) {
        putSample(row, layout, x * perPixel + s,
                  sampleValue(colour, layout, x, y, layout.separatePlanes ? plane : s));
      }
    }
    return row;
  };
  if (layout.tileSide > 0) {
    const int side = layout.tileSide;
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, side);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, side);
    const std::size_t tileRowBytes = (std::size_t(side) * perPixel * sampleBits + 7) / 8;
    for (int plane = 0; plane < planes; ++plane) {
      for (int ty = 0; ty < height; ty += side) {
        for (int tx = 0; tx < width; tx += side) {
          // A tile always has its full size on disk, so the part that reaches beyond the right or
          // bottom edge stays zero.
          std::vector<unsigned char> tile(tileRowBytes * side, 0);
          for (int y = ty; y < std::min(height, ty + side); ++y) {
            const std::vector<unsigned char> row = rowOf(plane, y);
            // Comes out in whole bytes even for 4-bit samples, because the tile sides used are
            // multiples of 16: a tile starting at pixel 16 begins at byte 8.
            const std::size_t from = std::size_t(tx) * perPixel * sampleBits / 8;
            // Cuts the copy at the right edge. For 16-bit grey in tiles of 64, the last tile
            // starts at pixel 320, byte 640 of 698, so 58 bytes are copied instead of 128.
            const std::size_t count = std::min(tileRowBytes, row.size() - from);
            std::memcpy(tile.data() + (y - ty) * tileRowBytes, row.data() + from, count);
          }
          ASSERT_GE(TIFFWriteTile(tiff, tile.data(), tx, ty, 0, std::uint16_t(plane)), 0);
        }
      }
    }
  } else {
    // Asked for only after the size and sample fields are set, because libtiff's default strip
    // height depends on the bytes in a row.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                 layout.rowsPerStrip > 0 ? layout.rowsPerStrip : TIFFDefaultStripSize(tiff, 0));
    // Writes one plane completely before the next and the rows from top to bottom, since
    // compressed strips can only be written in sequence.
    for (int plane = 0; plane < planes; ++plane) {
      for (int y = 0; y < height; ++y) {
        std::vector<unsigned char> row = rowOf(plane, y);
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, std::uint16_t(plane)), 1);
      }
    }
  }
  // Closing writes the directory with the tags; until then the file cannot be read as a TIFF.
  TIFFClose(tiff);
}

TEST(GreyImageIo, ReadsTiffsAsOpenCvDoes) {
  testing::TempDir dir;
  const cv::Mat colour = sampleColour();  // 349 x 352: every tile and last strip cut short
  // Values are given in the order of the fields. In "rgb8_lzw_strips_of_5" the 0 means no tiles
  // and the 5 is the rows per strip, so the 352 rows make 70 full strips and one of two rows.
  const std::vector<TiffLayout> layouts = {
      {"grey8", PHOTOMETRIC_MINISBLACK, 8, 1},
      {"grey8_white_is_zero", PHOTOMETRIC_MINISWHITE, 8, 1, COMPRESSION_LZW},
      {"grey16", PHOTOMETRIC_MINISBLACK, 16, 1, COMPRESSION_ADOBE_DEFLATE},
      {"grey16_tiled", PHOTOMETRIC_MINISBLACK, 16, 1, COMPRESSION_NONE, 64},
      {"bilevel_fax", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX4},
      {"bilevel_packbits", PHOTOMETRIC_MINISBLACK, 1, 1, COMPRESSION_PACKBITS},
      {"rgb8", PHOTOMETRIC_RGB, 8, 3},
      {"rgb8_lzw_strips_of_5", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_LZW, 0, 5},
      {"rgb8_one_strip", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_PACKBITS, 0, 352},
      {"rgb8_tiled_deflate", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_ADOBE_DEFLATE, 128},
      {"rgb8_planes", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_NONE, 0, 16, true},
      {"rgb8_tiled_planes", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_LZW, 64, 0, true},
      {"rgb16", PHOTOMETRIC_RGB, 16, 3, COMPRESSION_LZW},
      {"rgb16_tiled", PHOTOMETRIC_RGB, 16, 3, COMPRESSION_NONE, 32},
      {"rgba8", PHOTOMETRIC_RGB, 8, 4},
      {"rgba8_premultiplied_tiled", PHOTOMETRIC_RGB, 8, 4, COMPRESSION_LZW, 64, 0, false,
       EXTRASAMPLE_ASSOCALPHA},
      {"rgba16", PHOTOMETRIC_RGB, 16, 4, COMPRESSION_ADOBE_DEFLATE},
      {"palette8", PHOTOMETRIC_PALETTE, 8, 1, COMPRESSION_LZW},
      {"ycbcr_jpeg", PHOTOMETRIC_YCBCR, 8, 3, COMPRESSION_JPEG, 0, 16},
      {"ycbcr_jpeg_tiled", PHOTOMETRIC_YCBCR, 8, 3, COMPRESSION_JPEG, 256},
      {"rgb_jpeg", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_JPEG, 0, 32},
      // Left to OpenCV's codecs; the answer must still be OpenCV's, a refusal included.
      {"palette4_tiled", PHOTOMETRIC_PALETTE, 4, 1, COMPRESSION_NONE, 16},
      {"float_grey", PHOTOMETRIC_MINISBLACK, 32, 1, COMPRESSION_NONE, 0, 0, false,
       EXTRASAMPLE_UNASSALPHA, SAMPLEFORMAT_IEEEFP},
      {"bottom_up", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_NONE, 0, 0, false, EXTRASAMPLE_UNASSALPHA,
       SAMPLEFORMAT_UINT, ORIENTATION_BOTLEFT},
  };
  for (const TiffLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::string path = dir.file(std::string(layout.name) + ".tif");
    writeTiff(path, colour, layout);
    const cv::Mat expected = cv::imread(path, cv::IMREAD_GRAYSCALE);
    const cv::Mat read = readGreyImage(path);
    // Two empty results agree only for the layouts named below. Without that check, a file that
    // writeTiff got wrong and OpenCV could not read would pass unnoticed.
    if (expected.empty()) {
      EXPECT_TRUE(read.empty());
      // OpenCV 4.6 reads neither 4-bit palettes nor float samples in grey.
      EXPECT_TRUE(layout.bits == 4 || layout.sampleFormat == SAMPLEFORMAT_IEEEFP);
      continue;
    }
    ASSERT_EQ(read.type(), CV_8UC1);
    ASSERT_EQ(read.size(), expected.size());
    EXPECT_EQ(cv::norm(read, expected, cv::NORM_INF), 0.0);
  }
}

// Orientation 1 stays with the libjpeg decoder, while 3, 6 and 8 are passed on to OpenCV's codecs,
// so both ways through readGreyImage are compared.
TEST(GreyImageIo, ExifOrientationTurnsThePictureAsOpenCvDoes) {
  testing::TempDir dir;
  const cv::Mat colour = sampleColour();
  std::vector<unsigned char> encoded;
  cv::imencode(".jpg", colour, encoded);
  const std::string jpeg(encoded.begin(), encoded.end());
  for (std::uint16_t orientation : {1, 3, 6, 8}) {
    SCOPED_TRACE(orientation);
    const std::string path = dir.file("turned" + std::to_string(orientation) + ".jpg");
    writeBytes(path, withExifOrientation(jpeg, orientation));
    const cv::Mat expected = cv::imread(path, cv::IMREAD_GRAYSCALE);
    const cv::Mat read = readGreyImage(path);
    ASSERT_EQ(read.size(), expected.size());
    EXPECT_EQ(cv::norm(read, expected, cv::NORM_INF), 0.0);
  }
  // The quarter turns really did turn it.
  EXPECT_EQ(readGreyImage(dir.file("turned6.jpg")).cols, colour.rows);
}

// The files fail at different stages: "missing.jpg" at opening, "empty.png" by its size of 0,
// "notes.jpg" because no signature matches, and the other two inside the decoder their signature
// selects. The OpenCV expectation beside each one shows that these are files it gives up on as
// well.
TEST(GreyImageIo, WhatIsNoImageReadsEmpty) {
  testing::TempDir dir;
  std::vector<unsigned char> encoded;
  cv::imencode(".png", sampleColour(), encoded);
  // 200 bytes hold the whole header chunk, so decoding starts normally and runs out of bytes only
  // later.
  writeBytes(dir.file("truncated.png"), std::string(encoded.begin(), encoded.begin() + 200));
  writeBytes(dir.file("notes.jpg"), "not a picture");
  writeBytes(dir.file("empty.png"), "");
  writeBytes(dir.file("header_only.jpg"), "\xFF\xD8\xFF\xE0");
  for (const char* name :
       {"missing.jpg", "truncated.png", "notes.jpg", "empty.png", "header_only.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(cv::imread(dir.file(name), cv::IMREAD_GRAYSCALE).empty());
    EXPECT_TRUE(readGreyImage(dir.file(name)).empty());
  }
}

// The most significant byte comes first, as JPEG and PNG store their sizes: 65500 in two bytes is
// FF DC.
std::string bigEndian(std::uint32_t value, int bytes) {
  std::string text;
  for (int i = bytes - 1; i >= 0; --i) text += char((value >> (8 * i)) & 0xFF);
  return text;
}

// The least significant byte comes first, as in BMP and "II" TIFF headers: 70 in four bytes is 46
// 00 00 00.
std::string littleEndian(std::uint32_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i) text += char((value >> (8 * i)) & 0xFF);
  return text;
}

// The checksum PNG stores behind each chunk, computed bit by bit without a table.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the polynomial
    // is applied only for a set bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// A real small JPEG whose frame header is changed to declare `side` x `side` pixels.
std::string jpegDeclaring(std::uint32_t side, bool progressive) {
  std::vector<unsigned char> encoded;
  cv::imencode(".jpg", cv::Mat(16, 16, CV_8UC1, cv::Scalar(90)), encoded,
               {cv::IMWRITE_JPEG_PROGRESSIVE, progressive ? 1 : 0});
  std::string jpeg(encoded.begin(), encoded.end());
  // The frame header starts with marker FF C0 in a baseline file and FF C2 in a progressive one.
  const std::size_t frame = jpeg.find(progressive ? "\xFF\xC2" : "\xFF\xC0");
  EXPECT_NE(frame, std::string::npos);
  // Height and width follow the marker (2 bytes), the segment length (2) and the sample precision
  // (1), hence offset 5.
  jpeg.replace(frame + 5, 4, bigEndian(side, 2) + bigEndian(side, 2));
  return jpeg;
}

// A real small PNG whose header chunk declares `side` x `side` pixels, with a valid checksum.
std::string pngDeclaring(std::uint32_t side) {
  std::vector<unsigned char> encoded;
  cv::imencode(".png", cv::Mat(16, 16, CV_8UC1, cv::Scalar(90)), encoded);
  std::string png(encoded.begin(), encoded.end());
  // Width and height come after the 8-byte signature, the chunk length (4) and the chunk type (4),
  // hence offset 16.
  png.replace(16, 8, bigEndian(side, 4) + bigEndian(side, 4));
  // The checksum covers the type and the 13 data bytes, 17 bytes from offset 12, and is stored
  // right behind them at 29. With a stale one libpng would report an error before the declared
  // size is looked at.
  png.replace(29, 4, bigEndian(crc32(png.substr(12, 17)), 4));
  return png;
}

// A grey, uncompressed, one-strip TIFF header declaring `width` x `height`, and 16 bytes of data.
std::string tiffDeclaring(std::uint32_t width, std::uint32_t height) {
  // A directory entry with a count of 1. Type 3 is a 16-bit and type 4 a 32-bit number; in
  // little-endian order a small 16-bit value fills the four-byte field in the same way.
  auto entry = [](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    return littleEndian(tag, 2) + littleEndian(type, 2) + littleEndian(1, 4) +
           littleEndian(value, 4);
  };
  // File header, entry count, eight entries of 12 bytes and the offset of the next directory: 8 +
  // 2 + 96 + 4 = 110. Adding an entry changes this sum and the count written below.
  const std::uint32_t dataOffset = 8 + 2 + 8 * 12 + 4;
  return std::string("II*\0", 4) + littleEndian(8, 4) + littleEndian(8, 2) + entry(256, 4, width) +
         entry(257, 4, height) + entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 1) +
         entry(273, 4, dataOffset) + entry(278, 4, height) + entry(279, 4, 16) +
         littleEndian(0, 4) + std::string(16, '\x40');
}

// A 24-bit BMP header declaring `side` x `side` pixels: a format left to OpenCV's codecs.
std::string bmpDeclaring(std::uint32_t side) {
  // The file size is 70: 14 bytes of file header, 40 of info header and 16 of data. The pixels
  // therefore start at 54.
  return "BM" + littleEndian(70, 4) + littleEndian(0, 4) + littleEndian(54, 4) +
         littleEndian(40, 4) + littleEndian(side, 4) + littleEndian(side, 4) + littleEndian(1, 2) +
         littleEndian(24, 2) + littleEndian(0, 4) + littleEndian(16, 4) + littleEndian(2835, 4) +
         littleEndian(2835, 4) + littleEndian(0, 4) + littleEndian(0, 4) + std::string(16, '\0');
}

// Scopes an environment variable's value.
class EnvironmentValue {
 public:
  // Keeps the pointer for the destructor, so `name` must outlive the object; a string literal
  // does.
  EnvironmentValue(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  // Unsets the variable, so that the next case runs with the default limit again.
  ~EnvironmentValue() { ::unsetenv(name_); }
  EnvironmentValue(const EnvironmentValue&) = delete;
  EnvironmentValue& operator=(const EnvironmentValue&) = delete;

 private:
  const char* name_;
};

// Every refusal comes before decoding: the bombs are a few bytes that declare 4.3 gigapixels,
// and decoding them would first ask for that much memory.
TEST(GreyImageIo, RefusesBeforeDecoding) {
  testing::TempDir dir;
  writeBytes(dir.file("bomb.jpg"), jpegDeclaring(65500, false));
  writeBytes(dir.file("progressive_bomb.jpg"), jpegDeclaring(65500, true));
  writeBytes(dir.file("bomb.png"), pngDeclaring(65500));
  writeBytes(dir.file("bomb.tif"), tiffDeclaring(65500, 65500));
  writeBytes(dir.file("too_wide.tif"), tiffDeclaring(2000000, 10));
  writeBytes(dir.file("bomb.bmp"), bmpDeclaring(65500));
  // Nothing ever writes to this pipe, so a reader that opened it in blocking mode would hang the
  // test.
  ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
  fs::create_directory(dir.file("folder.png"));
  ASSERT_TRUE(cv::imwrite(dir.file("sample.jpg"), sampleColour()));
  ASSERT_TRUE(cv::imwrite(dir.file("sample.png"), sampleColour()));
  ASSERT_TRUE(cv::imwrite(dir.file("sample.tif"), sampleColour()));

  struct Case {
    const char* name;
    const char* expectedText;
    // Null leaves the environment as it is, and the default limit applies.
    const char* pixelLimit = nullptr;  // OPENCV_IO_MAX_IMAGE_PIXELS for this case
  };
  // The 2000000 x 10 file has only 20 million pixels, far below the limit, so its refusal must
  // come from the length of a side. The sample photo's 349 x 352 = 122848 pixels are refused only
  // under the lowered limit of 100000.
  const Case cases[] = {
      {"bomb.jpg",
       "declares 65500 x 65500 pixels (4290250000), more than the limit of "
       "1073741824 pixels"},
      {"progressive_bomb.jpg", "declares 65500 x 65500 pixels"},
      {"bomb.png", "declares 65500 x 65500 pixels"},
      {"bomb.tif", "declares 65500 x 65500 pixels"},
      {"too_wide.tif", "declares 2000000 x 10 pixels, more than the largest side accepted"},
      {"bomb.bmp", "declares more pixels than the limit of OpenCV's image codecs"},
      {"pipe.jpg", "is a named pipe, not an image file"},
      {"folder.png", "is a folder, not an image file"},
      // The limit is OpenCV's and follows its environment variable.
      {"sample.jpg", "declares 349 x 352 pixels (122848), more than the limit of 100000", "100000"},
      {"sample.png", "declares 349 x 352 pixels", "100000"},
      {"sample.tif", "declares 349 x 352 pixels", "100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives until the end of the iteration, so the variable is set throughout the read and gone
    // before the next case. This works only if the limit is looked up at each read and not
    // remembered from the first.
    std::optional<EnvironmentValue> limit;
    if (c.pixelLimit != nullptr) limit.emplace("OPENCV_IO_MAX_IMAGE_PIXELS", c.pixelLimit);
    try {
      readGreyImage(dir.file(c.name));
      // Reached only when no exception was thrown. An exception of another type is not caught here
      // and fails the test through the framework.
      ADD_FAILURE() << "read";
    } catch (const ImageRefused& refused) {
      const std::string message = refused.what();
      EXPECT_NE(message.find(c.expectedText), std::string::npos) << message;
      // The message must name the file as well, so that a user with many images knows which one
      // was refused.
      EXPECT_NE(message.find(dir.file(c.name)), std::string::npos) << message;
    }
  }
  // Under the limit, the same files are read.
  EXPECT_EQ(readGreyImage(dir.file("sample.tif")).size(), cv::Size(349, 352));
}

TEST(GreyImageIo, WritesTheJpegOpenCvWrites) {
  testing::TempDir dir;
  cv::Mat grey;
  cv::cvtColor(sampleColour(), grey, cv::COLOR_BGR2GRAY);
  ASSERT_TRUE(writeGreyJpeg(dir.file("ours.jpg"), grey));
  ASSERT_TRUE(cv::imwrite(dir.file("opencv.jpg"), grey));
  // Compares the files byte by byte, which also covers the quality and the header segments that a
  // comparison of decoded pixels might not reveal.
  EXPECT_EQ(testing::readFile(dir.file("ours.jpg")), testing::readFile(dir.file("opencv.jpg")));
  // The folder does not exist, so the file cannot be created and false is returned without an
  // exception.
  EXPECT_FALSE(writeGreyJpeg(dir.file("missing/ours.jpg"), grey));
}

}  // namespace
}  // namespace kartilo::featmatch
