#include "kartilo-photogrammetry/core/shared_points.h"

#include <map>
#include <utility>

namespace kartilo::photogrammetry {
namespace {

using Position = std::pair<double, double>;

}  // namespace

std::vector<SharedPoint> findSharedPoints(const std::vector<Observation>& observations,
                                          int minimumObservations) {
  // The engine can list one match twice: a position counts once per point file (photo). The
  // observations come file by file, so remembering the last file of each position suffices.
  struct Seen {
    int photos = 0;
    int lastPointFile = -1;
  };
  std::map<Position, Seen> seen;
  std::vector<Position> firstOccurrence;
  for (const Observation& observation : observations) {
    const auto [it, inserted] = seen.try_emplace({observation.x, observation.y});
    if (inserted) firstOccurrence.push_back(it->first);
    if (it->second.lastPointFile != observation.pointFile) {
      it->second.lastPointFile = observation.pointFile;
      ++it->second.photos;
    }
  }
  std::vector<SharedPoint> points;
  for (const Position& position : firstOccurrence) {
    if (seen[position].photos >= minimumObservations) {
      points.push_back({static_cast<int>(points.size()) + 1, position.first, position.second});
    }
  }
  return points;
}

std::vector<SharedPointRow> joinRows(const std::vector<Observation>& observations,
                                     const std::vector<SharedPoint>& points) {
  std::map<Position, int> indexOf;
  for (std::size_t i = 0; i < points.size(); ++i) {
    indexOf.emplace(Position{points[i].x, points[i].y}, static_cast<int>(i));
  }
  std::vector<std::vector<SharedPointRow>> groups(points.size());
  for (const Observation& observation : observations) {
    const auto found = indexOf.find({observation.x, observation.y});
    if (found == indexOf.end()) continue;
    std::vector<SharedPointRow>& group = groups[found->second];
    // One row per photo and point: a repeated match is the same observation again.
    if (!group.empty() && group.back().observation->pointFile == observation.pointFile) continue;
    group.push_back({&observation, found->second});
  }
  std::vector<SharedPointRow> rows;
  for (const auto& group : groups) rows.insert(rows.end(), group.begin(), group.end());
  return rows;
}

}  // namespace kartilo::photogrammetry
