"""A session bus of a test's, a demo's or a benchmark's own, which starts services from the
folders it is given and from no other: not from the machine's "/usr/share" and
"/usr/local/share", where an installed package (or `make install`) puts the program's service
file. The bus's standard folders would take those in whatever XDG_DATA_DIRS says (dbus-daemon
adds its own "/usr/share/dbus-1/services" to them), and a launch would then go to the installed
program instead of the one under test.

    config = session_bus.config(folder, [services])   # for dbus-run-session --config-file
    bus = session_bus.SessionBus(folder, [services], env=env)   # a daemon of the caller's
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address; ...; bus.close()

The bus listens on a socket in folder, which its user must be able to write.
"""

import os
import subprocess
from xml.sax.saxutils import escape

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
{service_dirs}  <policy context="default">
{other_users}    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <!-- A desktop session's time for a service to take its name. -->
  <limit name="service_start_timeout">120000</limit>
</busconfig>
"""


def config(folder, service_dirs=(), other_users=False):
    """Writes folder/bus.conf, a session bus that listens in folder and starts services from
    service_dirs alone (none when empty); with other_users, it admits every user (as a shared
    session bus may), not only its own. Returns the file's path."""
    path = os.path.join(folder, "bus.conf")
    with open(path, "w") as f:
        f.write(CONFIG.format(
            folder=escape(folder),
            service_dirs="".join("  <servicedir>%s</servicedir>\n" % escape(d) for d in service_dirs),
            other_users='    <allow user="*"/>\n' if other_users else ""))
    return path


class SessionBus:
    """A dbus-daemon on config(folder, service_dirs, other_users), run as prefix says (a user
    switch, say) with env; its address is address. close() ends it."""

    def __init__(self, folder, service_dirs=(), other_users=False, prefix=(), env=None):
        self.process = subprocess.Popen(list(prefix) + ["dbus-daemon", "--config-file=" +
                                                        config(folder, service_dirs, other_users),
                                                        "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.close()
            raise RuntimeError("the session bus did not start")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()
        self.process.stdout.close()
