"""The emulated reader as the host drives it: qemu's armhf `virt` machine
with a framebuffer (bochs-display, 600 x 800), a keyboard (virtio), the
machine's own GPIO power key, a backlight on a GPIO line and the RTC; its
serial console and QMP monitor are Unix sockets of the host."""
import json
import os
import select
import shutil
import socket
import subprocess
import tempfile
import time

WIDTH, HEIGHT = 600, 800


def machine_arguments(dumpdtb=None):
    machine = "virt,highmem=off" + (",dumpdtb=" + dumpdtb if dumpdtb else "")
    # Without force-legacy=false the kernel finds the virtio transports
    # but no device attaches; the bochs display needs no option ROM on ARM.
    return ["qemu-system-arm", "-M", machine, "-cpu", "cortex-a15", "-m", "512",
            "-nic", "none", "-display", "none", "-no-user-config", "-nodefaults",
            "-global", "virtio-mmio.force-legacy=false",
            "-device", "bochs-display,xres=%d,yres=%d,romfile=" % (WIDTH, HEIGHT),
            "-device", "virtio-keyboard-device"]


def make_device_tree(path):
    """qemu's own tree of the machine, with what a reader's tree has: the
    power key may wake the machine from suspend (without "wakeup-source"
    the GPIO key's interrupt is not armed for wake-up) and a backlight on a
    free line of the same GPIO controller (an on/off backlight class
    device)."""
    subprocess.run(machine_arguments(dumpdtb=path), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def fdtput(*arguments):
        subprocess.run(["fdtput", path] + list(arguments), check=True)

    key = subprocess.run(["fdtget", "-l", path, "/gpio-keys"], check=True,
                         capture_output=True, text=True).stdout.split()[0]
    fdtput("-t", "s", "/gpio-keys/" + key, "wakeup-source", "")
    controller = [node for node in subprocess.run(["fdtget", "-l", path, "/"], check=True,
                                                  capture_output=True, text=True).stdout.split()
                  if node.startswith("pl061@")][0]
    phandle = subprocess.run(["fdtget", "-t", "x", path, "/" + controller, "phandle"], check=True,
                             capture_output=True, text=True).stdout.strip()
    fdtput("-c", "/backlight")
    fdtput("-t", "s", "/backlight", "compatible", "gpio-backlight")
    fdtput("-t", "x", "/backlight", "gpios", phandle, "4", "0")
    fdtput("-t", "s", "/backlight", "default-on", "")


class GuestError(Exception):
    pass


class Machine:
    def __init__(self, work, kernel, initrd, dtb, log=None):
        self.work = work
        # A socket's path has room for 107 bytes: the work folder's may be
        # longer.
        self.sockets = tempfile.mkdtemp(prefix="emulated-reader-")
        self.serial_path = os.path.join(self.sockets, "serial.sock")
        self.qmp_path = os.path.join(self.sockets, "qmp.sock")
        self.kernel, self.initrd, self.dtb = kernel, initrd, dtb
        self.console = open(log or os.devnull, "ab", buffering=0)
        self.buffer = b""
        self.counter = 0
        self.process = None

    def start(self, timeout=60):
        arguments = machine_arguments() + [
            "-kernel", self.kernel, "-initrd", self.initrd, "-dtb", self.dtb,
            "-append", "console=ttyAMA0 loglevel=1 rdinit=/init",
            "-serial", "unix:%s,server=on,wait=off" % self.serial_path,
            "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path]
        self.process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL,
                                        stdout=self.console, stderr=self.console)
        self.serial = self._connect(self.serial_path)
        self.qmp_socket = self._connect(self.qmp_path)
        self.qmp_file = self.qmp_socket.makefile("rwb", buffering=0)
        self._qmp_read()  # greeting
        self.qmp("qmp_capabilities")
        self.expect(b"init: up after", timeout)

    def _connect(self, path):
        for _ in range(200):
            if self.process.poll() is not None:
                raise GuestError("qemu ended with status %d" % self.process.returncode)
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                return s
            except OSError:
                s.close()
                time.sleep(0.05)
        raise GuestError("no socket " + path)

    def stop(self):
        if self.process and self.process.poll() is None:
            try:
                self.qmp("quit")
            except (OSError, GuestError):
                pass
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.sockets, ignore_errors=True)

    # --- serial console -------------------------------------------------
    def _read_serial(self, timeout):
        ready, _, _ = select.select([self.serial], [], [], timeout)
        if ready:
            data = self.serial.recv(65536)
            if not data:
                raise GuestError("the serial console closed")
            self.console.write(data)
            self.buffer += data

    def expect(self, marker, timeout):
        end = time.monotonic() + timeout
        while marker not in self.buffer:
            left = end - time.monotonic()
            if left <= 0:
                raise GuestError("no %r on the serial console within %d s; it ends with: %r"
                                 % (marker, timeout, self.buffer[-400:]))
            self._read_serial(left)
        before, _, self.buffer = self.buffer.partition(marker)
        return before

    def run(self, command, timeout=30, check=True):
        """Runs a command in the guest's shell: its status and its output."""
        self.counter += 1
        token = "@@%d@@" % self.counter
        self.buffer = b""
        self.serial.sendall(("%s\necho \"%s $?\"\n" % (command, token)).encode())
        output = self.expect(token.encode() + b" ", timeout)
        status = int(self.expect(b"\n", 5).strip() or b"0")
        text = output.decode(errors="replace").replace("\r", "")
        if check and status != 0:
            raise GuestError("%s: status %d\n%s" % (command, status, text))
        return status, text

    # --- QMP --------------------------------------------------------------
    def _qmp_read(self):
        while True:
            line = self.qmp_file.readline()
            if not line:
                raise GuestError("the QMP monitor closed")
            message = json.loads(line)
            if "event" not in message:
                return message

    def qmp(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.qmp_file.write(json.dumps(request).encode() + b"\n")
        answer = self._qmp_read()
        if "error" in answer:
            raise GuestError("%s: %s" % (command, answer["error"]))
        return answer.get("return")

    def press_power_key(self):
        self.qmp("system_powerdown")

    def send_key(self, qcode):
        self.qmp("send-key", keys=[{"type": "qcode", "data": qcode}])

    def screendump(self, path):
        self.qmp("screendump", filename=path)
        return read_ppm(path)


def read_ppm(path):
    """(width, height, RGB bytes) of a binary PPM as qemu writes it."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        start = position
        while not data[position:position + 1].isspace():
            position += 1
        fields.append(data[start:position])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise GuestError("%s is no 8-bit PPM" % path)
    width, height = int(fields[1]), int(fields[2])
    pixels = data[position + 1:position + 1 + width * height * 3]
    return width, height, pixels


def interactive(kernel, initrd, dtb):
    """The reader with its serial console and qemu's monitor on this
    terminal (Ctrl-a c switches between them)."""
    arguments = machine_arguments() + [
        "-kernel", kernel, "-initrd", initrd, "-dtb", dtb,
        "-append", "console=ttyAMA0 rdinit=/init reader.prompt", "-serial", "mon:stdio"]
    os.execvp(arguments[0], arguments)
