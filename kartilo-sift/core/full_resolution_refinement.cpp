#include "kartilo-sift/core/full_resolution_refinement.h"

#include <gdal.h>

#include <QLineF>
#include <QRect>
#include <QRectF>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/crs_detection.h"
#include "common/gdal_dataset.h"

namespace kartilo::sift {
namespace {

cv::Matx33d toMatrix(const QTransform& t) {
  // QTransform keeps the row-vector form: x' = m11 x + m21 y + m31.
  return {t.m11(), t.m21(), t.m31(), t.m12(), t.m22(), t.m32(), t.m13(), t.m23(), t.m33()};
}

QTransform toTransform(const cv::Mat& h) {
  const auto at = [&h](int r, int c) { return h.at<double>(r, c); };
  return QTransform(at(0, 0), at(1, 0), at(2, 0), at(0, 1), at(1, 1), at(2, 1), at(0, 2), at(1, 2),
                    at(2, 2));
}

// Grey windows of a raster, read with GDAL one window at a time, on a 0-255 scale whatever the
// raster's type. Colour rasters give BT.601 grey of their first three bands, as the working
// copies do.
class GreyRaster {
 public:
  explicit GreyRaster(const QString& path) : dataset_(common::openRaster(path)) {
    size_ = QSize(GDALGetRasterXSize(dataset_.get()), GDALGetRasterYSize(dataset_.get()));
    const int count = GDALGetRasterCount(dataset_.get());
    if (count == 0) throw common::GdalError("\"" + path.toStdString() + "\" holds no band");
    bands_ = count >= 3 ? std::vector<int>{1, 2, 3} : std::vector<int>{1};
    const GDALDataType type =
        GDALGetRasterDataType(GDALGetRasterBand(dataset_.get(), bands_.front()));
    if (type == GDT_UInt16) toByteScale_ = 255.0 / 65535.0;
  }

  const QSize& size() const { return size_; }

  // Empty when GDAL cannot read the window.
  cv::Mat read(const QRect& window) const {
    const int n = int(bands_.size());
    cv::Mat planes(window.height() * n, window.width(), CV_32F);
    const int pixel = int(sizeof(float));
    const CPLErr status = GDALDatasetRasterIO(
        dataset_.get(), GF_Read, window.x(), window.y(), window.width(), window.height(),
        planes.ptr<float>(), window.width(), window.height(), GDT_Float32, n,
        const_cast<int*>(bands_.data()), pixel, pixel * window.width(),
        GSpacing(pixel) * window.width() * window.height());
    if (status != CE_None) return {};
    cv::Mat grey;
    if (n == 1) {
      grey = planes;
    } else {
      const int h = window.height();
      grey = 0.299 * planes.rowRange(0, h) + 0.587 * planes.rowRange(h, 2 * h) +
             0.114 * planes.rowRange(2 * h, 3 * h);
    }
    if (toByteScale_ != 1.0) grey *= toByteScale_;
    return grey;
  }

 private:
  common::GdalDataset dataset_;
  QSize size_;
  std::vector<int> bands_;
  double toByteScale_ = 1.0;
};

// Where a point is measured: a node of the base's lattice (original base pixels) and, where the
// nearest match does not fit the working-copy homography, that match's offset from it. Over
// relief many true matches lie off the homography by their parallax.
struct Start {
  QPointF base;
  std::optional<QPointF> parallax;  // base offset from the homography; none near an inlier
};

// Where the photo shows an original base pixel: through the guide's camera when it has one,
// else through the homography.
using PhotoPixelOf = std::function<std::optional<QPointF>(QPointF basePixel)>;

// The nodes of the lattice of spacing `spacing` that `photoPixelOf` puts inside the photo. A
// camera over relief may see base pixels a little outside the homography's outline: the search
// looks that much further.
std::vector<QPointF> latticeNodes(const QSizeF& photoSize, const QTransform& toBase,
                                  const PhotoPixelOf& photoPixelOf, const QSize& baseSize,
                                  double spacing, double margin) {
  const QRectF inPhoto(QPointF(0, 0), photoSize);
  const QRectF outline = toBase.map(QPolygonF(inPhoto)).boundingRect();
  const QRectF bounds = outline.adjusted(-margin * outline.width(), -margin * outline.height(),
                                         margin * outline.width(), margin * outline.height()) &
                        QRectF(QPointF(0, 0), QSizeF(baseSize));
  std::vector<QPointF> nodes;
  for (double y = std::ceil(bounds.top() / spacing) * spacing; y <= bounds.bottom(); y += spacing) {
    for (double x = std::ceil(bounds.left() / spacing) * spacing; x <= bounds.right();
         x += spacing) {
      const std::optional<QPointF> seen = photoPixelOf(QPointF(x, y));
      if (seen && inPhoto.contains(*seen)) nodes.emplace_back(x, y);
    }
  }
  return nodes;
}

// The lattice nodes inside the photo at the finest power-of-two spacing that gives at most
// `places` of them, each with the parallax of its nearest match when that match is not an
// inlier. A match off the homography by more than a search window is no guide: parallax moves
// a point by tens of pixels, a mismatch usually by far more.
std::vector<Start> latticeStarts(const ImageControlPoints& image, const QTransform& toBase,
                                 const PhotoPixelOf& photoPixelOf, double margin,
                                 const QTransform& baseCopyToBase, const QSize& baseSize,
                                 const RefinementOptions& options) {
  const QSizeF photoSize = image.originalSize;
  const QPolygonF footprint = toBase.map(QPolygonF(QRectF(QPointF(0, 0), photoSize)));
  double area = 0.0;
  for (int i = 0; i < footprint.size(); ++i) {
    const QPointF& a = footprint[i];
    const QPointF& b = footprint[(i + 1) % footprint.size()];
    area += (a.x() * b.y() - b.x() * a.y()) / 2.0;
  }
  const int places = std::max(options.places, 1);
  double spacing =
      std::exp2(std::floor(std::log2(std::max(1.0, std::sqrt(std::abs(area) / places)))));
  std::vector<QPointF> nodes =
      latticeNodes(photoSize, toBase, photoPixelOf, baseSize, spacing, margin);
  while (int(nodes.size()) > places) {
    spacing *= 2.0;
    nodes = latticeNodes(photoSize, toBase, photoPixelOf, baseSize, spacing, margin);
  }

  struct Guide {
    QPointF base;
    QPointF parallax;
    bool inlier;
  };
  std::vector<Guide> guides;
  for (const ControlPoint& point : image.points) {
    const QPointF base = baseCopyToBase.map(point.basePixel);
    const QPointF parallax = base - toBase.map(point.originalPixel);
    if (!point.inlier && std::hypot(parallax.x(), parallax.y()) > options.searchWindow) continue;
    guides.push_back({base, parallax, point.inlier});
  }
  std::vector<Start> starts;
  for (const QPointF& node : nodes) {
    const Guide* nearest = nullptr;
    double nearestDistance = 0.0;
    for (const Guide& guide : guides) {
      const double distance = QLineF(guide.base, node).length();
      if (nearest == nullptr || distance < nearestDistance) {
        nearest = &guide;
        nearestDistance = distance;
      }
    }
    if (nearest != nullptr && !nearest->inlier) {
      starts.push_back({node, nearest->parallax});
    } else {
      starts.push_back({node, std::nullopt});
    }
  }
  return starts;
}

struct Measure {
  QPointF photo;  // user's photo pixel
  QPointF base;   // original base pixel
};

class WindowMeasurer {
 public:
  WindowMeasurer(const GreyRaster& base, const GreyRaster& photo, const RefinementOptions& options)
      : base_(base), photo_(photo), options_(options) {}

  // Where in the photo the base position `node` lies, `toPhoto` shaping the window around it;
  // none at an image's edge, on too little texture or for an unsure peak. The base window is
  // centred on the node, so the node is the measure's base position exactly.
  std::optional<Measure> measure(const QPointF& node, const QTransform& toPhoto, int side) {
    const std::optional<QRect> baseWindow = baseWindowAt(node, side);
    if (!baseWindow) return std::nullopt;
    const QPolygonF seen = toPhoto.map(QPolygonF(QRectF(*baseWindow)));
    std::optional<WindowPixels> pixels = readWindows(*baseWindow, seen, side, side);
    if (!pixels) return std::nullopt;
    // Window pixel centre -> original base corner position -> photo corner position -> photo
    // window pixel centre.
    const QTransform windowToPhotoWindow =
        QTransform::fromTranslate(baseWindow->x() + 0.5, baseWindow->y() + 0.5) * toPhoto *
        QTransform::fromTranslate(-pixels->photoWindow.x() - 0.5, -pixels->photoWindow.y() - 0.5);
    cv::Mat warped;
    cv::warpPerspective(pixels->photo, warped, cv::Mat(toMatrix(windowToPhotoWindow)),
                        cv::Size(side, side), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    const std::optional<cv::Point2d> shift = shiftOnto(pixels->base, warped, side);
    if (!shift) return std::nullopt;
    // What the photo shows at a window position lies `shift` away from it on the base: the node
    // is what the photo shows at its own position plus the shift.
    return Measure{toPhoto.map(node + QPointF(shift->x, shift->y)), node};
  }

  // The same with the photo resampled into the base window through `toPhoto` itself (a camera
  // over the terrain model, evaluated every few window pixels, bilinear between), so that the
  // relief inside the window is taken out rather than only its mean slope: phase correlation
  // over a window measures the window's mean displacement, which over curved ground is not its
  // centre's. `offset` is added to every photo position: the camera's error near the node, as
  // its last measure found it.
  std::optional<Measure> measureThrough(const QPointF& node, const PhotoPixelOf& toPhoto,
                                        const QPointF& offset, int side) {
    const std::optional<QRect> baseWindow = baseWindowAt(node, side);
    if (!baseWindow) return std::nullopt;
    constexpr int kStep = 4;
    const int cells = (side + kStep - 1) / kStep;
    std::vector<QPointF> grid;
    grid.reserve(std::size_t(cells + 1) * (cells + 1));
    for (int r = 0; r <= cells; ++r) {
      for (int c = 0; c <= cells; ++c) {
        // Window pixel centres, in original base corner positions.
        const QPointF base(baseWindow->x() + 0.5 + c * kStep, baseWindow->y() + 0.5 + r * kStep);
        const std::optional<QPointF> seen = toPhoto(base);
        if (!seen) return std::nullopt;
        grid.push_back(*seen + offset);
      }
    }
    const QPolygonF seen({grid.front(), grid[std::size_t(cells)], grid.back(),
                          grid[std::size_t(cells) * (cells + 1)]});
    QPolygonF everyNode;
    for (const QPointF& at : grid) everyNode << at;
    std::optional<WindowPixels> pixels =
        readWindows(*baseWindow, everyNode, double(cells) * kStep, side, &seen);
    if (!pixels) return std::nullopt;
    // Photo corner positions -> photo window pixel centres, bilinear in the grid.
    cv::Mat mapX(side, side, CV_32F);
    cv::Mat mapY(side, side, CV_32F);
    const auto gridAt = [&](int c, int r) { return grid[std::size_t(r) * (cells + 1) + c]; };
    for (int y = 0; y < side; ++y) {
      const int r = std::min(y / kStep, cells - 1);
      const double fy = double(y - r * kStep) / kStep;
      for (int x = 0; x < side; ++x) {
        const int c = std::min(x / kStep, cells - 1);
        const double fx = double(x - c * kStep) / kStep;
        const QPointF p = gridAt(c, r) * ((1 - fx) * (1 - fy)) +
                          gridAt(c + 1, r) * (fx * (1 - fy)) + gridAt(c, r + 1) * ((1 - fx) * fy) +
                          gridAt(c + 1, r + 1) * (fx * fy);
        mapX.at<float>(y, x) = float(p.x() - pixels->photoWindow.x() - 0.5);
        mapY.at<float>(y, x) = float(p.y() - pixels->photoWindow.y() - 0.5);
      }
    }
    cv::Mat warped;
    cv::remap(pixels->photo, warped, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const std::optional<cv::Point2d> shift = shiftOnto(pixels->base, warped, side);
    if (!shift) return std::nullopt;
    const std::optional<QPointF> found = toPhoto(node + QPointF(shift->x, shift->y));
    if (!found) return std::nullopt;
    return Measure{*found + offset, node};
  }

 private:
  struct WindowPixels {
    QRect photoWindow;
    cv::Mat base;
    cv::Mat photo;
  };

  // The base window of `side` pixels centred on `node`; none where it leaves the base.
  std::optional<QRect> baseWindowAt(const QPointF& node, int side) const {
    const QRect window(int(std::lround(node.x() - side / 2.0)),
                       int(std::lround(node.y() - side / 2.0)), side, side);
    if (!QRect(QPoint(0, 0), base_.size()).contains(window)) return std::nullopt;
    return window;
  }

  // Both windows' pixels: the photo's around `reached` (the photo positions the base window
  // reaches) with room for the interpolation's neighbours. A photo finer than the base is
  // smoothed first, from the base `span` that `outline` (the window's outline in the photo;
  // `reached` itself by default) covers, so that the warp does not alias. None at the photo's
  // edge, on too little texture, or for a view so oblique that the window covers a large part of
  // the photo: that says nothing about a point.
  std::optional<WindowPixels> readWindows(const QRect& baseWindow, const QPolygonF& reached,
                                          double span, int side,
                                          const QPolygonF* outline = nullptr) {
    const QRectF bounds = reached.boundingRect();
    constexpr int kMargin = 3;
    const QRect photoWindow(
        QPoint(int(std::floor(bounds.left())) - kMargin, int(std::floor(bounds.top())) - kMargin),
        QPoint(int(std::ceil(bounds.right())) + kMargin,
               int(std::ceil(bounds.bottom())) + kMargin));
    if (!QRect(QPoint(0, 0), photo_.size()).contains(photoWindow)) return std::nullopt;
    if (double(photoWindow.width()) * photoWindow.height() > 64.0 * side * side) {
      return std::nullopt;
    }
    WindowPixels pixels{photoWindow, base_.read(baseWindow), photo_.read(photoWindow)};
    if (pixels.base.empty() || pixels.photo.empty()) return std::nullopt;
    if (!textured(pixels.base)) return std::nullopt;
    const double basePerPhoto =
        std::sqrt(span * span / polygonArea(outline != nullptr ? *outline : reached));
    if (basePerPhoto < 0.75) {
      const double sigma = 0.5 * std::sqrt(1.0 / (basePerPhoto * basePerPhoto) - 1.0);
      cv::GaussianBlur(pixels.photo, pixels.photo, cv::Size(0, 0), sigma);
    }
    return pixels;
  }

  // How far the photo warped onto the base window lies from it, by phase correlation; none on
  // too little texture, for an unsure peak or for one too far out to be the window's.
  std::optional<cv::Point2d> shiftOnto(const cv::Mat& baseGrey, const cv::Mat& warped, int side) {
    if (!textured(warped)) return std::nullopt;
    if (hanning_.rows != side) cv::createHanningWindow(hanning_, cv::Size(side, side), CV_32F);
    double response = 0.0;
    const cv::Point2d shift = cv::phaseCorrelate(baseGrey, warped, hanning_, &response);
    if (response < options_.minResponse) return std::nullopt;
    if (std::abs(shift.x) > side / 4.0 || std::abs(shift.y) > side / 4.0) return std::nullopt;
    return shift;
  }

  bool textured(const cv::Mat& grey) const {
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(grey, mean, deviation);
    return deviation[0] >= options_.minContrast;
  }

  static double polygonArea(const QPolygonF& polygon) {
    double twice = 0.0;
    for (int i = 0; i < polygon.size(); ++i) {
      const QPointF& a = polygon[i];
      const QPointF& b = polygon[(i + 1) % polygon.size()];
      twice += a.x() * b.y() - b.x() * a.y();
    }
    return std::max(std::abs(twice) / 2.0, 1.0);
  }

  const GreyRaster& base_;
  const GreyRaster& photo_;
  const RefinementOptions& options_;
  cv::Mat hanning_;
};

// The mapping around a measured point as its nearest measured neighbours give it: an affine
// fitted to them, through the point itself. Over relief the ground's slope stretches a window
// differently from the homography, enough to bias the correlation by pixels on steep ground
// seen obliquely; the neighbours follow the slope. None with too few neighbours.
std::optional<QTransform> neighbourShape(const std::vector<Measure>& measured, const Measure& at) {
  constexpr std::size_t kNeighbours = 8;
  std::vector<std::pair<double, const Measure*>> nearest;
  for (const Measure& m : measured) {
    const double d = QLineF(m.photo, at.photo).length();
    if (d > 1e-6) nearest.emplace_back(d, &m);
  }
  if (nearest.size() < kNeighbours) return std::nullopt;
  std::partial_sort(nearest.begin(), nearest.begin() + kNeighbours, nearest.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<cv::Point2d> photo;
  std::vector<cv::Point2d> base;
  for (std::size_t i = 0; i < kNeighbours; ++i) {
    photo.emplace_back(nearest[i].second->photo.x(), nearest[i].second->photo.y());
    base.emplace_back(nearest[i].second->base.x(), nearest[i].second->base.y());
  }
  const cv::Mat affine = cv::estimateAffine2D(photo, base, cv::noArray(), cv::LMEDS);
  if (affine.empty()) return std::nullopt;
  const QTransform shape(affine.at<double>(0, 0), affine.at<double>(1, 0), affine.at<double>(0, 1),
                         affine.at<double>(1, 1), 0, 0);
  if (std::abs(shape.determinant()) < 1e-6) return std::nullopt;
  return QTransform::fromTranslate(-at.photo.x(), -at.photo.y()) * shape *
         QTransform::fromTranslate(at.base.x(), at.base.y());
}

struct Fit {
  QTransform toBase;
  std::vector<bool> inliers;
  int inlierCount = 0;
  double rmse = 0.0;
};

std::optional<Fit> fitHomography(const std::vector<Measure>& measures, double threshold) {
  std::vector<cv::Point2d> photo;
  std::vector<cv::Point2d> base;
  for (const Measure& m : measures) {
    photo.emplace_back(m.photo.x(), m.photo.y());
    base.emplace_back(m.base.x(), m.base.y());
  }
  std::vector<unsigned char> mask;
  const cv::Mat h = cv::findHomography(photo, base, cv::RANSAC, threshold, mask, 4000, 0.999);
  if (h.empty()) return std::nullopt;
  Fit fit;
  fit.toBase = toTransform(h);
  double squares = 0.0;
  for (std::size_t i = 0; i < measures.size(); ++i) {
    const bool inlier = mask[i] != 0;
    fit.inliers.push_back(inlier);
    if (!inlier) continue;
    const QPointF residual = fit.toBase.map(measures[i].photo) - measures[i].base;
    squares += QPointF::dotProduct(residual, residual);
    ++fit.inlierCount;
  }
  if (fit.inlierCount > 0) fit.rmse = std::sqrt(squares / fit.inlierCount);
  return fit;
}

// The accepted measures as flags and the model's RMSE: the guide's judge where it gives a
// verdict, else the refit homography's inliers.
struct Acceptance {
  std::vector<bool> accepted;
  int count = 0;
  std::optional<double> rmse;
  QString judge = QStringLiteral("one homography");  // what the measures had to agree on
  QString refusal;
};

Acceptance accept(const std::vector<Measure>& measures, const std::optional<Fit>& fit,
                  const RefinementGuide& guide) {
  Acceptance acceptance;
  std::optional<MeasureVerdict> verdict;
  if (guide.judge) {
    std::vector<QPointF> photo;
    std::vector<QPointF> base;
    for (const Measure& m : measures) {
      photo.push_back(m.photo);
      base.push_back(m.base);
    }
    verdict = guide.judge(photo, base, fit ? fit->inliers : std::vector<bool>{});
  }
  if (verdict) {
    acceptance.accepted = verdict->accepted;
    acceptance.accepted.resize(measures.size(), false);
    acceptance.rmse = verdict->rmse;
    acceptance.refusal = verdict->refusal;
    if (!guide.judgeName.isEmpty()) acceptance.judge = guide.judgeName;
  } else if (fit) {
    acceptance.accepted = fit->inliers;
    acceptance.rmse = fit->rmse;
  } else {
    acceptance.accepted.assign(measures.size(), false);
  }
  acceptance.count = int(std::count(acceptance.accepted.begin(), acceptance.accepted.end(), true));
  return acceptance;
}

}  // namespace

FullResolutionRefinement refineAtFullResolution(const ImageControlPoints& image,
                                                const FullResolutionImages& images,
                                                const RefinementOptions& options,
                                                const RefinementGuide& guide) {
  FullResolutionRefinement result;
  const auto notRefined = [&result](const QString& reason) {
    result.reason = reason;
    return result;
  };

  QTransform toBase = image.originalToBase() * images.baseCopyToBase;
  std::optional<GreyRaster> base;
  std::optional<GreyRaster> photo;
  try {
    base.emplace(images.base);
    photo.emplace(images.photo);
  } catch (const std::exception& error) {
    return notRefined(QString::fromUtf8(error.what()));
  }
  bool matchInvertible = false;
  const QTransform matchToPhoto = toBase.inverted(&matchInvertible);
  if (!matchInvertible) return notRefined(QStringLiteral("the homography cannot be inverted"));
  // The working-copy homography must stand on enough matches to be worth measuring from.
  const auto inliers = std::count_if(image.points.begin(), image.points.end(),
                                     [](const ControlPoint& point) { return point.inlier; });
  if (inliers < options.minPoints) {
    return notRefined(QStringLiteral("only %1 inliers to start from").arg(inliers));
  }
  const bool byCamera = bool(guide.photoPixelOf);
  const PhotoPixelOf photoPixelOf =
      byCamera ? guide.photoPixelOf
               : PhotoPixelOf([&matchToPhoto](QPointF b) -> std::optional<QPointF> {
                   return matchToPhoto.map(b);
                 });
  // Over relief the homography's outline misses the photo's edge by the relief's displacement,
  // a few per cent of the photo at most.
  const std::vector<Start> chosen = latticeStarts(image, toBase, photoPixelOf, byCamera ? 0.1 : 0.0,
                                                  images.baseCopyToBase, base->size(), options);
  if (int(chosen.size()) < options.minPoints) {
    return notRefined(QStringLiteral("only %1 places of the base's lattice lie inside the photo")
                          .arg(chosen.size()));
  }

  WindowMeasurer measurer(*base, *photo, options);
  std::vector<Measure> measures;
  std::vector<std::optional<Measure>> lastMeasure(chosen.size());
  std::optional<Fit> fit;
  const int passes = std::max(options.passes, 1);
  for (int pass = 0; pass < passes; ++pass) {
    bool invertible = false;
    const QTransform toPhoto = toBase.inverted(&invertible);
    if (!invertible) return notRefined(QStringLiteral("the homography cannot be inverted"));
    const int side = pass == 0 ? options.searchWindow : options.window;
    const std::vector<Measure> previous = std::move(measures);
    measures.clear();
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      const Start& start = chosen[i];
      std::optional<Measure>& last = lastMeasure[i];
      // A point measured before is measured again from where it was found, its window shaped
      // by its neighbours rather than by the one homography.
      const std::optional<QTransform> shape =
          last && !byCamera ? neighbourShape(previous, *last) : std::nullopt;
      if (byCamera) {
        // The camera over the terrain places and shapes the window; a point measured before is
        // measured again from where it was found.
        const QPointF offset =
            last ? last->photo - photoPixelOf(last->base).value_or(last->photo) : QPointF();
        last = measurer.measureThrough(start.base, photoPixelOf, offset, side);
      } else if (shape) {
        last = measurer.measure(start.base, shape->inverted(), side);
      } else if (!start.parallax) {
        last = measurer.measure(start.base, toPhoto, side);
      } else if (pass == 0 || last) {
        // The homography only shapes the window; the nearest match's offset (or the node's
        // last measure) places it.
        const QPointF parallax = last ? last->base - toBase.map(last->photo) : *start.parallax;
        const QTransform local = toBase * QTransform::fromTranslate(parallax.x(), parallax.y());
        last = measurer.measure(start.base, local.inverted(), side);
      } else {
        last.reset();
      }
      if (last) measures.push_back(*last);
    }
    if (int(measures.size()) < options.minPoints) {
      return notRefined(QStringLiteral("only %1 of %2 points could be measured at full "
                                       "resolution")
                            .arg(measures.size())
                            .arg(chosen.size()));
    }
    fit = fitHomography(measures, options.ransacThreshold);
    if (guide.judge) {
      // The homography still gives the run its plane where nothing better places the photo;
      // the guide's judge decides which measures stand, after the last pass.
      if (fit && fit->inlierCount >= options.minPoints) toBase = fit->toBase;
      continue;
    }
    if (!fit || fit->inlierCount < options.minPoints) {
      return notRefined(QStringLiteral("the %1 points measured at full resolution do not agree "
                                       "on one homography")
                            .arg(measures.size()));
    }
    toBase = fit->toBase;
  }

  const Acceptance acceptance = accept(measures, fit, guide);
  if (acceptance.count < options.minPoints) {
    QString reason = QStringLiteral("the %1 points measured at full resolution do not agree on %2")
                         .arg(measures.size())
                         .arg(acceptance.judge);
    if (!acceptance.refusal.isEmpty()) reason += QStringLiteral(": ") + acceptance.refusal;
    return notRefined(reason);
  }

  const QTransform baseToCopy = images.baseCopyToBase.inverted();
  for (std::size_t i = 0; i < measures.size(); ++i) {
    RefinedControlPoint point;
    point.originalPixel = measures[i].photo;
    point.basePixel = measures[i].base;
    point.baseCopyPixel = baseToCopy.map(measures[i].base);
    if (image.baseWorld) {
      point.map = mapPosition(*image.baseWorld, point.baseCopyPixel);
    }
    point.inlier = acceptance.accepted[i];
    result.points.push_back(point);
  }
  result.refined = true;
  result.originalToBase = toBase;
  result.originalToBaseCopy = toBase * baseToCopy;
  result.remeasured = int(measures.size());
  result.rmse = acceptance.rmse;
  result.accepted = acceptance.count;
  return result;
}

QTransform baseCopyToOriginalBase(const QString& originalBase, const QSize& baseCopySize,
                                  const std::optional<WorldFile>& baseCopyWorld) {
  const common::GdalDataset raster = common::openGeoreferencedRaster(originalBase);
  const QSizeF original(GDALGetRasterXSize(raster.get()), GDALGetRasterYSize(raster.get()));
  std::array<double, 6> geo{};
  std::array<double, 6> inverse{};
  if (!baseCopyWorld || GDALGetGeoTransform(raster.get(), geo.data()) != CE_None ||
      !GDALInvGeoTransform(geo.data(), inverse.data())) {
    return QTransform::fromScale(original.width() / baseCopySize.width(),
                                 original.height() / baseCopySize.height());
  }
  // The world file names the first pixel's centre; the geotransform its corner.
  const WorldFile& w = *baseCopyWorld;
  const double left = w.c - w.a / 2.0;
  const double top = w.f - w.e / 2.0;
  return QTransform(inverse[1] * w.a, inverse[4] * w.a, inverse[2] * w.e, inverse[5] * w.e,
                    inverse[0] + inverse[1] * left + inverse[2] * top,
                    inverse[3] + inverse[4] * left + inverse[5] * top);
}

}  // namespace kartilo::sift
