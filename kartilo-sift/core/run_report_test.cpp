/*
 * Checks the report from single CSV records up to whole files. The expected lines are written out
 * byte by byte, so a column that moves or a number that is formatted differently shows at once.
 * One test has Python's csv module read a written file back, as a reader that shares no code with
 * the writer. The matched rows come from the same hand-made match, whose figures are altered where
 * a case needs others.
 */
#include "kartilo-sift/core/run_report.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "common/testing/qt_printers.h"
#include "kartilo-sift/core/csv_text.h"
#include "kartilo-sift/core/number_text.h"
#include "kartilo-sift/testing/hand_made_control_points.h"

namespace kartilo::sift {
namespace {

using testing::HandMadeMatch;

TEST(CsvRecordTest, QuotesOnlyWhatNeedsIt) {
  struct Case {
    QStringList fields;
    QByteArray record;
  };
  // A comma, a quote, a line feed or a carriage return puts the field in quotes, and a quote
  // inside it is doubled. An empty field stays bare, and every record ends in CR LF.
  const Case cases[] = {
      {{"a", "1.5", ""}, "a,1.5,\r\n"},
      {{"olinda, photo.jpg"}, "\"olinda, photo.jpg\"\r\n"},
      {{"say \"cheese\".jpg", "x"}, "\"say \"\"cheese\"\".jpg\",x\r\n"},
      {{"two\nlines", "cr\r"}, "\"two\nlines\",\"cr\r\"\r\n"},
      // Blanks and semicolons are plain characters in RFC 4180.
      {{" lead ; trail "}, " lead ; trail \r\n"},
      {{QString::fromUtf8("Olinda é ø.jpg")}, QByteArray("Olinda \xc3\xa9 \xc3\xb8.jpg\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields.join('|').toStdString());
    EXPECT_EQ(csvRecord(c.fields), c.record);
  }
}

// What Python's csv module reads from `path`: its records as a JSON array of arrays.
QJsonArray readByPython(const QString& path) {
  QProcess python;
  // newline='' hands the line ends to the csv module untouched, so a line break inside a quoted
  // path comes back as it was written.
  python.start("python3", {"-c",
                           "import csv, json, sys\n"
                           "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                           "    print(json.dumps(list(csv.reader(f))))\n",
                           path});
  EXPECT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  // Output that is no JSON gives an empty array, which the caller's check of the record count then
  // reports.
  return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

TEST(RunReportTest, AwkwardPathsAndReasonsSurviveACsvReader) {
  if (QStandardPaths::findExecutable("python3").isEmpty()) GTEST_SKIP() << "no python3";
  const QStringList photos{
      "/photos/olinda, photo.jpg", "/photos/say \"cheese\".jpg",
      "/photos/two\nlines.jpg",    QString::fromUtf8("/fotos/São Bento, 1998 (é).tif"),
      "/photos/plain.jpg",
  };
  std::vector<RunReportRow> rows;
  for (const QString& photo : photos) {
    // The reason holds a comma and quotes as well, so two columns of a row need quoting.
    rows.push_back(RunReportRow::notMatched(photo, "corner angles 12, 170: \"not\" this base"));
  }
  // The last row becomes a matched one, so both kinds of row go through the reader.
  rows.back() = RunReportRow::matchedImage(photos.back(), imageQuality(HandMadeMatch().image));

  QTemporaryDir dir;
  const QString path = dir.filePath("run_report.csv");
  writeRunReport(path, rows);
  const QJsonArray records = readByPython(path);
  ASSERT_EQ(records.size(), photos.size() + 1);
  // 27 columns: 3 for the photo, 15 figures, 3 of the refinement, 4 of the model and 2 of the
  // search.
  EXPECT_EQ(records[0].toArray().size(), 27);
  for (int i = 0; i < photos.size(); ++i) {
    SCOPED_TRACE(i);
    const QJsonArray record = records[i + 1].toArray();
    ASSERT_EQ(record.size(), 27);
    EXPECT_EQ(record[0].toString(), photos[i]);
    EXPECT_EQ(record[1].toString(), rows[i].matched ? "1" : "0");
    EXPECT_EQ(record[2].toString(), rows[i].reason);
  }
}

// A photo named "=1+2.jpg" must not become a formula in a spreadsheet.
TEST(RunReportTest, TextCellsThatLookLikeFormulasAreShownNotEvaluated) {
  struct Case {
    const char* text;
    const char* cell;
  };
  // A leading =, +, -, @ or tab gets an apostrophe in front. The same characters further in, as in
  // "a=b.jpg", stay as they are, and so does an empty text.
  const Case cases[] = {
      {"=1+2.jpg", "'=1+2.jpg"},       {"+33 scan.jpg", "'+33 scan.jpg"},
      {"-rotated.jpg", "'-rotated.jpg"}, {"@sum.jpg", "'@sum.jpg"},
      {"\tcmd.jpg", "'\tcmd.jpg"},     {"a=b.jpg", "a=b.jpg"},
      {"/photos/=x.jpg", "/photos/=x.jpg"}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(csvText(c.text), c.cell);
    const QByteArray report = runReport({RunReportRow::notMatched(c.text, c.text)});
    // The text serves as path and as reason, so both guarded columns are checked in one row. The
    // CR LF in front is the header's line end and ties the match to the start of the row. None of
    // these cells needs quotes, so they can be compared bare.
    EXPECT_TRUE(report.contains("\r\n" + QByteArray(c.cell) + ",0," + QByteArray(c.cell) + ","))
        << report.toStdString();
  }
}

TEST(RunReportTest, MatchedRowCarriesTheFiguresNotMatchedRowLeavesThemEmpty) {
  const ImageQuality quality = imageQuality(HandMadeMatch().image);
  // `search` is set after the row is made, since matchedImage leaves it empty; the rows below
  // without it end in two empty cells.
  RunReportRow matched = RunReportRow::matchedImage("/p/a.jpg", quality);
  matched.search = SearchFigures{"window from coarse level", 2.432};
  // A photo looked for but not found says where it was looked for too.
  RunReportRow notFound = RunReportRow::notMatched("/p/b.jpg", "no match");
  notFound.search = SearchFigures{"window from hint", 1};
  // A long batch keeps no per-point residuals in its rows.
  EXPECT_TRUE(matched.quality->residuals.empty());
  RunReportRow refined = RunReportRow::matchedImage("/p/c.jpg", quality);
  refined.refinement = RefinementFigures{true, 131, 0.25};
  RunReportRow notRefined = RunReportRow::matchedImage("/p/d.jpg", quality);
  // Asked for but not refined: the row says 0 and 0 with an empty RMSE, while a row without
  // refinement figures has three empty cells.
  notRefined.refinement = RefinementFigures{false, 0, std::nullopt};
  ImageQuality overRelief = quality;
  overRelief.planeMisfitPixels = 14.5;
  overRelief.checkRmsePixels = 0.75;
  // The number of check points has no column, so it does not appear in the expected line.
  overRelief.checkPoints = 2;
  ImageQuality camera = overRelief;
  camera.model = "camera";
  camera.cameraRmsPixels = 0.5;

  const QByteArray report =
      runReport({matched, notFound, refined, notRefined,
                 RunReportRow::matchedImage("/p/e.jpg", overRelief),
                 RunReportRow::matchedImage("/p/f.jpg", camera)});
  // Splitting at the line feed leaves the carriage return on each line, which is why the expected
  // lines end in \r, and gives an empty last piece.
  const QList<QByteArray> lines = report.split('\n');
  ASSERT_EQ(lines.size(), 8);  // header, six rows, nothing after the last line end
  EXPECT_EQ(lines[0],
            "path,matched,reason,good_matches,inliers,distinct_inliers,coverage,rmse_px,rmse_map,"
            "top_left_x,top_left_y,top_right_x,top_right_y,bottom_right_x,bottom_right_y,"
            "bottom_left_x,bottom_left_y,footprint_area,refined,remeasured,full_size_rmse_px,"
            "model,camera_rms_px,plane_misfit_px,check_rmse_px,searched,matched_level_base_px\r");
  // The two RMSE values are formatted from the computed quality; the rest is written out. The
  // corners span 1020 to 1220 and 4790 to 4940, so the area is 200 * 150 = 30000.
  const QByteArray figures = "9,7,6,0.25," + numberText(*quality.rmsePixels).toLatin1() + "," +
                             numberText(*quality.rmseMapUnits).toLatin1() +
                             ",1020.0,4940.0,1220.0,4940.0,1220.0,4790.0,1020.0,4790.0,30000.0";
  EXPECT_EQ(lines[1],
            "/p/a.jpg,1,," + figures + ",,,,homography,,,,window from coarse level,2.432\r");
  // Between the reason and the search stand 22 empty cells: 15 figures, 3 of the refinement and 4
  // of the model.
  EXPECT_EQ(lines[2], "/p/b.jpg,0,no match,,,,,,,,,,,,,,,,,,,,,,,window from hint,1.0\r");
  EXPECT_EQ(lines[3], "/p/c.jpg,1,," + figures + ",1,131,0.25,homography,,,,,\r");
  EXPECT_EQ(lines[4], "/p/d.jpg,1,," + figures + ",0,0,,homography,,,,,\r");
  EXPECT_EQ(lines[5], "/p/e.jpg,1,," + figures + ",,,,homography,,14.5,0.75,,\r");
  // The same misfit as in the row before, now beside the camera's name and its RMS.
  EXPECT_EQ(lines[6], "/p/f.jpg,1,," + figures + ",,,,camera,0.5,14.5,0.75,,\r");
  EXPECT_EQ(lines[7], "");
}

// Carried-over and merged photos are judged from their row's text.
TEST(RunReportTest, GroundNotFlatFromTheRowsText) {
  const QStringList columns = runReportColumns();
  const auto row = [&columns](const QString& model, const QString& misfit) {
    QStringList fields;
    for (const QString& column : columns) {
      // The other cells hold "1", a valid number, so reading the wrong column would give a misfit
      // of 1 and fail the "hills" case.
      fields << (column == "model" ? model : column == "plane_misfit_px" ? misfit : "1");
    }
    return fields;
  };
  struct Case {
    const char* name;
    QStringList columns;
    QStringList fields;
    bool notFlat;
  };
  // A misfit of 2 still counts as flat and 3.65 does not, so the limit is tested from both sides.
  // The same 3.65 gives false for a camera, which shows that the model counts too. The first 21
  // columns end at full_size_rmse_px, so a row cut there has neither the model nor the misfit.
  const Case cases[] = {
      {"hills", columns, row("homography", "3.65"), true},
      {"within the tolerance", columns, row("homography", "2"), false},
      {"flat", columns, row("homography", "0.57"), false},
      {"placed by a camera", columns, row("camera", "3.65"), false},
      {"not checked", columns, row("homography", ""), false},
      {"not matched", columns, row("", ""), false},
      {"a report of an older version", columns.mid(0, 21), row("homography", "3.65").mid(0, 21),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reportsGroundNotFlat(c.columns, c.fields), c.notFlat);
  }
  // What the report writes, read back the same way.
  ImageQuality quality = imageQuality(HandMadeMatch().image);
  // The misfit goes through number formatting and back, so the check covers the writer's text as
  // well as the hand-made cells.
  quality.planeMisfitPixels = 4.25;
  EXPECT_TRUE(reportsGroundNotFlat(columns,
                                   runReportFields(RunReportRow::matchedImage("/p/h.jpg", quality))));
}

}  // namespace
}  // namespace kartilo::sift
