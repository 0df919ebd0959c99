#include "kartilo-sift/core/run_inputs.h"

#include <QDir>
#include <QFileInfo>

namespace kartilo::sift {

bool allDigits(const QString& text) {
  if (text.isEmpty()) return false;
  for (const QChar c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

namespace {

InputCheck checkInputs(bool inputsGiven, bool referenceSystem, bool outputReferenceSystem,
                       bool subsampling, const QString& outputFolder) {
  const bool folder = !outputFolder.isEmpty() && QFileInfo(outputFolder).isDir();
  InputCheck check;
  check.accepted = inputsGiven && referenceSystem && subsampling && folder;
  const std::pair<bool, std::pair<InputTest, const char*>> tests[] = {
      {inputsGiven, {InputTest::Inputs, "No BaseImage and/or dataset selected"}},
      {referenceSystem, {InputTest::ReferenceSystem, "Error in the EPSG value"}},
      {outputReferenceSystem, {InputTest::OutputReferenceSystem, "Error in the output EPSG value"}},
      {subsampling, {InputTest::Subsampling, "No subsampling value selected"}},
      {folder, {InputTest::OutputFolder, "No output folder selected"}},
  };
  for (const auto& [passed, test] : tests) {
    if (passed) continue;
    check.failed.append(test.first);
    check.messages.append(test.second);
  }
  return check;
}

}  // namespace

InputCheck checkRunInputs(const RunInputs& inputs) {
  return checkInputs(
      !inputs.basePath.isEmpty() && !inputs.datasetFiles.isEmpty(),
      allDigits(inputs.recognizedEpsg), inputs.outputEpsg.isEmpty() || allDigits(inputs.outputEpsg),
      allDigits(inputs.subsampling) && inputs.subsampling.toLongLong() > 0, inputs.outputFolder);
}

InputCheck checkRunOptions(const RunOptions& options) {
  return checkInputs(!options.basePath.isEmpty() && !options.datasetPaths.isEmpty(), true, true,
                     options.subsampling > 0, options.outputFolder);
}

RunOptions runOptionsFrom(const RunInputs& inputs) {
  RunOptions options;
  options.basePath = inputs.basePath;
  options.datasetPaths = datasetPaths(inputs.datasetFiles);
  options.outputFolder = inputs.outputFolder;
  options.baseEpsg = epsgCode(inputs.recognizedEpsg);
  options.outputEpsg = epsgCode(inputs.outputEpsg);
  options.subsampling = inputs.subsampling.toInt();
  options.fullResolution = inputs.fullResolution;
  options.detector = inputs.detector;
  return options;
}

QString refusalText(const QStringList& messages) {
  const QString head = messages.size() == 1
                           ? "The following parameter is <b>not correct</b>:<br>"
                           : "The following parameters are <b>not correct</b>:<br>";
  return head + QString("&nbsp;").repeated(10) + "<i><br>- " + messages.join("<br>- ") + "</i>";
}

QString refusalDetails() {
  return QStringList{
      "Kartilo-SIFT needs some information to proceed:",
      "1. A Base Image (ideally an orthophoto)",
      "[use the button '...' below the icon on the left];",
      "2. A Dataset made of one or multiple images to be matched with the BaseImage",
      "[use the button '...' below the icon on the right];",
      "3. An Output folder where all the produced files will be saved ",
      "[use the button '...' in the lower part of the main window].",
  }
      .join("\n");
}

QString runSummary(const RunInputs& inputs) {
  const QStringList datasets = datasetPaths(inputs.datasetFiles);
  const QString& firstDataset = datasets.front();
  return QStringList{
      "BI= " + QFileInfo(inputs.basePath).fileName(),
      "DSf= " + QFileInfo(firstDataset.trimmed()).path(),
      "",
      "DS#= " + QString::number(datasets.size()),
      "EPSG= " + inputs.recognizedEpsg,
      "Alg= " + inputs.detector,
      inputs.fullResolution ? QString("SS= Full Resolution")
                            : "SS= " + inputs.subsampling + " pixels",
      "Of= " + inputs.outputFolder.trimmed(),
  }
      .join("\n");
}

QStringList datasetPaths(const QString& datasetFiles) { return datasetFiles.split(", "); }

}  // namespace kartilo::sift
