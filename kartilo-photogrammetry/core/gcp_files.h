#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "common/atomic_file.h"
#include "kartilo-photogrammetry/core/shared_points.h"

namespace kartilo::photogrammetry {

// One ground-control file written whole: its text gathers in memory and goes to a temporary
// file beside the target in large pieces; only commit() puts it in place, so a failed build
// leaves an earlier file of the same name as it was. Text is written in the system's 8-bit
// encoding.
class GcpFileSink {
 public:
  // Throws common::FileWriteError when the folder does not take the temporary file.
  explicit GcpFileSink(const QString& path);
  // Throw common::FileWriteError naming the file and the system's reason.
  void put(const QString& text);
  // Hands the gathered text to the file: a full disk shows here, before any file of a build
  // replaces its predecessor.
  void flush();
  // Flushes, syncs and renames into place.
  void commit();

 private:
  common::AtomicFile file_;
  QByteArray pending_;
};

// Where the five ground-control files of one output code go, with "\n" line ends.
struct GcpFileSinks {
  GcpFileSink* link;         // sfm_georef: one line per shared point
  GcpFileSink* observation;  // sfm_georef: one line per row
  GcpFileSink* vsfm;         // VisualSFM ".gcp"
  GcpFileSink* runScript;    // Metashape Python script that creates and places the markers
  GcpFileSink* odm;          // OpenDroneMap "gcp_list" file
};

struct GcpFileNames {
  QString link;
  QString observation;
  QString vsfm;
  QString runScript;
  QString odm;

  QStringList all() const { return {link, observation, vsfm, runScript, odm}; }
};

// The file names for the output code `outEpsg` ("sfm_georef-link_<code>.txt", ...,
// "gcp_list_<code>.txt").
GcpFileNames gcpFileNames(const QString& outEpsg);

// Why no ground-control file can carry `imageName` in a row of its own (a double quote ends the
// quoted names of the sfm_georef and VisualSFM files, a line break or other control character
// splits or garbles a row), or an empty text when it can.
QString unwritableImageNameReason(const QString& imageName);

// Whether the OpenDroneMap file can name the image: its rows are split at white space.
bool odmCanNameImage(const QString& imageName);

// The first line of the OpenDroneMap file: "EPSG:<code>" for a decimal code, otherwise the
// system as a PROJ string. Throws ConversionError for a system GDAL does not know.
QString odmSystemLine(const QString& outEpsg);

// Writes the files for the shared points (with one altitude each, in the same order) and their
// rows, as they are formed: a large run holds hundreds of thousands of rows, whose texts need
// not all be in memory at once. `makerSite` is named in the script's banner. The OpenDroneMap
// file leaves out the rows of points without altitude and of images it cannot name. Throws
// common::FileWriteError when a sink refuses a write.
void writeGcpFiles(const GcpFileSinks& sinks, const QString& outEpsg,
                   const std::vector<SharedPoint>& points,
                   const std::vector<std::optional<double>>& altitudes,
                   const std::vector<SharedPointRow>& rows, const QString& makerSite);

// `text` as a single-quoted Python string literal that holds exactly `text`: backslashes,
// quotes, control and non-ASCII characters are escaped, so the literal is plain ASCII.
QString pythonStringLiteral(const QString& text);

}  // namespace kartilo::photogrammetry
