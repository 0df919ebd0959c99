#pragma once

#include <QByteArray>
#include <QString>

namespace kartilo::common {

// Text of a file that other programs or other systems may have written: decoded as UTF-8 (the
// system's 8-bit encoding here), but a byte that is not part of valid UTF-8 (a Latin-1 "é"
// written elsewhere) is kept as the lone surrogate U+DC80 to U+DCFF instead of becoming U+FFFD,
// so that encodeLosslessly() gives back the very bytes that were read. Where the system's 8-bit
// encoding is not UTF-8, its own codec is used both ways.
QString decodeLosslessly(const QByteArray& bytes);
QByteArray encodeLosslessly(const QString& text);

// Where the system's 8-bit encoding is UTF-8, makes Qt's conversions to and from it (program
// arguments, file names through QFile::encodeName, QString::fromLocal8Bit) lossless as above,
// so that a file whose name is not valid UTF-8 (a Latin-1 "café.jpg" from an old archive) can be
// given on the command line and opened like any other. Call first thing in main().
void useLosslessLocaleEncoding();

}  // namespace kartilo::common
