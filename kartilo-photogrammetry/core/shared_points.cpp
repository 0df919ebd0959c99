#include "kartilo-photogrammetry/core/shared_points.h"

#include <cmath>
#include <map>
#include <set>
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

int countNearlySharedPoints(const std::vector<Observation>& observations, int minimumObservations,
                            double tolerance) {
  // One entry per position and file, in cells of the tolerance's size: neighbours within it lie
  // in the same cell or one of the eight around it.
  using Cell = std::pair<long long, long long>;
  const auto cellOf = [tolerance](double x, double y) {
    return Cell{static_cast<long long>(std::floor(x / tolerance)),
                static_cast<long long>(std::floor(y / tolerance))};
  };
  std::set<std::pair<Position, int>> entries;
  for (const Observation& observation : observations) {
    entries.insert({{observation.x, observation.y}, observation.pointFile});
  }
  std::map<Cell, std::vector<const std::pair<Position, int>*>> cells;
  for (const auto& entry : entries) {
    cells[cellOf(entry.first.first, entry.first.second)].push_back(&entry);
  }
  std::set<Position> counted;
  for (const auto& [position, file] : entries) {
    if (counted.count(position) != 0) continue;
    std::set<int> files;
    const Cell home = cellOf(position.first, position.second);
    for (long long dx = -1; dx <= 1; ++dx) {
      for (long long dy = -1; dy <= 1; ++dy) {
        const auto found = cells.find({home.first + dx, home.second + dy});
        if (found == cells.end()) continue;
        for (const auto* other : found->second) {
          if (std::hypot(other->first.first - position.first,
                         other->first.second - position.second) <= tolerance) {
            files.insert(other->second);
          }
        }
      }
    }
    if (static_cast<int>(files.size()) >= minimumObservations) counted.insert(position);
  }
  return static_cast<int>(counted.size());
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
