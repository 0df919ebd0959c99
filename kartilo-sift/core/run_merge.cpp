#include "kartilo-sift/core/run_merge.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <algorithm>

#include "kartilo-sift/core/run_record.h"
#include "kartilo-sift/core/run_report.h"
#include "kartilo-sift/core/run_results.h"
#include "kartilo-sift/core/working_copy_names.h"

namespace kartilo::sift {
namespace {

QString shown(const QString& folder) { return "\"" + QDir::toNativeSeparators(folder) + "\""; }

QString canonicalFolder(const QString& folder) {
  const QFileInfo info(folder);
  return info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
}

QString settingText(const QJsonValue& value) {
  if (value.isUndefined() || value.isNull()) return QStringLiteral("none");
  if (value.isBool()) return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
  if (value.isDouble()) return QString::number(value.toDouble());
  return value.toString();
}

// What differs between the identities of two runs, for the refusal.
QString difference(const RunIdentity& first, const RunIdentity& other) {
  if (first.base != other.base) {
    if (first.base.path != other.base.path) {
      return QStringLiteral("were made against different base images (%1 and %2)")
          .arg(shown(first.base.path), shown(other.base.path));
    }
    return QStringLiteral(
               "were made against different versions of the base image %1 (its size "
               "or modification time changed between the runs)")
        .arg(shown(first.base.path));
  }
  QStringList keys = first.settings.keys() + other.settings.keys();
  keys.removeDuplicates();
  QStringList differing;
  for (const QString& key : keys) {
    if (first.settings.value(key) != other.settings.value(key)) {
      differing << QStringLiteral("%1 %2 and %3")
                       .arg(key, settingText(first.settings.value(key)),
                            settingText(other.settings.value(key)));
    }
  }
  return QStringLiteral("were made with different settings (%1)").arg(differing.join("; "));
}

}  // namespace

MergeOutcome mergeRuns(const QStringList& folders, const QString& outputFolder,
                       const PreparationLog& log) {
  if (folders.isEmpty()) throw MergeRefusal("No run to merge");
  const QString output = canonicalFolder(outputFolder);
  std::vector<RunRecord> runs;
  for (const QString& folder : folders) {
    if (canonicalFolder(folder) == output) {
      throw MergeRefusal(QStringLiteral("The output folder %1 is one of the runs to merge; its "
                                        "results would be written over. Choose another folder.")
                             .arg(shown(folder))
                             .toStdString());
    }
    try {
      runs.push_back(readRunRecord(folder));
    } catch (const RunRecordError& error) {
      throw MergeRefusal(error.what());
    }
  }

  RunRecord merged = runs.front();
  merged.shard.clear();
  merged.photos.clear();
  QHash<QString, int> runOfStem;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const RunRecord& run = runs[r];
    if (run.identity != merged.identity) {
      throw MergeRefusal(QStringLiteral("The runs in %1 and %2 %3: their results cannot be put "
                                        "together.")
                             .arg(shown(folders.front()), shown(folders[int(r)]),
                                  difference(merged.identity, run.identity))
                             .toStdString());
    }
    if (run.columns != merged.columns) {
      throw MergeRefusal(QStringLiteral("The runs in %1 and %2 were made by different versions of "
                                        "kartilo-sift (their reports have different columns).")
                             .arg(shown(folders.front()), shown(folders[int(r)]))
                             .toStdString());
    }
    for (const PhotoResult& photo : run.photos) {
      const QString stem = fileStem(photo.photo);
      const auto earlier = runOfStem.constFind(stem);
      if (earlier != runOfStem.constEnd()) {
        throw MergeRefusal(QStringLiteral("The runs in %1 and %2 both hold results of \"%3\": "
                                          "merge the parts of one photo list, each once.")
                               .arg(shown(folders[*earlier]), shown(folders[int(r)]), stem)
                               .toStdString());
      }
      runOfStem.insert(stem, int(r));
      merged.photos.push_back(photo);
    }
  }

  // A merge cut short must not leave an earlier merge's record beside the new files.
  removeRecord(runRecordPath(outputFolder));
  writeRunResults(outputFolder, merged, log);
  MergeOutcome outcome;
  outcome.photos = int(merged.photos.size());
  outcome.matched = int(std::count_if(merged.photos.begin(), merged.photos.end(),
                                      [](const PhotoResult& photo) { return photo.matched; }));
  outcome.notFlat = int(std::count_if(
      merged.photos.begin(), merged.photos.end(), [&merged](const PhotoResult& photo) {
        return photo.matched && reportsGroundNotFlat(merged.columns, photo.fields);
      }));
  if (log) {
    log(QStringLiteral("Merged %1 runs: %2 of %3 images matched.")
            .arg(runs.size())
            .arg(outcome.matched)
            .arg(outcome.photos));
    for (const PhotoResult& photo : merged.photos) {
      if (photo.matched && reportsGroundNotFlat(merged.columns, photo.fields)) {
        log(QStringLiteral("Ground not flat: %1").arg(QDir::toNativeSeparators(photo.photo)));
      }
    }
    for (const PhotoResult& photo : merged.photos) {
      if (!photo.matched) {
        log(QStringLiteral("Not matched: %1: %2")
                .arg(QDir::toNativeSeparators(photo.photo), photo.reason));
      }
    }
  }
  return outcome;
}

}  // namespace kartilo::sift
