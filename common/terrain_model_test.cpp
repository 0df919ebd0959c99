#include "common/terrain_model.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "common/coordinate_transform.h"

namespace kartilo::common {
namespace {

constexpr int kMapEpsg = 31985;  // SIRGAS 2000 / UTM zone 25S, the sample base's system
// A square of the sample area, in kMapEpsg metres.
const QRectF kArea(290000, 9110000, 4000, 4000);

// A model's grid: its corner, cell size and size in its own system, and what it holds.
struct Grid {
  double left, top, cell;
  int width, height;
  GDALDataType type = GDT_Float32;
  QByteArray system;  // WKT; empty for none
  std::optional<double> noData;
  QByteArray unit;  // the band's unit type
  // The height stored at a position of the model's system; NaN stores the no-data marker.
  std::function<double(double x, double y)> stored;
};

QString writeModel(const QString& path, const Grid& grid) {
  GDALAllRegister();
  GDALDatasetH dataset =
      GDALCreate(GDALGetDriverByName("GTiff"), QFile::encodeName(path).constData(), grid.width,
                 grid.height, 1, grid.type, nullptr);
  EXPECT_NE(dataset, nullptr);
  double transform[6] = {grid.left, grid.cell, 0, grid.top, 0, -grid.cell};
  GDALSetGeoTransform(dataset, transform);
  if (!grid.system.isEmpty()) GDALSetProjection(dataset, grid.system.constData());
  GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
  if (grid.noData) GDALSetRasterNoDataValue(band, *grid.noData);
  if (!grid.unit.isEmpty()) GDALSetRasterUnitType(band, grid.unit.constData());
  std::vector<double> cells(std::size_t(grid.width) * grid.height);
  for (int r = 0; r < grid.height; ++r) {
    for (int c = 0; c < grid.width; ++c) {
      const double value =
          grid.stored(grid.left + (c + 0.5) * grid.cell, grid.top - (r + 0.5) * grid.cell);
      cells[std::size_t(r) * grid.width + c] =
          std::isnan(value) && grid.noData ? *grid.noData : value;
    }
  }
  EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, grid.width, grid.height, cells.data(), grid.width,
                         grid.height, GDT_Float64, 0, 0),
            CE_None);
  GDALClose(dataset);
  return path;
}

QByteArray wktOf(const OGRSpatialReference& reference) {
  char* text = nullptr;
  const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
  EXPECT_EQ(reference.exportToWkt(&text, options), OGRERR_NONE);
  QByteArray wkt(text);
  CPLFree(text);
  return wkt;
}

QByteArray epsgWkt(int code) {
  OGRSpatialReference reference;
  EXPECT_EQ(reference.importFromEPSG(code), OGRERR_NONE);
  return wktOf(reference);
}

// UTM zone 25S with a false easting of its own: a national grid no EPSG code names, over a
// vertical system in US survey feet.
QByteArray compoundWithoutCode() {
  OGRSpatialReference horizontal;
  horizontal.SetProjCS("Local grid");
  horizontal.SetWellKnownGeogCS("WGS84");
  horizontal.SetTM(0, -33, 0.9996, 100000, 10000000);
  OGRSpatialReference vertical;
  EXPECT_EQ(vertical.importFromEPSG(6360), OGRERR_NONE);  // NAVD88 height (ftUS)
  OGRSpatialReference compound;
  EXPECT_EQ(compound.SetCompoundCS("Local grid + height in feet", &horizontal, &vertical),
            OGRERR_NONE);
  return wktOf(compound);
}

// A plane of the map system: bilinear lookups reproduce it exactly.
double mapPlane(double x, double y) { return 200 + 0.01 * (x - 290000) - 0.02 * (y - 9110000); }

// The map position (x, y) in the system of `wkt`, via the geodesy layer.
std::pair<double, double> inSystem(const QByteArray& wkt, double x, double y) {
  return CoordinateTransform(ReferenceSystem::fromEpsg(kMapEpsg),
                             ReferenceSystem::fromDefinition(wkt))
      .apply(x, y);
}

struct Case {
  const char* name;
  Grid grid;
  std::optional<int> epsgGiven;
  // Map positions and the height expected there; none for no height.
  std::vector<std::pair<QPointF, std::optional<double>>> expected;
  bool covers = true;
};

std::vector<Case> cases() {
  const QByteArray utm = epsgWkt(kMapEpsg);
  const QByteArray geographic = epsgWkt(4674);  // SIRGAS 2000, latitude first by authority
  const QByteArray compound = compoundWithoutCode();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A plane in degrees of longitude and latitude, about as steep as mapPlane.
  const auto degreePlane = [](double lon, double lat) {
    return 300 + 1000 * (lon + 34.9) + 2000 * (lat + 8.0);
  };
  const auto [lon, lat] = inSystem(geographic, 291234.5, 9112345.5);
  const auto [gridX, gridY] = inSystem(compound, 291234.5, 9112345.5);
  return {
      {"ProjectedModelInTheMapSystem",
       {289000, 9115000, 30, 200, 200, GDT_Float32, utm, std::nullopt, {}, mapPlane},
       std::nullopt,
       {{{291234.5, 9112345.5}, mapPlane(291234.5, 9112345.5)},
        {{290017.0, 9113999.0}, mapPlane(290017.0, 9113999.0)},
        // Beyond the model's edge.
        {{295100.0, 9112000.0}, std::nullopt}}},
      {"GeographicModelUnderAProjectedMap",
       {-34.93, -7.98, 0.0005, 200, 200, GDT_Float32, geographic, std::nullopt, {}, degreePlane},
       std::nullopt,
       {{{291234.5, 9112345.5}, degreePlane(lon, lat)}}},
      {"CompoundSystemWithoutCodeInFeet",
       {-110500,
        9115000,
        30,
        200,
        200,
        GDT_Float32,
        compound,
        std::nullopt,
        {},
        [](double x, double y) { return 1000 + 0.1 * (x + 110500) + 0.05 * (9115000 - y); }},
       std::nullopt,
       {{{291234.5, 9112345.5},
         (1000 + 0.1 * (gridX + 110500) + 0.05 * (9115000 - gridY)) * 1200.0 / 3937.0}}},
      {"NanHolesGiveNoHeightOnlyInsideThem",
       {289000,
        9115000,
        30,
        200,
        200,
        GDT_Float32,
        utm,
        nan,
        {},
        [](double x, double y) {
          return x > 291000 && x < 291300 && y > 9112000 && y < 9112300 ? NAN : mapPlane(x, y);
        }},
       std::nullopt,
       {{{291150, 9112150}, std::nullopt},
        // A cell and a half from the hole: its neighbours are all heights.
        {{290950, 9112150}, mapPlane(290950, 9112150)},
        {{291150, 9111950}, mapPlane(291150, 9111950)}}},
      {"NoDataValueInWholeNumbers",
       {289000,
        9115000,
        30,
        200,
        200,
        GDT_Int16,
        utm,
        -9999.0,
        {},
        [](double x, double) { return x < 290500 ? NAN : 250.0; }},
       std::nullopt,
       {{{290200, 9112000}, std::nullopt}, {{291500, 9112000}, 250.0}}},
      {"FeetNamedByTheBand",
       {289000, 9115000, 30, 200, 200, GDT_Float32, utm, std::nullopt, "ft",
        [](double, double) { return 1000.0; }},
       std::nullopt,
       {{{291234.5, 9112345.5}, 304.8}}},
      {"NoSystemButACodeGiven",
       {289000, 9115000, 30, 200, 200, GDT_Float32, {}, std::nullopt, {}, mapPlane},
       kMapEpsg,
       {{{291234.5, 9112345.5}, mapPlane(291234.5, 9112345.5)}}},
      {"ModelThatMissesTheArea",
       {400000, 9115000, 30, 100, 100, GDT_Float32, utm, std::nullopt, {}, mapPlane},
       std::nullopt,
       {{{291234.5, 9112345.5}, std::nullopt}},
       false},
  };
}

class TerrainModelCases : public ::testing::TestWithParam<Case> {};

TEST_P(TerrainModelCases, GivesBilinearHeightsInMetresAtMapPositions) {
  const Case& c = GetParam();
  QTemporaryDir folder;
  const QString path = writeModel(folder.filePath("dem.tif"), c.grid);
  const TerrainModel model({path, c.epsgGiven}, ReferenceSystem::fromEpsg(kMapEpsg), kArea);
  EXPECT_EQ(model.coversArea(), c.covers);
  for (const auto& [position, height] : c.expected) {
    SCOPED_TRACE(testing::Message() << position.x() << ", " << position.y());
    const std::optional<double> found = model.heightAt(position.x(), position.y());
    ASSERT_EQ(found.has_value(), height.has_value()) << (found ? *found : 0.0);
    if (height) {
      EXPECT_NEAR(*found, *height, 1e-3);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, TerrainModelCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TerrainModel, ReadsOnlyTheCellsUnderTheAreaCoarserBeyondTheBudget) {
  QTemporaryDir folder;
  const QString path = writeModel(folder.filePath("dem.tif"), {280000,
                                                               9125000,
                                                               10,
                                                               2000,
                                                               2000,
                                                               GDT_Float32,
                                                               epsgWkt(kMapEpsg),
                                                               std::nullopt,
                                                               {},
                                                               mapPlane});
  // About 400 x 400 cells lie under the area; a budget of a tenth of them reads them coarser,
  // and a plane stays a plane.
  const TerrainModel model({path, {}}, ReferenceSystem::fromEpsg(kMapEpsg), kArea, 16000);
  EXPECT_GT(model.cellSize(), 30.0);
  EXPECT_NEAR(*model.heightAt(291234.5, 9112345.5), mapPlane(291234.5, 9112345.5), 1e-2);
  // Outside the area's cells, though inside the file.
  EXPECT_FALSE(model.heightAt(281000, 9124000).has_value());
}

struct Refusal {
  const char* name;
  std::function<QString(const QString& folder)> make;
  const char* message;
};

class TerrainModelRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(TerrainModelRefusals, SayWhatIsWrongWithTheFile) {
  QTemporaryDir folder;
  const QString path = GetParam().make(folder.path());
  try {
    TerrainModel({path, {}}, ReferenceSystem::fromEpsg(kMapEpsg), kArea);
    FAIL() << "accepted";
  } catch (const TerrainModelError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
        << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TerrainModelRefusals,
    ::testing::Values(
        Refusal{"TextFile",
                [](const QString& folder) {
                  QFile file(folder + "/heights.tif");
                  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                  file.write("not a raster\n");
                  return file.fileName();
                },
                "is not a raster"},
        Refusal{"Missing", [](const QString& folder) { return folder + "/none.tif"; },
                "is not a raster"},
        Refusal{"NoSystem",
                [](const QString& folder) {
                  return writeModel(
                      folder + "/dem.tif",
                      {289000, 9115000, 30, 10, 10, GDT_Float32, {}, std::nullopt, {}, mapPlane});
                },
                "--dtm-epsg"},
        Refusal{"HeightsInAnUnknownUnit",
                [](const QString& folder) {
                  return writeModel(folder + "/dem.tif",
                                    {289000, 9115000, 30, 10, 10, GDT_Float32, epsgWkt(kMapEpsg),
                                     std::nullopt, "kelvin", mapPlane});
                },
                "\"kelvin\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kartilo::common
