#include "kartilo-sift/core/run_record.h"

#include <ogr_spatialref.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "common/atomic_file.h"
#include "common/version_info.h"
#include "kartilo-sift/core/run_file_error.h"
#include "kartilo-sift/core/working_copy_names.h"

namespace kartilo::sift {
namespace {

QJsonObject toJson(const FileIdentity& file) {
  return {
      {"path", file.path}, {"size", double(file.size)}, {"modified_ms", double(file.modifiedMs)}};
}

FileIdentity fileIdentityFrom(const QJsonObject& json) {
  return {json.value("path").toString(), qint64(json.value("size").toDouble(-1)),
          qint64(json.value("modified_ms").toDouble(-1))};
}

QJsonArray toJson(const QStringList& texts) { return QJsonArray::fromStringList(texts); }

QStringList textsFrom(const QJsonValue& value) {
  QStringList texts;
  for (const QJsonValue& text : value.toArray()) texts << text.toString();
  return texts;
}

QJsonObject toJson(const PhotoResult& result) {
  QJsonObject json{{"photo", result.photo},
                   {"matched", result.matched},
                   {"reason", result.reason},
                   {"fields", toJson(result.fields)}};
  if (result.corners) {
    QJsonArray corners;
    for (const QPointF& corner : *result.corners)
      corners.append(QJsonArray{corner.x(), corner.y()});
    json.insert("corners", corners);
  }
  return json;
}

PhotoResult photoResultFrom(const QJsonObject& json) {
  PhotoResult result;
  result.photo = json.value("photo").toString();
  result.matched = json.value("matched").toBool();
  result.reason = json.value("reason").toString();
  result.fields = textsFrom(json.value("fields"));
  const QJsonArray corners = json.value("corners").toArray();
  if (corners.size() == 4) {
    std::array<QPointF, 4> points;
    for (int i = 0; i < 4; ++i) {
      points[i] = {corners[i].toArray().at(0).toDouble(), corners[i].toArray().at(1).toDouble()};
    }
    result.corners = points;
  }
  return result;
}

QJsonObject toJson(const RunIdentity& identity) {
  return {{"base", toJson(identity.base)}, {"settings", identity.settings}};
}

RunIdentity runIdentityFrom(const QJsonObject& json) {
  return {fileIdentityFrom(json.value("base").toObject()), json.value("settings").toObject()};
}

QByteArray wktOf(const common::ReferenceSystem& system) {
  if (system.isNone()) return {};
  char* text = nullptr;
  const char* const options[] = {"FORMAT=WKT2_2019", "MULTILINE=NO", nullptr};
  if (system.spatialReference()->exportToWkt(&text, options) != OGRERR_NONE) {
    CPLFree(text);
    return {};
  }
  QByteArray wkt(text);
  CPLFree(text);
  return wkt;
}

std::optional<QJsonObject> readJsonObject(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

void writeJson(const QString& path, const QJsonObject& json) {
  common::writeFileAtomically(path, QJsonDocument(json).toJson(QJsonDocument::Indented));
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
  return path == other.path && size == other.size && modifiedMs == other.modifiedMs;
}

FileIdentity fileIdentity(const QString& path) {
  const QFileInfo file(path);
  return {file.absoluteFilePath(), file.exists() ? file.size() : -1,
          file.exists() ? file.lastModified().toMSecsSinceEpoch() : -1};
}

bool RunIdentity::operator==(const RunIdentity& other) const {
  return base == other.base && settings == other.settings;
}

RunIdentity runIdentity(const RunOptions& options) {
  const auto code = [](const std::optional<int>& epsg) {
    return epsg ? QJsonValue(*epsg) : QJsonValue(QJsonValue::Null);
  };
  QJsonObject settings{
      {"version", common::VERSION},
      {"detector", options.detector},
      {"matcher", options.matcher},
      {"subsampling",
       options.fullResolution ? QJsonValue("full resolution") : QJsonValue(options.subsampling)},
      {"rotation", options.rotation},
      {"epsg", code(options.baseEpsg)},
      {"output_epsg", code(options.outputEpsg)},
      {"kml", options.kml},
      {"save_original", options.saveOriginal},
      {"geotiff", options.geotiff},
      {"warp", options.warp == PhotoWarp::ThinPlateSpline ? "tps" : "homography"},
      {"refine", options.refine},
  };
  // Only with a terrain model, so that records of runs without one still carry over.
  if (!options.dtmPath.isEmpty()) {
    settings.insert("dtm", toJson(fileIdentity(options.dtmPath)));
    settings.insert("dtm_epsg", code(options.dtmEpsg));
  }
  // Positions move the search window, so results found without them (or with other ones) are
  // not this run's. The base index is a cache and changes nothing.
  if (!options.positionsPath.isEmpty()) {
    settings.insert("positions", toJson(fileIdentity(options.positionsPath)));
    settings.insert("positions_epsg", code(options.positionsEpsg));
  }
  return {fileIdentity(options.basePath), settings};
}

QString photoRecordPath(const QString& outputFolder, const QString& photo) {
  return QDir(QFileInfo(outputFolder).absoluteFilePath())
      .absoluteFilePath(fileStem(photo) + QStringLiteral("_done.json"));
}

void writePhotoRecord(const QString& path, const PhotoResult& result, const RunIdentity& run,
                      const QStringList& columns, const QStringList& outputs) {
  QJsonArray files;
  for (const QString& output : outputs) {
    const QFileInfo file(output);
    if (!file.exists()) continue;
    files.append(QJsonObject{{"name", file.fileName()}, {"size", double(file.size())}});
  }
  QJsonObject json = toJson(result);
  json.insert("photo_file", toJson(fileIdentity(result.photo)));
  json.insert("run", toJson(run));
  json.insert("columns", toJson(columns));
  json.insert("outputs", files);
  writeJson(path, json);
}

void removeRecord(const QString& path) {
  if (QFileInfo::exists(path) && !QFile::remove(path)) {
    throw RunFileError(QStringLiteral("Cannot delete \"%1\", the record of earlier results, "
                                      "before they are made again. Check the folder's rights.")
                           .arg(path)
                           .toStdString());
  }
}

std::optional<PhotoResult> donePhotoResult(const QString& path, const QString& photo,
                                           const RunIdentity& run, const QStringList& columns) {
  const std::optional<QJsonObject> json = readJsonObject(path);
  if (!json) return std::nullopt;
  if (fileIdentityFrom(json->value("photo_file").toObject()) != fileIdentity(photo) ||
      runIdentityFrom(json->value("run").toObject()) != run ||
      textsFrom(json->value("columns")) != columns) {
    return std::nullopt;
  }
  const QDir folder = QFileInfo(path).absoluteDir();
  for (const QJsonValue& output : json->value("outputs").toArray()) {
    const QFileInfo file(folder.filePath(output.toObject().value("name").toString()));
    if (!file.isFile() || file.size() != qint64(output.toObject().value("size").toDouble(-1))) {
      return std::nullopt;
    }
  }
  PhotoResult result = photoResultFrom(*json);
  if (result.fields.size() != columns.size()) return std::nullopt;
  // The report names the photo as this run was given it, which may be spelled otherwise.
  result.photo = photo;
  const int pathColumn = int(columns.indexOf(QStringLiteral("path")));
  if (pathColumn >= 0) result.fields[pathColumn] = QDir::toNativeSeparators(photo);
  return result;
}

QString runRecordPath(const QString& folder) {
  return QDir(QFileInfo(folder).absoluteFilePath()).absoluteFilePath("run_record.json");
}

void writeRunRecord(const QString& folder, const RunRecord& record) {
  const QDir at(QFileInfo(folder).absoluteFilePath());
  QJsonArray photos;
  for (const PhotoResult& photo : record.photos) photos.append(toJson(photo));
  QJsonObject json{{"run", toJson(record.identity)},
                   {"map_system", QString::fromUtf8(wktOf(record.mapSystem))},
                   {"base_working_copy", at.relativeFilePath(record.baseWorkingCopy)},
                   {"columns", toJson(record.columns)},
                   {"photos", photos}};
  if (!record.shard.isEmpty()) json.insert("shard", record.shard);
  writeJson(runRecordPath(folder), json);
}

RunRecord readRunRecord(const QString& folder) {
  const QString path = runRecordPath(folder);
  if (!QFileInfo::exists(path)) {
    throw RunRecordError(QStringLiteral("\"%1\" holds no finished run (it has no \"%2\"): run "
                                        "it again with --skip-done to finish it")
                             .arg(QDir::toNativeSeparators(folder), QFileInfo(path).fileName())
                             .toStdString());
  }
  const std::optional<QJsonObject> json = readJsonObject(path);
  if (!json || !json->value("run").isObject() || !json->value("photos").isArray()) {
    throw RunRecordError(QStringLiteral("\"%1\" is not a run record")
                             .arg(QDir::toNativeSeparators(path))
                             .toStdString());
  }
  RunRecord record;
  record.identity = runIdentityFrom(json->value("run").toObject());
  record.mapSystem =
      common::ReferenceSystem::fromDefinition(json->value("map_system").toString().toUtf8());
  record.baseWorkingCopy =
      QDir::cleanPath(QDir(QFileInfo(folder).absoluteFilePath())
                          .absoluteFilePath(json->value("base_working_copy").toString()));
  record.shard = json->value("shard").toString();
  record.columns = textsFrom(json->value("columns"));
  for (const QJsonValue& photo : json->value("photos").toArray()) {
    record.photos.push_back(photoResultFrom(photo.toObject()));
  }
  return record;
}

}  // namespace kartilo::sift
