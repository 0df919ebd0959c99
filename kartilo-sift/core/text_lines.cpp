#include "kartilo-sift/core/text_lines.h"

#include <QDir>
#include <QFile>
#include <vector>

#include "common/atomic_file.h"
#include "kartilo-sift/core/run_file_error.h"

namespace kartilo::sift {
namespace {

[[noreturn]] void fail(const QString& what, const QFile& file) {
  throw RunFileError(QStringLiteral("Cannot %1 \"%2\": %3.")
                         .arg(what, QDir::toNativeSeparators(file.fileName()), file.errorString())
                         .toStdString());
}

}  // namespace

QStringList readTextLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) fail(QStringLiteral("read"), file);
  QString text = QString::fromUtf8(file.readAll());
  if (file.error() != QFileDevice::NoError) fail(QStringLiteral("read"), file);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  if (text.isEmpty()) return {};
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text.split(QLatin1Char('\n'));
}

QString lineLabel(int index, const QString& path) {
  return QStringLiteral("Line %1 of \"%2\"").arg(index + 1).arg(QDir::toNativeSeparators(path));
}

LineWriter::LineWriter(QString path) : path_(std::move(path)) {}

void LineWriter::writeLine(const QString& line) { content_ += line.toUtf8() + kLineEnd; }

void LineWriter::close() { closeTogether({this}); }

void closeTogether(std::initializer_list<LineWriter*> writers) {
  std::vector<common::FileContent> files;
  for (const LineWriter* writer : writers) {
    files.push_back({common::toFsPath(writer->path()), writer->content().toStdString()});
  }
  try {
    common::writeFilesAtomically(files);
  } catch (const common::FileWriteError& error) {
    throw RunFileError(error.what());
  }
}

void writeRunFile(const QString& path, const QByteArray& bytes) {
  try {
    common::writeFileAtomically(path, bytes);
  } catch (const common::FileWriteError& error) {
    throw RunFileError(error.what());
  }
}

}  // namespace kartilo::sift
