/*
 * Decides whether the inputs of a run are complete and words the answer for the user. The check
 * sets one flag per input, the flags become a list of item names, and that list becomes a
 * rich-text message. A longer plain text explains the inputs and names the site where codes can be
 * looked up.
 */
#include "skyfetch/core/run_validation.h"

#include <QRegularExpression>
#include <QUrl>

namespace kartilo::skyfetch {

QStringList RunCheck::failedItems() const {
  QStringList items;
  if (!areaFrozen) items << "Area not frozen";
  if (!epsgValid) items << "EPSG value";
  if (!filenameValid) items << "No filename selected";
  if (!percentageValid) items << "No resolution selected";
  return items;
}

RunCheck checkRun(const RunInputs& inputs) {
  RunCheck check;
  check.areaFrozen = inputs.area.has_value();
  static const QRegularExpression digits("^[0-9]+$");
  // Digits alone pass: "31985" is valid, "EPSG:31985" and an empty text are not. Whether the code
  // exists is not checked here.
  check.epsgValid = digits.match(inputs.epsg).hasMatch();
  // The last four characters decide, in either case: "map.tif" and "map.TIF" pass, while
  // "map.tiff" ends in "tiff" and fails.
  check.filenameValid = !inputs.filename.isEmpty() &&
                        inputs.filename.right(4).compare(".TIF", Qt::CaseInsensitive) == 0;
  check.percentageValid = inputs.percentage > 0;
  return check;
}

QString missingInformationText(const QStringList& failedItems) {
  const QString opening = failedItems.size() == 1
                              ? "The following parameter is <b>not correct</b>:"
                              : "The following parameters are <b>not correct</b>:";
  return opening + QString("&nbsp;").repeated(10) + "<i><br>- " + failedItems.join("<br>- ") +
         "</i>";
}

QString catalogueSiteHost(const QString& catalogueBase) {
  const QString host = QUrl(catalogueBase.trimmed()).host();
  // The host is also empty when the text has no scheme, because QUrl then reads it all as a path;
  // the default stands in for that case too.
  return host.isEmpty() ? QStringLiteral("epsg.io") : host;
}

QString missingInformationDetails(const QString& catalogueHost) {
  return QStringList{
      "Skyfetch needs some information to proceed:",
      "1. An AREA OF INTEREST",
      "[use the provided map to zoom and define edges for the AoI and click to 'freeze' it];",
      "2. A FILE NAME for the orthophoto too be saved ",
      "[choose a file name and location by clicking on the '...' button];",
      "3. An EPSG (numeric) code corresponding to the desired output projection ",
      "[visit " + catalogueHost + " for more information on EPSG numbers];",
      "4. RESOLUTION (or better, percentage of the original WMS image) between 1 and 100%.",
  }
      .join("\n");
}

}  // namespace kartilo::skyfetch
