// What the quality figures, the residual tables, the run report and the overview picture cost a
// batch of 10 matched photos at subsampling 500: the sample base brought to a 500 px working
// copy, 1000 control points per photo (more than the sample's matches give). Median of the
// runs; compare with the whole run's time from kartilo_sift_batch_bench.sh.
// Usage: build/bin/reports_bench [runs]
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/image_quality.h"
#include "kartilo-sift/core/overview_picture.h"
#include "kartilo-sift/core/quality_log.h"
#include "kartilo-sift/core/residual_table.h"
#include "kartilo-sift/core/run_report.h"

using namespace kartilo::sift;

namespace {

constexpr int kImages = 10;
constexpr int kPoints = 1000;

ImageControlPoints matchedImage(int index, QSize base) {
  QRandomGenerator random(quint32(index + 1));
  ImageControlPoints image;
  image.photo = QString("/photos/view%1.jpg").arg(index, 2, 10, QChar('0'));
  image.workingCopySize = {500, 375};
  image.photoToBase = QTransform::fromScale(0.5, 0.5) * QTransform().rotate(index * 9.0) *
                      QTransform::fromTranslate(base.width() / 3.0, base.height() / 4.0);
  image.photoToBase = QTransform(image.photoToBase.m11(), image.photoToBase.m12(), 0.0001,
                                 image.photoToBase.m21(), image.photoToBase.m22(), -0.0002,
                                 image.photoToBase.m31(), image.photoToBase.m32(), 1.0);
  const QPolygonF corners =
      image.photoToBase.map(QPolygonF(QRectF(QPointF(), image.workingCopySize)));
  image.corners = {corners[0], corners[1], corners[2], corners[3]};
  image.baseWorld = WorldFile{28.5, -28.5, 290000.0, 9120000.0};
  for (int i = 0; i < kPoints; ++i) {
    ControlPoint point;
    point.photoPixel = {random.bounded(500.0), random.bounded(375.0)};
    point.originalPixel = point.photoPixel * 8.0;
    point.basePixel = image.photoToBase.map(point.photoPixel) +
                      QPointF(random.bounded(2.0) - 1.0, random.bounded(2.0) - 1.0);
    point.map = mapPosition(*image.baseWorld, point.basePixel);
    point.inlier = i % 3 != 0;
    image.points.push_back(point);
  }
  return image;
}

// Processor time of this thread, in ms: on a busy machine wall times mostly measure the wait.
double cpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
  QTemporaryDir dir;
  const QString base = dir.filePath("SCALED_olinda_base.png");
  const QImage sample(QString(KARTILO_SAMPLES_DIR) + "/olinda_base.tif");
  if (sample.isNull() || !sample.convertToFormat(QImage::Format_Grayscale8)
                              .scaled(500, 500, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              .save(base)) {
    std::fprintf(stderr, "cannot make the base working copy\n");
    return 1;
  }
  const QSize baseSize = QImage(base).size();
  std::vector<ImageControlPoints> images;
  for (int i = 0; i < kImages; ++i) images.push_back(matchedImage(i, baseSize));

  // Wall and processor time of each part, per run.
  std::vector<double> photoWall, photoCpu, runWall, runCpu, overviewCpu;
  for (int run = 0; run < runs; ++run) {
    std::vector<RunReportRow> rows;
    std::vector<OverviewFootprint> footprints;
    QElapsedTimer timer;
    timer.start();
    double cpu = cpuMs();
    for (const ImageControlPoints& image : images) {
      const ImageQuality quality = imageQuality(image);
      writeResidualTable(dir.filePath(QString("view%1_residuals.csv").arg(rows.size())), image,
                         quality);
      imageQualityLog(quality, "m");
      rows.push_back(RunReportRow::matchedImage(image.photo, quality));
      footprints.push_back(overviewFootprint(image));
    }
    rows.push_back(RunReportRow::notMatched("/photos/elsewhere.jpg", "no match"));
    photoWall.push_back(timer.nsecsElapsed() / 1e6 / kImages);
    photoCpu.push_back((cpuMs() - cpu) / kImages);
    timer.restart();
    cpu = cpuMs();
    writeRunReport(dir.filePath("run_report.csv"), rows);
    runSummaryLog(rows, "m");
    const double beforeOverview = cpuMs();
    writeOverview(base, footprints, {"elsewhere.jpg: no match"}, dir.filePath("overview.png"));
    overviewCpu.push_back(cpuMs() - beforeOverview);
    runWall.push_back(timer.nsecsElapsed() / 1e6);
    runCpu.push_back(cpuMs() - cpu);
  }
  std::printf("base working copy %d x %d, %d photos of %d control points, median of %d runs\n",
              baseSize.width(), baseSize.height(), kImages, kPoints, runs);
  std::printf("per photo (quality, residual table, log lines): %7.2f ms wall, %7.2f ms processor\n",
              median(photoWall), median(photoCpu));
  std::printf(
      "per run (run report, summary, overview):        %7.2f ms wall, %7.2f ms processor"
      " (overview %.2f ms)\n",
      median(runWall), median(runCpu), median(overviewCpu));
  std::printf("batch of %d:                                    %7.2f ms wall, %7.2f ms processor\n",
              kImages, kImages * median(photoWall) + median(runWall),
              kImages * median(photoCpu) + median(runCpu));
  return 0;
}
