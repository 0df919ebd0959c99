#include "kartilo-sift/core/earlier_outputs.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <atomic>

namespace kartilo::sift {
namespace {

// Unique within the process by the counter and across processes by the process id; hidden and
// without the name's extension, so no later step takes it for a result.
QString keptName(const QString& name) {
  static std::atomic<unsigned> counter{0};
  const QFileInfo file(name);
  return file.absolutePath() + QStringLiteral("/.") + file.fileName() +
         QStringLiteral(".earlier-%1-%2").arg(::getpid()).arg(++counter);
}

}  // namespace

EarlierOutputs::EarlierOutputs(QStringList names) : names_(std::move(names)) {
  for (const QString& name : names_) {
    QString kept;
    if (QFileInfo(name).isFile()) {
      kept = keptName(name);
      // A file system without hard links keeps no earlier set; the run still goes on.
      if (::link(QFile::encodeName(name).constData(), QFile::encodeName(kept).constData()) != 0) {
        kept.clear();
      }
    }
    kept_ << kept;
  }
}

EarlierOutputs::~EarlierOutputs() {
  if (!settled_) restore();
}

void EarlierOutputs::accept() {
  forgetKept();
  settled_ = true;
}

QStringList EarlierOutputs::dropAll() {
  forgetKept();
  settled_ = true;
  QStringList left;
  for (const QString& name : names_) {
    if (QFileInfo::exists(name) && !QFile::remove(name)) left << name;
  }
  return left;
}

void EarlierOutputs::restore() noexcept {
  for (int i = 0; i < names_.size(); ++i) {
    const QByteArray name = QFile::encodeName(names_[i]);
    if (kept_[i].isEmpty()) {
      ::unlink(name.constData());
    } else {
      // rename replaces the new file in one step and needs no free space. A file the run did
      // not replace is still the kept one, and rename then leaves both names: the link goes.
      const QByteArray kept = QFile::encodeName(kept_[i]);
      ::rename(kept.constData(), name.constData());
      ::unlink(kept.constData());
    }
  }
  kept_.clear();
}

void EarlierOutputs::forgetKept() noexcept {
  for (const QString& kept : kept_) {
    if (!kept.isEmpty()) ::unlink(QFile::encodeName(kept).constData());
  }
  kept_.clear();
}

}  // namespace kartilo::sift
