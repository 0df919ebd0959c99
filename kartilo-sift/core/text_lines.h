#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <initializer_list>

namespace kartilo::sift {

// The line end of the files a run writes: the platform's own, as GIS programs beside it expect.
#ifdef Q_OS_WIN
inline constexpr char kLineEnd[] = "\r\n";
#else
inline constexpr char kLineEnd[] = "\n";
#endif

// The lines of a UTF-8 text file without their ends. "\r\n", "\r" and "\n" all end a line, so
// files from either platform read alike; a line end at the very end gives no empty last line.
// Throws RunFileError when the file cannot be read.
QStringList readTextLines(const QString& path);

// "Line <index + 1> of "<path>"", for messages about a line of readTextLines.
QString lineLabel(int index, const QString& path);

// A text file made line by line, each line followed by kLineEnd. Nothing reaches the disk
// before close(), which replaces a file of the same name whole (through a temporary file in the
// same folder), so a failed or abandoned write leaves the earlier file as it was. Failures throw
// RunFileError naming the file and the system's reason ("No space left on device").
class LineWriter {
 public:
  explicit LineWriter(QString path);
  void writeLine(const QString& line);
  void close();

  const QString& path() const { return path_; }
  const QByteArray& content() const { return content_; }

 private:
  QString path_;
  QByteArray content_;
};

// Closes the writers as one result: every file is written and synced before the first replaces
// its namesake, so a failure leaves all of them as they were.
void closeTogether(std::initializer_list<LineWriter*> writers);

// `bytes` as the new content of `path`, whole or not at all; RunFileError as for LineWriter.
void writeRunFile(const QString& path, const QByteArray& bytes);

}  // namespace kartilo::sift
