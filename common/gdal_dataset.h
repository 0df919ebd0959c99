#pragma once

#include <cpl_error.h>
#include <gdal.h>

#include <QString>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace kartilo::common {

// A GDAL call that failed; what() says what was attempted and gives GDAL's own reason.
class GdalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct GdalDatasetCloser {
  void operator()(GDALDatasetH dataset) const {
    if (dataset != nullptr) GDALClose(dataset);
  }
};
// The one owning handle of a GDAL dataset: closing it is what completes a file GDAL writes.
using GdalDataset = std::unique_ptr<std::remove_pointer_t<GDALDatasetH>, GdalDatasetCloser>;

// GDAL 3.6 reports failures through return values and its error state only. For the life of a
// capture GDAL's messages stay off the console and the last one is kept, so that a failed call
// can be turned into a GdalError carrying GDAL's reason. Registers GDAL's drivers on first use.
class GdalErrorCapture {
 public:
  GdalErrorCapture();
  GdalErrorCapture(const GdalErrorCapture&) = delete;
  GdalErrorCapture& operator=(const GdalErrorCapture&) = delete;

  // Forgets what earlier calls reported.
  void reset() const;
  // Whether a call since the last reset reported a failure (not a mere warning).
  bool failed() const;
  // GDAL's last message, or "GDAL gave no reason".
  QString message() const;
  // Throws GdalError("<what>: <GDAL's message>").
  [[noreturn]] void fail(const QString& what) const;

 private:
  CPLErrorHandlerPusher quiet_;
};

// Opens a raster read-only; throws GdalError naming the file when GDAL cannot.
GdalDataset openRaster(const QString& path);
// The same, an empty handle instead of an exception.
GdalDataset tryOpenRaster(const QString& path);

}  // namespace kartilo::common
