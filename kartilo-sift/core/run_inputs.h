#pragma once

#include <QString>
#include <QStringList>

#include "kartilo-sift/core/run_options.h"

namespace kartilo::sift {

// The window's fields that a run starts from, as texts the user typed or chose.
struct RunInputs {
  QString basePath;        // `path_baseimage`
  QString datasetFiles;    // `dataset_files`: one path, or several joined by ", "
  QString recognizedEpsg;  // `recognized_EPSG`; "00000" runs without georeferencing
  QString outputEpsg;      // `output_epsg`; empty for none
  QString subsampling;     // `subsampling`
  bool fullResolution = false;
  QString outputFolder;  // `filename`
  QString detector;      // `alg_descriptor`
};

// The input checks, in the order their messages are listed.
enum class InputTest { Inputs, ReferenceSystem, OutputReferenceSystem, Subsampling, OutputFolder };

struct InputCheck {
  // The inputs, reference-system, subsampling and output-folder tests passed; the output
  // reference system alone does not stop a run.
  bool accepted = false;
  QList<InputTest> failed;  // every failed test, accepted or not
  QStringList messages;     // the failed tests' messages, in order
};

InputCheck checkRunInputs(const RunInputs& inputs);
// The same tests of options that are values already: the reference systems pass by their type.
InputCheck checkRunOptions(const RunOptions& options);

// The run the window's fields ask for, once checkRunInputs accepted them; the choices that are
// not fields of RunInputs keep their defaults.
RunOptions runOptionsFrom(const RunInputs& inputs);

// The refusal box: text (rich), informative text and detailed text.
QString refusalText(const QStringList& messages);
inline constexpr char kRefusalInformativeText[] = "Check below for details";
QString refusalDetails();

// The summary of an accepted run for the window's `storevalues`.
QString runSummary(const RunInputs& inputs);

// The dataset paths of the run, in order (the text split at ", ").
QStringList datasetPaths(const QString& datasetFiles);

// True when the text is one or more decimal digits and nothing else.
bool allDigits(const QString& text);

}  // namespace kartilo::sift
