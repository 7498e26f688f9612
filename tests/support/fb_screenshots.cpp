// Takes the framebuffer-path screenshots for the README and docs/device.md:
// the real launcher on a simulated reader, on Qt's vnc platform (the
// composition linuxfb does), seen through the VNC viewer of the tests.
//   fb_screenshots OUTPUT_DIR SLEEP_PICTURE_SCRIPT
// Run it inside a private network namespace (scripts/make-fb-screenshots.sh
// does), since the VNC server listens on every address.
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <cstdio>
#include <linux/input.h>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "RfbClient.h"
#include "SimulatedDevice.h"

namespace {

const QSize kScreen(600, 800);

// Reads until no update has come for a while.
bool settle(RfbClient& screen)
{
    for (int i = 0; i < 100; ++i) {
        if (!screen.waitForUpdate(400))
            return true;
    }
    return false;
}

bool changedFrom(RfbClient& screen, const QImage& before)
{
    return screen.waitForFrame([&](const QImage& f) { return f != before; }, 10000) && settle(screen);
}

bool save(RfbClient& screen, const QString& dir, const char* name)
{
    const QString path = dir + "/" + name;
    if (!screen.frame().save(path))
        return false;
    std::printf("%s\n", qPrintable(path));
    return true;
}

// What the child application draws straight to the framebuffer: a page of
// grey lines, as a reader shows a book.
QImage childPage()
{
    QImage page(kScreen, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    for (int y = 60; y < kScreen.height() - 60; y += 28)
        painter.fillRect(50, y, (y / 28) % 5 == 0 ? 320 : 500, 12, QColor(90, 90, 90));
    return page;
}

bool press(const SimulatedDevice& device, int code)
{
    const KeyDeviceInput keys(device);
    return keys.sendKey(EV_KEY, code, 1) && keys.sendKey(EV_KEY, code, 0);
}

int fail(const char* what, const LauncherProcess& launcher)
{
    std::fprintf(stderr, "fb_screenshots: %s\n%s", what, launcher.logTail().constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: fb_screenshots OUTPUT_DIR SLEEP_PICTURE_SCRIPT\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);

    SimulatedDevice device;
    if (!device.isValid())
        return 1;
    // Only the moon picture, so that every run shows the same one.
    if (QProcess::execute("python3", { QString::fromLocal8Bit(argv[2]), device.sleepPath() }) != 0)
        return 1;
    for (const QString& name : QDir(device.sleepPath()).entryList(QDir::Files))
        if (name != "moon.png")
            QFile::remove(device.sleepPath() + "/" + name);
    const QString raw = device.path() + "/page.raw";
    QFile f(raw);
    if (!f.open(QIODevice::WriteOnly) || f.write(SimulatedDevice::framebufferBytes(childPage(), 32, 0)) < 0)
        return 1;
    f.close();
    device.writeScript("reader.sh", "cat '" + QFile::encodeName(raw) + "' > \"$HEARTH_SYSFS/dev/fb0\"\n"
                                    "echo drawn\nexec sleep 600\n");
    device.writeScript("suspend.sh", "exec sleep 600\n");
    device.writeApplications("Reader=reader.sh\nNotes=notes.sh\nDictionary=dictionary.sh\n");
    QImage blank(kScreen, QImage::Format_RGB32);
    blank.fill(Qt::white);
    device.addFramebuffer(blank);

    LauncherProcess launcher(device);
    launcher.useVncScreen(5900, kScreen);
    RfbClient screen;
    if (!launcher.start() || !launcher.waitForLog("Added: Dictionary") || !screen.connectToServer(5900))
        return fail("the launcher did not start", launcher);
    settle(screen);
    if (!save(screen, out, "fb-list.png"))
        return 1;

    // The front light dialog over the list page, the light on.
    launcher.sendCommand("flt\n");
    launcher.waitForLog("front_light_set_on( 1 )");
    QImage before = screen.frame();
    launcher.sendCommand("fld\n");
    if (!changedFrom(screen, before) || !save(screen, out, "fb-frontlight.png"))
        return fail("no front light dialog", launcher);
    before = screen.frame();
    press(device, KEY_BACK);
    changedFrom(screen, before);

    // The settings dialog: Settings is the left button at the bottom.
    before = screen.frame();
    screen.tap(QPoint(150, kScreen.height() - 25));
    if (!changedFrom(screen, before) || !save(screen, out, "fb-settings.png"))
        return fail("no settings dialog", launcher);
    before = screen.frame();
    press(device, KEY_BACK);
    changedFrom(screen, before);

    // The sleep picture.
    before = screen.frame();
    KeyDeviceInput(device).pressPower();
    if (!changedFrom(screen, before) || !save(screen, out, "fb-sleep.png"))
        return fail("no sleep picture", launcher);
    before = screen.frame();
    KeyDeviceInput(device).pressPower();
    changedFrom(screen, before);

    // The front light dialog over an application's own screen.
    // The first button, at the top of the list, starts it.
    screen.tap(QPoint(kScreen.width() / 2, 30));
    if (!launcher.waitForLog("process >> drawn"))
        return fail("the application did not draw", launcher);
    settle(screen);
    before = screen.frame();
    launcher.sendCommand("fld\n");
    if (!changedFrom(screen, before) || !save(screen, out, "fb-frontlight-application.png"))
        return fail("no front light dialog over the application", launcher);
    return launcher.exitsOnCommand() ? 0 : fail("no exit", launcher);
}
