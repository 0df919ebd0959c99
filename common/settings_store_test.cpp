/*
 * Checks the settings store against real files in temporary folders, mostly by comparing whole
 * files byte for byte. One text, the file of a first start, serves as the yardstick: the
 * declaration table must rebuild it, and expected results are made from it by replacing single
 * lines. Most fixture tests write a settings file, run a load or an update, then look at the
 * snapshot, the file and the backup. The last parts cover writes on a full disk, the choice of the
 * data folder, and the parser and percent rules without a file.
 */
#include "common/settings_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <ostream>
#include <set>
#include <stdexcept>

#include "common/atomic_file.h"
#include "common/testing/full_disk_run.h"

// Readable failure messages: QString as its text rather than as a list of 2-byte objects.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace kartilo::common {
namespace {

// The file a first start writes, byte for byte (mind the blank after an empty value's "=").
const char kDefaultFile[] =
    "[Skyfetch]\n"
    "c_x = \n"
    "c_y = \n"
    "datasource = \n"
    "epsg = 4326\n"
    "filename = \n"
    "hor = \n"
    "obj_height = 300\n"
    "obj_width = 571\n"
    "obj_x = 50\n"
    "obj_y = 110\n"
    "resolution = \n"
    "ver = \n"
    "x1 = \n"
    "x2 = \n"
    "y1 = \n"
    "y2 = \n"
    "zoom = \n"
    "\n"
    "[Kartilo_Toolkit]\n"
    "batch = 0\n"
    "kml = True\n"
    "last_folder2 = \n"
    "last_input1 = ROMEsample01.jpg\n"
    "last_input2 = ROMEsample02.jpg\n"
    "last_output = \n"
    "last_scale2 = (100.0,100.0)\n"
    "matching_min = 20\n"
    "matching_ratio = 0.25\n"
    "proccomp_hideinfo = False\n"
    "sifting_matcher = \n"
    "sifting_method = \n"
    "subsampling = 500\n"
    "superglue_hideinfo = False\n"
    "\n"
    "[GeoRef_Filtering]\n"
    "last_multi_folder = \n"
    "last_sel_num = \n"
    "multi_selection = \n"
    "\n"
    "[GeoTiff_Converter]\n"
    "last_geo = \n"
    "last_goutput = \n"
    "\n"
    "[3D_Photogrammetry]\n"
    "last_procfold = \n"
    "outepsg = 4326\n"
    "\n"
    "[UPDATES]\n"
    "last_check = \n"
    "\n";

// An unreadable file gives a marker text instead of a failure, so a missing file shows up as a
// readable mismatch in the comparison of the caller. The file is opened without the Text flag, so
// line ends are compared as they lie on disk.
QByteArray readBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<cannot open " + path.toUtf8() + ">";
  return file.readAll();
}

// Returns void because the ASSERT macros of GoogleTest need that. A failed ASSERT leaves this
// helper only; the calling test goes on and is reported as failed.
void writeBytes(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(content), content.size());
}

// A user's file: the defaults with some values of their own.
QByteArray storedFile() {
  // QByteArray::replace changes every match and does nothing when there is none, so these search
  // texts must stay in step with kDefaultFile. The line end in "last_check = \n" makes the match
  // cover the whole empty value.
  QByteArray text = kDefaultFile;
  text.replace("last_input1 = ROMEsample01.jpg", "last_input1 = /photos/base.tif");
  text.replace("subsampling = 500", "subsampling = 800");
  text.replace("last_check = \n", "last_check = 2026,01,15\n");
  return text;
}

// Gives each test a folder of its own that is removed afterwards. The data folder exists when a
// test begins, but it holds neither settings.ini nor WMS_OrthoPhotos, so a test has to write the
// file or call loadSettings before it can update anything.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on a folder that
    // could not be made.
    ASSERT_TRUE(temporary_.isValid());
    apppath_ = temporary_.filePath("Kartilo-T");
    ASSERT_TRUE(QDir().mkpath(apppath_));
  }

  QString settingsFile() const { return settingsFilePath(apppath_); }
  QString backupFile() const { return settingsBackupPath(apppath_); }
  void writeSettings(const QByteArray& content) const { writeBytes(settingsFile(), content); }
  QByteArray settings() const { return readBytes(settingsFile()); }

  QTemporaryDir temporary_;
  QString apppath_;
};

// Rebuilds the default file from the table alone and compares it with the literal text. A row that
// is moved, missing or has another default therefore fails here, and a new row needs its line in
// kDefaultFile and a new count.
TEST(SettingDeclarations, ThirtyNineKeysInFileOrderWithTheirSnapshotNames) {
  const std::vector<SettingDeclaration>& table = settingDeclarations();
  ASSERT_EQ(table.size(), 39u);
  std::set<QString> snapshotNames;
  QString lines;
  QString lastSection;
  for (const SettingDeclaration& declaration : table) {
    const QString key = declaration.key;
    EXPECT_EQ(key, key.toLower());
    // The snapshot name equals the stored key with one exception: outepsg is offered as outEPSG.
    EXPECT_EQ(QString(declaration.snapshotName), key == "outepsg" ? QString("outEPSG") : key);
    // The second member of the result of insert is false when the name is already in the set. Two
    // rows with one snapshot name would share a single entry in the map of the snapshot.
    EXPECT_TRUE(snapshotNames.insert(declaration.snapshotName).second) << key.toStdString();
    // A header is written whenever the section differs from that of the row before. Rows of one
    // section must therefore stand together: a row of Skyfetch after the rows of UPDATES would
    // produce a second [Skyfetch] header and break the comparison.
    if (declaration.section != lastSection) {
      if (!lastSection.isEmpty()) lines += "\n";
      lines += QString("[%1]\n").arg(declaration.section);
      lastSection = declaration.section;
    }
    lines += key + " = " + declaration.defaultValue + "\n";
  }
  // The file ends with an empty line after the last section too, while the loop writes one only in
  // front of a new header.
  lines += "\n";
  // The table lists the keys exactly as the default file holds them.
  EXPECT_EQ(lines.toStdString(), std::string(kDefaultFile));
}

TEST(DefaultSettingsText, IsTheDefaultFileByteForByte) {
  EXPECT_EQ(defaultSettingsText().toStdString(), std::string(kDefaultFile));
}

// Ties the enum to the tables: the number of a key is its place in the fixed table followed by the
// later one. LastCheck has number 38 and ends the 39 fixed rows; Geotiff has number 39 and must be
// the first later row.
TEST(SettingDeclarations, EveryKeyFindsItsOwnRowAndSection) {
  std::vector<const SettingDeclaration*> table;
  for (const SettingDeclaration& row : settingDeclarations()) table.push_back(&row);
  // Both size checks are fatal because the loop below indexes the joined list with every number up
  // to kSettingKeyCount - 1, which would run past the end of a shorter list.
  ASSERT_EQ(table.size(), std::size_t(kFixedSettingKeyCount));
  for (const SettingDeclaration& row : laterSettingDeclarations()) table.push_back(&row);
  ASSERT_EQ(table.size(), std::size_t(kSettingKeyCount));
  std::set<QString> sections;
  for (int index = 0; index < kSettingKeyCount; ++index) {
    const auto setting = static_cast<SettingKey>(index);
    // Compares addresses, not contents: declarationOf has to hand out the row of the table itself,
    // not a copy of it.
    EXPECT_EQ(&declarationOf(setting), table[index]);
    EXPECT_EQ(declarationOf(setting).setting, setting);
    sections.insert(declarationOf(setting).section);
  }
  EXPECT_EQ(QString(declarationOf(SettingKey::OutEpsg).key), "outepsg");
  std::set<QString> named;
  for (SettingsSection section :
       {SettingsSection::Skyfetch, SettingsSection::KartiloToolkit,
        SettingsSection::GeoRefFiltering, SettingsSection::GeoTiffConverter,
        SettingsSection::Photogrammetry3D, SettingsSection::Updates}) {
    named.insert(sectionName(section));
  }
  // Equal sets prove both directions: each section of the enum is used by a key, and no row names
  // a section that the enum lacks.
  EXPECT_EQ(named, sections);
}

// Keys of several sections in one call land each in its own section; the file is written once.
TEST_F(SettingsStoreTest, TypedUpdateWritesEachKeyInItsSection) {
  // An update needs an existing file with the section in it, so the load runs first to create the
  // defaults.
  loadSettings(apppath_);

  updateSettings(apppath_, {{SettingKey::Zoom, "12"},
                            {SettingKey::OutEpsg, "3006"},
                            {SettingKey::LastCheck, "2026,03,05"}});

  QByteArray expected = kDefaultFile;
  expected.replace("zoom = \n", "zoom = 12\n");
  // The search text has to begin with "outepsg": "epsg = 4326" alone would also match the line in
  // [Skyfetch].
  expected.replace("outepsg = 4326\n", "outepsg = 3006\n");
  expected.replace("last_check = \n", "last_check = 2026,03,05\n");
  EXPECT_EQ(settings(), expected);
  EXPECT_EQ(readCurrentSetting(apppath_, SettingKey::OutEpsg), "3006");
  EXPECT_EQ(readCurrentSetting(apppath_, SettingKey::Zoom), "12");
}

TEST_F(SettingsStoreTest, FirstStartCreatesTheFoldersAndTheDefaultFile) {
  // Neither "profile" nor "roaming" exists yet, so the load has to create the parents as well as
  // the data folder.
  const QString apppath = temporary_.filePath("profile/roaming/Kartilo-T");
  const SettingsSnapshot snapshot = loadSettings(apppath);

  EXPECT_TRUE(QFileInfo(apppath).isDir());
  EXPECT_TRUE(QFileInfo(apppath + "/WMS_OrthoPhotos").isDir());
  EXPECT_EQ(readBytes(apppath + "/settings.ini"), QByteArray(kDefaultFile));
  EXPECT_FALSE(QFileInfo::exists(apppath + "/settings.ini.bak"));

  EXPECT_EQ(snapshot.apppath, apppath);
  // 39 fixed keys and 4 later ones give 43 entries. The later keys are in the snapshot although
  // the new file does not hold them.
  EXPECT_EQ(snapshot.values.size(), 39u + laterSettingDeclarations().size());
  EXPECT_EQ(snapshot.value(SettingKey::Kml), "True");
  EXPECT_EQ(snapshot.value(SettingKey::Subsampling), "500");
  EXPECT_EQ(snapshot.value(SettingKey::LastCheck), "");
  EXPECT_EQ(snapshot.value(SettingKey::OutEpsg), "4326");
  EXPECT_EQ(snapshot.value(SettingKey::LastScale2), "(100.0,100.0)");
  // The map is keyed by snapshot name, so the stored spelling "outepsg" finds nothing. The folder
  // is a member of its own and not an entry of the map.
  EXPECT_THROW(snapshot.values.at("outepsg"), std::out_of_range);
  EXPECT_THROW(snapshot.values.at("apppath"), std::out_of_range);
}

TEST_F(SettingsStoreTest, ReadableFileIsReadAndLeftAsItIs) {
  QByteArray text = storedFile();
  // The comments and the unknown section are there to reveal a rewrite: writing the file again
  // would drop the comment lines, so equal bytes further down show that the load only read it.
  text.prepend("# written by hand\n; another comment\n\n");
  text.append("[Extra]\nsomething = else\n");
  writeSettings(text);

  const SettingsSnapshot snapshot = loadSettings(apppath_);

  EXPECT_EQ(snapshot.value(SettingKey::LastInput1), "/photos/base.tif");
  EXPECT_EQ(snapshot.value(SettingKey::Subsampling), "800");
  EXPECT_EQ(snapshot.value(SettingKey::LastCheck), "2026,01,15");
  EXPECT_EQ(settings(), text);
  EXPECT_FALSE(QFileInfo::exists(backupFile()));
  EXPECT_TRUE(QFileInfo(apppath_ + "/WMS_OrthoPhotos").isDir());
}

// A file written before a key was added is complete: it keeps every value, and the key reads
// as its default until a program stores it.
TEST_F(SettingsStoreTest, LaterKeysAreOptionalAndStoredWhenFirstWritten) {
  // The stored text holds none of the later keys. The load must supply "False" for geotiff without
  // writing it and without treating the file as damaged.
  const QByteArray text = storedFile();
  writeSettings(text);
  EXPECT_EQ(loadSettings(apppath_).value(SettingKey::Geotiff), "False");
  EXPECT_EQ(settings(), text);
  EXPECT_FALSE(QFileInfo::exists(backupFile()));

  updateSettings(apppath_, {{SettingKey::Geotiff, "True"}});
  const SettingsSnapshot snapshot = loadSettings(apppath_);
  EXPECT_EQ(snapshot.value(SettingKey::Geotiff), "True");
  EXPECT_EQ(snapshot.value(SettingKey::Subsampling), "800");
  QByteArray expected = text;
  // The new key goes to the end of its own section, after superglue_hideinfo, and not to the end
  // of the file. No other line changes.
  expected.replace("superglue_hideinfo = False\n", "superglue_hideinfo = False\ngeotiff = True\n");
  EXPECT_EQ(settings(), expected);
}

TEST_F(SettingsStoreTest, UnreadableFileIsKeptAsBackupAndReplacedByTheDefaults) {
  struct Case {
    const char* name;
    QByteArray from;  // replaced in storedFile() by `to`
    QByteArray to;
  };
  // Each row damages one spot of a file that is otherwise readable. The percent rows differ in
  // where the lone sign stands: in "50%%%" the first two signs read as one and the third is left
  // alone. "[updates]" counts as a missing section because section names are matched by case,
  // whereas "KML" after "kml" is a duplicate because keys are lower-cased.
  const Case cases[] = {
      {"missing key", "subsampling = 800\n", ""},
      {"missing section", "[UPDATES]\nlast_check = 2026,01,15\n", ""},
      {"missing section by case", "[UPDATES]", "[updates]"},
      {"single percent", "subsampling = 800", "subsampling = 50%"},
      {"single percent at the start", "zoom = ", "zoom = %d"},
      {"percent reference", "zoom = ", "zoom = %(obj_x)s"},
      {"three percent signs", "zoom = ", "zoom = 50%%%"},
      {"duplicate key", "kml = True\n", "kml = True\nkml = False\n"},
      {"duplicate key by case", "kml = True\n", "kml = True\nKML = False\n"},
      {"duplicate section", "[UPDATES]\nlast_check = 2026,01,15\n",
       "[UPDATES]\nlast_check = 2026,01,15\n\n[UPDATES]\nlast_check = 2026,01,16\n"},
      {"text before the first section", "[Skyfetch]\n", "stray = text\n[Skyfetch]\n"},
      {"line that is neither key nor section", "kml = True\n", "kml = True\njust words\n"},
      {"line without a key", "kml = True\n", "kml = True\n= value\n"},
      {"empty file", "", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A folder for each case keeps a backup left by one case from satisfying the checks of the
    // next.
    QTemporaryDir temporary;
    const QString apppath = temporary.filePath("Kartilo-T");
    ASSERT_TRUE(QDir().mkpath(apppath));
    QByteArray old = storedFile();
    // This case has no text to search for, so the whole content is cleared instead. An existing
    // file of zero bytes is treated as damaged, not as a first start, and gets a backup that is
    // empty too.
    if (std::string(test.name) == "empty file") {
      old.clear();
    } else {
      // Without this check, a search text that no longer matches would leave the file intact, and
      // the case would no longer test its damage.
      ASSERT_TRUE(old.contains(test.from));
      old.replace(test.from, test.to);
    }
    writeBytes(settingsFilePath(apppath), old);

    const SettingsSnapshot snapshot = loadSettings(apppath);

    EXPECT_EQ(readBytes(settingsFilePath(apppath)), QByteArray(kDefaultFile));
    EXPECT_EQ(readBytes(settingsBackupPath(apppath)), old);
    // The damaged file still held a readable "/photos/base.tif" here in most cases. The repair
    // does not save single values: the snapshot has the default for every key, just as the new
    // file does.
    EXPECT_EQ(snapshot.value(SettingKey::LastInput1), "ROMEsample01.jpg");
    EXPECT_EQ(snapshot.value(SettingKey::Subsampling), "500");
    EXPECT_EQ(snapshot.value(SettingKey::LastCheck), "");
    EXPECT_EQ(snapshot.values.size(), 39u + laterSettingDeclarations().size());
  }
}

TEST_F(SettingsStoreTest, RepairReplacesAnOlderBackup) {
  // The load has to overwrite this text, so the backup always belongs to the latest repair and
  // there is never more than one.
  writeBytes(backupFile(), "an older backup\n");
  QByteArray broken = storedFile();
  broken.replace("subsampling = 800\n", "");
  writeSettings(broken);

  loadSettings(apppath_);

  EXPECT_EQ(readBytes(backupFile()), broken);
  EXPECT_EQ(settings(), QByteArray(kDefaultFile));
}

TEST_F(SettingsStoreTest, RepairThatCannotKeepTheBackupTouchesNothing) {
  // A folder at the path of the backup makes keeping the old file impossible. The backup has to
  // succeed before the defaults are written; in the other order the values of the user would be
  // lost at this point.
  ASSERT_TRUE(QDir().mkpath(backupFile()));  // a folder where the backup should go
  QByteArray broken = storedFile();
  broken.replace("subsampling = 800\n", "");
  writeSettings(broken);

  EXPECT_THROW(loadSettings(apppath_), std::runtime_error);

  EXPECT_EQ(settings(), broken);
}

TEST_F(SettingsStoreTest, DoublePercentReadsAsOne) {
  QByteArray text = storedFile();
  // Signs are read in pairs from the left: "50%%" gives "50%", and the four signs of "a%%%%b" give
  // two. The file itself keeps its doubled signs because a load does not rewrite it.
  text.replace("subsampling = 800", "subsampling = 50%%");
  text.replace("filename = ", "filename = a%%%%b");
  writeSettings(text);

  const SettingsSnapshot snapshot = loadSettings(apppath_);

  EXPECT_EQ(snapshot.value(SettingKey::Subsampling), "50%");
  EXPECT_EQ(snapshot.value(SettingKey::Filename), "a%%b");
  EXPECT_EQ(settings(), text);
}

// Only the keys of the table are read; a key the toolkit does not know is carried along.
TEST_F(SettingsStoreTest, SinglePercentInAnUnknownKeyIsNotRead) {
  QByteArray text = storedFile();
  text.append("[Extra]\nnote = 100%\n");
  writeSettings(text);

  EXPECT_EQ(loadSettings(apppath_).value(SettingKey::Subsampling), "800");
  EXPECT_EQ(settings(), text);
}

TEST_F(SettingsStoreTest, KeysAreMatchedWithoutRegardToCase) {
  QByteArray text = storedFile();
  // Only the key names change case here. The values are taken as they stand, and the mixed
  // spellings in the file are not a reason for a repair.
  text.replace("outepsg = 4326", "OUTEPSG = 2100");
  text.replace("kml = True", "Kml = False");
  writeSettings(text);

  const SettingsSnapshot snapshot = loadSettings(apppath_);

  EXPECT_EQ(snapshot.value(SettingKey::OutEpsg), "2100");
  EXPECT_EQ(snapshot.value(SettingKey::Kml), "False");
  EXPECT_FALSE(QFileInfo::exists(backupFile()));
}

TEST_F(SettingsStoreTest, ColonSeparatesLikeEqualsAndBlanksAreDropped) {
  QByteArray text = storedFile();
  text.replace("kml = True", "kml: False");
  // This search text also matches the end of "outepsg = 4326", so that line loses its blanks and
  // becomes 3857 as well. The checks below look only at the key epsg.
  text.replace("epsg = 4326", "epsg=3857");
  text.replace("obj_x = 50", "   obj_x   :   75   ");
  text.replace("filename = ", "filename = C:\\maps\\a=b.tif");  // the first separator counts
  // The colon comes first here, so it separates and the value is "12:30". In the filename line the
  // equals sign comes first, so the colon after "C" and the later "=" belong to the value.
  text.replace("c_x = ", "c_x : 12:30");
  // Drops the blank after "=" that the writer puts there; a hand-edited line without it still
  // reads as an empty value.
  text.replace("zoom = ", "zoom =");
  writeSettings(text);

  const SettingsSnapshot snapshot = loadSettings(apppath_);

  EXPECT_EQ(snapshot.value(SettingKey::Kml), "False");
  EXPECT_EQ(snapshot.value(SettingKey::Epsg), "3857");
  EXPECT_EQ(snapshot.value(SettingKey::ObjX), "75");
  EXPECT_EQ(snapshot.value(SettingKey::Filename), "C:\\maps\\a=b.tif");
  EXPECT_EQ(snapshot.value(SettingKey::CX), "12:30");
  EXPECT_EQ(snapshot.value(SettingKey::Zoom), "");
  EXPECT_FALSE(QFileInfo::exists(backupFile()));
}

TEST_F(SettingsStoreTest, CommentsAndEmptyLinesAreSkipped) {
  QByteArray text = storedFile();
  // The comments hold text that would do harm if it were read: "subsampling = 1" would make a
  // duplicate key, and the indented one has no separator and would be a bad line. Either would
  // lead to a backup, which must not appear. A line of blanks counts as empty.
  text.replace("[Kartilo_Toolkit]\n",
               "\n   \n# kml = False\n[Kartilo_Toolkit]\n; subsampling = 1\n  # indented\n\n");
  writeSettings(text);

  const SettingsSnapshot snapshot = loadSettings(apppath_);

  EXPECT_EQ(snapshot.value(SettingKey::Kml), "True");
  EXPECT_EQ(snapshot.value(SettingKey::Subsampling), "800");
  EXPECT_FALSE(QFileInfo::exists(backupFile()));
}

TEST_F(SettingsStoreTest, FileWithWindowsLineEndsIsRead) {
  QByteArray text = storedFile();
  text.replace("\n", "\r\n");
  writeSettings(text);

  const SettingsSnapshot snapshot = loadSettings(apppath_);

  EXPECT_EQ(snapshot.value(SettingKey::LastInput1), "/photos/base.tif");
  // An empty value is the critical one here: "zoom = " is followed by a carriage return, which has
  // to be dropped and must not become the value.
  EXPECT_EQ(snapshot.value(SettingKey::Zoom), "");
  EXPECT_FALSE(QFileInfo::exists(backupFile()));
}

// Windows editors begin a UTF-8 file with a byte-order mark: the file is read as it is, kept
// (no backup, no defaults) and given back without the mark.
TEST_F(SettingsStoreTest, FileWithAByteOrderMarkIsReadAndWrittenBackWithoutIt) {
  const QByteArray text = storedFile();
  writeSettings("\xEF\xBB\xBF" + text);

  const SettingsSnapshot snapshot = loadSettings(apppath_);

  EXPECT_EQ(snapshot.value(SettingKey::LastInput1), "/photos/base.tif");
  EXPECT_EQ(snapshot.value(SettingKey::Subsampling), "800");
  // The load itself writes the file again in this case, without the three bytes of the mark. That
  // is a plain rewrite and not a repair, so there is no backup and the values of the user stay.
  EXPECT_EQ(settings(), text);
  EXPECT_FALSE(QFileInfo::exists(backupFile()));
}

TEST_F(SettingsStoreTest, UpdateKeepsTheOrderAndEveryOtherKey) {
  // Out of order on purpose, to show that an update does not sort. "Last_Check" stays second but
  // is written in lower case, "c_x: 40.1" comes back with an equals sign, and the untouched "50%%"
  // is written as it was read rather than doubled again.
  const QByteArray text =
      "# dropped on rewrite\n"
      "[UPDATES]\n"
      "zzz = 1\n"
      "Last_Check = 2025,01,01\n"
      "aaa = 50%%\n"
      "\n"
      "[Skyfetch]\n"
      "zoom = 3\n"
      "c_x: 40.1\n";
  writeSettings(text);

  updateSettingKeysByName(apppath_, "UPDATES", {{"last_check", "2026,03,05"}});
  // Zoom exists and keeps its place; the two unknown keys are appended in the order of the call.
  // Keys are lower-cased on the way in, so "Zoom" does not become a second entry beside "zoom".
  updateSettingKeysByName(apppath_, "Skyfetch", {{"Zoom", "12"}, {"Alpha", "new"}, {"beta", ""}});

  EXPECT_EQ(settings().toStdString(),
            "[UPDATES]\n"
            "zzz = 1\n"
            "last_check = 2026,03,05\n"
            "aaa = 50%%\n"
            "\n"
            "[Skyfetch]\n"
            "zoom = 12\n"
            "c_x = 40.1\n"
            "alpha = new\n"
            "beta = \n"
            "\n");
}

TEST_F(SettingsStoreTest, UpdateOfTheDefaultFileChangesOneLine) {
  loadSettings(apppath_);

  updateSettings(apppath_, {{SettingKey::LastCheck, "2026,03,05"}});

  QByteArray expected = kDefaultFile;
  expected.replace("last_check = \n", "last_check = 2026,03,05\n");
  EXPECT_EQ(settings(), expected);
  EXPECT_EQ(loadSettings(apppath_).value(SettingKey::LastCheck), "2026,03,05");
}

TEST_F(SettingsStoreTest, UpdateThatCannotReadTheFileThrowsAndChangesNothing) {
  const QList<QPair<QString, QString>> keys = {{"last_check", "2026,03,05"}};

  // An update does not create a missing file; that is left to the load and the repair.
  EXPECT_THROW(updateSettingKeysByName(apppath_, "UPDATES", keys), SettingsFileError);  // no file
  EXPECT_FALSE(QFileInfo::exists(settingsFile()));

  const QByteArray withoutSection = "[Skyfetch]\nzoom = 3\n\n";
  writeSettings(withoutSection);
  EXPECT_THROW(updateSettingKeysByName(apppath_, "UPDATES", keys), SettingsFileError);
  // The section exists as "Skyfetch", and the lower-case name must not find it.
  EXPECT_THROW(updateSettingKeysByName(apppath_, "skyfetch", keys), SettingsFileError);
  // The section of Zoom is there but that of LastCheck is not. The call is all or nothing: the
  // file must not end up with the new zoom and no last_check.
  EXPECT_THROW(updateSettings(apppath_, {{SettingKey::Zoom, "4"}, {SettingKey::LastCheck, "1"}}),
               SettingsFileError);
  EXPECT_EQ(settings(), withoutSection);

  const QByteArray duplicate = "[UPDATES]\nlast_check = \n[UPDATES]\n";
  writeSettings(duplicate);
  EXPECT_THROW(updateSettingKeysByName(apppath_, "UPDATES", keys), SettingsFileError);
  EXPECT_EQ(settings(), duplicate);
}

TEST_F(SettingsStoreTest, ValuesWithPercentSignsReadBackAsWritten) {
  loadSettings(apppath_);
  // Each sign is doubled by itself, whatever follows it: "100%" becomes "100%%", "50%%" becomes
  // "50%%%%" and "%(x)s" becomes "%%(x)s". Reading halves them again and gives the same text.
  const QString folder = "/data/100% done/50%%/%(x)s";
  const QString local = QString::fromUtf8("/fotos/Café Ωmega");

  updateSettings(apppath_, {{SettingKey::Filename, folder}, {SettingKey::Datasource, local}});

  EXPECT_TRUE(settings().contains("filename = /data/100%% done/50%%%%/%%(x)s\n"));
  const SettingsSnapshot snapshot = loadSettings(apppath_);
  EXPECT_FALSE(QFileInfo::exists(backupFile()));
  EXPECT_EQ(snapshot.value(SettingKey::Filename), folder);
  EXPECT_EQ(snapshot.value(SettingKey::Datasource), local);

  // This rewrites the whole file, including the filename stored above. Reading that value once
  // more shows that the rewrite does not double its signs a second time.
  replaceSettingsSectionAndSort(apppath_, SettingsSection::GeoRefFiltering,
                                {{SettingKey::LastMultiFolder, "%"},
                                 {SettingKey::LastSelNum, ""},
                                 {SettingKey::MultiSelection, "%%"}});
  const SettingsSnapshot sorted = loadSettings(apppath_);
  EXPECT_EQ(sorted.value(SettingKey::LastMultiFolder), "%");
  EXPECT_EQ(sorted.value(SettingKey::MultiSelection), "%%");
  EXPECT_EQ(sorted.value(SettingKey::Filename), folder);
}

TEST_F(SettingsStoreTest, WritersRefuseWhatTheFileCannotHold) {
  loadSettings(apppath_);
  const QByteArray before = settings();

  // Written as it is, this value would end its line and start a second [UPDATES] section, which
  // the next load would take for a damaged file.
  EXPECT_THROW(updateSettingKeysByName(apppath_, "UPDATES", {{"last_check", "1\n[UPDATES]"}}),
               std::invalid_argument);
  EXPECT_THROW(updateSettingKeysByName(apppath_, "UPDATES", {{"a=b", "1"}}), std::invalid_argument);
  EXPECT_THROW(updateSettingKeysByName(apppath_, "UPDATES", {{"#a", "1"}}), std::invalid_argument);
  EXPECT_THROW(updateSettingKeysByName(apppath_, "UPDATES", {{"", "1"}}), std::invalid_argument);
  EXPECT_THROW(replaceSettingsSectionAndSort(apppath_, SettingsSection::Skyfetch,
                                             {{SettingKey::Zoom, "1\r2"}}),
               std::invalid_argument);
  // A line break at the end is refused as well, although the reader would drop blanks in that
  // place.
  EXPECT_THROW(updateSettings(apppath_, {{SettingKey::Kml, "True\n"}}), std::invalid_argument);
  // A key of another section would leave the replaced section without it.
  EXPECT_THROW(replaceSettingsSectionAndSort(apppath_, SettingsSection::Skyfetch,
                                             {{SettingKey::Zoom, "2"}, {SettingKey::Kml, "True"}}),
               std::invalid_argument);

  // All calls above must fail before anything is written, including the one whose first key, Zoom,
  // is valid.
  EXPECT_EQ(settings(), before);
}

TEST_F(SettingsStoreTest, ReplaceSectionAndSortSortsEverySectionByCharacterCode) {
  // Covers both effects of the call. "old" disappears because the keys of the named section are
  // replaced, not merged, while the other sections keep their keys and are only sorted. The order
  // follows character codes: "1" is 49, "_" is 95 and "b" is 98, which gives a1, a_b, ab.
  writeSettings(
      "[Skyfetch]\n"
      "zoom = 3\n"
      "old = gone\n"
      "\n"
      "[Kartilo_Toolkit]\n"
      "subsampling = 800\n"
      "last_input2 = b.jpg\n"
      "ab = 1\n"
      "a_b = 2\n"
      "a1 = 3\n"
      "\n"
      "[UPDATES]\n"
      "last_check = 2026,01,15\n"
      "\n");

  replaceSettingsSectionByNameAndSort(apppath_, "Skyfetch",
                                      {{"zoom", "14"},
                                       {"y2", ""},
                                       {"y1", ""},
                                       {"x2", ""},
                                       {"x1", ""},
                                       {"obj_y", "110"},
                                       {"obj_x", "50"},
                                       {"OBJ_WIDTH", "571"},
                                       {"obj_height", "300"},
                                       {"c_x", "41.9"}});

  EXPECT_EQ(settings().toStdString(),
            "[Skyfetch]\n"
            "c_x = 41.9\n"
            "obj_height = 300\n"
            "obj_width = 571\n"
            "obj_x = 50\n"
            "obj_y = 110\n"
            "x1 = \n"
            "x2 = \n"
            "y1 = \n"
            "y2 = \n"
            "zoom = 14\n"
            "\n"
            "[Kartilo_Toolkit]\n"
            "a1 = 3\n"
            "a_b = 2\n"
            "ab = 1\n"
            "last_input2 = b.jpg\n"
            "subsampling = 800\n"
            "\n"
            "[UPDATES]\n"
            "last_check = 2026,01,15\n"
            "\n");
}

TEST_F(SettingsStoreTest, ReplaceSectionAddsAMissingSectionAtTheEnd) {
  writeSettings("[UPDATES]\nlast_check = \n\n");

  // In contrast to the updates, a missing section is no error here. Only the keys are sorted; the
  // new section stays behind [UPDATES].
  replaceSettingsSectionByNameAndSort(apppath_, "Skyfetch", {{"zoom", "2"}, {"epsg", "4326"}});

  EXPECT_EQ(settings().toStdString(),
            "[UPDATES]\nlast_check = \n\n[Skyfetch]\nepsg = 4326\nzoom = 2\n\n");
}

TEST_F(SettingsStoreTest, LoadFailsClearlyWhenTheFolderCannotBeMade) {
  // A plain file stands where the folder is needed: first as the data folder itself, then as its
  // parent.
  const QString blocked = temporary_.filePath("a-file");
  writeBytes(blocked, "not a folder");

  EXPECT_THROW(loadSettings(blocked), std::runtime_error);
  EXPECT_THROW(loadSettings(blocked + "/Kartilo-T"), std::runtime_error);
}

// Values written by another system (Latin-1, or cut mid-character) are not the store's to
// change: a start and an update of another key give them back byte for byte.
TEST_F(SettingsStoreTest, ValuesThatAreNotUtf8AreKeptByteForByte) {
  const struct {
    const char* name;
    QByteArray value;
  } cases[] = {
      {"Latin-1", "/data/r\xE9sum\xE9"},
      {"lone continuation byte", "/data/\x80\xBF"},
      {"sequence cut at the end", "/data/\xC3"},
      {"overlong slash",
       "/data\xC0\xAF"
       "etc"},
      {"encoded surrogate", "/data/\xED\xA0\x80"},
      {"beyond U+10FFFF", "/data/\xF4\x90\x80\x80"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    QByteArray text = storedFile();
    text.replace("last_folder2 = \n", "last_folder2 = " + test.value + "\n");
    // A valid neighbour with two-byte characters and a four-byte one. It must be read as normal
    // text, so keeping foreign bytes may not affect proper UTF-8.
    text.replace("last_output = \n", "last_output = /Daten/Gr\xC3\xBC\xC3\x9F \xF0\x9F\x97\xBA\n");
    writeSettings(text);

    const SettingsSnapshot snapshot = loadSettings(apppath_);
    EXPECT_EQ(settings(), text);
    EXPECT_FALSE(QFileInfo::exists(backupFile()));
    EXPECT_EQ(snapshot.value(SettingKey::LastOutput), QString::fromUtf8("/Daten/Grüß 🗺"));

    updateSettings(apppath_, {{SettingKey::LastCheck, "2026,03,05"}});
    QByteArray expected = text;
    expected.replace("last_check = 2026,01,15", "last_check = 2026,03,05");
    EXPECT_EQ(settings(), expected);

    // What a window read and stores again unchanged goes back as the same bytes.
    updateSettings(apppath_, {{SettingKey::LastOutput, snapshot.value(SettingKey::LastOutput)},
                              {SettingKey::LastFolder2, snapshot.value(SettingKey::LastFolder2)}});
    EXPECT_EQ(settings(), expected);
  }
}

// Writes on a full disk: the file keeps its bytes, nothing half written or temporary stays,
// and the error names the file and the reason.
TEST_F(SettingsStoreTest, AFullDiskLeavesTheFilesAsTheyWereAndSaysWhy) {
  namespace fs = std::filesystem;
  // Lacks one key, so the load attempts a repair, which has to write a backup before it touches
  // settings.ini.
  QByteArray broken = storedFile();
  broken.replace("subsampling = 800\n", "");
  const struct {
    const char* name;
    QByteArray settings;  // empty: no file
    std::function<void(const QString&)> write;
  } cases[] = {
      {"update of a key", storedFile(),
       [](const QString& apppath) {
         updateSettings(apppath, {{SettingKey::LastCheck, "2026,03,05"}});
       }},
      {"sorting rewrite", storedFile(),
       [](const QString& apppath) {
         replaceSettingsSectionAndSort(apppath, SettingsSection::Skyfetch,
                                       {{SettingKey::Zoom, "2"}});
       }},
      {"first start", {}, [](const QString& apppath) { loadSettings(apppath); }},
      {"repair of an unreadable file", broken,
       [](const QString& apppath) { loadSettings(apppath); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    QTemporaryDir disk;
    const QString apppath = disk.path();
    ASSERT_TRUE(QDir().mkpath(apppath + "/WMS_OrthoPhotos"));
    const fs::path file = toFsPath(settingsFilePath(apppath));
    const auto outcome = testing::runOnFullDisk(
        toFsPath(apppath),
        [&] {
          // The folder is made beforehand so that the load does not fail on it: the error has to
          // come from writing the settings, whose file name the message must hold.
          fs::create_directory(toFsPath(apppath) / "WMS_OrthoPhotos");
          if (!test.settings.isEmpty()) writeBytes(settingsFilePath(apppath), test.settings);
        },
        [&]() -> std::string {
          // The result is a text: empty when all went as expected, otherwise a short account of
          // what went wrong, which the check after the run shows.
          try {
            test.write(apppath);
            return "reported success";
          } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            // The message needs both the reason and the file name. In the repair case a message
            // about "settings.ini.bak" passes too, since it contains "settings.ini".
            if (message.find("No space left on device") == std::string::npos ||
                message.find(file.filename().string()) == std::string::npos) {
              return "message: " + message;
            }
          }
          // Without a file at the start there must be none afterwards; otherwise its bytes must be
          // the old ones.
          if (test.settings.isEmpty() ? fs::exists(file)
                                      : readBytes(settingsFilePath(apppath)) != test.settings) {
            return "settings.ini changed";
          }
          if (fs::exists(toFsPath(settingsBackupPath(apppath)))) return "a backup was left";
          // Anything beyond the three known names counts as a leftover, so a temporary file of the
          // failed write is found whatever it is called.
          for (const auto& entry : fs::directory_iterator(toFsPath(apppath))) {
            const std::string name = entry.path().filename();
            if (name != ".filler" && name != "settings.ini" && name != "WMS_OrthoPhotos") {
              return "left " + name;
            }
          }
          return {};
        });
    // The first refused case skips the whole test, as GTEST_SKIP returns from the test body.
    if (outcome.refused) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(outcome.failure, "");
  }
}

TEST(AppDataPath, UsesAppDataWhenSetAndHomeOtherwise) {
  QTemporaryDir temporary;
  ASSERT_TRUE(temporary.isValid());
  const QString appData = temporary.filePath("Roaming");
  const QString home = temporary.filePath("home/user");

  QProcessEnvironment both;
  both.insert("APPDATA", appData);
  both.insert("HOME", home);
  EXPECT_EQ(appDataPath(both), appData + "/Kartilo-T");

  QProcessEnvironment homeOnly;
  homeOnly.insert("HOME", home);
  EXPECT_EQ(appDataPath(homeOnly), home + "/.Kartilo-T");

  QProcessEnvironment emptyAppData;
  // An APPDATA that is set but empty counts as not set, and the slash at the end of HOME must not
  // be doubled in the result.
  emptyAppData.insert("APPDATA", "");
  emptyAppData.insert("HOME", home + "/");
  EXPECT_EQ(appDataPath(emptyAppData), home + "/.Kartilo-T");

  EXPECT_THROW(appDataPath(QProcessEnvironment()), std::runtime_error);
  EXPECT_THROW(ensureAppDataPath(QProcessEnvironment()), std::runtime_error);

  // The calls of appDataPath above have only worked out paths. This check has to stand before the
  // first ensureAppDataPath that succeeds, since that one creates "home/user" along with the
  // folder.
  EXPECT_FALSE(QFileInfo::exists(home));
  EXPECT_EQ(ensureAppDataPath(homeOnly), home + "/.Kartilo-T");
  EXPECT_TRUE(QFileInfo(home + "/.Kartilo-T").isDir());
  EXPECT_EQ(ensureAppDataPath(both), appData + "/Kartilo-T");
  EXPECT_TRUE(QFileInfo(appData + "/Kartilo-T").isDir());
}

TEST(ParseIniText, KeepsRawValuesAndNamesTheBadLine) {
  // Sections "A" and "a" are two different ones, and "[B]" without keys is still listed. The lone
  // "%" passes, because the parser keeps raw text and leaves percent signs to readSettingValue.
  const std::vector<IniSection> sections = parseIniText("[A]\nKey = 5%%\n[B]\n[a]\nx: %\n");
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].name, "A");
  ASSERT_EQ(sections[0].entries.size(), 1u);
  EXPECT_EQ(sections[0].entries[0].key, "key");
  EXPECT_EQ(sections[0].entries[0].rawValue, "5%%");
  EXPECT_TRUE(sections[1].entries.empty());
  EXPECT_EQ(sections[2].entries[0].rawValue, "%");

  try {
    parseIniText("[A]\nx = 1\n\nX = 2\n");
    FAIL() << "a duplicate key was accepted";
  } catch (const SettingsFileError& error) {
    EXPECT_NE(std::string(error.what()).find("Line 4"), std::string::npos) << error.what();
  }
}

TEST(SettingValues, PercentSignsAreDoubledAndReadBack) {
  EXPECT_EQ(escapeSettingValue("50% of 100%%"), "50%% of 100%%%%");
  EXPECT_EQ(readSettingValue("50%% of 100%%%%"), "50% of 100%%");
  EXPECT_EQ(readSettingValue(""), "");
  EXPECT_THROW(readSettingValue("%"), SettingsFileError);
  EXPECT_THROW(readSettingValue("a%b"), SettingsFileError);
  // The first two signs form a pair, the third has no partner. An odd run of signs therefore
  // cannot be read.
  EXPECT_THROW(readSettingValue("%%%"), SettingsFileError);
}

}  // namespace
}  // namespace kartilo::common
