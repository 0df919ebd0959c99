import os

from qgis.core import (QgsProcessingOutputFile,
                       QgsProcessingOutputFolder, QgsProcessingParameterBoolean,
                       QgsProcessingParameterCrs, QgsProcessingParameterFile,
                       QgsProcessingParameterNumber, QgsProcessingParameterRasterLayer)

from .kartilo_algorithm import KartiloAlgorithm, epsg_code
from .program_run import failed_run, run_program

# The files kartilo-photogrammetry writes into <folder>/GCPs, by output name; {} is the code.
GROUND_CONTROL_FILES = {
    'SFM_GEOREF_LINK': ('sfm_georef link file', 'sfm_georef-link_{}.txt'),
    'SFM_GEOREF_OBSERVATION': ('sfm_georef observation file', 'sfm_georef-observation_{}.txt'),
    'VISUALSFM': ('VisualSFM control points', 'vsfm_points_{}.gcp'),
    'METASHAPE': ('Metashape script', 'Metashape-RunScript_{}.py'),
    'OPENDRONEMAP': ('OpenDroneMap control points', 'gcp_list_{}.txt'),
}


class BuildGroundControl(KartiloAlgorithm):
    def name(self):
        return 'buildgroundcontrol'

    def displayName(self):  # noqa: N802
        return 'Build ground control from a georeferencing run'

    def shortHelpString(self):  # noqa: N802
        return ('Collects the base positions seen in at least the minimum number of photos of a '
                'run made with full-size control points, gives each an altitude from a DTM or '
                'the elevation service, and writes ground-control files for sfm_georef, '
                'VisualSFM, Metashape and OpenDroneMap into the run folder\'s GCPs '
                '(kartilo-photogrammetry).')

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFile(
            'FOLDER', 'Folder of the georeferencing run',
            behavior=QgsProcessingParameterFile.Folder))
        self.addParameter(QgsProcessingParameterCrs('IN_CRS', 'System of the run\'s points'))
        self.addParameter(QgsProcessingParameterCrs('OUT_CRS', 'System of the ground control',
                                                    'EPSG:4326'))
        self.addParameter(QgsProcessingParameterRasterLayer('DTM', 'DTM', optional=True))
        self.addParameter(QgsProcessingParameterCrs(
            'DTM_CRS', 'System of the DTM (when it names none)', optional=True))
        self.addParameter(QgsProcessingParameterBoolean(
            'ELEVATION_SERVICE', 'Altitudes from the elevation service instead of a DTM',
            False))
        self.addParameter(QgsProcessingParameterNumber(
            'MIN_OBSERVATIONS', 'Photos that must see a position', defaultValue=2, minValue=1))
        self.addOutput(QgsProcessingOutputFolder('GCPS', 'Ground-control folder'))
        for name, (description, _) in GROUND_CONTROL_FILES.items():
            self.addOutput(QgsProcessingOutputFile(name, description))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        folder = self.parameterAsFile(parameters, 'FOLDER', context)
        code = epsg_code(self.parameterAsCrs(parameters, 'OUT_CRS', context), 'output system')
        arguments = ['--folder', folder,
                     '--in-epsg',
                     epsg_code(self.parameterAsCrs(parameters, 'IN_CRS', context), 'run system'),
                     '--out-epsg', code,
                     '--min-observations',
                     str(self.parameterAsInt(parameters, 'MIN_OBSERVATIONS', context))]
        dtm = self.parameterAsRasterLayer(parameters, 'DTM', context)
        if dtm:
            arguments += ['--dtm', dtm.source()]
        dtm_crs = self.parameterAsCrs(parameters, 'DTM_CRS', context)
        if dtm_crs.isValid():
            arguments += ['--dtm-epsg', epsg_code(dtm_crs, 'DTM\'s system')]
        if self.parameterAsBool(parameters, 'ELEVATION_SERVICE', context):
            arguments.append('--opentopodata')
        run = run_program('kartilo-photogrammetry', arguments, feedback)
        if run.status != 0:
            raise failed_run('kartilo-photogrammetry', run)
        gcps = os.path.join(folder, 'GCPs')
        results = {'GCPS': gcps}
        for name, (_, pattern) in GROUND_CONTROL_FILES.items():
            results[name] = os.path.join(gcps, pattern.format(code))
        return results
