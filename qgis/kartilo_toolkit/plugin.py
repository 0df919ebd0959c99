from qgis.core import QgsApplication

from .provider import KartiloProvider


class KartiloToolkitPlugin:
    """Adds the provider; qgis_process calls initProcessing, the desktop initGui."""

    def __init__(self):
        self.provider = None

    def initProcessing(self):  # noqa: N802
        self.provider = KartiloProvider()
        QgsApplication.processingRegistry().addProvider(self.provider)

    def initGui(self):  # noqa: N802
        self.initProcessing()

    def unload(self):
        QgsApplication.processingRegistry().removeProvider(self.provider)
