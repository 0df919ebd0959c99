#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "common/reference_system.h"
#include "common/toolkit_config.h"

namespace kartilo::sift {

// The window's fields that shape the working copies, as values.
struct PreparationOptions {
  // Longer side of the working copies in pixels (`subsampling`); ignored at full resolution.
  int subsampling = 500;
  // `checkbox_fullres`: working copies keep the input's size and take its bare stem.
  bool fullResolution = false;
  // `filename`: the folder that receives the working copies; must exist.
  QString outputFolder;
  // `recognized_EPSG` as typed: "00000" means the base image has no EPSG code.
  QString recognizedEpsg = QStringLiteral("00000");
  // With "00000": the base image's own system when it has one without EPSG code (a national
  // grid given by its parameters); none otherwise, and the base has no reference system.
  common::ReferenceSystem baseDefinition;
  // `output_epsg` as typed: all digits reprojects the georeferenced base into that system;
  // anything else (empty included) keeps the recognised one.
  QString outputEpsg;
  // `rotate`: counter-clockwise turn of the dataset images, whole degrees.
  int rotation = 0;
  // `alg_descriptor`: only "SuperGLUE" changes anything here (the log's banner).
  QString detector = QStringLiteral("SIFT");
  // Every input image of the run (base and dataset images). No working copy or file beside
  // one may replace any of them, nor the ".prj", ".wld" or ".tfw" beside them. The image being
  // prepared is protected whether listed or not.
  QStringList inputImages;
  // Where the ".prj" text comes from; nullptr means ToolkitConfig::current().
  const common::ToolkitConfig* toolkitConfig = nullptr;
};

// Receives the processing log's entries, one call per entry; an entry may hold line breaks.
using PreparationLog = std::function<void(const QString& entry)>;

}  // namespace kartilo::sift
