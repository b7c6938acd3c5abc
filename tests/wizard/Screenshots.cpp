// Makes the pictures of the four wizard steps for the documentation: step1.png .. step4.png in
// the folder given. It drives the real window over a file of its own; the last picture is taken
// half-way through the run.

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "Application.h"
#include "Dialogs.h"
#include "FilenameEdit.h"
#include "Gauge.h"
#include "Look.h"
#include "Unit1.h"

namespace {

// Answers every dialog without showing one, so an unattended run never waits on a user: messages
// are dropped, errors go to stderr, an interrupted run is left as it is, and the pickers choose
// nothing.
class SilentDialogs : public velmora::wizard::DialogResponder {
public:
    void Message(const QString&) override {}
    void Error(const QString& text) override {
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
    }
    velmora::Resolution InterruptedRun(const QString&) override {
        return velmora::Resolution::Leave;
    }
    std::optional<QString> OpenFile(const QString&) override { return std::nullopt; }
    std::optional<QString> ChooseFolder(const QString&) override { return std::nullopt; }
};

// Returns false after reporting on stderr, so callers can chain the results into one flag.
bool Save(QWidget& window, const QString& path) {
    if (!window.grab().save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    // Qt sees only the program name, so the output folder never reaches Qt's own option parsing.
    int qtArgc = 1;
    velmora::wizard::Application app(qtArgc, argv);
    velmora::wizard::ApplyLook(app);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("Annual report.doc"));
    QFile data(file);
    // 8 << 20 is 8,388,608 bytes, which makes the run long enough for the watch timer below to see
    // the gauge at 50 or more.
    if (!work.isValid() || !data.open(QIODevice::WriteOnly) ||
        !data.write(QByteArray(8 << 20, 'v')) || !data.flush()) {
        std::fprintf(stderr, "cannot make the sample file\n");
        return 1;
    }
    data.close();

    SilentDialogs dialogs;
    // The responder goes in before the window is built and is cleared once the run has returned.
    velmora::wizard::SetDialogResponder(&dialogs);
    TVelmora window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        return 1;
    }
    // These lookups assume the window has children with these exact object names.
    auto* next = window.findChild<QPushButton*>(QStringLiteral("Next"));
    auto* fileName = window.findChild<velmora::wizard::FilenameEdit*>(QStringLiteral("FileName"));
    auto* gauge = window.findChild<velmora::wizard::Gauge*>(QStringLiteral("Gauge1"));

    fileName->SetChosenFile(file);
    bool ok = Save(window, out.filePath(QStringLiteral("step1.png")));
    QTest::mouseClick(next, Qt::LeftButton);
    ok = ok && Save(window, out.filePath(QStringLiteral("step2.png")));
    QTest::mouseClick(next, Qt::LeftButton);
    for (const char* name : {"PassEdit", "PassEdit2"}) {
        QTest::keyClicks(window.findChild<QLineEdit*>(QString::fromLatin1(name)), "tiger lily");
    }
    ok = ok && Save(window, out.filePath(QStringLiteral("step3.png")));

    // The run pumps events between blocks: take the picture once the gauge is half-way.
    bool taken = false;
    QTimer watch;
    watch.setInterval(0);
    // Interval 0 fires on each event pump the run makes; Save comes before "&& ok" so step 4 is
    // still written when an earlier picture failed.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!taken && gauge->Progress() >= 50) {
            taken = true;
            ok = Save(window, out.filePath(QStringLiteral("step4.png"))) && ok;
            watch.stop();
        }
    });
    watch.start();
    // This click returns only when the run ends, so the picture can only be taken from the timer.
    QTest::mouseClick(next, Qt::LeftButton);
    velmora::wizard::SetDialogResponder(nullptr);
    if (!taken) {
        std::fprintf(stderr, "the run ended before the picture of step 4\n");
        return 1;
    }
    // Exit codes: 2 for usage, 1 for any failure, 0 when all four pictures were written.
    return ok ? 0 : 1;
}
