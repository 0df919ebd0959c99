#include "kartilo-sift/core/quality_log.h"

#include <gtest/gtest.h>

#include "common/testing/qt_printers.h"

namespace kartilo::sift {
namespace {

ImageQuality figures(int good, int inliers, int distinct, std::optional<double> rmsePx,
                     std::optional<double> rmseMap, double coverage, std::optional<double> area) {
  ImageQuality quality;
  quality.goodMatches = good;
  quality.inliers = inliers;
  quality.distinctInliers = distinct;
  quality.rmsePixels = rmsePx;
  quality.rmseMapUnits = rmseMap;
  quality.coverage = coverage;
  quality.footprintArea = area;
  return quality;
}

TEST(QualityLogTest, OneImage) {
  struct Case {
    const char* name;
    ImageQuality quality;
    QString unit;
    QStringList lines;
  };
  const Case cases[] = {
      {"metres",
       figures(212, 57, 54, 0.8412, 23.94, 0.3812, 1.523e6),
       "m",
       {"RMSE of the 57 inliers: 0.84 base px, 23.9 m",
        "212 good matches, 57 inliers at 54 distinct positions covering 38 % of the photo; "
        "footprint 1.52 km²"}},
      {"small footprint in metres",
       figures(30, 12, 12, 1.5, 0.0421, 0.004, 4520.4),
       "m",
       {"RMSE of the 12 inliers: 1.50 base px, 0.0421 m",
        "30 good matches, 12 inliers at 12 distinct positions covering 0.4 % of the photo; "
        "footprint 4520 m²"}},
      {"degrees",
       figures(40, 20, 20, 2.0, 0.000215, 1.0, 0.0004),
       "°",
       {"RMSE of the 20 inliers: 2.00 base px, 0.000215°",
        "40 good matches, 20 inliers at 20 distinct positions covering 100 % of the photo; "
        "footprint 0.000400°²"}},
      {"no world file",
       figures(40, 20, 20, 2.0, std::nullopt, 0.5, std::nullopt),
       "map units",
       {"RMSE of the 20 inliers: 2.00 base px",
        "40 good matches, 20 inliers at 20 distinct positions covering 50 % of the photo"}},
      {"no inliers",
       figures(11, 0, 0, std::nullopt, std::nullopt, 0.0, 10.0),
       "ft",
       {"No inliers: no RMSE.",
        "11 good matches, 0 inliers at 0 distinct positions covering 0 % of the photo; "
        "footprint 10.0 ft²"}},
      {"check points and flat ground",
       [] {
         ImageQuality q = figures(445, 411, 408, 0.2612, 7.29, 0.88, std::nullopt);
         q.checkRmsePixels = 0.2549;
         q.checkPoints = 82;
         q.planeMisfitPixels = 0.574;
         q.consistentMatches = 426;
         return q;
       }(),
       "m",
       {"RMSE of the 411 inliers: 0.26 base px, 7.29 m",
        "Check-point RMSE of the 82 inliers held out of the fit: 0.25 base px",
        "445 good matches, 411 inliers at 408 distinct positions covering 88 % of the photo",
        "426 matches geometrically consistent with the photo, whatever the ground's shape; plane "
        "misfit 0.57 base px (95th percentile of their distances from one plane, each the median "
        "of a match and its 8 nearest)"}},
      {"ground that is not flat",
       [] {
         ImageQuality q = figures(709, 381, 381, 0.54, 4.79, 0.68, std::nullopt);
         q.planeMisfitPixels = 3.65;
         q.consistentMatches = 642;
         return q;
       }(),
       "m",
       {"RMSE of the 381 inliers: 0.54 base px, 4.79 m",
        "709 good matches, 381 inliers at 381 distinct positions covering 68 % of the photo",
        "642 matches geometrically consistent with the photo, whatever the ground's shape; plane "
        "misfit 3.65 base px (95th percentile of their distances from one plane, each the median "
        "of a match and its 8 nearest)",
        "Warning: the ground under this photo is not flat: its consistent matches lie as far as "
        "3.65 base px from the best single plane (95th percentile), where on flat ground they "
        "keep within 2.00 base px. One homography places the photo off wherever the ground "
        "rises or falls; a terrain model (--dtm, or the window's terrain model) would place it "
        "right, and --warp tps bends its GeoTIFF through all consistent matches."}},
      // A camera placed it: the plane's misfit is no fault then.
      {"camera over relief",
       [] {
         ImageQuality q = figures(709, 640, 640, 0.5, 4.4, 0.7, std::nullopt);
         q.model = "camera";
         q.planeMisfitPixels = 3.65;
         q.consistentMatches = 642;
         return q;
       }(),
       "m",
       {"RMSE of the 640 inliers: 0.50 base px, 4.40 m",
        "709 good matches, 640 inliers at 640 distinct positions covering 70 % of the photo",
        "642 matches geometrically consistent with the photo, whatever the ground's shape; plane "
        "misfit 3.65 base px (95th percentile of their distances from one plane, each the median "
        "of a match and its 8 nearest)"}},
      {"four positions fit exactly",
       figures(12, 6, 4, 0.0, 0.0, 0.2, std::nullopt),
       "m",
       {"RMSE of the 6 inliers: 0.00 base px, 0 m",
        "12 good matches, 6 inliers at 4 distinct positions covering 20 % of the photo",
        "Warning: with 4 distinct inlier positions any homography fits them exactly; the RMSE "
        "says nothing about this match."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(imageQualityLog(c.quality, c.unit), c.lines);
  }
}

TEST(QualityLogTest, RunSummary) {
  const std::vector<RunReportRow> rows{
      RunReportRow::matchedImage("/p/a.jpg", figures(100, 50, 50, 0.5, 14.0, 0.5, 1.0)),
      RunReportRow::notMatched("/p/b, c.jpg", "no match"),
      RunReportRow::matchedImage("/p/d.jpg", figures(100, 50, 50, 2.25, 64.1, 0.5, 1.0)),
      RunReportRow::matchedImage("/p/e.jpg", figures(100, 50, 50, 1.0, 28.0, 0.5, 1.0)),
      RunReportRow::notMatched("/p/f.png", "the corner angles are not those of a photo"),
  };
  EXPECT_EQ(runSummaryLog(rows, "m"),
            QStringList({"Matched 3 of 5 images.", "Worst RMSE: 2.25 base px, 64.1 m (d.jpg)",
                         "Not matched: /p/b, c.jpg: no match",
                         "Not matched: /p/f.png: the corner angles are not those of a photo"}));
  EXPECT_EQ(runSummaryLog({rows[1]}, "m"),
            QStringList({"Matched 0 of 1 image.", "Not matched: /p/b, c.jpg: no match"}));

  ImageQuality relief = figures(100, 50, 50, 0.5, 14.0, 0.5, 1.0);
  relief.planeMisfitPixels = 2.5;
  ImageQuality almostFlat = relief;
  almostFlat.planeMisfitPixels = 1.99;
  EXPECT_EQ(runSummaryLog({RunReportRow::matchedImage("/p/hills.jpg", relief),
                           RunReportRow::matchedImage("/p/plain.jpg", almostFlat), rows[1]},
                          "m"),
            QStringList({"Matched 2 of 3 images.", "Worst RMSE: 0.50 base px, 14.0 m (hills.jpg)",
                         "Ground not flat: /p/hills.jpg (plane misfit 2.50 base px)",
                         "Not matched: /p/b, c.jpg: no match"}));
}

TEST(QualityLogTest, MapUnitOfTheSystem) {
  struct Case {
    int epsg;
    const char* unit;
  };
  // Northing-first and geographic systems other than 4326 among them.
  const Case cases[] = {{32725, "m"}, {31468, "m"}, {3006, "m"},    {4674, "°"},
                        {4326, "°"},  {2222, "ft"}, {2227, "US ft"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epsg);
    EXPECT_EQ(mapUnitSymbol(common::ReferenceSystem::fromEpsg(c.epsg)), c.unit);
  }
  EXPECT_EQ(mapUnitSymbol(common::ReferenceSystem()), "map units");
}

}  // namespace
}  // namespace kartilo::sift
