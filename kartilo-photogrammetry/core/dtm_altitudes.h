#pragma once

#include <QString>
#include <memory>

#include "kartilo-photogrammetry/core/altitude_source.h"

class GDALDataset;

namespace kartilo::photogrammetry {

// Altitudes read from band 1 of a DTM raster at the cell that holds the position.
class DtmAltitudes : public AltitudeSource {
 public:
  explicit DtmAltitudes(QString path);
  ~DtmAltitudes() override;

  // The cell is found through the geotransform with both indices truncated towards zero; a
  // raster that cannot be opened, a cell outside it, and a cell that holds the band's no-data
  // value or a value that is not finite (NaN) give no altitude.
  Altitude getZ(double x, double y) override;

 private:
  QString path_;
  std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> dataset_;
  bool opened_ = false;
};

}  // namespace kartilo::photogrammetry
