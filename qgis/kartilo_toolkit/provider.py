import os

from processing.core.ProcessingConfig import ProcessingConfig, Setting
from qgis.core import QgsProcessingProvider
from qgis.PyQt.QtGui import QIcon

from .build_ground_control import BuildGroundControl
from .georeference_photos import GeoreferencePhotos
from .grab_imagery import GrabImagery
from .program_location import FOLDER_SETTING


class KartiloProvider(QgsProcessingProvider):
    def id(self):
        return 'kartilo'

    def name(self):
        return 'Kartilo-Toolkit'

    def icon(self):
        return QIcon(os.path.join(os.path.dirname(__file__), 'icon.png'))

    def load(self):
        ProcessingConfig.settingIcons[self.name()] = self.icon()
        ProcessingConfig.addSetting(
            Setting(self.name(), FOLDER_SETTING,
                    'Folder of the programs (empty: beside the plugin, then on PATH)', '',
                    valuetype=Setting.FOLDER))
        ProcessingConfig.readSettings()
        self.refreshAlgorithms()
        return True

    def unload(self):
        ProcessingConfig.removeSetting(FOLDER_SETTING)

    def loadAlgorithms(self):  # noqa: N802
        for algorithm in (GeoreferencePhotos(), GrabImagery(), BuildGroundControl()):
            self.addAlgorithm(algorithm)
