#pragma once

#include <QString>

#include "kartilo-photogrammetry/core/altitude_source.h"

namespace kartilo::photogrammetry {

struct ElevationServiceOptions {
  // Host and port of the OpenTopoData service, with or without the version root "/v1"
  // ("http://127.0.0.1:5000", "https://api.opentopodata.org/v1"); requests go to
  // "<host>/v1/aster30m". By default the toolkit setting ElevationServiceBase.
  QString base;
  // The public service allows about one request per second and blocks clients that go faster.
  int pauseMs = 5000;
  // A bound on one request, so that a silent server cannot hang the build for good.
  int timeoutMs = 60000;
};

// The options of the running program: the configured base address, a 5-second pause.
ElevationServiceOptions defaultElevationServiceOptions();

// Altitudes from the OpenTopoData service's "aster30m" data set. Positions are WGS 84
// longitude, latitude; the request names the latitude first.
class ElevationService : public AltitudeSource {
 public:
  explicit ElevationService(ElevationServiceOptions options);

  // A null elevation is 0.0 (the sea, where the data set has no value). No answer, an error
  // status or an answer without a usable "elevation" gives no altitude. The pause follows every
  // answer that gave an altitude. Needs a QCoreApplication.
  Altitude getZ(double longitude, double latitude) override;

 private:
  ElevationServiceOptions options_;
};

}  // namespace kartilo::photogrammetry
