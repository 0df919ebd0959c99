import csv
import os

from qgis.core import (QgsProcessing, QgsProcessingException,
                       QgsProcessingOutputMultipleLayers, QgsProcessingOutputNumber,
                       QgsProcessingOutputVectorLayer, QgsProcessingParameterBoolean,
                       QgsProcessingParameterEnum, QgsProcessingParameterFolderDestination,
                       QgsProcessingParameterMultipleLayers, QgsProcessingParameterNumber,
                       QgsProcessingParameterRasterLayer)

from .kartilo_algorithm import KartiloAlgorithm
from .program_run import failed_run, run_program

# kartilo-sift's own names (kartilo-sift --help).
DETECTORS = ['SIFT', 'ASIFT', 'SURF', 'AKAZE', 'KAZE', 'ORB', 'BRISK', 'FAST-FREAK']
DEFAULT_MATCHER = 'suited to the detector'
# kartilo-sift's plane misfit beyond which one homography cannot place a photo (base px), and its
# exit status when every photo matched but some lie on ground that is not flat.
FLAT_GROUND_TOLERANCE_PX = 2.0
GROUND_NOT_FLAT_STATUS = 3
MATCHERS = [DEFAULT_MATCHER, 'FLANNBASED', 'BRUTEFORCE', 'BRUTEFORCE_L1', 'BRUTEFORCE_HAMMING',
            'BRUTEFORCE_HAMMINGLUT', 'BRUTEFORCE_SL2']


class GeoreferencePhotos(KartiloAlgorithm):
    def name(self):
        return 'georeferencephotos'

    def displayName(self):  # noqa: N802
        return 'Georeference photos on a base raster'

    def shortHelpString(self):  # noqa: N802
        return ('Finds each photo on the base raster (an orthophoto) by feature matching and '
                'writes its control points, a georeferenced GeoTIFF, a footprint and the run '
                'report into the output folder (kartilo-sift). A photo that does not match is '
                'a warning, and so is one on ground that is not flat (one homography places it '
                'off; a thin-plate spline follows the ground between its matches); the run '
                'fails when none matches. With a terrain model, a photo placed by its camera '
                'also gets a true orthophoto.')

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterRasterLayer('BASE', 'Base raster (orthophoto)'))
        self.addParameter(QgsProcessingParameterMultipleLayers('PHOTOS', 'Photos',
                                                               QgsProcessing.TypeFile))
        self.addParameter(QgsProcessingParameterEnum('DETECTOR', 'Detector', DETECTORS,
                                                     defaultValue='SIFT',
                                                     usesStaticStrings=True))
        self.addParameter(QgsProcessingParameterEnum('MATCHER', 'Matcher', MATCHERS,
                                                     defaultValue=DEFAULT_MATCHER,
                                                     usesStaticStrings=True))
        self.addParameter(QgsProcessingParameterNumber(
            'SUBSAMPLING', 'Subsampling: longer side of the working copies (pixels)',
            defaultValue=500, minValue=1))
        self.addParameter(QgsProcessingParameterBoolean(
            'FULL_RESOLUTION', 'Match at full resolution (instead of subsampling)', False))
        self.addParameter(QgsProcessingParameterBoolean(
            'GEOTIFF', 'Write each photo as a GeoTIFF', True))
        self.addParameter(QgsProcessingParameterBoolean(
            'SPLINE', 'Bend the GeoTIFF through a thin-plate spline (ground that is not flat)',
            False))
        self.addParameter(QgsProcessingParameterRasterLayer(
            'TERRAIN', 'Terrain model (a camera on it places photos over relief)',
            optional=True))
        self.addParameter(QgsProcessingParameterBoolean(
            'REFINE', 'Refine the control points at full size', False))
        self.addParameter(QgsProcessingParameterBoolean(
            'SAVE_ORIGINAL', 'Also write the full-size control points (for ground control)',
            False))
        self.addParameter(QgsProcessingParameterNumber(
            'JOBS', 'Photos matched at once (empty: one per processor core)', minValue=1,
            optional=True))
        self.addParameter(QgsProcessingParameterFolderDestination('OUTPUT', 'Output folder'))
        self.addOutput(QgsProcessingOutputMultipleLayers('GEOTIFFS', 'GeoTIFFs of the photos'))
        self.addOutput(QgsProcessingOutputMultipleLayers(
            'ORTHOPHOTOS', 'True orthophotos of the photos a camera placed'))
        self.addOutput(QgsProcessingOutputVectorLayer('FOOTPRINTS', 'Footprints',
                                                      QgsProcessing.TypeVectorPolygon))
        self.addOutput(QgsProcessingOutputVectorLayer('REPORT', 'Run report',
                                                      QgsProcessing.TypeVector))
        self.addOutput(QgsProcessingOutputNumber('MATCHED', 'Photos matched'))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        output = self.parameterAsString(parameters, 'OUTPUT', context)
        os.makedirs(output, exist_ok=True)
        arguments = ['--base', self.parameterAsRasterLayer(parameters, 'BASE', context).source(),
                     '--output', output, '--progress',
                     '--detector', self.parameterAsEnumString(parameters, 'DETECTOR', context)]
        for photo in self.parameterAsFileList(parameters, 'PHOTOS', context):
            arguments += ['--dataset', photo]
        matcher = self.parameterAsEnumString(parameters, 'MATCHER', context)
        if matcher != DEFAULT_MATCHER:
            arguments += ['--matcher', matcher]
        if self.parameterAsBool(parameters, 'FULL_RESOLUTION', context):
            arguments.append('--full-resolution')
        else:
            arguments += ['--subsampling',
                          str(self.parameterAsInt(parameters, 'SUBSAMPLING', context))]
        geotiff = self.parameterAsBool(parameters, 'GEOTIFF', context)
        if geotiff:
            arguments.append('--geotiff')
            if self.parameterAsBool(parameters, 'SPLINE', context):
                arguments += ['--warp', 'tps']
        terrain = self.parameterAsRasterLayer(parameters, 'TERRAIN', context)
        if terrain is not None:
            arguments += ['--dtm', terrain.source()]
        if self.parameterAsBool(parameters, 'REFINE', context):
            arguments.append('--refine')
        if self.parameterAsBool(parameters, 'SAVE_ORIGINAL', context):
            arguments.append('--save-original')
        if parameters.get('JOBS') is not None:
            arguments += ['--jobs', str(self.parameterAsInt(parameters, 'JOBS', context))]

        run = run_program('kartilo-sift', arguments, feedback)
        report = os.path.join(output, 'run_report.csv')
        # Status 1 with nothing on standard error: some photos did not match; 3: all matched,
        # some on ground that is not flat.
        if (run.status not in (0, 1, GROUND_NOT_FLAT_STATUS) or run.errors
                or not os.path.isfile(report)):
            raise failed_run('kartilo-sift', run)
        with open(report, newline='', encoding='utf-8') as table:
            rows = list(csv.DictReader(table))
        matched = [row['path'] for row in rows if row['matched'] == '1']
        placed_by_camera = [row['path'] for row in rows
                            if row['matched'] == '1' and row.get('model') == 'camera']
        for row in rows:
            if row['matched'] != '1':
                feedback.pushWarning(f'{row["path"]} did not match: {row["reason"]}')
            elif (row.get('model') == 'homography' and row.get('plane_misfit_px')
                  and float(row['plane_misfit_px']) > FLAT_GROUND_TOLERANCE_PX):
                feedback.pushWarning(
                    f'{row["path"]}: the ground is not flat (its matches lie '
                    f'{float(row["plane_misfit_px"]):.1f} base pixels from one plane), so one '
                    'homography places it off; a terrain model, or the thin-plate spline, '
                    'follows the ground.')
        if not matched:
            raise QgsProcessingException(
                f'No photo matched the base raster; the run report is {report}.')

        # kartilo-sift names a photo's files after its name without the last four characters.
        geotiffs = [os.path.join(output, os.path.basename(photo)[:-4] + '_geo.tif')
                    for photo in matched] if geotiff else []
        orthophotos = [os.path.join(output, os.path.basename(photo)[:-4] + '_ortho.tif')
                       for photo in placed_by_camera]
        footprints = os.path.join(output, 'footprints.gpkg')
        for path in geotiffs:
            self.load_on_completion(context, path, 'GEOTIFFS')
        for path in orthophotos:
            self.load_on_completion(context, path, 'ORTHOPHOTOS')
        self.load_on_completion(context, footprints, 'FOOTPRINTS')
        return {'OUTPUT': output, 'GEOTIFFS': geotiffs, 'ORTHOPHOTOS': orthophotos,
                'FOOTPRINTS': footprints,
                'REPORT': report, 'MATCHED': len(matched)}
