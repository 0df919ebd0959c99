import os

from qgis.core import QgsProcessingAlgorithm, QgsProcessingContext
from qgis.PyQt.QtGui import QIcon


class KartiloAlgorithm(QgsProcessingAlgorithm):
    """What the three algorithms share: the toolkit's icon, and layers for the project."""

    def icon(self):
        return QIcon(os.path.join(os.path.dirname(__file__), 'icon.png'))

    def createInstance(self):  # noqa: N802
        return type(self)()

    @staticmethod
    def load_on_completion(context, path, output_name):
        """Adds the file to the project when the algorithm was run from the toolbox."""
        context.addLayerToLoadOnCompletion(
            path, QgsProcessingContext.LayerDetails(os.path.basename(path), context.project(),
                                                    output_name))
