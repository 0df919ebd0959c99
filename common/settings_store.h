#pragma once

#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <map>
#include <stdexcept>
#include <vector>

namespace kartilo::common {

// The per-user folder of the toolkit: "Kartilo-T" in $APPDATA when that is set, otherwise
// ".Kartilo-T" in $HOME. Throws std::runtime_error when neither is set.
QString appDataPath(
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
// The same, created with its parents when missing; throws when it cannot be created.
QString ensureAppDataPath(
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// Every key of settings.ini, in file order. Code reaches a setting only through one of these
// (never by its name as text), so a key that the table does not have cannot be compiled. To
// add a key: an entry here and its row in the table of settings_store.cpp, at the same place.
enum class SettingKey {
  // [Skyfetch]
  CX,  // c_x: latitude of the map centre
  CY,  // c_y: longitude of the map centre
  Datasource,
  Epsg,
  Filename,
  Hor,
  ObjHeight,
  ObjWidth,
  ObjX,
  ObjY,
  Resolution,
  Ver,
  X1,
  X2,
  Y1,
  Y2,
  Zoom,
  // [Kartilo_Toolkit]
  Batch,
  Kml,
  LastFolder2,
  LastInput1,
  LastInput2,
  LastOutput,
  LastScale2,
  MatchingMin,
  MatchingRatio,
  ProccompHideinfo,
  SiftingMatcher,
  SiftingMethod,
  Subsampling,
  SuperglueHideinfo,
  // [GeoRef_Filtering]
  LastMultiFolder,
  LastSelNum,
  MultiSelection,
  // [GeoTiff_Converter]
  LastGeo,
  LastGoutput,
  // [3D_Photogrammetry]
  LastProcfold,
  OutEpsg,
  // [UPDATES]
  LastCheck,
  // Added after the file's form was fixed (laterSettingDeclarations); [Kartilo_Toolkit]
  Geotiff,
  Refine,
  LastDtm,      // the terrain model of the last run; empty for none
  GeotiffWarp,  // how the GeoTIFF is bent: "homography" or "tps", as --warp takes it
};
inline constexpr int kSettingKeyCount = static_cast<int>(SettingKey::GeotiffWarp) + 1;
// The keys every settings file holds; the later ones follow them.
inline constexpr int kFixedSettingKeyCount = static_cast<int>(SettingKey::LastCheck) + 1;

// The sections of settings.ini, for the writer that replaces a whole section.
enum class SettingsSection {
  Skyfetch,
  KartiloToolkit,
  GeoRefFiltering,
  GeoTiffConverter,
  Photogrammetry3D,
  Updates,
};

// One key of settings.ini: where it lives, what a new file holds, and the name under which the
// snapshot offers it. The table (settingDeclarations) is the one place that lists them, in file
// order; the default file, the reader, the repair and the writers all use it.
struct SettingDeclaration {
  SettingKey setting;
  const char* section;
  const char* key;           // as stored: lower case
  const char* defaultValue;  // text a new or repaired file holds
  const char* snapshotName;  // name in the snapshot (`outEPSG` for the key outepsg)
};
const std::vector<SettingDeclaration>& settingDeclarations();
const SettingDeclaration& declarationOf(SettingKey setting);
// The section's name as the file holds it ("3D_Photogrammetry", ...).
const char* sectionName(SettingsSection section);
// Keys added after the file's form was fixed (the window's later check boxes). A file without
// them is still complete and they read as their default, so that a file written by an earlier
// version keeps the user's values; neither a new file nor the repair holds them, so those stay
// as they were. A program adds one to the file the first time it stores it.
const std::vector<SettingDeclaration>& laterSettingDeclarations();

// A settings file that cannot be read completely: a parse error, a missing key or section, a
// lone "%" in a value.
class SettingsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a program read from settings.ini at start; it does not change while the program runs.
struct SettingsSnapshot {
  QString apppath;
  std::map<QString, QString> values;  // by snapshot name, texts exactly as read

  // The text of one key as read at start.
  const QString& value(SettingKey setting) const;
};

// The content of a new settings file: every section and key of the table with its default,
// keys sorted. Lines end with "\n".
QString defaultSettingsText();

// Where settings.ini lies in `apppath`, and where the load keeps an unreadable one before it
// writes the defaults over it.
QString settingsFilePath(const QString& apppath);
QString settingsBackupPath(const QString& apppath);

// An INI text as read by the rules of settings.ini: "[section]" lines (names case-sensitive),
// "key = value" or "key: value" lines with blanks around key and value dropped and keys
// lower-cased, whole-line comments starting with "#" or ";", empty lines skipped. Values are
// kept raw: a settings value still holds its doubled percent signs (readSettingValue reads
// them). parseIniText throws SettingsFileError, naming the line, for text before the first
// section, a line that is neither section nor key, a duplicate section or a duplicate key.
struct IniEntry {
  QString key;  // lower case
  QString rawValue;
};
struct IniSection {
  QString name;
  std::vector<IniEntry> entries;  // in file order
};
std::vector<IniSection> parseIniText(const QString& text);

// The value a raw settings text stands for: "%%" reads as "%"; a "%" that is not doubled
// throws SettingsFileError.
QString readSettingValue(const QString& rawValue);
// The raw text that reads back as `value` ("%" doubled).
QString escapeSettingValue(const QString& value);

// Load at start: makes sure `apppath`, its "WMS_OrthoPhotos" and settings.ini exist, reads
// every key, and when the file cannot be read completely keeps it as "settings.ini.bak" (in
// place of an older one) and writes the defaults over it. Only the keys of the table are read,
// so a lone "%" in a key the toolkit does not know does not count. Throws std::runtime_error
// when the folder, the file or the backup cannot be created or written; the file is then left
// as it was.
SettingsSnapshot loadSettings(const QString& apppath);

// What the programs use to read and write the file as it is now (not the snapshot's). Each
// key goes to its own section; the file is replaced at once, never left half written.
using SettingValues = QList<QPair<SettingKey, QString>>;

// The value of one key as the file holds it now. Throws SettingsFileError when the file cannot
// be parsed or lacks the key or its section.
QString readCurrentSetting(const QString& apppath, SettingKey setting);
// Sets the keys in place (or appended at the end of their section) and rewrites the whole
// file; errors as for updateSettingKeysByName.
void updateSettings(const QString& apppath, const SettingValues& values);
// Replaces the keys of `section` by `values`, sorts the keys of every section and rewrites the
// whole file; errors as for replaceSettingsSectionByNameAndSort, and std::invalid_argument for
// a key of another section.
void replaceSettingsSectionAndSort(const QString& apppath, SettingsSection section,
                                   const SettingValues& values);

// The same by names as text: the file layer beneath the typed functions, kept for keys the
// table does not have (a test's damaged or foreign file). Programs use the typed functions;
// a check of the build refuses these names outside the store and the tests.
//
// The value of one key as the file holds it now (not the snapshot's). Throws SettingsFileError
// when the file cannot be parsed or has no such section or key.
QString readCurrentSettingByName(const QString& apppath, const QString& section,
                                 const QString& key);

// Sets keys of one existing section in the file as it is now, in place or appended at the end
// of the section, and rewrites the whole file (comment lines are not kept). Throws
// SettingsFileError when the file is missing, cannot be parsed or lacks the section, and
// std::invalid_argument for what the file cannot hold: a value with a line break, a key that
// is empty, has blanks around it, holds "=" or ":" or starts with "#", ";" or "[". Values are
// written with "%" doubled, so they read back as given; blanks around a value are dropped by
// the reader. The file is replaced at once, never left half written: a failed write throws
// FileWriteError (common/atomic_file.h) and leaves the file as it was. Values that are not valid
// UTF-8 (written on another system) are written back as the very bytes that were read.
void updateSettingKeysByName(const QString& apppath, const QString& section,
                             const QList<QPair<QString, QString>>& keys);

// Replaces the keys of one section by `keys` (a missing section is added at the end), sorts the
// keys of every section and rewrites the whole file; errors as for updateSettingKeysByName.
void replaceSettingsSectionByNameAndSort(const QString& apppath, const QString& section,
                                         const QList<QPair<QString, QString>>& keys);

}  // namespace kartilo::common
