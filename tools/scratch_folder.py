"""A folder of the caller's own that goes away with it however it ends (for the Python tests,
the demos and the benchmarks).

    with ScratchFolder("trelk-certs-") as folder:
        ... folder.path ...
    home = ScratchFolder.for_test(self, "trelk-home-")   # removed with the test's cleanups

The folder is made as tempfile.mkdtemp makes it (mode 0700, below TMPDIR or /tmp). close()
removes it; should the process end without that (SIGTERM, SIGKILL, the time limit of ctest,
an object never closed), scripts/remove-when-closed, started here and waiting in a process of
its own on a pipe whose other end this object holds, removes it once the kernel has closed
that end. Only the process that made the folder removes it, not a forked child.
"""

import os
import shutil
import subprocess
import tempfile

REMOVE_WHEN_CLOSED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "remove-when-closed")


class ScratchFolder:
    def __init__(self, prefix, dir=None):
        self.path = os.path.abspath(tempfile.mkdtemp(prefix=prefix, dir=dir))
        self._owner = os.getpid()
        # Not inherited by the programs the caller starts: only this process holds it.
        theirs, self._holder = os.pipe()
        try:
            subprocess.run([REMOVE_WHEN_CLOSED, self.path], stdin=theirs, check=True)
        except BaseException:
            os.close(self._holder)
            os.rmdir(self.path)
            raise
        finally:
            os.close(theirs)

    @classmethod
    def for_test(cls, test, prefix, dir=None):
        """The path of a new folder that the test case's cleanups remove."""
        folder = cls(prefix, dir)
        test.addCleanup(folder.close)
        return folder.path

    def close(self):
        if self._holder is None or os.getpid() != self._owner:
            return
        # What cannot be removed here the script tries again once the pipe is closed.
        shutil.rmtree(self.path, ignore_errors=True)
        os.close(self._holder)
        self._holder = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
