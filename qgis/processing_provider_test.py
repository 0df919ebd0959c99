"""The QGIS Processing provider, run by QGIS's own qgis_process (offscreen, a fresh profile)
against an installation of this build in a temporary folder: the plugin as installed, the real
programs, the sample. Exit status 77 when qgis_process is missing."""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ARGS = None
ALGORITHMS = ['kartilo:georeferencephotos', 'kartilo:grabimagery', 'kartilo:buildgroundcontrol']


def png(width, height, rgb):
    """A PNG of one colour."""
    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data
                + struct.pack('>I', zlib.crc32(kind + data)))
    rows = b''.join(b'\0' + bytes(rgb) * width for _ in range(height))
    return (b'\x89PNG\r\n\x1a\n'
            + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def ogr_summary(path):
    return subprocess.run(['ogrinfo', '-ro', '-so', '-al', path], capture_output=True, text=True,
                          check=True).stdout


def running_programs_in(folder):
    """The programs of `folder` that run now."""
    running = []
    for entry in os.listdir('/proc'):
        try:
            program = os.readlink(f'/proc/{entry}/exe')
        except OSError:
            continue
        if program.startswith(folder + '/'):
            running.append(program)
    return running


class Qgis:
    """qgis_process with a profile of its own in `home` and plugins from `plugin_path`."""

    def __init__(self, home, plugin_path, path=os.environ.get('PATH', '')):
        runtime = os.path.join(home, 'runtime')
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.environment = dict(os.environ, HOME=home, QT_QPA_PLATFORM='offscreen',
                                QGIS_PLUGINPATH=plugin_path, PATH=path, XDG_RUNTIME_DIR=runtime)
        self.home = home

    def process(self, *arguments):
        return subprocess.run([ARGS.qgis_process, *arguments], env=self.environment,
                              capture_output=True, text=True, timeout=600)

    def enable_plugin(self):
        done = self.process('plugins', 'enable', 'kartilo_toolkit')
        assert done.returncode == 0, done.stdout + done.stderr

    def run(self, algorithm, **parameters):
        """(exit status, JSON answer or None, everything printed)."""
        arguments = []
        for name, value in parameters.items():
            for each in value if isinstance(value, list) else [value]:
                arguments.append(f'{name}={each}')
        done = self.process('--json', 'run', algorithm, '--', *arguments)
        printed = done.stdout + done.stderr
        try:
            answer = json.loads(done.stdout[done.stdout.index('{'):])
        except ValueError:
            answer = None
        return done.returncode, answer, printed

    def set_processing_setting(self, name, value):
        profile = os.path.join(self.home, '.local/share/QGIS/QGIS3/profiles/default/QGIS')
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, 'QGIS3.ini'), 'a', encoding='utf-8') as settings:
            settings.write(f'\n[Processing]\nConfiguration\\{name}={value}\n')


class ProcessingProviderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix='kartilo-qgis-')
        cls.prefix = os.path.join(cls.work, 'prefix')
        subprocess.run([ARGS.cmake, '--install', ARGS.build, '--prefix', cls.prefix],
                       check=True, stdout=subprocess.DEVNULL)
        # The programs are found beside the plugin, never on PATH.
        cls.qgis = Qgis(os.path.join(cls.work, 'home'),
                        os.path.join(cls.prefix, 'qgis-plugins'), '/usr/bin:/bin')
        cls.qgis.enable_plugin()
        cls.photos = os.path.join(cls.work, 'photos')
        os.makedirs(cls.photos)
        for name in ('olinda_base.tif', 'olinda_base.tfw', 'olinda_base.prj',
                     'olinda_photo.jpg'):
            shutil.copy(os.path.join(ARGS.samples, name), cls.photos)
        cls.base = os.path.join(cls.photos, 'olinda_base.tif')
        cls.photo = os.path.join(cls.photos, 'olinda_photo.jpg')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def folder(self, name):
        return os.path.join(self.work, name)

    def empty_path(self):
        """A PATH without the programs, even where the Debian package is installed."""
        empty = self.folder('empty-path')
        os.makedirs(empty, exist_ok=True)
        return empty

    def georeference(self, output, photos, **more):
        return self.qgis.run('kartilo:georeferencephotos', BASE=self.base, PHOTOS=photos,
                             OUTPUT=output, JOBS=1, **more)

    def test_lists_the_three_algorithms(self):
        listed = self.qgis.process('list')
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn('Kartilo-Toolkit', listed.stdout)
        for algorithm in ALGORITHMS:
            self.assertIn(algorithm, listed.stdout)

    def test_georeferences_the_sample(self):
        output = self.folder('sample-run')
        status, answer, printed = self.georeference(output, [self.photo])
        self.assertEqual(status, 0, printed)
        results = answer['results']
        self.assertEqual(results['MATCHED'], 1, printed)
        self.assertEqual(results['FOOTPRINTS'], os.path.join(output, 'footprints.gpkg'))
        self.assertEqual(results['GEOTIFFS'], [os.path.join(output, 'olinda_photo_geo.tif')])
        self.assertTrue(os.path.isfile(results['GEOTIFFS'][0]))
        self.assertEqual(results['REPORT'], os.path.join(output, 'run_report.csv'))
        layer = ogr_summary(results['FOOTPRINTS'])
        self.assertIn('Feature Count: 1\n', layer)
        self.assertIn('ID["EPSG",31985]', layer)
        geotiff = json.loads(subprocess.run(['gdalinfo', '-json', results['GEOTIFFS'][0]],
                                            capture_output=True, text=True, check=True).stdout)
        self.assertIn('ID["EPSG",31985]', geotiff['coordinateSystem']['wkt'])
        # The program's own log reached QGIS's.
        self.assertIn('PROCESS COMPLETED', printed)

    def test_a_terrain_model_places_a_photo_over_relief_by_its_camera(self):
        pair = self.folder('relief-pair')
        maker = os.path.join(ARGS.samples, os.pardir, os.pardir, 'scripts', 'make-relief-pair')
        subprocess.run([maker, pair], capture_output=True, check=True)
        output = self.folder('relief-run')
        status, answer, printed = self.qgis.run(
            'kartilo:georeferencephotos', BASE=os.path.join(pair, 'fine_base.tif'),
            PHOTOS=[os.path.join(pair, 'relief_photo.jpg')],
            TERRAIN=os.path.join(pair, 'relief_dem.tif'), OUTPUT=output, JOBS=1)
        self.assertEqual(status, 0, printed)
        results = answer['results']
        self.assertEqual(results['ORTHOPHOTOS'], [os.path.join(output, 'relief_photo_ortho.tif')])
        orthophoto = json.loads(subprocess.run(['gdalinfo', '-json', results['ORTHOPHOTOS'][0]],
                                               capture_output=True, text=True,
                                               check=True).stdout)
        self.assertIn('ID["EPSG",31985]', orthophoto['coordinateSystem']['wkt'])
        self.assertNotIn('not flat', printed)

    def test_an_unmatched_photo_is_a_warning_for_itself_alone(self):
        output = self.folder('one-unmatched')
        status, answer, printed = self.georeference(output, [self.photo, ARGS.unrelated_photo])
        self.assertEqual(status, 0, printed)
        self.assertEqual(answer['results']['MATCHED'], 1)
        self.assertIn(f'{ARGS.unrelated_photo} did not match', printed)
        self.assertIn('Feature Count: 1\n', ogr_summary(answer['results']['FOOTPRINTS']))

    def test_no_photo_matched_fails(self):
        status, answer, printed = self.georeference(self.folder('none-matched'),
                                                    [ARGS.unrelated_photo])
        self.assertNotEqual(status, 0, printed)
        self.assertIn('No photo matched the base raster', printed)

    def test_a_run_the_program_refuses_fails_with_its_message(self):
        status, answer, printed = self.georeference(self.folder('refused'), [self.photo],
                                                    DETECTOR='ORB', MATCHER='FLANNBASED')
        self.assertNotEqual(status, 0, printed)
        self.assertIn('kartilo-sift failed: kartilo-sift: the matcher FLANNBASED does not suit',
                      printed)

    def test_a_system_without_an_epsg_code_is_refused(self):
        status, _, printed = self.qgis.run(
            'kartilo:buildgroundcontrol', FOLDER=self.photos, IN_CRS='EPSG:31985',
            OUT_CRS='PROJ4:+proj=tmerc +lon_0=-33.3 +k=1 +x_0=0 +y_0=0 +ellps=GRS80 +units=m',
            ELEVATION_SERVICE=True)
        self.assertNotEqual(status, 0, printed)
        self.assertIn('The output system must be an EPSG system', printed)

    def test_a_missing_program_is_the_algorithm_error(self):
        # The plugin alone, away from the programs, which are not on PATH either.
        plugins = self.folder('lone-plugins')
        shutil.copytree(os.path.join(self.prefix, 'qgis-plugins'), plugins)
        qgis = Qgis(self.folder('lone-home'), plugins, self.empty_path())
        qgis.enable_plugin()
        status, answer, printed = qgis.run('kartilo:georeferencephotos', BASE=self.base,
                                           PHOTOS=self.photo, OUTPUT=self.folder('lone-run'))
        self.assertNotEqual(status, 0, printed)
        self.assertIn('kartilo-sift is not installed', printed)

    def test_cancel_stops_the_program_and_what_it_started(self):
        photos = []
        for number in range(4):
            photos.append(self.folder(f'photo_{number}.jpg'))
            shutil.copy(self.photo, photos[-1])
        output = self.folder('canceled')
        done = subprocess.run(
            [ARGS.qgis_python, os.path.join(os.path.dirname(__file__), 'cancel_in_qgis.py'),
             os.path.join(self.prefix, 'qgis-plugins'), self.base, output, *photos],
            env=self.qgis.environment, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        answer = json.loads(done.stdout.strip().splitlines()[-1])
        self.assertTrue(answer['canceled'])
        self.assertFalse(answer['ok'])
        self.assertIn('Canceled: kartilo-sift was stopped.', answer['errors'])
        # Neither kartilo-sift nor the engine it had started runs on.
        self.assertEqual(running_programs_in(self.prefix), [])
        # What is there is whole: the first photo's GeoTIFF, and no report of a finished run.
        # kartilo-sift stops on the signal as on its window's Cancel; a report it writes then
        # says so.
        written = sorted(os.listdir(output))
        if 'run_report.csv' in written:
            with open(os.path.join(output, 'run_report.csv'), encoding='utf-8') as report:
                self.assertIn('Stopped by the user', report.read())
        self.assertIn('photo_0_geo.tif', written)
        self.assertNotIn('photo_3_geo.tif', written)
        for name in written:
            if name.endswith('_geo.tif'):
                subprocess.run(['gdalinfo', '-checksum', os.path.join(output, name)],
                               check=True, capture_output=True)

    def test_grabs_a_local_tile_source_with_the_programs_from_the_setting(self):
        # Levels 0 and 1 of a Web Mercator pyramid read through file://, one colour per tile.
        tiles = self.folder('tiles')
        for z, x, y, rgb in [(0, 0, 0, (90, 90, 90)), (1, 0, 0, (200, 30, 30)),
                             (1, 1, 0, (30, 200, 30)), (1, 0, 1, (30, 30, 200)),
                             (1, 1, 1, (200, 200, 30))]:
            os.makedirs(os.path.join(tiles, str(z), str(x)), exist_ok=True)
            with open(os.path.join(tiles, str(z), str(x), f'{y}.png'), 'wb') as tile:
                tile.write(png(256, 256, rgb))
        with open(os.path.join(self.prefix, 'GDAL', '_LocalTiles.xml'), 'w') as description:
            description.write(
                f'<GDAL_WMS><Service name="TMS"><ServerUrl>file://{tiles}/${{z}}/${{x}}/${{y}}.png'
                '</ServerUrl></Service><DataWindow><UpperLeftX>-20037508.34</UpperLeftX>'
                '<UpperLeftY>20037508.34</UpperLeftY><LowerRightX>20037508.34</LowerRightX>'
                '<LowerRightY>-20037508.34</LowerRightY><TileLevel>1</TileLevel>'
                '<TileCountX>1</TileCountX><TileCountY>1</TileCountY><YOrigin>top</YOrigin>'
                '</DataWindow><Projection>EPSG:3857</Projection><BlockSizeX>256</BlockSizeX>'
                '<BlockSizeY>256</BlockSizeY><BandsCount>3</BandsCount>'
                '<ZeroBlockHttpCodes>204,404</ZeroBlockHttpCodes></GDAL_WMS>')
        # A plugin away from the programs, which the Processing setting names.
        plugins = self.folder('set-plugins')
        shutil.copytree(os.path.join(self.prefix, 'qgis-plugins'), plugins)
        qgis = Qgis(self.folder('set-home'), plugins, self.empty_path())
        qgis.set_processing_setting('KARTILO_PROGRAMS_FOLDER', self.prefix)
        qgis.enable_plugin()
        output = self.folder('grab/area.tif')
        os.makedirs(os.path.dirname(output))
        # In the green tile's quarter (east, north), given in Web Mercator metres.
        status, answer, printed = qgis.run(
            'kartilo:grabimagery', SOURCE='_LocalTiles',
            EXTENT='2000000,4000000,2000000,4000000 [EPSG:3857]', CRS='EPSG:32633',
            PERCENT=100, OUTPUT=output)
        self.assertEqual(status, 0, printed)
        results = answer['results']
        self.assertEqual(results['OUTPUT'], output)
        self.assertEqual(results['REPROJECTED'], self.folder('grab/area_32633.tif'))
        info = json.loads(subprocess.run(['gdalinfo', '-json', '-stats', results['REPROJECTED']],
                                         capture_output=True, text=True, check=True).stdout)
        self.assertIn('ID["EPSG",32633]', info['coordinateSystem']['wkt'])
        self.assertEqual([round(band['maximum']) for band in info['bands'][:3]], [30, 200, 30])
        for side_file in ('area.tfw', 'area.prj', 'area.kml', 'area.SFA'):
            self.assertTrue(os.path.isfile(self.folder('grab/' + side_file)), side_file)

    def test_builds_ground_control_from_a_run(self):
        # The sample photo twice: every position is seen in both.
        photos = []
        for name in ('first.jpg', 'second.jpg'):
            photos.append(self.folder(name))
            shutil.copy(self.photo, photos[-1])
        run_folder = self.folder('for-ground-control')
        # A copy, since reading statistics leaves an .aux.xml beside the file it reads.
        dtm = self.folder('olinda_dem_utm25s.tif')
        shutil.copy(os.path.join(ARGS.samples, 'olinda_dem_utm25s.tif'), dtm)
        status, _, printed = self.georeference(run_folder, photos, SAVE_ORIGINAL=True,
                                               GEOTIFF=False)
        self.assertEqual(status, 0, printed)
        status, answer, printed = self.qgis.run(
            'kartilo:buildgroundcontrol', FOLDER=run_folder, IN_CRS='EPSG:31985',
            OUT_CRS='EPSG:4326', DTM=dtm,
            DTM_CRS='EPSG:31985', MIN_OBSERVATIONS=2)
        self.assertEqual(status, 0, printed)
        results = answer['results']
        gcps = os.path.join(run_folder, 'GCPs')
        self.assertEqual(results['GCPS'], gcps)
        for name, file in [('SFM_GEOREF_LINK', 'sfm_georef-link_4326.txt'),
                           ('SFM_GEOREF_OBSERVATION', 'sfm_georef-observation_4326.txt'),
                           ('VISUALSFM', 'vsfm_points_4326.gcp'),
                           ('METASHAPE', 'Metashape-RunScript_4326.py'),
                           ('OPENDRONEMAP', 'gcp_list_4326.txt')]:
            self.assertEqual(results[name], os.path.join(gcps, file))
            self.assertTrue(os.path.isfile(results[name]), file)
        with open(results['OPENDRONEMAP'], encoding='utf-8') as odm:
            self.assertEqual(odm.readline().strip(), 'EPSG:4326')


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ('--cmake', '--build', '--qgis-process', '--qgis-python', '--samples',
                   '--unrelated-photo'):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    if not os.path.isfile(ARGS.qgis_process):
        print('SKIPPED: qgis_process is missing (packages qgis, python3-qgis, qgis-providers)')
        return 77
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
