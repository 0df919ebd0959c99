import os
import shutil

from processing.core.ProcessingConfig import ProcessingConfig
from qgis.core import QgsProcessingException

FOLDER_SETTING = 'KARTILO_PROGRAMS_FOLDER'

# Installed beside the programs as <folder>/qgis-plugins/kartilo_toolkit; the Debian package's
# link in QGIS's plugin folder resolves to there too.
_INSTALLATION_FOLDER = os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.realpath(__file__))))

_WHERE_TO_SET = ('Install Kartilo-Toolkit, or set the folder of its programs under Settings > '
                 'Options > Processing > Providers > Kartilo-Toolkit.')


def _runnable(path):
    return path if path and os.path.isfile(path) and os.access(path, os.X_OK) else None


def program_path(name):
    """The program to run: from the folder of the Processing setting when one is set, else
    beside the plugin, else on PATH."""
    configured = ProcessingConfig.getSetting(FOLDER_SETTING)
    if configured:
        found = _runnable(os.path.join(configured, name))
        where = f'the folder {configured} set in Processing\'s options'
    else:
        found = _runnable(os.path.join(_INSTALLATION_FOLDER, name)) or shutil.which(name)
        where = f'{_INSTALLATION_FOLDER} or on PATH'
    if not found:
        raise QgsProcessingException(f'{name} is not installed: it is not in {where}. '
                                     + _WHERE_TO_SET)
    return found
