#include "common/lossless_text.h"

#include <QTextCodec>

namespace kartilo::common {
namespace {

constexpr char16_t kFirstKeptByte = 0xDC80;
constexpr char16_t kLastKeptByte = 0xDCFF;
constexpr int kUtf8Mib = 106;

// Not an IANA number: the codec must not stand in for UTF-8 where a codec is looked up by number.
constexpr int kLosslessMib = -kUtf8Mib;

bool localeIsUtf8() {
  const QTextCodec* codec = QTextCodec::codecForLocale();
  return codec == nullptr || codec->mibEnum() == kUtf8Mib || codec->mibEnum() == kLosslessMib;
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

namespace {

// UTF-8 that keeps invalid bytes, as Qt's codec for the locale. Conversions arrive whole here
// (arguments, file names) or in pieces (text streams): a piece that ends inside a character
// keeps its last bytes or its high surrogate in the converter's state for the next one.
class LosslessUtf8Codec : public QTextCodec {
 public:
  QByteArray name() const override { return QByteArrayLiteral("UTF-8 (lossless)"); }
  int mibEnum() const override { return kLosslessMib; }

 protected:
  QString convertToUnicode(const char* chars, int length, ConverterState* state) const override {
    QByteArray bytes;
    if (state != nullptr && state->remainingChars > 0) {
      bytes.append(reinterpret_cast<const char*>(state->state_data), state->remainingChars);
      state->remainingChars = 0;
    }
    bytes.append(chars, length);
    if (state != nullptr) {
      // The start of a sequence whose end has not come yet waits for it.
      const int tail = incompleteTail(bytes);
      for (int i = 0; i < tail; ++i) {
        state->state_data[i] = uint(static_cast<unsigned char>(bytes[bytes.size() - tail + i]));
      }
      state->remainingChars = tail;
      bytes.chop(tail);
    }
    return decodeLosslessly(bytes);
  }

  QByteArray convertFromUnicode(const QChar* input, int length,
                                ConverterState* state) const override {
    QString text;
    if (state != nullptr && state->remainingChars > 0) {
      text += QChar(char16_t(state->state_data[0]));
      state->remainingChars = 0;
    }
    text.append(input, length);
    if (state != nullptr && !text.isEmpty() && QChar(text.back()).isHighSurrogate()) {
      state->state_data[0] = QChar(text.back()).unicode();
      state->remainingChars = 1;
      text.chop(1);
    }
    return encodeLosslessly(text);
  }

 private:
  // How many bytes at the end of `bytes` begin a sequence that is not complete (at most three).
  static int incompleteTail(const QByteArray& bytes) {
    for (int back = 1; back <= 3 && back <= bytes.size(); ++back) {
      const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
      if (isContinuation(byte)) continue;
      const int needed = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3
                         : (byte & 0xF8) == 0xF0 ? 4 : 1;
      return needed > back ? back : 0;
    }
    return 0;
  }
};

}  // namespace

void useLosslessLocaleEncoding() {
  const QTextCodec* system = QTextCodec::codecForLocale();
  if (system == nullptr || system->mibEnum() != kUtf8Mib) return;
  // Qt keeps the codecs it is given for the life of the program.
  QTextCodec::setCodecForLocale(new LosslessUtf8Codec);
}

}  // namespace kartilo::common
