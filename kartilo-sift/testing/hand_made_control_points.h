#pragma once

#include <QPointF>
#include <QTransform>
#include <cmath>
#include <vector>

#include "kartilo-sift/core/image_control_points.h"

namespace kartilo::sift::testing {

// A matched image made by hand: a projective homography, control points placed by it and then
// moved by known offsets, and a world file with unequal pixel width and height, so that every
// figure of the quality can be worked out on paper.
struct HandMadeMatch {
  struct Placed {
    QPointF photo;
    QPointF offset;  // added to the homography's image of `photo`
    bool inlier;
  };

  ImageControlPoints image;
  std::vector<Placed> placed;

  static QPointF through(const QTransform& h, QPointF p) {
    const double w = h.m13() * p.x() + h.m23() * p.y() + h.m33();
    return {(h.m11() * p.x() + h.m21() * p.y() + h.m31()) / w,
            (h.m12() * p.x() + h.m22() * p.y() + h.m32()) / w};
  }

  explicit HandMadeMatch(bool withWorld = true) {
    image.photo = "/photos/olinda, photo.jpg";
    image.workingCopy = "/out/SCALED_olinda, photo.jpg";
    image.workingCopySize = {400, 300};
    image.originalSize = {800, 600};
    image.photoToBase = QTransform(1.2, 0.1, 0.0004, -0.05, 0.9, 0.0002, 30.0, 40.0, 1.0);
    image.originalToPhoto = QTransform::fromScale(0.5, 0.5);
    // Base pixels whose map positions are easy to check: 100 x 50 pixels, 200 x 150 map units.
    image.corners = {QPointF(10.5, 20.5), QPointF(110.5, 20.5), QPointF(110.5, 70.5),
                     QPointF(10.5, 70.5)};
    if (withWorld) image.baseWorld = WorldFile{2.0, -3.0, 1000.0, 5000.0};

    // The inliers span the rectangle 100..300 x 75..225: a quarter of the photo. The centre is
    // matched twice (one photo position, two base positions).
    placed = {
        {{100.0, 75.0}, {0.0, 0.0}, true},     {{300.0, 75.0}, {3.0, 4.0}, true},
        {{300.0, 225.0}, {-0.6, 0.8}, true},   {{100.0, 225.0}, {0.0, -2.0}, true},
        {{200.0, 150.0}, {1.0, 0.0}, true},    {{200.0, 150.0}, {0.0, 1.5}, true},
        {{150.0, 120.0}, {0.25, 0.0}, true},   {{20.0, 10.0}, {40.0, -30.0}, false},
        {{390.0, 290.0}, {-12.0, 9.0}, false},
    };
    for (const Placed& p : placed) {
      ControlPoint point;
      point.photoPixel = p.photo;
      point.originalPixel = p.photo * 2.0;
      point.basePixel = through(image.photoToBase, p.photo) + p.offset;
      if (image.baseWorld) {
        point.map = mapPosition(*image.baseWorld, point.basePixel);
      }
      point.inlier = p.inlier;
      image.points.push_back(point);
    }
  }
};

}  // namespace kartilo::sift::testing
