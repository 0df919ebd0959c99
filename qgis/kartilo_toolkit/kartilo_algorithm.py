import os

from qgis.core import QgsProcessingAlgorithm, QgsProcessingContext, QgsProcessingException
from qgis.PyQt.QtGui import QIcon


def epsg_code(crs, what):
    """The EPSG code of a system parameter, as the programs take it."""
    if not crs.authid().startswith('EPSG:'):
        raise QgsProcessingException(f'The {what} must be an EPSG system, not {crs.authid()}.')
    return crs.authid()[len('EPSG:'):]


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
