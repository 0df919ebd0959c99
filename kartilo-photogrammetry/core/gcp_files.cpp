/*
 * Writes one set of ground-control points as two sfm_georef files, a vsfm file, a Metashape Python
 * script and an ODM list. writeGcpFiles puts the headers first, then the points into the link file
 * and the script, then the observations into the other files and the script again. The script is
 * pieced together from opening, point entries, marker loop, projection lines and closing, so the
 * order of the puts is part of its syntax. Text collects in the GcpFileSink buffers, and
 * committing them is left to the caller of writeGcpFiles.
 */
#include "kartilo-photogrammetry/core/gcp_files.h"

#include <ogr_spatialref.h>

#include "kartilo-photogrammetry/core/easting_first_transform.h"
#include "kartilo-photogrammetry/core/gcp_number_text.h"

namespace kartilo::photogrammetry {
namespace {

// Ends inside the open markers_input dictionary, which the point entries fill and
// kRunScriptMarkerLoop closes. Both texts go into one arg call, so a "%2" inside the site is not
// taken for a placeholder.
QString runScriptOpening(const QString& outEpsg, const QString& makerSite) {
  QString site = makerSite;
  // The site stands in a Python comment, where a line break would end the comment and turn the
  // rest into code.
  site.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QString crs = pythonStringLiteral(QStringLiteral("EPSG::") + outEpsg);
  return QStringLiteral(
             "\n"
             "##############################################################\n"
             "#\n"
             "# This script has been generated automatically\n"
             "# with Kartilo-Toolkit 4.0.\n"
             "#\n"
             "# For more information and downloads visit\n"
             "# %1\n"
             "#\n"
             "##############################################################\n"
             "# compatibility: Metashape Professional 1.0+\n"
             "\n"
             "\n"
             "import Metashape\n"
             "from PySide2 import QtWidgets\n"
             "\n"
             "app = QtWidgets.QApplication.instance()\n"
             "parent = app.activeWindow()\n"
             "\n"
             "print(\"Kartilo-Toolkit .:. 3D Matching\")\n"
             "print(\"Script started...\")\n"
             "print(\"TASK: Target Creation\")\n"
             "\n"
             "doc = Metashape.app.document\n"
             "try:\n"
             "    chunk = doc.activeChunk\n"
             "except AttributeError:\n"
             "    chunk = doc.chunk\n"
             "if chunk is None:\n"
             "    chunk = doc.chunk\n"
             "imglist = []\n"
             "\n"
             "\n"
             "def create_markers():\n"
             "    answer = QtWidgets.QMessageBox.critical(\n"
             "        parent, \"Kartilo-3D Matching\",\n"
             "        \"This script will delete any marker in the chunk and import new ones. "
             "Continue?\",\n"
             "        QtWidgets.QMessageBox.Yes | QtWidgets.QMessageBox.No)\n"
             "    if answer == QtWidgets.QMessageBox.Yes:\n"
             "        print(\"Currently working with: \" + str(chunk.label))\n"
             "        chunk.remove(chunk.markers)\n"
             "        try:\n"
             "            chunk.crs = Metashape.CoordinateSystem(%2)\n"
             "        except Exception:\n"
             "            chunk.crs = %2\n"
             "        try:\n"
             "            locations = chunk.ground_control.locations\n"
             "        except AttributeError:\n"
             "            locations = None\n"
             "        markers_input = {\n")
      .arg(site, crs);
}

// Closes the dictionary and goes on in the same Python function, so the indentation must fit the
// opening. Where the script found no ground_control, locations is None; indexing it raises, and
// the except branch places the marker through marker.reference instead. The text ends inside
// register_markers, whose body the projection lines continue.
const char kRunScriptMarkerLoop[] =
    "        }\n"
    "        for number, location in markers_input.items():\n"
    "            label = \"ktl-pt_\" + str(number)\n"
    "            try:\n"
    "                marker = Metashape.Marker()\n"
    "                marker.label = label\n"
    "                chunk.markers.append(marker)\n"
    "                locations[marker].coord = location\n"
    "                locations[marker].enabled = True\n"
    "            except Exception:\n"
    "                marker = chunk.addMarker()\n"
    "                marker.label = label\n"
    "                try:\n"
    "                    marker.reference.location = Metashape.Vector(location)\n"
    "                    marker.reference.enabled = True\n"
    "                except Exception:\n"
    "                    pass\n"
    "        if Metashape.app.version == \"1.0.4\":\n"
    "            chunk.ground_control.apply()\n"
    "        Metashape.app.update()\n"
    "        print(\"Task completed! Moving to next one (target registration)\")\n"
    "    else:\n"
    "        print(\"Script aborted.\")\n"
    "\n"
    "\n"
    "def register_markers():\n"
    "    photos = chunk.cameras\n"
    "    markers = chunk.markers\n"
    "    for photo in photos:\n"
    "        imglist.append(photo.label.upper())\n";

// The calls start at the left margin, which ends the body of register_markers. Markers are created
// first because the projections index into them.
const char kRunScriptClosing[] =
    "\n"
    "\n"
    "create_markers()\n"
    "register_markers()\n";

}  // namespace

QString pythonStringLiteral(const QString& text) {
  QString literal = QStringLiteral("'");
  const QVector<uint> codePoints = text.toUcs4();
  for (const uint c : codePoints) {
    if (c == '\\' || c == '\'' || c == '"') {
      literal += QLatin1Char('\\') + QChar(c);
    } else if (c >= 0x20 && c < 0x7f) {
      literal += QChar(c);
    } else if (c < 0x100) {
      literal += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    } else if (c < 0x10000) {
      literal += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
    } else {
      literal += QStringLiteral("\\U%1").arg(c, 8, 16, QLatin1Char('0'));
    }
  }
  return literal + QLatin1Char('\'');
}

GcpFileNames gcpFileNames(const QString& outEpsg) {
  return {QStringLiteral("sfm_georef-link_%1.txt").arg(outEpsg),
          QStringLiteral("sfm_georef-observation_%1.txt").arg(outEpsg),
          QStringLiteral("vsfm_points_%1.gcp").arg(outEpsg),
          QStringLiteral("Metashape-RunScript_%1.py").arg(outEpsg),
          QStringLiteral("gcp_list_%1.txt").arg(outEpsg)};
}

namespace {

// Large enough that a file of a few hundred thousand rows takes a few hundred writes.
constexpr int kSinkPiece = 1 << 16;

}  // namespace

GcpFileSink::GcpFileSink(const QString& path) : file_(common::toFsPath(path)) {
  // put tests the size after appending, so the 1024 spare bytes make room for the text that
  // carries the buffer past kSinkPiece.
  pending_.reserve(kSinkPiece + 1024);
}

void GcpFileSink::put(const QString& text) {
  pending_ += text.toLocal8Bit();
  if (pending_.size() >= kSinkPiece) flush();
}

void GcpFileSink::flush() {
  file_.write(pending_);
  pending_.clear();
}

// Without the flush, the last piece, still shorter than kSinkPiece, would be missing from the
// file.
void GcpFileSink::commit() {
  flush();
  file_.commit();
}

// Names are written between double quotes with no escaping, so a quote or a line break would spoil
// the row. An empty result means that no such character was found.
QString unwritableImageNameReason(const QString& imageName) {
  for (const QChar c : imageName) {
    if (c == QLatin1Char('"')) return QStringLiteral("it holds a double quote");
    // Line breaks are below 0x20 as well, and are tested first to get their own message.
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
      return QStringLiteral("it holds a line break");
    }
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
      return QStringLiteral("it holds a control character");
    }
  }
  return {};
}

// The ODM list has unquoted fields separated by blanks: "IMG 1.jpg" would count as two and shift
// the target name.
bool odmCanNameImage(const QString& imageName) {
  for (const QChar c : imageName) {
    if (c.isSpace()) return false;
  }
  return !imageName.isEmpty();
}

// A decimal code such as "2100" becomes "EPSG:2100"; other text goes through GDAL and comes out as
// a PROJ string.
QString odmSystemLine(const QString& outEpsg) {
  bool isCode = false;
  outEpsg.toUInt(&isCode);
  if (isCode) return QStringLiteral("EPSG:") + outEpsg;
  OGRSpatialReference system;
  char* proj = nullptr;
  // When SetFromUserInput fails, the export is skipped and proj is still null, which CPLFree
  // accepts.
  if (system.SetFromUserInput(outEpsg.toUtf8().constData()) != OGRERR_NONE ||
      system.exportToProj4(&proj) != OGRERR_NONE || proj == nullptr) {
    CPLFree(proj);
    throw ConversionError("the output system \"" + outEpsg.toStdString() +
                          "\" cannot be written as a PROJ string");
  }
  const QString line = QString::fromUtf8(proj).trimmed();
  CPLFree(proj);
  return line;
}

// altitudes must run parallel to points, each pointIndex must be below points.size(), and each row
// needs a non-null observation whose pointFile is not negative.
void writeGcpFiles(const GcpFileSinks& sinks, const QString& outEpsg,
                   const std::vector<SharedPoint>& points,
                   const std::vector<std::optional<double>>& altitudes,
                   const std::vector<SharedPointRow>& rows, const QString& makerSite) {
  sinks.link->put(QStringLiteral("x y z descriptor\n"));
  sinks.observation->put(QStringLiteral("image pt_descriptor x y\n"));
  sinks.vsfm->put(
      QStringLiteral("# Each line of the GCP is as follows: \n"
                     "# FileName image_point_x image_point_y 3d_point_x 3d_point_y 3d_point_z\n"));
  sinks.runScript->put(runScriptOpening(outEpsg, makerSite));
  // odmSystemLine can throw ConversionError here, when the other four sinks have already taken
  // text.
  sinks.odm->put(odmSystemLine(outEpsg) + '\n');

  const QString blank = QStringLiteral(" ");
  std::vector<QString> pointTexts;  // "X Y Z" of each point, reused by every row
  pointTexts.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const QString x = gcpNumberText(points[i].x);
    const QString y = gcpNumberText(points[i].y);
    const QString z = gcpAltitudeText(altitudes[i]);
    const QString number = QString::number(points[i].number);
    sinks.link->put(x + blank + y + blank + z + QStringLiteral(" target_") + number + '\n');
    sinks.runScript->put(QStringLiteral("        ") + number + QStringLiteral(" : (") + x + ',' +
                         y + ',' + z + QStringLiteral("),\n"));
    pointTexts.push_back(x + blank + y + blank + z);
  }
  sinks.runScript->put(QLatin1String(kRunScriptMarkerLoop));

  // A run has few photos and many rows: each photo's texts are made once.
  struct PhotoTexts {
    QString quoted;  // "name"
    QString label;   // the Metashape label as a Python literal
    bool odm = false;
  };
  // Indexed by pointFile: rows from files 0 and 3 give four slots, with 1 and 2 left empty. The
  // first row of a file fills its slot for the later ones, so each file must stand for a single
  // image.
  std::vector<std::optional<PhotoTexts>> photos;
  for (const SharedPointRow& row : rows) {
    const Observation& observation = *row.observation;
    const SharedPoint& point = points[row.pointIndex];
    const auto file = static_cast<std::size_t>(observation.pointFile);
    if (file >= photos.size()) photos.resize(file + 1);
    if (!photos[file]) {
      const QString& name = observation.image.name;
      photos[file] =
          PhotoTexts{'"' + name + '"', pythonStringLiteral(observation.image.cameraLabel),
                     odmCanNameImage(name)};
    }
    const PhotoTexts& photo = *photos[file];
    const QString column = gcpNumberText(observation.column);
    const QString pixelRow = gcpNumberText(observation.row);
    const QString target = QStringLiteral("target_") + QString::number(point.number);
    sinks.vsfm->put(photo.quoted + blank + column + blank + pixelRow + blank +
                    pointTexts[row.pointIndex] + '\n');
    // The script removes the old markers and adds new ones in the order of the entries, so point 3
    // is markers[2]; this needs points numbered 1, 2, 3 in vector order. The label is looked up
    // among upper-cased photo labels, so cameraLabel has to be in upper case already.
    sinks.runScript->put(QStringLiteral("    markers[") + QString::number(point.number - 1) +
                         QStringLiteral("].projections[photos[imglist.index(") + photo.label +
                         QStringLiteral(")]] = Metashape.Marker.Projection((") + column + ',' +
                         pixelRow + QStringLiteral("), True)\n"));
    sinks.observation->put(photo.quoted + blank + target + blank + column + blank + pixelRow +
                           '\n');
    // geo_x geo_y geo_z im_x im_y image_name gcp_name, pixels from the top-left corner.
    if (altitudes[row.pointIndex] && photo.odm) {
      // Rows without an altitude are left out of this file only; the three puts above still write
      // them.
      sinks.odm->put(pointTexts[row.pointIndex] + blank + column + blank + pixelRow + blank +
                     observation.image.name + blank + target + '\n');
    }
  }
  sinks.runScript->put(QLatin1String(kRunScriptClosing));
}

}  // namespace kartilo::photogrammetry
