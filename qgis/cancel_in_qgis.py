"""Runs kartilo:georeferencephotos inside QGIS (with QGIS's Python) and presses Cancel as soon as
the first photo is done, as the toolbox's Cancel button does. Prints one JSON line: whether
the algorithm succeeded, the errors it reported, and whether it was canceled.
Usage: cancel_in_qgis.py PLUGIN_FOLDER BASE OUTPUT PHOTO..."""
import json
import sys

from qgis.core import QgsApplication, QgsProcessingContext, QgsProcessingFeedback

plugin_folder, base, output, *photos = sys.argv[1:]
application = QgsApplication([], False)
application.initQgis()
sys.path[:0] = ['/usr/share/qgis/python/plugins', plugin_folder]
from processing.core.Processing import Processing  # noqa: E402

Processing.initialize()
from kartilo_toolkit.provider import KartiloProvider  # noqa: E402

provider = KartiloProvider()
QgsApplication.processingRegistry().addProvider(provider)


class CancelAfterFirstPhoto(QgsProcessingFeedback):
    """Cancels once the progress passes the share of the base and the first photo, and keeps
    the errors the algorithm reports."""

    def __init__(self, threshold):
        super().__init__()
        self.threshold = threshold
        self.errors = []

    def setProgress(self, progress):  # noqa: N802
        super().setProgress(progress)
        if progress >= self.threshold:
            self.cancel()

    def reportError(self, error, fatalError=False):  # noqa: N802, N803
        self.errors.append(error)
        super().reportError(error, fatalError)


algorithm = QgsApplication.processingRegistry().createAlgorithmById('kartilo:georeferencephotos')
feedback = CancelAfterFirstPhoto(threshold=10 + 89 // len(photos))
_, ok = algorithm.run({'BASE': base, 'PHOTOS': photos, 'OUTPUT': output, 'JOBS': 1,
                       'GEOTIFF': True}, QgsProcessingContext(), feedback)
print(json.dumps({'ok': ok, 'errors': feedback.errors, 'canceled': feedback.isCanceled()}))
application.exitQgis()
