#include "kartilo-sift/core/footprint_layer.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <QTemporaryDir>
#include <memory>

namespace kartilo::sift {
namespace {

struct DatasetCloser {
  void operator()(GDALDataset* dataset) const { GDALClose(dataset); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

Dataset openVector(const QString& path) {
  GDALAllRegister();
  return Dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

const QStringList kColumns = {"path",          "matched",        "reason",         "inliers",
                              "rmse_px",       "top_left_x",     "top_left_y",     "top_right_x",
                              "top_right_y",   "bottom_right_x", "bottom_right_y", "bottom_left_x",
                              "bottom_left_y", "model"};

// Corners easting or longitude first, as the report writes them.
QStringList matchedRow(const QString& photo, double x, double y, double side, const QString& rmse) {
  const auto n = [](double value) { return QString::number(value, 'g', 17); };
  return {photo,       "1",         "",          "57", rmse, n(x), n(y + side),
          n(x + side), n(y + side), n(x + side), n(y), n(x), n(y), "homography"};
}

struct SystemCase {
  int epsg;
  double x;  // easting or longitude of the first photo's bottom-left corner
  double y;
  double side;
};

class FootprintLayerTest : public ::testing::TestWithParam<SystemCase> {};

// A projected system, a geographic one other than 4326 (authority order latitude first) and a
// projected one whose authority order is northing first: the layer holds x = easting or
// longitude every time, as QGIS and GDAL read a GeoPackage.
TEST_P(FootprintLayerTest, HoldsOnePolygonPerMatchedPhotoWithTheReportsColumns) {
  const SystemCase& c = GetParam();
  const QTemporaryDir folder;
  const QString path = footprintLayerPath(folder.path());
  const std::vector<QStringList> rows = {
      matchedRow("photos/IMG_1.jpg", c.x, c.y, c.side, "0.84"),
      {"photos/IMG 2, cut.jpg", "0", "no match", "", "", "", "", "", "", "", "", "", "", ""},
      matchedRow("photos/IMG_3.jpg", c.x + c.side, c.y, c.side, "")};
  writeFootprintLayer(path, kColumns, rows, common::ReferenceSystem::fromEpsg(c.epsg));

  const Dataset dataset = openVector(path);
  ASSERT_TRUE(dataset) << CPLGetLastErrorMsg();
  ASSERT_EQ(dataset->GetLayerCount(), 1);
  OGRLayer* layer = dataset->GetLayer(0);
  EXPECT_STREQ(layer->GetName(), "footprints");
  EXPECT_EQ(wkbFlatten(layer->GetGeomType()), wkbPolygon);
  ASSERT_NE(layer->GetSpatialRef(), nullptr);
  EXPECT_STREQ(layer->GetSpatialRef()->GetAuthorityCode(nullptr),
               QByteArray::number(c.epsg).constData());

  OGRFeatureDefn* definition = layer->GetLayerDefn();
  ASSERT_EQ(definition->GetFieldCount(), kColumns.size());
  for (int i = 0; i < kColumns.size(); ++i) {
    EXPECT_EQ(definition->GetFieldDefn(i)->GetNameRef(), kColumns[i].toStdString());
  }
  EXPECT_EQ(definition->GetFieldDefn(kColumns.indexOf("path"))->GetType(), OFTString);
  EXPECT_EQ(definition->GetFieldDefn(kColumns.indexOf("inliers"))->GetType(), OFTInteger64);
  EXPECT_EQ(definition->GetFieldDefn(kColumns.indexOf("rmse_px"))->GetType(), OFTReal);
  EXPECT_EQ(definition->GetFieldDefn(kColumns.indexOf("model"))->GetType(), OFTString);

  ASSERT_EQ(layer->GetFeatureCount(), 2);
  layer->ResetReading();
  const std::unique_ptr<OGRFeature> first(layer->GetNextFeature());
  EXPECT_STREQ(first->GetFieldAsString("path"), "photos/IMG_1.jpg");
  EXPECT_DOUBLE_EQ(first->GetFieldAsDouble("rmse_px"), 0.84);
  EXPECT_EQ(first->GetFieldAsInteger64("inliers"), 57);
  OGREnvelope envelope;
  first->GetGeometryRef()->getEnvelope(&envelope);
  EXPECT_DOUBLE_EQ(envelope.MinX, c.x);
  EXPECT_DOUBLE_EQ(envelope.MinY, c.y);
  EXPECT_DOUBLE_EQ(envelope.MaxX, c.x + c.side);
  EXPECT_NEAR(first->GetGeometryRef()->toPolygon()->get_Area(), c.side * c.side,
              1e-9 * c.side * c.side);
  const std::unique_ptr<OGRFeature> second(layer->GetNextFeature());
  EXPECT_STREQ(second->GetFieldAsString("path"), "photos/IMG_3.jpg");
  // An empty cell is no value, not zero.
  EXPECT_TRUE(second->IsFieldNull(kColumns.indexOf("rmse_px")));
}

INSTANTIATE_TEST_SUITE_P(Systems, FootprintLayerTest,
                         ::testing::Values(SystemCase{31985, 289500, 9114000, 650},
                                           SystemCase{4674, -34.85, -8.01, 0.006},
                                           SystemCase{3006, 674000, 6580000, 800}));

TEST(FootprintLayer, NoMatchGivesAnEmptyLayerAndNoSystemAnUndefinedOne) {
  const QTemporaryDir folder;
  const QString path = footprintLayerPath(folder.path());
  writeFootprintLayer(path, kColumns,
                      {{"a.jpg", "0", "no match", "", "", "", "", "", "", "", "", "", "", ""}},
                      common::ReferenceSystem());
  const Dataset dataset = openVector(path);
  ASSERT_TRUE(dataset) << CPLGetLastErrorMsg();
  EXPECT_EQ(dataset->GetLayer(0)->GetFeatureCount(), 0);
  EXPECT_EQ(dataset->GetLayer(0)->GetLayerDefn()->GetFieldCount(), kColumns.size());
}

}  // namespace
}  // namespace kartilo::sift
