import os
import queue
import re
import shlex
import signal
import subprocess
import threading
from dataclasses import dataclass, field

from qgis.core import QgsProcessingException

from .program_location import program_path

# What the programs print with --progress, one line per step.
_PROGRESS_LINE = re.compile(r'Progress: (\d+)%')
# How long a program may take to stop on its own before it is killed.
_STOP_SECONDS = 10


@dataclass
class ProgramRun:
    status: int
    errors: list = field(default_factory=list)  # its standard error, line by line

    def error_text(self):
        return '\n'.join(self.errors) or f'no message (exit status {self.status})'


def _forward(stream, tag, lines):
    for line in stream:
        lines.put((tag, line.rstrip('\n')))
    lines.put((tag, None))


def _stop(process):
    """Asks the program and everything it started (its own process group) to stop, and kills
    them when they have not within _STOP_SECONDS."""
    for stop_signal in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, stop_signal)
        except ProcessLookupError:
            return
        try:
            process.wait(_STOP_SECONDS)
            return
        except subprocess.TimeoutExpired:
            pass


def run_program(name, arguments, feedback):
    """Runs the program `name` with `arguments`: its standard output to the log, its progress
    lines to the progress bar, its standard error to warnings when it succeeds. Cancel in QGIS
    stops it; the run then raises."""
    command = [program_path(name), *arguments]
    feedback.pushCommandInfo(shlex.join(command))
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, errors='replace',
                               start_new_session=True)
    lines = queue.Queue()
    for tag, stream in (('out', process.stdout), ('err', process.stderr)):
        threading.Thread(target=_forward, args=(stream, tag, lines), daemon=True).start()
    errors = []
    open_streams = 2
    while open_streams:
        if feedback.isCanceled():
            _stop(process)
            raise QgsProcessingException(f'Canceled: {name} was stopped.')
        try:
            tag, line = lines.get(timeout=0.2)
        except queue.Empty:
            continue
        if line is None:
            open_streams -= 1
        elif tag == 'err':
            errors.append(line)
        elif progress := _PROGRESS_LINE.fullmatch(line):
            feedback.setProgress(int(progress.group(1)))
        elif line.strip():
            feedback.pushInfo(line)
    status = process.wait()
    # A run that succeeded says on standard error what it left out, which deserves a warning.
    if status == 0:
        for line in errors:
            feedback.pushWarning(line)
    return ProgramRun(status, errors)


def failed_run(name, run):
    return QgsProcessingException(f'{name} failed: {run.error_text()}')
