#pragma once

#include <QImage>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

#include "kartilo-sift/core/image_control_points.h"

namespace kartilo::sift {

// Where one matched photo landed on the base working copy.
struct OverviewFootprint {
  QString label;                   // the photo's stem
  std::array<QPointF, 4> corners;  // base working-copy pixels, corner convention
};

// The footprint of a matched image, labelled with its photo's stem.
OverviewFootprint overviewFootprint(const ImageControlPoints& image);

// The base working copy in colour with every footprint outlined, lightly filled and labelled
// at its centre (kept inside the picture), and a box in the top-left corner listing
// `notMatched` (one entry a line, e.g. "IMG_3.jpg: no match"; long lists end with "... and N
// more"). Same size as `base`; line widths and lettering grow with it. Lettering needs a
// QGuiApplication (on the "offscreen" platform where there is no display); under a bare
// QCoreApplication only the outlines are drawn. Four bytes a pixel while it is drawn: 400 MB
// for a full-resolution base of 10000 x 10000 pixels.
QImage overviewPicture(const QImage& base, const std::vector<OverviewFootprint>& footprints,
                       const QStringList& notMatched);

// Reads the base working copy (a grey JPEG, PNG or TIFF), draws overviewPicture and writes it
// as PNG to `target` ("overview.png", overviewPath) as a whole. Throws RunFileError when the base
// cannot be read and common::FileWriteError when the picture cannot be written.
void writeOverview(const QString& baseWorkingCopy, const std::vector<OverviewFootprint>& footprints,
                   const QStringList& notMatched, const QString& target);

}  // namespace kartilo::sift
