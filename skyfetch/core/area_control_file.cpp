#include "skyfetch/core/area_control_file.h"

#include <QFile>
#include <QStringList>

#include "common/atomic_file.h"
#include "common/settings_store.h"

namespace kartilo::skyfetch {
namespace {

int wholeNumber(const QString& text, const char* what) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  if (!ok) {
    throw AreaControlFileError(QString("Area-control value %1 is not a whole number: \"%2\"")
                                   .arg(what, text)
                                   .toStdString());
  }
  return value;
}

double decimalNumber(const QString& text, int line) {
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (!ok) {
    throw AreaControlFileError(QString("Line %1 of the area file is not a number: \"%2\"")
                                   .arg(line)
                                   .arg(text)
                                   .toStdString());
  }
  return value;
}

int countLines(const QString& text) {
  if (text.isEmpty()) return 0;
  const int breaks = text.count('\n');
  return text.endsWith('\n') ? breaks : breaks + 1;
}

ShortAreaFile readShortForm(const QString& text) {
  QStringList lines = text.split('\n');
  for (QString& line : lines) line = line.trimmed();
  ShortAreaFile area;
  area.north = lines[0];
  area.east = lines[1];
  area.south = lines[2];
  area.west = lines[3];
  area.northValue = decimalNumber(area.north, 1);
  area.eastValue = decimalNumber(area.east, 2);
  area.southValue = decimalNumber(area.south, 3);
  area.westValue = decimalNumber(area.west, 4);
  area.source = lines[4];
  area.percentage = wholeNumber(lines[5], "of line 6");
  return area;
}

ViewRect parseGeometry(QString text) {
  text.remove('(').remove(')');
  const QStringList parts = text.split(',');
  if (parts.size() != 4) {
    throw AreaControlFileError(
        QString("Area-control geometry needs four values: \"%1\"").arg(text).toStdString());
  }
  return ViewRect{wholeNumber(parts[0], "geometry"), wholeNumber(parts[1], "geometry"),
                  wholeNumber(parts[2], "geometry"), wholeNumber(parts[3], "geometry")};
}

AreaControl readIniForm(const QString& text) {
  std::vector<common::IniSection> sections;
  try {
    sections = common::parseIniText(text);
  } catch (const common::SettingsFileError& error) {
    throw AreaControlFileError(error.what());
  }
  const common::IniSection* sfa = nullptr;
  for (const auto& section : sections) {
    if (section.name == "SFA") sfa = &section;
  }
  if (!sfa) throw AreaControlFileError("Area-control file has no section [SFA]");
  const auto value = [sfa](const char* key) {
    for (const auto& entry : sfa->entries) {
      if (entry.key == key) return entry.rawValue;
    }
    throw AreaControlFileError(
        QString("Area-control file lacks the key \"%1\"").arg(key).toStdString());
  };
  AreaControl control;
  control.cX = value("c_x");
  control.cY = value("c_y");
  control.epsg = value("epsg");
  control.geometry = parseGeometry(value("geometry"));
  control.hor = wholeNumber(value("hor"), "hor");
  control.ver = wholeNumber(value("ver"), "ver");
  control.wms = value("wms");
  control.zoom = value("zoom");
  control.res = wholeNumber(value("res"), "res");
  return control;
}

}  // namespace

QString areaControlPath(const QString& outputPath) { return outputPath.chopped(4) + ".SFA"; }

QString areaControlText(const AreaControl& c) {
  const QString geometry = QString("(%1, %2, %3, %4)")
                               .arg(c.geometry.x)
                               .arg(c.geometry.y)
                               .arg(c.geometry.width)
                               .arg(c.geometry.height);
  return QStringList{"[SFA]",
                     "c_x = " + c.cX,
                     "c_y = " + c.cY,
                     "epsg = " + c.epsg,
                     "geometry = " + geometry,
                     "hor = " + QString::number(c.hor),
                     "res = " + QString::number(c.res),
                     "ver = " + QString::number(c.ver),
                     "wms = " + c.wms,
                     "zoom = " + c.zoom,
                     "",
                     ""}
      .join('\n');
}

void writeAreaControlFile(const QString& path, const AreaControl& control) {
  common::writeFileAtomically(path, areaControlText(control).toUtf8());
}

std::variant<ShortAreaFile, AreaControl> readAreaControlFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error(
        QString("Cannot open area file %1: %2").arg(path, file.errorString()).toStdString());
  }
  QString text = QString::fromUtf8(file.readAll());
  text.replace("\r\n", "\n");
  if (countLines(text) == 6) return readShortForm(text);
  return readIniForm(text);
}

}  // namespace kartilo::skyfetch
