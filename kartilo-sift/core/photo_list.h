#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace kartilo::sift {

class PhotoListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The paths a photo list names, one a line, in UTF-8, as `find ... > list` or a spreadsheet
// writes them: each line is a name as it stands (blanks and commas included), without its line
// end (LF or CR LF); empty lines are skipped. Relative paths stay relative, to the folder the
// program was started in, as on the command line. Throws PhotoListError when the file cannot be
// read.
QStringList readPhotoList(const QString& path);

}  // namespace kartilo::sift
