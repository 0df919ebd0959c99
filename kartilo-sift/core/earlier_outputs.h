#pragma once

#include <QString>
#include <QStringList>

namespace kartilo::sift {

// A photo's result from an earlier run, kept aside while this run makes the new one, so that
// the photo's set of files is replaced whole or not at all. Each existing file gets a hidden
// hard link beside it (no data is copied, so this works on a full disk too). Unless the new
// set is accepted or dropped, the destructor puts the earlier set back: files of this run are
// removed and the earlier ones return under their names. That is what happens when the run
// stops on an error while the photo is worked on, or before its result is taken.
class EarlierOutputs {
 public:
  explicit EarlierOutputs(QStringList names);
  ~EarlierOutputs();
  EarlierOutputs(const EarlierOutputs&) = delete;
  EarlierOutputs& operator=(const EarlierOutputs&) = delete;

  // The new set is complete: the earlier files are let go.
  void accept();
  // Neither set stays (the photo did not match this time): the new files and the earlier ones
  // are removed. Returns the names that could not be removed.
  QStringList dropAll();

 private:
  void restore() noexcept;
  void forgetKept() noexcept;

  QStringList names_;
  QStringList kept_;  // the hidden link of names_[i], or empty when there was no such file
  bool settled_ = false;
};

}  // namespace kartilo::sift
