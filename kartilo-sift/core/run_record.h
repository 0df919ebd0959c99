#pragma once

#include <QJsonObject>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/reference_system.h"
#include "kartilo-sift/core/run_options.h"

namespace kartilo::sift {

// A file as a run read it. Size and modification time tell a replaced or edited file from the
// one the results were made from without reading it again, as make and rsync tell them.
struct FileIdentity {
  QString path;  // absolute
  qint64 size = -1;
  qint64 modifiedMs = -1;

  bool operator==(const FileIdentity& other) const;
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
FileIdentity fileIdentity(const QString& path);

// What makes the results of two runs comparable: the same base and the same settings.
struct RunIdentity {
  FileIdentity base;
  // Every option that shapes a photo's results, by name. An option added to the run that
  // changes what it writes belongs here, or a resumed run would keep results of the old one.
  QJsonObject settings;

  bool operator==(const RunIdentity& other) const;
  bool operator!=(const RunIdentity& other) const { return !(*this == other); }
};
// The identity of a run with accepted options (detector and matcher canonical, the base's code
// known).
RunIdentity runIdentity(const RunOptions& options);

// What one photo of a run came to, as the run's report, overview and footprint layer are made
// from it: a fresh result and one carried over from an earlier run alike.
struct PhotoResult {
  QString photo;  // as the run was given it
  bool matched = false;
  QString reason;      // why it did not match; empty when it did
  QStringList fields;  // its row of the run report, one per column
  // Its footprint on the base working copy (pixels, corner convention); only when matched.
  std::optional<std::array<QPointF, 4>> corners;
};

// A photo's record ("<photo stem>_done.json" in the output folder, photoRecordPath), written
// after every other file of the photo and removed before any of them is written again, so that
// a record always stands for a whole set of outputs.
QString photoRecordPath(const QString& outputFolder, const QString& photo);

// Writes the record of `result`: the photo's and the run's identities, the report's columns
// and row, and the size of each of `outputs` (files of the output folder).
void writePhotoRecord(const QString& path, const PhotoResult& result, const RunIdentity& run,
                      const QStringList& columns, const QStringList& outputs);

// Removes a record before the results it stands for are made again; throws RunFileError when
// it cannot.
void removeRecord(const QString& path);

// The result a record holds when it was made from this photo as it is now, in a run of the
// same identity and report columns, and every output it lists is still there with its size;
// none otherwise (no record, an unreadable one, or anything changed).
std::optional<PhotoResult> donePhotoResult(const QString& path, const QString& photo,
                                           const RunIdentity& run, const QStringList& columns);

// The record of a finished run ("run_record.json", runRecordPath), written last: a folder
// without one holds a run that did not finish.
struct RunRecord {
  RunIdentity identity;
  common::ReferenceSystem mapSystem;  // of the base working copy's world file
  QString baseWorkingCopy;            // absolute; the overview is drawn on it
  QString shard;                      // "K/N" of a run over a part of its list; else empty
  QStringList columns;                // of the run report
  std::vector<PhotoResult> photos;    // in report order
};

QString runRecordPath(const QString& folder);

// A run record that cannot be read, or says something else than a run record says.
class RunRecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The base working copy is stored relative to the record's folder, so that a folder of results
// can be moved or reached through another mount.
void writeRunRecord(const QString& folder, const RunRecord& record);
RunRecord readRunRecord(const QString& folder);

}  // namespace kartilo::sift
