#include "kartilo-sift/testing/footprint_features.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <memory>

namespace kartilo::sift::testing {

QStringList footprintFeatures(const QString& path) {
  GDALAllRegister();
  const std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> dataset(
      GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY),
      [](GDALDataset* opened) { GDALClose(opened); });
  OGRLayer* layer = dataset ? dataset->GetLayerByName("footprints") : nullptr;
  if (layer == nullptr) return {"no layer \"footprints\" in " + path};
  QStringList features;
  for (const auto& feature : *layer) {
    QStringList parts;
    for (int i = 0; i < feature->GetFieldCount(); ++i) {
      parts << QString::fromUtf8(feature->GetFieldDefnRef(i)->GetNameRef()) + "=" +
                   (feature->IsFieldNull(i) ? QStringLiteral("NULL")
                                            : QString::fromUtf8(feature->GetFieldAsString(i)));
    }
    char* wkt = nullptr;
    if (feature->GetGeometryRef() != nullptr) feature->GetGeometryRef()->exportToWkt(&wkt);
    parts << QString::fromUtf8(wkt != nullptr ? wkt : "no geometry");
    CPLFree(wkt);
    features << parts.join(' ');
  }
  return features;
}

}  // namespace kartilo::sift::testing
