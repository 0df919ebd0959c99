import glob
import os

from qgis.core import (QgsCoordinateReferenceSystem, QgsProcessingException,
                       QgsProcessingOutputRasterLayer, QgsProcessingParameterCrs,
                       QgsProcessingParameterEnum, QgsProcessingParameterExtent,
                       QgsProcessingParameterNumber, QgsProcessingParameterRasterDestination)

from .kartilo_algorithm import KartiloAlgorithm, epsg_code
from .program_location import program_path
from .program_run import failed_run, run_program

# What an installation ships, offered when skyfetch cannot be found to read its folder.
SHIPPED_SOURCES = ['_BingVirtualEarth', '_ESRI_WorldImagery', '_GoogleMap', '_OpenStreetMap',
                   '_Wayback_world']
WGS84 = QgsCoordinateReferenceSystem('EPSG:4326')


def toolkit_sources():
    """The service descriptions of the installation: GDAL/_<name>.xml beside skyfetch."""
    try:
        skyfetch = os.path.realpath(program_path('skyfetch'))
    except QgsProcessingException:
        return SHIPPED_SOURCES
    descriptions = glob.glob(os.path.join(os.path.dirname(skyfetch), 'GDAL', '_*.xml'))
    return sorted(os.path.basename(path)[:-4] for path in descriptions) or SHIPPED_SOURCES


class GrabImagery(KartiloAlgorithm):
    def name(self):
        return 'grabimagery'

    def displayName(self):  # noqa: N802
        return 'Grab imagery of an extent'

    def shortHelpString(self):  # noqa: N802
        return ('Grabs the extent from one of the toolkit\'s imagery sources as a GeoTIFF with '
                'world, projection, area-control and KML files, and a copy in the output system '
                'when it differs from the source\'s (skyfetch). Respect each source\'s terms of '
                'use.')

    def initAlgorithm(self, config=None):  # noqa: N802
        sources = toolkit_sources()
        self.addParameter(QgsProcessingParameterEnum(
            'SOURCE', 'Imagery source', sources,
            defaultValue='_ESRI_WorldImagery' if '_ESRI_WorldImagery' in sources else sources[0],
            usesStaticStrings=True))
        self.addParameter(QgsProcessingParameterExtent('EXTENT', 'Extent'))
        self.addParameter(QgsProcessingParameterCrs('CRS', 'Output system', 'EPSG:3857'))
        self.addParameter(QgsProcessingParameterNumber(
            'PERCENT', 'Size in percent of the source\'s resolution', defaultValue=100,
            minValue=1, maxValue=100))
        self.addParameter(QgsProcessingParameterRasterDestination('OUTPUT', 'GeoTIFF'))
        self.addOutput(QgsProcessingOutputRasterLayer('REPROJECTED',
                                                      'GeoTIFF in the output system'))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        code = epsg_code(self.parameterAsCrs(parameters, 'CRS', context), 'output system')
        area = self.parameterAsExtent(parameters, 'EXTENT', context, WGS84)
        output = self.parameterAsOutputLayer(parameters, 'OUTPUT', context)
        arguments = ['--north', repr(area.yMaximum()), '--south', repr(area.yMinimum()),
                     '--east', repr(area.xMaximum()), '--west', repr(area.xMinimum()),
                     '--source', self.parameterAsEnumString(parameters, 'SOURCE', context),
                     '--epsg', code,
                     '--percent', str(self.parameterAsInt(parameters, 'PERCENT', context)),
                     '--output', output, '--progress']
        run = run_program('skyfetch', arguments, feedback)
        if run.status != 0:
            raise failed_run('skyfetch', run)
        # Written only when the output system differs from the source's own.
        reprojected = f'{output[:-4]}_{code}.tif'
        results = {'OUTPUT': output}
        if os.path.isfile(reprojected):
            results['REPROJECTED'] = reprojected
            self.load_on_completion(context, reprojected, 'REPROJECTED')
        return results
