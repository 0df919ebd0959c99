#include "kartilo-sift/core/base_search_plan.h"

#include <gtest/gtest.h>

namespace kartilo::sift {
namespace {

struct PlanCase {
  const char* name;
  SearchSizes sizes;
  bool coarseToFine;
  int coarseFactor;
  int coarsePhotoSide;
  double windowScale;
};

TEST(BaseSearchPlan, SmallFootprintsAreFoundOnAReducedLevelFirst) {
  const PlanCase cases[] = {
      {"the sample pair: the photo covers most of the base", {{349, 352}, {300, 240}, {}, 300},
       false, 0, 0, 0},
      {"a tile of a 4 x 4 mosaic", {{1396, 1408}, {300, 240}, {}, 300}, true, 2, 150, 1.0},
      {"an aerial frame in a 20000-pixel mosaic", {{20000, 20000}, {1216, 680}, {}, 500}, true,
       8, 152, 2.432},
      // A level longer than 4096 pixels is not made: the footprint there shrinks.
      {"a small photo in a 40000-pixel mosaic", {{40000, 40000}, {300, 300}, {}, 300}, true, 16,
       19, 1.0},
      // A world file beside the photo says its ground pixel is a quarter of the base's.
      {"a scanned frame with a world file", {{20000, 20000}, {2000, 2000}, 0.25, 500}, true, 8,
       63, 1.0},
      {"a photo as large as the base", {{2000, 2000}, {1000, 1000}, {}, 500}, false, 0, 0, 0},
  };
  for (const PlanCase& test : cases) {
    SCOPED_TRACE(test.name);
    const std::optional<CoarseToFinePlan> plan = coarseToFinePlan(test.sizes);
    ASSERT_EQ(plan.has_value(), test.coarseToFine);
    if (!plan) continue;
    EXPECT_EQ(plan->coarseFactor, test.coarseFactor);
    EXPECT_EQ(plan->coarsePhotoSide, test.coarsePhotoSide);
    EXPECT_NEAR(plan->windowScale, test.windowScale, 1e-9);
  }
}

TEST(BaseSearchPlan, WindowsStayOnTheBase) {
  const QSize base(1000, 800);
  EXPECT_EQ(searchWindow(QRectF(100.5, 200.5, 100, 50), 0.5, base), QRect(50, 150, 201, 151));
  // Cut at the base's edges, whole pixels outward.
  EXPECT_EQ(searchWindow(QRectF(-20, 700, 100, 100), 0.5, base), QRect(0, 650, 130, 150));
  EXPECT_TRUE(searchWindow(QRectF(2000, 2000, 100, 100), 0.5, base).isEmpty());
  EXPECT_EQ(coarseLevelSize({1397, 1408}, 2), QSize(699, 704));
}

}  // namespace
}  // namespace kartilo::sift
