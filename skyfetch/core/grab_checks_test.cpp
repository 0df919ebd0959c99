/*
 * These tests pin down how a grab is refused up front: by its configured limits, by its output
 * size and by its output location. Table-driven cases pass setting texts or paths through the
 * checks and compare either the parsed limits or the wording of the GrabRefused message. The
 * message matters as much as the refusal, since it has to tell the user which setting or path to
 * change.
 */
#include "skyfetch/core/grab_checks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace kartilo::skyfetch {
namespace {

using common::ToolkitSetting;

TEST(GrabLimits, ReadSidesOrAPixelCountAndRefuseAnythingElse) {
  const GrabLimits defaults = grabLimits(common::ToolkitConfig());
  EXPECT_EQ(defaults.maxPixels, 1'600'000'000);
  EXPECT_EQ(defaults.timeoutSeconds, 30);

  EXPECT_EQ(defaults.maxTileMegabytes, 64);

  // The rows cover sides with or without spaces, a capital X and a plain pixel count: "100x200"
  // gives 20000 and " 3 X 4 " gives 12. For the tile size 4096 is the last value accepted and 4097
  // the first one refused.
  const struct {
    const char* size;
    const char* timeout;
    qint64 pixels;  // 0: refused
    const char* tile = "64";
  } cases[] = {
      {"100x200", "5", 20000},
      {" 3 X 4 ", "1", 12},
      {"5000000", "30", 5000000},
      {"abc", "30", 0},
      {"0 x 10", "30", 0},
      {"-5", "30", 0},
      {"40000 x 40000", "0", 0},
      {"40000 x 40000", "soon", 0},
      {"40000 x 40000", "1.5", 0},
      {"10 x 10", "30", 100, " 1 "},
      {"10 x 10", "30", 100, "4096"},
      {"10 x 10", "30", 0, "0"},
      {"10 x 10", "30", 0, "4097"},
      {"10 x 10", "30", 0, "64 MB"},
      {"10 x 10", "30", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.size) + " / " + c.timeout + " / " + c.tile);
    common::ToolkitConfig config;
    config.set(ToolkitSetting::GrabMaxPixels, c.size);
    config.set(ToolkitSetting::GrabTimeoutSeconds, c.timeout);
    config.set(ToolkitSetting::GrabMaxTileMegabytes, c.tile);
    if (c.pixels == 0) {
      try {
        grabLimits(config);
        // An accepted value does not throw, so this line is reached only when a row meant to be
        // refused got through.
        ADD_FAILURE() << "accepted";
      } catch (const GrabRefused& error) {
        // The message leads the user to the line to mend.
        EXPECT_TRUE(QString(error.what()).contains("kartilo-toolkit.ini")) << error.what();
        // In the refused rows with another tile text, the size and timeout are valid, so the tile
        // setting is the only one the message can be about.
        if (QString(c.tile) != "64") {
          EXPECT_TRUE(QString(error.what()).contains("grab_max_tile_megabytes")) << error.what();
        }
      }
      continue;
    }
    const GrabLimits limits = grabLimits(config);
    EXPECT_EQ(limits.maxPixels, c.pixels);
    EXPECT_EQ(limits.timeoutSeconds, QString(c.timeout).toInt());
    EXPECT_EQ(limits.maxTileMegabytes, QString(c.tile).trimmed().toInt());
  }
}

TEST(GrabLimits, AnOutputAboveTheLimitIsRefusedWithBothSizes) {
  GrabLimits limits;
  limits.maxPixels = 100 * 100;
  limits.maxPixelsText = "100 x 100";
  EXPECT_NO_THROW(checkOutputSize(100, 100, limits));
  // 10000 x 1 is 10,000 pixels, exactly the limit of 100 x 100, so the limit itself is still
  // accepted; 101 x 100 gives 10,100 and is refused.
  EXPECT_NO_THROW(checkOutputSize(10000, 1, limits));  // the product counts
  try {
    checkOutputSize(101, 100, limits);
    ADD_FAILURE() << "accepted";
  } catch (const GrabRefused& error) {
    const QString message = error.what();
    EXPECT_TRUE(message.contains("101 x 100 pixels")) << message.toStdString();
    EXPECT_TRUE(message.contains("limit of 100 x 100")) << message.toStdString();
    EXPECT_TRUE(message.contains("grab_max_pixels")) << message.toStdString();
  }
  // 100,000 x 100,000 pixels: well past any 32-bit product.
  EXPECT_THROW(checkOutputSize(100000, 100000, GrabLimits()), GrabRefused);
}

TEST(OutputLocation, RefusesPlacesThatTakeNoFileAndLeavesNoTrace) {
  QTemporaryDir dir;
  // A folder with the ending of a GeoTIFF shows that the ending alone does not make a path
  // acceptable.
  QDir(dir.path()).mkdir("taken.tif");
  const struct {
    QString output;
    const char* reason;  // empty: accepted
  } cases[] = {
      {dir.filePath("grab.tif"), ""},
      {dir.filePath("missing/grab.tif"), "does not exist"},
      {dir.filePath("taken.tif"), "is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.toStdString());
    if (*c.reason == '\0') {
      EXPECT_NO_THROW(checkOutputLocation(c.output));
      continue;
    }
    try {
      checkOutputLocation(c.output);
      ADD_FAILURE() << "accepted";
    } catch (const GrabRefused& error) {
      EXPECT_TRUE(QString(error.what()).contains(c.reason)) << error.what();
    }
  }
  // The check tries a real file, so the accepted case must remove it again. Hidden entries are
  // listed too, which would expose a leftover with a dot name.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"taken.tif"});
}

}  // namespace
}  // namespace kartilo::skyfetch
