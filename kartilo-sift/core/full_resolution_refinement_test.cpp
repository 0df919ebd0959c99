// Control points measured again on real GDAL rasters: a textured base, a photo warped from it
// with a known homography, and a working-copy match that is several original pixels off.
#include "kartilo-sift/core/full_resolution_refinement.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/gdal_dataset.h"

namespace kartilo::sift {
namespace {

constexpr int kBaseSide = 1600;
constexpr int kPhotoWidth = 1200;
constexpr int kPhotoHeight = 900;
constexpr double kFactor = 8.0;  // original pixels per working-copy pixel, both images

void writeGrey(const QString& path, const cv::Mat& grey,
               const std::optional<std::array<double, 6>>& geo = {}) {
  const common::GdalErrorCapture capture;
  GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GTiff"), path.toUtf8().constData(),
                                    grey.cols, grey.rows, 1, GDT_Byte, nullptr);
  ASSERT_NE(dataset, nullptr) << capture.message().toStdString();
  cv::Mat bytes;
  grey.convertTo(bytes, CV_8U);
  EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Write, 0, 0, grey.cols, grey.rows,
                         bytes.data, grey.cols, grey.rows, GDT_Byte, 0, 0),
            CE_None);
  if (geo) GDALSetGeoTransform(dataset, const_cast<double*>(geo->data()));
  GDALClose(dataset);
}

// Ground-like texture at a few scales, seeded.
cv::Mat texture(int width, int height) {
  cv::RNG rng(20261215);
  cv::Mat sum(height, width, CV_32F, cv::Scalar(128));
  for (const auto& [sigma, amplitude] : {std::pair{1.2, 14.0}, {3.5, 22.0}, {12.0, 30.0}}) {
    cv::Mat noise(height, width, CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), sigma);
    cv::Scalar mean, deviation;
    cv::meanStdDev(noise, mean, deviation);
    sum += noise * (amplitude / deviation[0]);
  }
  return sum;
}

// Photo corner position -> base corner position: turned, 0.8 base pixels per photo pixel,
// tilted, centred on the base or `east` base pixels east of its centre.
QTransform truth(double east = 0.0) {
  return QTransform::fromTranslate(-kPhotoWidth / 2.0, -kPhotoHeight / 2.0) *
         QTransform().rotate(15).scale(0.8, 0.8) * QTransform(1, 0, 4e-5, 0, 1, -3e-5, 0, 0, 1) *
         QTransform::fromTranslate(kBaseSide / 2.0 + east, kBaseSide / 2.0);
}

cv::Matx33d toMatrix(const QTransform& t) {
  return {t.m11(), t.m21(), t.m31(), t.m12(), t.m22(), t.m32(), t.m13(), t.m23(), t.m33()};
}

struct Case {
  const char* name;
  // Changes the base texture before the photo is taken from it.
  std::function<void(cv::Mat& base)> ground;
  // The working-copy inliers, in the user's photo pixels.
  std::function<std::vector<QPointF>()> inliers;
  bool refined = true;
  // For a refined result: the base pixel column left of which no point may come.
  double firstColumn = 0.0;
  double east = 0.0;  // where the photo lies on the base, as for truth()
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<QPointF> grid(double margin, int columns, int rows) {
  std::vector<QPointF> points;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      points.emplace_back(margin + (kPhotoWidth - 2 * margin) * (c + 0.5) / columns,
                          margin + (kPhotoHeight - 2 * margin) * (r + 0.5) / rows);
    }
  }
  return points;
}

// Points within a few pixels of the photo's border, where no window fits.
std::vector<QPointF> border() {
  std::vector<QPointF> points;
  for (int i = 0; i < 40; ++i) {
    const double t = (i + 0.5) / 40;
    points.emplace_back(t * kPhotoWidth, 4.0);
    points.emplace_back(t * kPhotoWidth, kPhotoHeight - 4.0);
    points.emplace_back(4.0, t * kPhotoHeight);
    points.emplace_back(kPhotoWidth - 4.0, t * kPhotoHeight);
  }
  return points;
}

class FullResolutionRefinementTest : public ::testing::TestWithParam<Case> {
 protected:
  // Writes the pair and returns the working-copy match: the truth, 0.7 working pixels
  // (5.6 original pixels) and 0.4 % of scale off.
  ImageControlPoints makePair(const Case& c) {
    cv::Mat base = texture(kBaseSide, kBaseSide);
    if (c.ground) c.ground(base);
    writeGrey(basePath(), base);
    // warpPerspective counts from pixel centres.
    const QTransform centres =
        QTransform::fromTranslate(0.5, 0.5) * truth(c.east) * QTransform::fromTranslate(-0.5, -0.5);
    cv::Mat photo;
    cv::warpPerspective(base, photo, cv::Mat(toMatrix(centres)),
                        cv::Size(kPhotoWidth, kPhotoHeight),
                        cv::INTER_CUBIC | cv::WARP_INVERSE_MAP);
    writeGrey(photoPath(), photo);

    ImageControlPoints image;
    image.originalSize = QSize(kPhotoWidth, kPhotoHeight);
    image.workingCopySize = QSize(kPhotoWidth / kFactor, kPhotoHeight / kFactor);
    image.originalToPhoto = QTransform::fromScale(1 / kFactor, 1 / kFactor);
    const QTransform off =
        QTransform::fromTranslate(0.7, -0.5) * QTransform::fromScale(1.004, 1.004);
    image.photoToBase = QTransform::fromScale(kFactor, kFactor) * truth(c.east) *
                        QTransform::fromScale(1 / kFactor, 1 / kFactor) * off;
    for (const QPointF& p : c.inliers()) {
      ControlPoint point;
      point.originalPixel = p;
      point.inlier = true;
      image.points.push_back(point);
    }
    return image;
  }

  FullResolutionImages images() const {
    return {photoPath(), basePath(), QTransform::fromScale(kFactor, kFactor)};
  }
  QString basePath() const { return dir_.filePath("base.tif"); }
  QString photoPath() const { return dir_.filePath("photo.tif"); }

  QTemporaryDir dir_;
};

TEST_P(FullResolutionRefinementTest, MeasuresWhatCanBeMeasuredAndSaysWhyNot) {
  const Case& c = GetParam();
  const ImageControlPoints image = makePair(c);
  const FullResolutionRefinement result = refineAtFullResolution(image, images());
  ASSERT_EQ(result.refined, c.refined) << result.reason.toStdString();
  if (!c.refined) {
    EXPECT_FALSE(result.reason.isEmpty());
    EXPECT_TRUE(result.points.empty());
    return;
  }
  EXPECT_TRUE(result.reason.isEmpty());
  EXPECT_GE(result.remeasured, 20);
  EXPECT_EQ(int(result.points.size()), result.remeasured);
  EXPECT_LT(result.rmse.value_or(INFINITY), 0.2);
  std::vector<double> errors;
  for (const RefinedControlPoint& point : result.points) {
    errors.push_back(QLineF(truth(c.east).map(point.originalPixel), point.basePixel).length());
    EXPECT_GE(point.basePixel.x(), c.firstColumn);
    const QPointF copy = point.basePixel / kFactor;
    EXPECT_NEAR(point.baseCopyPixel.x(), copy.x(), 1e-9);
    EXPECT_NEAR(point.baseCopyPixel.y(), copy.y(), 1e-9);
    EXPECT_FALSE(point.map.has_value());
  }
  std::sort(errors.begin(), errors.end());
  EXPECT_LT(errors[errors.size() * 95 / 100], 0.25) << "95th percentile, base pixels";
  // The refit homography over the photo: within 0.15 base pixels where the ground could be
  // measured, and extrapolated over ground that could not within 0.5.
  for (const QPointF& p : grid(0, 8, 6)) {
    const QPointF truthOnBase = truth(c.east).map(p);
    const double limit = truthOnBase.x() >= c.firstColumn + 64 ? 0.15 : 0.5;
    EXPECT_LT(QLineF(truthOnBase, result.originalToBase.map(p)).length(), limit)
        << p.x() << ", " << p.y();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullResolutionRefinementTest,
    ::testing::Values(
        Case{"Textured", {}, [] { return grid(20, 16, 12); }},
        // Ground without texture west of column 800: nothing is measured there.
        Case{"HalfTextureless", [](cv::Mat& base) { base.colRange(0, 800).setTo(cv::Scalar(128)); },
             [] { return grid(20, 16, 12); }, true, 800 - 32},
        // Windows that would reach past the photo's edge are left out, not measured
        // on the black outside it.
        Case{"InliersAtTheEdges",
             {},
             [] {
               std::vector<QPointF> points = border();
               for (const QPointF& p : grid(150, 6, 5)) points.push_back(p);
               return points;
             }},
        // The lattice inside the photo is measured whichever matches carried the homography.
        Case{"OnlyAtTheEdges", {}, border},
        // A photo a quarter of which shows ground west of the base: only windows wholly on
        // the base are measured.
        Case{"PhotoPastTheBaseEdge", {}, [] { return grid(20, 16, 12); }, true, 32, -500},
        Case{"Textureless", [](cv::Mat& base) { base.setTo(cv::Scalar(90)); },
             [] { return grid(20, 16, 12); }, false},
        Case{"TooFewInliers", {}, [] { return grid(20, 2, 2); }, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Over relief true matches lie off the working-copy homography and the engine leaves them out.
// Inliers only in the photo's west half; in the north-east quarter true matches that are not
// inliers, in the south-east quarter mismatches (60 base pixels off, within a search window of
// the homography; 300 off, beyond it). Lattice nodes are looked for at the offset of their
// nearest match: the true ones lead to points, a mismatch's offset to none (its window does not
// agree), so no point lies off the truth.
TEST_F(FullResolutionRefinementTest, MatchesOffTheHomographyAreMeasuredWhereTheirWindowsAgree) {
  ImageControlPoints image = makePair({"West inliers", {}, [] {
                                         std::vector<QPointF> west;
                                         for (const QPointF& p : grid(20, 16, 12)) {
                                           if (p.x() < kPhotoWidth / 2.0) west.push_back(p);
                                         }
                                         return west;
                                       }});
  for (const QPointF& p : grid(20, 16, 12)) {
    if (p.x() < kPhotoWidth / 2.0) continue;
    const bool north = p.y() < kPhotoHeight / 2.0;
    const QPointF off = north ? QPointF(1.5, -1.0) : QPointF(p.x() < 900 ? 60 : 300, 0);
    ControlPoint point;
    point.originalPixel = p;
    point.basePixel = (truth().map(p) + off) / kFactor;
    image.points.push_back(point);
  }
  const FullResolutionRefinement result = refineAtFullResolution(image, images());
  ASSERT_TRUE(result.refined) << result.reason.toStdString();
  int northEast = 0;
  for (const RefinedControlPoint& point : result.points) {
    const QPointF p = point.originalPixel;
    EXPECT_LT(QLineF(truth().map(p), point.basePixel).length(), 0.3) << p.x() << ", " << p.y();
    if (p.x() > kPhotoWidth / 2.0 + 40 && p.y() < kPhotoHeight / 2.0 - 40) ++northEast;
  }
  EXPECT_GE(northEast, 10);
}

TEST(FullResolutionRefinement, UnreadableImageIsReportedNotThrown) {
  QTemporaryDir dir;
  ImageControlPoints image;
  image.originalSize = QSize(kPhotoWidth, kPhotoHeight);
  image.originalToPhoto = QTransform::fromScale(1 / kFactor, 1 / kFactor);
  for (const QPointF& p : grid(20, 16, 12)) image.points.push_back({{}, {}, p, {}, true});
  const FullResolutionRefinement result = refineAtFullResolution(
      image, {dir.filePath("missing.jpg"), dir.filePath("missing.tif"), QTransform()});
  EXPECT_FALSE(result.refined);
  EXPECT_TRUE(result.reason.contains("missing.tif")) << result.reason.toStdString();
}

TEST(FullResolutionRefinement, BaseCopyToOriginalFollowsBothGeotransforms) {
  QTemporaryDir dir;
  const QString base = dir.filePath("base.tif");
  // 400 x 300 pixels of 2 m from (1000, 2000); a copy of 100 x 75 pixels of 8 m.
  writeGrey(base, cv::Mat(300, 400, CV_8U, cv::Scalar(1)),
            std::array<double, 6>{1000, 2, 0, 2000, 0, -2});
  struct Row {
    const char* name;
    std::optional<WorldFile> world;
    QPointF copyCorner;  // the copy's (0, 0) in original pixels
    double scale;
  };
  for (const Row& row : {
           Row{"same extent", WorldFile{8, -8, 1004, 1996}, {0, 0}, 4},
           // gdalwarp may widen the extent by part of a pixel.
           Row{"shifted a copy pixel", WorldFile{8, -8, 1012, 1988}, {4, 4}, 4},
           Row{"no world file: the sizes", std::nullopt, {0, 0}, 4},
       }) {
    SCOPED_TRACE(row.name);
    const QTransform t = baseCopyToOriginalBase(base, QSize(100, 75), row.world);
    EXPECT_EQ(t.map(QPointF(0, 0)), row.copyCorner);
    EXPECT_EQ(t.map(QPointF(10, 5)), row.copyCorner + QPointF(10, 5) * row.scale);
  }
}

}  // namespace
}  // namespace kartilo::sift
