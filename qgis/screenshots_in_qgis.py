"""Run inside QGIS (qgis --code this_file): shows the Kartilo-Toolkit group of the Processing
toolbox and the dialog of kartilo:georeferencephotos, saves a picture of each into the folder
KARTILO_SCREENSHOT_FOLDER, and quits."""
import os

import processing
from qgis.PyQt.QtCore import Qt, QTimer
from qgis.PyQt.QtWidgets import QApplication, QDockWidget, QLineEdit
from qgis.utils import iface

folder = os.environ['KARTILO_SCREENSHOT_FOLDER']
window = iface.mainWindow()


def show_toolbox():
    window.resize(1280, 800)
    toolbox = window.findChild(QDockWidget, 'ProcessingToolbox')
    toolbox.show()
    toolbox.raise_()
    window.resizeDocks([toolbox], [420], Qt.Horizontal)
    toolbox.findChild(QLineEdit).setText('kartilo')
    QTimer.singleShot(2000, save_toolbox)


def save_toolbox():
    window.grab().save(os.path.join(folder, 'qgis-toolbox.png'))
    dialog = processing.createAlgorithmDialog('kartilo:georeferencephotos')
    dialog.resize(900, 760)
    dialog.show()
    QTimer.singleShot(2000, lambda: save_dialog(dialog))


def save_dialog(dialog):
    dialog.grab().save(os.path.join(folder, 'qgis-georeference-photos.png'))
    QApplication.exit(0)


QTimer.singleShot(3000, show_toolbox)
