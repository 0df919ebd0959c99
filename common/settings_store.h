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

// One key of settings.ini: where it lives, what a new file holds, and the name under which the
// snapshot offers it. The table (settingDeclarations) is the one place that lists them, in file
// order; the default file, the reader, the repair and the writers all use it.
struct SettingDeclaration {
  const char* section;
  const char* key;           // as stored: lower case
  const char* defaultValue;  // text a new or repaired file holds
  const char* snapshotName;  // name in the snapshot (`outEPSG` for the key outepsg)
};
const std::vector<SettingDeclaration>& settingDeclarations();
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

  // The text of one snapshot name (`kml`, `outEPSG`, ...); throws std::out_of_range for a
  // name the table does not have.
  const QString& value(const QString& snapshotName) const;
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

// The value of one key as the file holds it now (not the snapshot's). Throws SettingsFileError
// when the file cannot be parsed or has no such section or key.
QString readCurrentSetting(const QString& apppath, const QString& section, const QString& key);

// Sets keys of one existing section in the file as it is now, in place or appended at the end
// of the section, and rewrites the whole file (comment lines are not kept). Throws
// SettingsFileError when the file is missing, cannot be parsed or lacks the section, and
// std::invalid_argument for what the file cannot hold: a value with a line break, a key that
// is empty, has blanks around it, holds "=" or ":" or starts with "#", ";" or "[". Values are
// written with "%" doubled, so they read back as given; blanks around a value are dropped by
// the reader. The file is replaced at once, never left half written: a failed write throws
// FileWriteError (common/atomic_file.h) and leaves the file as it was. Values that are not valid
// UTF-8 (written on another system) are written back as the very bytes that were read.
void updateSettingKeys(const QString& apppath, const QString& section,
                       const QList<QPair<QString, QString>>& keys);

// Replaces the keys of one section by `keys` (a missing section is added at the end), sorts the
// keys of every section and rewrites the whole file; errors as for updateSettingKeys.
void replaceSettingsSectionAndSort(const QString& apppath, const QString& section,
                                   const QList<QPair<QString, QString>>& keys);

}  // namespace kartilo::common
