#pragma once

#include <vector>

#include "kartilo-photogrammetry/core/observations.h"

namespace kartilo::photogrammetry {

// A map position seen in enough observations to serve as ground control.
struct SharedPoint {
  int number = 0;  // 1, 2, ... in the order of first occurrence
  double x = 0.0;
  double y = 0.0;
};

// One observation of a shared point, as the observation and VisualSFM files list it.
struct SharedPointRow {
  const Observation* observation = nullptr;
  int pointIndex = 0;  // index into the shared points
};

// The distinct positions (exact equality of both numbers) that at least `minimumObservations`
// different point files hold (repeats within one file count once), numbered in the order of
// their first occurrence. The observations must come file by file and be finite.
std::vector<SharedPoint> findSharedPoints(const std::vector<Observation>& observations,
                                          int minimumObservations);

// How many distinct positions have others within `tolerance` (map units) in point files of
// their own, so that at least `minimumObservations` different files hold the place nearly but
// not necessarily exactly. When nothing is shared exactly, these say that the photos do see the
// same places but were measured apart (points refined in each photo at places of its own).
int countNearlySharedPoints(const std::vector<Observation>& observations, int minimumObservations,
                            double tolerance);

// The observations of the shared points: grouped by point in the order of first occurrence,
// each group in observation order, one row per point file (its first observation of the
// point). The rows point into `observations`.
std::vector<SharedPointRow> joinRows(const std::vector<Observation>& observations,
                                     const std::vector<SharedPoint>& points);

}  // namespace kartilo::photogrammetry
