#include "common/settings_store.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "common/atomic_file.h"
#include "common/lossless_text.h"

namespace kartilo::common {
namespace {

constexpr char kAppDataFolder[] = "Kartilo-T";
constexpr char kHomeFolder[] = ".Kartilo-T";
constexpr char kOrthoPhotoFolder[] = "WMS_OrthoPhotos";
constexpr char kSettingsFileName[] = "settings.ini";
constexpr char kBackupSuffix[] = ".bak";
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// In file order: sections in the order they were created, keys sorted within each section.
// clang-format off
constexpr std::array<SettingDeclaration, kSettingKeyCount> kDeclarationTable = {{
    {SettingKey::CX, "Skyfetch", "c_x", "", "c_x"},
    {SettingKey::CY, "Skyfetch", "c_y", "", "c_y"},
    {SettingKey::Datasource, "Skyfetch", "datasource", "", "datasource"},
    {SettingKey::Epsg, "Skyfetch", "epsg", "4326", "epsg"},
    {SettingKey::Filename, "Skyfetch", "filename", "", "filename"},
    {SettingKey::Hor, "Skyfetch", "hor", "", "hor"},
    {SettingKey::ObjHeight, "Skyfetch", "obj_height", "300", "obj_height"},
    {SettingKey::ObjWidth, "Skyfetch", "obj_width", "571", "obj_width"},
    {SettingKey::ObjX, "Skyfetch", "obj_x", "50", "obj_x"},
    {SettingKey::ObjY, "Skyfetch", "obj_y", "110", "obj_y"},
    {SettingKey::Resolution, "Skyfetch", "resolution", "", "resolution"},
    {SettingKey::Ver, "Skyfetch", "ver", "", "ver"},
    {SettingKey::X1, "Skyfetch", "x1", "", "x1"},
    {SettingKey::X2, "Skyfetch", "x2", "", "x2"},
    {SettingKey::Y1, "Skyfetch", "y1", "", "y1"},
    {SettingKey::Y2, "Skyfetch", "y2", "", "y2"},
    {SettingKey::Zoom, "Skyfetch", "zoom", "", "zoom"},
    {SettingKey::Batch, "Kartilo_Toolkit", "batch", "0", "batch"},
    {SettingKey::Kml, "Kartilo_Toolkit", "kml", "True", "kml"},
    {SettingKey::LastFolder2, "Kartilo_Toolkit", "last_folder2", "", "last_folder2"},
    {SettingKey::LastInput1, "Kartilo_Toolkit", "last_input1", "ROMEsample01.jpg", "last_input1"},
    {SettingKey::LastInput2, "Kartilo_Toolkit", "last_input2", "ROMEsample02.jpg", "last_input2"},
    {SettingKey::LastOutput, "Kartilo_Toolkit", "last_output", "", "last_output"},
    {SettingKey::LastScale2, "Kartilo_Toolkit", "last_scale2", "(100.0,100.0)", "last_scale2"},
    {SettingKey::MatchingMin, "Kartilo_Toolkit", "matching_min", "20", "matching_min"},
    {SettingKey::MatchingRatio, "Kartilo_Toolkit", "matching_ratio", "0.25", "matching_ratio"},
    {SettingKey::ProccompHideinfo, "Kartilo_Toolkit", "proccomp_hideinfo", "False", "proccomp_hideinfo"},
    {SettingKey::SiftingMatcher, "Kartilo_Toolkit", "sifting_matcher", "", "sifting_matcher"},
    {SettingKey::SiftingMethod, "Kartilo_Toolkit", "sifting_method", "", "sifting_method"},
    {SettingKey::Subsampling, "Kartilo_Toolkit", "subsampling", "500", "subsampling"},
    {SettingKey::SuperglueHideinfo, "Kartilo_Toolkit", "superglue_hideinfo", "False", "superglue_hideinfo"},
    {SettingKey::LastMultiFolder, "GeoRef_Filtering", "last_multi_folder", "", "last_multi_folder"},
    {SettingKey::LastSelNum, "GeoRef_Filtering", "last_sel_num", "", "last_sel_num"},
    {SettingKey::MultiSelection, "GeoRef_Filtering", "multi_selection", "", "multi_selection"},
    {SettingKey::LastGeo, "GeoTiff_Converter", "last_geo", "", "last_geo"},
    {SettingKey::LastGoutput, "GeoTiff_Converter", "last_goutput", "", "last_goutput"},
    {SettingKey::LastProcfold, "3D_Photogrammetry", "last_procfold", "", "last_procfold"},
    {SettingKey::OutEpsg, "3D_Photogrammetry", "outepsg", "4326", "outEPSG"},
    {SettingKey::LastCheck, "UPDATES", "last_check", "", "last_check"},
    {SettingKey::Geotiff, "Kartilo_Toolkit", "geotiff", "False", "geotiff"},
    {SettingKey::Refine, "Kartilo_Toolkit", "refine", "False", "refine"},
    {SettingKey::LastDtm, "Kartilo_Toolkit", "last_dtm", "", "last_dtm"},
    {SettingKey::GeotiffWarp, "Kartilo_Toolkit", "geotiff_warp", "homography", "geotiff_warp"},
}};
// clang-format on

// A key added to the enumeration without its row (or in another place) does not compile.
constexpr bool rowsFollowTheKeys() {
  for (int index = 0; index < kSettingKeyCount; ++index) {
    if (static_cast<int>(kDeclarationTable[index].setting) != index ||
        kDeclarationTable[index].key == nullptr) {
      return false;
    }
  }
  return true;
}
static_assert(rowsFollowTheKeys(), "settings table rows must follow the order of SettingKey");

const std::vector<SettingDeclaration> kDeclarations(kDeclarationTable.begin(),
                                                    kDeclarationTable.begin() +
                                                        kFixedSettingKeyCount);
// Keys that came after the file's form was fixed; see laterSettingDeclarations().
const std::vector<SettingDeclaration> kLaterDeclarations(kDeclarationTable.begin() +
                                                             kFixedSettingKeyCount,
                                                         kDeclarationTable.end());

constexpr std::array<const char*, 6> kSectionNames = {
    "Skyfetch",          "Kartilo_Toolkit",   "GeoRef_Filtering",
    "GeoTiff_Converter", "3D_Photogrammetry", "UPDATES",
};

void makeFolder(const QString& path) {
  if (!QDir().mkpath(path)) {
    throw std::runtime_error("Cannot create the folder \"" + path.toStdString() + "\".");
  }
}

QString folderInside(const QString& parent, const QString& name) {
  return QDir::cleanPath(parent + QLatin1Char('/') + name);
}

IniSection* findSection(std::vector<IniSection>& sections, const QString& name) {
  for (IniSection& section : sections) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

const IniEntry* findEntry(const IniSection& section, const QString& key) {
  for (const IniEntry& entry : section.entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// Sets `key` (already lower case) to `rawValue`: in place when the section has it, otherwise
// as a new last key.
void setEntry(IniSection& section, const QString& key, const QString& rawValue) {
  for (IniEntry& entry : section.entries) {
    if (entry.key == key) {
      entry.rawValue = rawValue;
      return;
    }
  }
  section.entries.push_back({key, rawValue});
}

void sortKeys(std::vector<IniSection>& sections) {
  for (IniSection& section : sections) {
    // QString's operator< compares character codes, so "x1" < "x_" < "xa".
    std::stable_sort(section.entries.begin(), section.entries.end(),
                     [](const IniEntry& a, const IniEntry& b) { return a.key < b.key; });
  }
}

bool holdsLineBreak(const QString& text) {
  return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// The key as the file stores it. A key that the reader would take for something else is a
// fault of the calling code, not of the file.
QString storedKey(const QString& key) {
  const QString lower = key.toLower();
  if (lower.isEmpty() || lower != lower.trimmed() || holdsLineBreak(lower) ||
      lower.contains(QLatin1Char('=')) || lower.contains(QLatin1Char(':')) ||
      lower.startsWith(QLatin1Char('#')) || lower.startsWith(QLatin1Char(';')) ||
      lower.startsWith(QLatin1Char('['))) {
    throw std::invalid_argument("\"" + key.toStdString() + "\" cannot be a settings key.");
  }
  return lower;
}

// A value with a line break would end its line and could start a section or key of its own.
// Blanks around a value are written, but the reader drops them.
QString storedValue(const QString& key, const QString& value) {
  if (holdsLineBreak(value)) {
    throw std::invalid_argument("The value of the settings key \"" + key.toStdString() +
                                "\" holds a line break, which the settings file cannot store.");
  }
  return escapeSettingValue(value);
}

QString renderIniText(const std::vector<IniSection>& sections) {
  QString text;
  for (const IniSection& section : sections) {
    text += QLatin1Char('[') + section.name + QLatin1String("]\n");
    for (const IniEntry& entry : section.entries) {
      text += entry.key + QLatin1String(" = ") + entry.rawValue + QLatin1Char('\n');
    }
    text += QLatin1Char('\n');
  }
  return text;
}

// Never half written: a full disk leaves the old file and says so (FileWriteError). Values
// that are not valid UTF-8 go back as the bytes they were read from.
void writeSettingsText(const QString& path, const QString& text) {
  writeFileAtomically(path, encodeLosslessly(text));
}

// The bytes of the settings file; SettingsFileError when there is none.
QByteArray readSettingsBytes(const QString& path) {
  if (!QFileInfo::exists(path)) {
    throw SettingsFileError("There is no settings file \"" + path.toStdString() + "\".");
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("Cannot read \"" + path.toStdString() +
                             "\": " + file.errorString().toStdString());
  }
  return file.readAll();
}

std::vector<IniSection> readSettingsFile(const QString& path) {
  return parseIniText(decodeLosslessly(readSettingsBytes(path)));
}

SettingsSnapshot snapshotOf(const QString& apppath, const QByteArray& content) {
  std::vector<IniSection> sections = parseIniText(decodeLosslessly(content));
  SettingsSnapshot snapshot;
  snapshot.apppath = apppath;
  for (const SettingDeclaration& declaration : kDeclarations) {
    const IniSection* section = findSection(sections, declaration.section);
    if (section == nullptr) {
      throw SettingsFileError(std::string("The settings file has no section [") +
                              declaration.section + "].");
    }
    const IniEntry* entry = findEntry(*section, declaration.key);
    if (entry == nullptr) {
      throw SettingsFileError(std::string("The settings file has no key \"") + declaration.key +
                              "\" in [" + declaration.section + "].");
    }
    snapshot.values[declaration.snapshotName] = readSettingValue(entry->rawValue);
  }
  for (const SettingDeclaration& declaration : kLaterDeclarations) {
    const IniSection* section = findSection(sections, declaration.section);
    const IniEntry* entry = section ? findEntry(*section, declaration.key) : nullptr;
    snapshot.values[declaration.snapshotName] =
        entry ? readSettingValue(entry->rawValue) : QString::fromUtf8(declaration.defaultValue);
  }
  return snapshot;
}

}  // namespace

QString appDataPath(const QProcessEnvironment& environment) {
  // An empty variable counts as unset: it would put the folder into the working directory.
  const QString appData = environment.value(QStringLiteral("APPDATA"));
  if (!appData.isEmpty()) return folderInside(appData, kAppDataFolder);
  const QString home = environment.value(QStringLiteral("HOME"));
  if (!home.isEmpty()) return folderInside(home, kHomeFolder);
  throw std::runtime_error(
      "Neither APPDATA nor HOME is set, so there is no folder for the toolkit's settings.");
}

QString ensureAppDataPath(const QProcessEnvironment& environment) {
  const QString path = appDataPath(environment);
  makeFolder(path);
  return path;
}

const std::vector<SettingDeclaration>& settingDeclarations() { return kDeclarations; }
const std::vector<SettingDeclaration>& laterSettingDeclarations() { return kLaterDeclarations; }

const SettingDeclaration& declarationOf(SettingKey setting) {
  const auto index = static_cast<std::size_t>(setting);
  if (index < kDeclarations.size()) return kDeclarations[index];
  return kLaterDeclarations.at(index - kDeclarations.size());
}

const char* sectionName(SettingsSection section) {
  return kSectionNames.at(static_cast<std::size_t>(section));
}

const QString& SettingsSnapshot::value(SettingKey setting) const {
  return values.at(declarationOf(setting).snapshotName);
}

QString settingsFilePath(const QString& apppath) {
  return QDir(apppath).filePath(kSettingsFileName);
}

QString settingsBackupPath(const QString& apppath) {
  return settingsFilePath(apppath) + kBackupSuffix;
}

// Hand-written rather than QSettings: QSettings splits values at commas, takes backslashes and
// quotes as escapes, matches keys case-sensitively and accepts duplicates, none of which
// settings.ini allows.
std::vector<IniSection> parseIniText(const QString& text) {
  std::vector<IniSection> sections;
  const QStringList lines =
      (text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text).split(QLatin1Char('\n'));
  for (int index = 0; index < lines.size(); ++index) {
    const QString line = lines[index].trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))) {
      continue;
    }
    const auto fail = [&](const std::string& what) {
      throw SettingsFileError("Line " + std::to_string(index + 1) + " (\"" + line.toStdString() +
                              "\"): " + what);
    };
    if (line.size() > 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      const QString name = line.mid(1, line.size() - 2);
      if (findSection(sections, name) != nullptr) fail("the section occurs twice.");
      sections.push_back({name, {}});
      continue;
    }
    if (sections.empty()) fail("text before the first section.");
    const auto separatorAt = std::find_if(line.begin(), line.end(), [](QChar character) {
      return character == QLatin1Char('=') || character == QLatin1Char(':');
    });
    const int separator = separatorAt == line.end() ? -1 : int(separatorAt - line.begin());
    if (separator <= 0) fail("neither a section nor a key.");
    const QString key = line.left(separator).trimmed().toLower();
    if (findEntry(sections.back(), key) != nullptr) fail("the key occurs twice in its section.");
    sections.back().entries.push_back({key, line.mid(separator + 1).trimmed()});
  }
  return sections;
}

QString readSettingValue(const QString& rawValue) {
  QString value;
  value.reserve(rawValue.size());
  for (int index = 0; index < rawValue.size(); ++index) {
    if (rawValue[index] == QLatin1Char('%')) {
      if (index + 1 >= rawValue.size() || rawValue[index + 1] != QLatin1Char('%')) {
        throw SettingsFileError("The value \"" + rawValue.toStdString() +
                                "\" holds a single \"%\".");
      }
      ++index;
    }
    value += rawValue[index];
  }
  return value;
}

QString escapeSettingValue(const QString& value) {
  QString raw = value;
  return raw.replace(QLatin1Char('%'), QLatin1String("%%"));
}

QString defaultSettingsText() {
  std::vector<IniSection> sections;
  for (const SettingDeclaration& declaration : kDeclarations) {
    IniSection* section = findSection(sections, declaration.section);
    if (section == nullptr) section = &sections.emplace_back(IniSection{declaration.section, {}});
    section->entries.push_back({declaration.key, escapeSettingValue(declaration.defaultValue)});
  }
  sortKeys(sections);
  return renderIniText(sections);
}

SettingsSnapshot loadSettings(const QString& apppath) {
  makeFolder(apppath);
  makeFolder(folderInside(apppath, kOrthoPhotoFolder));
  const QString path = settingsFilePath(apppath);
  if (!QFileInfo::exists(path)) writeSettingsText(path, defaultSettingsText());

  const QByteArray content = readSettingsBytes(path);
  try {
    SettingsSnapshot snapshot = snapshotOf(apppath, content);
    // Editors on Windows begin UTF-8 files with a byte-order mark; the file is sound, and is
    // given back without it, the way the toolkit writes it.
    if (content.startsWith(kUtf8ByteOrderMark)) {
      writeFileAtomically(path, content.mid(int(std::strlen(kUtf8ByteOrderMark))));
    }
    return snapshot;
  } catch (const SettingsFileError&) {
    // Keep what the user had before the defaults replace it (an older backup gives way).
    writeFileAtomically(settingsBackupPath(apppath), content);
    writeSettingsText(path, defaultSettingsText());
  }
  return snapshotOf(apppath, readSettingsBytes(path));
}

QString readCurrentSettingByName(const QString& apppath, const QString& section,
                                 const QString& key) {
  const QString path = settingsFilePath(apppath);
  std::vector<IniSection> sections = readSettingsFile(path);
  if (const IniSection* found = findSection(sections, section)) {
    if (const IniEntry* entry = findEntry(*found, key.toLower())) {
      return readSettingValue(entry->rawValue);
    }
  }
  throw SettingsFileError("The settings file \"" + path.toStdString() + "\" has no key \"" +
                          key.toStdString() + "\" in section [" + section.toStdString() + "].");
}

void updateSettingKeysByName(const QString& apppath, const QString& section,
                             const QList<QPair<QString, QString>>& keys) {
  const QString path = settingsFilePath(apppath);
  std::vector<IniSection> sections = readSettingsFile(path);
  IniSection* target = findSection(sections, section);
  if (target == nullptr) {
    throw SettingsFileError("The settings file \"" + path.toStdString() + "\" has no section [" +
                            section.toStdString() + "].");
  }
  for (const auto& [key, value] : keys) {
    setEntry(*target, storedKey(key), storedValue(key, value));
  }
  writeSettingsText(path, renderIniText(sections));
}

void replaceSettingsSectionByNameAndSort(const QString& apppath, const QString& section,
                                         const QList<QPair<QString, QString>>& keys) {
  if (section.isEmpty() || holdsLineBreak(section)) {
    throw std::invalid_argument("\"" + section.toStdString() + "\" cannot be a settings section.");
  }
  const QString path = settingsFilePath(apppath);
  std::vector<IniSection> sections = readSettingsFile(path);
  IniSection* target = findSection(sections, section);
  if (target == nullptr) target = &sections.emplace_back(IniSection{section, {}});
  target->entries.clear();
  for (const auto& [key, value] : keys) {
    setEntry(*target, storedKey(key), storedValue(key, value));
  }
  sortKeys(sections);
  writeSettingsText(path, renderIniText(sections));
}

QString readCurrentSetting(const QString& apppath, SettingKey setting) {
  const SettingDeclaration& declaration = declarationOf(setting);
  return readCurrentSettingByName(apppath, declaration.section, declaration.key);
}

void updateSettings(const QString& apppath, const SettingValues& values) {
  const QString path = settingsFilePath(apppath);
  std::vector<IniSection> sections = readSettingsFile(path);
  for (const auto& [setting, value] : values) {
    const SettingDeclaration& declaration = declarationOf(setting);
    IniSection* target = findSection(sections, declaration.section);
    if (target == nullptr) {
      throw SettingsFileError("The settings file \"" + path.toStdString() + "\" has no section [" +
                              declaration.section + "].");
    }
    setEntry(*target, declaration.key, storedValue(declaration.key, value));
  }
  writeSettingsText(path, renderIniText(sections));
}

void replaceSettingsSectionAndSort(const QString& apppath, SettingsSection section,
                                   const SettingValues& values) {
  const QString name = sectionName(section);
  QList<QPair<QString, QString>> keys;
  for (const auto& [setting, value] : values) {
    const SettingDeclaration& declaration = declarationOf(setting);
    if (name != declaration.section) {
      throw std::invalid_argument(std::string("The settings key \"") + declaration.key +
                                  "\" is not one of section [" + name.toStdString() + "].");
    }
    keys.append({declaration.key, value});
  }
  replaceSettingsSectionByNameAndSort(apppath, name, keys);
}

}  // namespace kartilo::common
