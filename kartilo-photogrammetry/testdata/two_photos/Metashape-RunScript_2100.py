
##############################################################
#
# This script has been generated automatically
# with Kartilo-Toolkit 4.0.
#
# For more information and downloads visit
# https://maker.example/
#
##############################################################
# compatibility: Metashape Professional 1.0+


import Metashape
from PySide2 import QtWidgets

app = QtWidgets.QApplication.instance()
parent = app.activeWindow()

print("Kartilo-Toolkit .:. 3D Matching")
print("Script started...")
print("TASK: Target Creation")

doc = Metashape.app.document
try:
    chunk = doc.activeChunk
except AttributeError:
    chunk = doc.chunk
if chunk is None:
    chunk = doc.chunk
imglist = []


def create_markers():
    answer = QtWidgets.QMessageBox.critical(
        parent, "Kartilo-3D Matching",
        "This script will delete any marker in the chunk and import new ones. Continue?",
        QtWidgets.QMessageBox.Yes | QtWidgets.QMessageBox.No)
    if answer == QtWidgets.QMessageBox.Yes:
        print("Currently working with: " + str(chunk.label))
        chunk.remove(chunk.markers)
        try:
            chunk.crs = Metashape.CoordinateSystem('EPSG::2100')
        except Exception:
            chunk.crs = 'EPSG::2100'
        try:
            locations = chunk.ground_control.locations
        except AttributeError:
            locations = None
        markers_input = {
        1 : (500.5,400.25,12.5),
        }
        for number, location in markers_input.items():
            label = "ktl-pt_" + str(number)
            try:
                marker = Metashape.Marker()
                marker.label = label
                chunk.markers.append(marker)
                locations[marker].coord = location
                locations[marker].enabled = True
            except Exception:
                marker = chunk.addMarker()
                marker.label = label
                try:
                    marker.reference.location = Metashape.Vector(location)
                    marker.reference.enabled = True
                except Exception:
                    pass
        if Metashape.app.version == "1.0.4":
            chunk.ground_control.apply()
        Metashape.app.update()
        print("Task completed! Moving to next one (target registration)")
    else:
        print("Script aborted.")


def register_markers():
    photos = chunk.cameras
    markers = chunk.markers
    for photo in photos:
        imglist.append(photo.label.upper())
    markers[0].projections[photos[imglist.index('A.JPG')]] = Metashape.Marker.Projection((10.0,20.0), True)
    markers[0].projections[photos[imglist.index('B.JPG')]] = Metashape.Marker.Projection((30.0,120.0), True)


create_markers()
register_markers()
