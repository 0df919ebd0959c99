#include "kartilo-sift/core/footprint_layer.h"

#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <array>
#include <memory>
#include <optional>

#include "common/atomic_file.h"
#include "common/gdal_dataset.h"

namespace kartilo::sift {
namespace {

const std::array<const char*, 8> kCornerColumns = {
    "top_left_x",     "top_left_y",     "top_right_x",   "top_right_y",
    "bottom_right_x", "bottom_right_y", "bottom_left_x", "bottom_left_y"};

OGRFieldType columnType(const std::vector<QStringList>& rows, int column) {
  bool integers = true;
  bool numbers = true;
  bool any = false;
  for (const QStringList& row : rows) {
    const QString text = row.value(column);
    if (text.isEmpty()) continue;
    any = true;
    bool ok = false;
    text.toLongLong(&ok);
    integers = integers && ok;
    text.toDouble(&ok);
    numbers = numbers && ok;
  }
  if (!any) return OFTString;
  return integers ? OFTInteger64 : numbers ? OFTReal : OFTString;
}

// The photo's outline from its row, or none when the row has no complete footprint.
std::optional<OGRPolygon> outline(const QStringList& row, const std::array<int, 8>& at) {
  std::array<double, 8> values{};
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (at[i] < 0) return std::nullopt;
    bool ok = false;
    values[i] = row.value(at[i]).toDouble(&ok);
    if (!ok) return std::nullopt;
  }
  OGRLinearRing ring;
  for (int corner = 0; corner <= 4; ++corner) {
    ring.addPoint(values[2 * (corner % 4)], values[2 * (corner % 4) + 1]);
  }
  OGRPolygon polygon;
  polygon.addRing(&ring);
  return polygon;
}

class MemoryFile {
 public:
  MemoryFile()
      : path_(QStringLiteral("/vsimem/footprints-%1.gpkg")
                  .arg(QUuid::createUuid().toString(QUuid::Id128))
                  .toStdString()) {}
  ~MemoryFile() {
    VSIUnlink(path_.c_str());
    // SQLite's journal, should one be left.
    VSIUnlink((path_ + "-journal").c_str());
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  const std::string& path() const { return path_; }
  QByteArray bytes() const {
    vsi_l_offset length = 0;
    const GByte* data = VSIGetMemFileBuffer(path_.c_str(), &length, FALSE);
    return data == nullptr ? QByteArray()
                           : QByteArray(reinterpret_cast<const char*>(data), int(length));
  }

 private:
  std::string path_;
};

struct DatasetCloser {
  void operator()(GDALDataset* dataset) const { GDALClose(dataset); }
};

}  // namespace

QString footprintLayerPath(const QString& folder) {
  return QDir(QFileInfo(folder).absoluteFilePath()).absoluteFilePath("footprints.gpkg");
}

QByteArray footprintLayer(const QStringList& columns, const std::vector<QStringList>& rows,
                          const common::ReferenceSystem& system) {
  const common::GdalErrorCapture capture;
  const MemoryFile file;
  {
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    if (driver == nullptr) capture.fail(QStringLiteral("GDAL has no GeoPackage driver"));
    std::unique_ptr<GDALDataset, DatasetCloser> dataset(
        driver->Create(file.path().c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset) capture.fail(QStringLiteral("Cannot make the footprint layer"));

    std::unique_ptr<OGRSpatialReference> reference;
    if (!system.isNone()) {
      reference.reset(system.spatialReference()->Clone());
      // The report's corners are easting or longitude first, whatever the system's axis order.
      reference->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }
    OGRLayer* layer = dataset->CreateLayer("footprints", reference.get(), wkbPolygon, nullptr);
    if (layer == nullptr) capture.fail(QStringLiteral("Cannot make the footprint layer"));
    for (int column = 0; column < columns.size(); ++column) {
      OGRFieldDefn field(columns[column].toUtf8().constData(), columnType(rows, column));
      if (layer->CreateField(&field) != OGRERR_NONE) {
        capture.fail(QStringLiteral("Cannot add the column \"%1\" to the footprint layer")
                         .arg(columns[column]));
      }
    }

    std::array<int, 8> cornerAt{};
    for (std::size_t i = 0; i < kCornerColumns.size(); ++i) {
      cornerAt[i] = int(columns.indexOf(QLatin1String(kCornerColumns[i])));
    }
    // One transaction: SQLite commits each feature on its own otherwise, a disk sync apiece.
    dataset->StartTransaction();
    for (const QStringList& row : rows) {
      std::optional<OGRPolygon> polygon = outline(row, cornerAt);
      if (!polygon) continue;
      const std::unique_ptr<OGRFeature> feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
      for (int column = 0; column < columns.size(); ++column) {
        const QString text = row.value(column);
        if (text.isEmpty()) {
          feature->SetFieldNull(column);
        } else {
          feature->SetField(column, text.toUtf8().constData());
        }
      }
      feature->SetGeometry(&*polygon);
      if (layer->CreateFeature(feature.get()) != OGRERR_NONE) {
        capture.fail(QStringLiteral("Cannot add a footprint to the layer"));
      }
    }
    if (dataset->CommitTransaction() != OGRERR_NONE) {
      capture.fail(QStringLiteral("Cannot finish the footprint layer"));
    }
  }
  return file.bytes();
}

void writeFootprintLayer(const QString& path, const QStringList& columns,
                         const std::vector<QStringList>& rows,
                         const common::ReferenceSystem& system) {
  common::writeFileAtomically(path, footprintLayer(columns, rows, system));
}

}  // namespace kartilo::sift
