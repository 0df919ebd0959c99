#include "common/lossless_text.h"

#include <QTextCodec>

namespace kartilo::common {
namespace {

constexpr char16_t kFirstKeptByte = 0xDC80;
constexpr char16_t kLastKeptByte = 0xDCFF;
constexpr int kUtf8Mib = 106;

bool localeIsUtf8() {
  const QTextCodec* codec = QTextCodec::codecForLocale();
  return codec == nullptr || codec->mibEnum() == kUtf8Mib;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the valid UTF-8 sequence at `at` and its length, or length 0 when the bytes
// there are no valid sequence (overlong forms, surrogates and values above U+10FFFF included).
std::pair<char32_t, int> sequenceAt(const QByteArray& bytes, int at) {
  const auto byte = [&](int index) { return static_cast<unsigned char>(bytes[at + index]); };
  const unsigned char lead = byte(0);
  int length = 0;
  char32_t point = 0;
  char32_t smallest = 0;
  if (lead < 0x80) return {lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2, point = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, point = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, point = lead & 0x07, smallest = 0x10000;
  } else {
    return {0, 0};
  }
  if (at + length > bytes.size()) return {0, 0};
  for (int index = 1; index < length; ++index) {
    if (!isContinuation(byte(index))) return {0, 0};
    point = (point << 6) | (byte(index) & 0x3F);
  }
  if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return {0, 0};
  return {point, length};
}

void appendUtf8(QByteArray& out, char32_t point) {
  if (point < 0x80) {
    out += char(point);
  } else if (point < 0x800) {
    out += char(0xC0 | (point >> 6));
    out += char(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += char(0xE0 | (point >> 12));
    out += char(0x80 | ((point >> 6) & 0x3F));
    out += char(0x80 | (point & 0x3F));
  } else {
    out += char(0xF0 | (point >> 18));
    out += char(0x80 | ((point >> 12) & 0x3F));
    out += char(0x80 | ((point >> 6) & 0x3F));
    out += char(0x80 | (point & 0x3F));
  }
}

}  // namespace

// Hand-written: Qt 5's UTF-8 codec replaces invalid bytes, and QTextCodec's ConverterState
// cannot hand them back.
QString decodeLosslessly(const QByteArray& bytes) {
  if (!localeIsUtf8()) return QString::fromLocal8Bit(bytes);
  QString text;
  text.reserve(bytes.size());
  for (int at = 0; at < bytes.size();) {
    const auto [point, length] = sequenceAt(bytes, at);
    if (length == 0) {
      text += QChar(char16_t(kFirstKeptByte - 0x80 + static_cast<unsigned char>(bytes[at])));
      ++at;
      continue;
    }
    if (QChar::requiresSurrogates(point)) {
      text += QChar(QChar::highSurrogate(point));
      text += QChar(QChar::lowSurrogate(point));
    } else {
      text += QChar(char16_t(point));
    }
    at += length;
  }
  return text;
}

QByteArray encodeLosslessly(const QString& text) {
  if (!localeIsUtf8()) return text.toLocal8Bit();
  QByteArray bytes;
  bytes.reserve(text.size());
  for (int index = 0; index < text.size(); ++index) {
    const char16_t unit = text[index].unicode();
    if (QChar::isHighSurrogate(unit) && index + 1 < text.size() &&
        QChar::isLowSurrogate(text[index + 1].unicode())) {
      appendUtf8(bytes, QChar::surrogateToUcs4(unit, text[index + 1].unicode()));
      ++index;
    } else if (unit >= kFirstKeptByte && unit <= kLastKeptByte) {
      bytes += char(unit - kFirstKeptByte + 0x80);
    } else if (QChar::isSurrogate(unit)) {
      appendUtf8(bytes, QChar::ReplacementCharacter);
    } else {
      appendUtf8(bytes, unit);
    }
  }
  return bytes;
}

}  // namespace kartilo::common
