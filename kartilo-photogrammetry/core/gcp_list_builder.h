#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>
#include <vector>

#include "common/stop_request.h"
#include "kartilo-photogrammetry/core/altitude_source.h"
#include "kartilo-photogrammetry/core/observations.h"

namespace kartilo::photogrammetry {

// What a build needs besides the altitude source.
struct GcpBuildInputs {
  QString folder;        // the processed folder with the point files
  QString inEpsg;        // system of the point files' map positions
  QString outEpsg;       // system of the outputs; also part of the file names
  QString providerEpsg;  // system in which the altitude source takes positions
  int minimumObservations = 2;
  QString makerSite;  // named in the run script's banner
};

// A shared point without altitude; its Z is written "None".
struct AltitudeFailure {
  int number = 0;
  double x = 0.0;  // in the output system
  double y = 0.0;
  QString reason;
};

// How a build ended. Only Built writes files; the others leave every file as it was.
enum class GcpBuildEnd {
  Built,
  NothingToBuild,   // no position is seen in enough photos
  NoAltitudeFound,  // every shared point lacks its altitude
};

struct GcpBuildResult {
  GcpBuildEnd end = GcpBuildEnd::NothingToBuild;
  QString gcpFolder;  // "<folder>/GCPs"
  QStringList files;  // the five files written; empty unless the build ended Built
  int pointFiles = 0;
  int observations = 0;
  int sharedPoints = 0;
  // Without shared points: positions seen nearly (within a metre) in enough photos.
  int nearlySharedPoints = 0;
  int rows = 0;
  std::vector<AltitudeFailure> altitudeFailures;
  // Points whose altitude came from the heights kartilo-sift recorded beside the point files
  // (from its terrain model), not from the altitude source.
  int recordedAltitudes = 0;
  // Accepted lines left out for a number that is not finite.
  std::vector<SkippedLine> skippedLines;
  // Rows the OpenDroneMap file leaves out: of points without altitude, and of photos whose
  // names hold white space (which that format cannot carry).
  int odmRowsWithoutAltitude = 0;
  QStringList odmImagesLeftOut;

  bool built() const { return end == GcpBuildEnd::Built; }
};

// What to tell the user about a build that wrote nothing (empty for a built one), e.g.
// "Nothing to build: no position of <folder> is seen in at least 2 photos ...".
QString notBuiltMessage(const GcpBuildResult& result, const GcpBuildInputs& inputs);

// A build that could not write its files ("GCPs" cannot be created) or refuses a photo name
// that the files cannot carry.
class GcpBuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Builds the five ground-control files in "<folder>/GCPs" from the point files' accepted
// matches. Without a shared point, or without an altitude for any of them, nothing is written.
// `progress` gets the bar's values as the build goes on (22, 50, one per shared point, 50);
// `onAltitudeFailure` is told of each shared point without altitude as soon as it fails. Every
// file is written whole or not at all. Throws PointFileError, ConversionError (also when the
// provider's code is unusable, before any altitude is asked for or any file written),
// GcpBuildError and common::FileWriteError (which names the file and the system's reason).
// A stop asked through `stop` is answered before each shared point's altitude is asked for:
// the build throws common::StoppedByUserError and has written nothing.
GcpBuildResult createlist(const GcpBuildInputs& inputs, AltitudeSource& altitudes,
                          const std::function<void(int)>& progress = {},
                          const std::function<void(const AltitudeFailure&)>& onAltitudeFailure = {},
                          const common::StopRequest* stop = nullptr);

}  // namespace kartilo::photogrammetry
