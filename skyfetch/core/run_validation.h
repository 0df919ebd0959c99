#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "skyfetch/core/grab_area.h"

namespace kartilo::skyfetch {

// What the Run button looks at, as the window holds it.
struct RunInputs {
  std::optional<GrabArea> area;  // the overview read back; none when it holds no frozen area
  QString epsg;
  QString filename;
  int percentage = 0;
};

// Which of the four run conditions hold; the window paints each control from these.
struct RunCheck {
  bool areaFrozen = false;
  bool epsgValid = false;
  bool filenameValid = false;
  bool percentageValid = false;

  bool ok() const { return areaFrozen && epsgValid && filenameValid && percentageValid; }
  // The item texts of the failed conditions, in the order the message lists them.
  QStringList failedItems() const;
};

RunCheck checkRun(const RunInputs& inputs);

// The rich text of the "Missing/Incomplete information" box for `failedItems`.
QString missingInformationText(const QStringList& failedItems);
// The web site named in the details: the catalogue's own host when it is a web address, else
// the public EPSG catalogue.
QString catalogueSiteHost(const QString& catalogueBase);
// Its detailed text; `catalogueHost` is the host name of the reference-system catalogue.
QString missingInformationDetails(const QString& catalogueHost);

}  // namespace kartilo::skyfetch
