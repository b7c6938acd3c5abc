// The wizard's controls: names and texts, the file and folder boxes, dropped files, the links,
// the message boxes and file dialogs, the gauge and the password text.

#include <QAccessible>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "AppInfo.h"
#include "Application.h"
#include "DirectoryEdit.h"
#include "FilenameEdit.h"
#include "Gauge.h"
#include "Look.h"
#include "TextFit.h"
#include "Unit1.h"
#include "WizardTestSupport.h"
#include "keys/PasswordText.h"
#include "keys/TypedText.h"

using namespace wizard_test;

class ControlsTest : public QObject {
    Q_OBJECT

public slots:
    // Stands in for the desktop's handler of web addresses.
    void openUrl(const QUrl& url) { opened_ << url.toString(); }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    // Tests set nextFile or nextFolder on this recorder as the dialog's answer and read back
    // fileStarts and folderStarts, the folder each file or folder dialog was opened in, in order.
    std::unique_ptr<RecordingDialogs> dialogs_;
    std::unique_ptr<TVelmora> window_;
    // Addresses handed to openUrl, in the order the links were clicked; checked by
    // linkLabelsOpenTheirAddresses.
    QStringList opened_;

    // Dereferences without a check, so it may be used only between init and cleanup.
    TVelmora& W() { return *window_; }
    QString Path(const QString& name) const { return dir_->filePath(name); }

    // Offers the window a drag of `path` and drops it; true when the window took it.
    bool Drop(const QString& path) {
        // The MIME data lives on the stack for both events; sendEvent delivers synchronously, so
        // it outlives their handling.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        // One fixed point inside the window serves for both the drag-enter and the drop.
        const QPoint at(300, 100);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&W(), &enter);
        // A drag-enter the window rejects means it refuses the drop, so no drop event is sent at
        // all.
        if (!enter.isAccepted()) {
            return false;
        }
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&W(), &drop);
        return drop.isAccepted();
    }

private slots:
    // Runs before every test, so each test gets a new empty folder, a new recorder and a new
    // window on step 1.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        dialogs_ = std::make_unique<RecordingDialogs>();
        window_ = std::make_unique<TVelmora>();
        W().show();
        // Clicks and key presses in the tests need a window that is actually on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&W()));
    }

    // Runs after every test and releases the three objects in the reverse order of their creation
    // in init.
    void cleanup() {
        window_.reset();
        dialogs_.reset();
        dir_.reset();
    }

    void everyControlHasItsNameAndAnAccessibleName() {
        const char* const names[] = {
            "Panel1",  "Image1", "Label15", "Label16",  "Back",      "Next",      "Cancel",
            "Group1",  "Label1", "Label2",  "FileName", "Label3",    "DirName",   "Group2",
            "Pass1",   "Label4", "Label5",  "PassEdit", "Label14",   "PassEdit2", "Label6",
            "Pass2",   "Label7", "Memo1",   "Pass3",    "Label8",    "Label9",    "FilenameEdit1",
            "Label10", "Group4", "Label11", "Label12",  "FileLabel", "Gauge1",    "Label13"};
        // The control's name is the failure message, so a failing check says which control lacks
        // an accessible name.
        for (const char* name : names) {
            QWidget* control = Find(W(), name);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            QVERIFY2(accessible != nullptr && !accessible->text(QAccessible::Name).isEmpty(), name);
        }
        // The window title carries a "File " prefix in front of the program title that kAppTitle
        // holds.
        QCOMPARE(W().windowTitle(), QStringLiteral("File Velmora v1.0"));
        QCOMPARE(QString::fromUtf8(velmora::wizard::kAppTitle), QStringLiteral("Velmora v1.0"));
        QCOMPARE(QString::fromUtf8(velmora::wizard::kVersionText), QStringLiteral("1.0.0.0"));
        // Image1 must show a loaded picture of exactly 245 by 292 pixels.
        QVERIFY(!Find<QLabel>(W(), "Image1")->pixmap().isNull());
        QCOMPARE(Find<QLabel>(W(), "Image1")->pixmap().size(), QSize(245, 292));
    }

    // The window keeps its size; with the fonts installed here no text is cut off.
    void windowIsFixedAndNoTextIsCutOff() {
        // Equal minimum and maximum sizes fix the window at 570 by 312, and the missing maximize
        // hint removes that button.
        QCOMPARE(W().minimumSize(), QSize(570, 312));
        QCOMPARE(W().maximumSize(), QSize(570, 312));
        QVERIFY(!(W().windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(W().font().pixelSize(), 11);
        // TextOverflows gives one description per cut-off text; they are joined into the failure
        // message.
        const QStringList overflows = velmora::wizard::TextOverflows(&W());
        QVERIFY2(overflows.isEmpty(), qPrintable(overflows.join(QStringLiteral("; "))));
    }

    void fileBoxBrowsesFromTheFolderOfItsName() {
        auto* box = Find<velmora::wizard::FilenameEdit>(W(), "FileName");
        // A folder with a blank in its name makes the chosen path one that needs quoting.
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("with blank")));
        const QString chosen = Path(QStringLiteral("with blank/new file.txt"));
        dialogs_->nextFile = chosen;
        QTest::mouseClick(box->BrowseButton(), Qt::LeftButton);
        // The box starts empty, so the first dialog is opened with an empty start folder.
        QCOMPARE(dialogs_->fileStarts, QStringList{QString()});
        // A name containing a blank is shown in double quotes, while FileName returns it without
        // them.
        QCOMPARE(box->text(), QLatin1Char('"') + chosen + QLatin1Char('"'));
        QCOMPARE(box->FileName(), chosen);
        // Alt+Down opens the dialog too, in the folder of the name in the box; Cancel keeps the
        // text.
        QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
        // The second dialog starts in the folder of the quoted name, with the quotes stripped.
        QCOMPARE(dialogs_->fileStarts.last(), Path(QStringLiteral("with blank")));
        QCOMPARE(box->text(), QLatin1Char('"') + chosen + QLatin1Char('"'));
        // A name without a blank is put in as it is.
        dialogs_->nextFile = Path(QStringLiteral("plain.txt"));
        // Browse can be called directly, without the button or Alt+Down.
        box->Browse();
        QCOMPARE(box->text(), Path(QStringLiteral("plain.txt")));
    }

    void folderBoxBrowsesFromItsFolder() {
        auto* box = Find<velmora::wizard::DirectoryEdit>(W(), "DirName");
        // A folder answer with a trailing slash is put in the box without it.
        dialogs_->nextFolder = dir_->path() + QLatin1Char('/');
        QTest::mouseClick(box->BrowseButton(), Qt::LeftButton);
        QCOMPARE(box->text(), dir_->path());
        // The root folder keeps its single slash.
        dialogs_->nextFolder = QStringLiteral("/");
        QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
        QCOMPARE(box->text(), QStringLiteral("/"));
        box->setText(Path(QStringLiteral("missing")));
        box->Browse();
        // Three starts: empty while the box was empty, the folder itself while it held that
        // folder, and empty again because "missing" does not exist; the text is left as it was.
        QCOMPARE(dialogs_->folderStarts, (QStringList{QString(), dir_->path(), QString()}));
        QCOMPARE(box->text(), Path(QStringLiteral("missing")));
        // A disabled box opens nothing.
        box->clear();
        // Typing into the file box disables the folder box.
        Type(W(), "FileName", QStringLiteral("x"));
        QVERIFY(!box->isEnabled());
        QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
        // Still three starts: Alt+Down on the disabled box opened no dialog.
        QCOMPARE(dialogs_->folderStarts.size(), 3);
    }

    void droppedFileOrFolderFillsItsBox() {
        const QString file = Path(QStringLiteral("dropped file.txt"));
        QVERIFY(WriteFile(file, "x"));
        // The dropped file lands in FileName, quoted because its name contains a blank.
        QVERIFY(Drop(file));
        QCOMPARE(Find<QLineEdit>(W(), "FileName")->text(),
                 QLatin1Char('"') + file + QLatin1Char('"'));
        // The folder box is off while the file box names something.
        QVERIFY(!Drop(dir_->path()));
        // A path that does not exist is refused.
        QVERIFY(!Drop(Path(QStringLiteral("missing"))));
        // Emptying the file box turns the folder box back on, so the folder drop is now accepted.
        Type(W(), "FileName", QString());
        QVERIFY(Drop(dir_->path()));
        QCOMPARE(Find<QLineEdit>(W(), "DirName")->text(), dir_->path());
        // Only step 1 takes drops.
        Click(W(), "Next");
        QCOMPARE(W().CurrentStep(), 2);
        // On step 2 even the file that was accepted on step 1 is refused.
        QVERIFY(!Drop(file));
    }

    void linkLabelsOpenTheirAddresses() {
        // Routes https addresses to this object's openUrl slot, called by name, instead of the
        // desktop; it is unset right after the clicks.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        QTest::mouseClick(Find(W(), "Label16"), Qt::LeftButton);
        QTest::mouseClick(Find(W(), "Label15"), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // Label16 opens the home address and Label15 the artwork address, in the order they were
        // clicked.
        QCOMPARE(opened_, (QStringList{QString::fromUtf8(velmora::wizard::kHomeUrl),
                                       QString::fromUtf8(velmora::wizard::kArtworkUrl)}));
        QCOMPARE(Find(W(), "Label15")->toolTip(), QString::fromUtf8(velmora::wizard::kArtworkUrl));
    }

    // Each row runs messageBoxAnswersEnterAndEsc once with its key.
    void messageBoxAnswersEnterAndEsc_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Esc") << int(Qt::Key_Escape);
    }

    void messageBoxAnswersEnterAndEsc() {
        QFETCH(int, key);
        // The "\r\n" in the text is shown as a plain "\n".
        auto box = velmora::wizard::MakeMessageBox(&W(), QStringLiteral("Done!\r\nSeconds: 0"));
        QCOMPARE(box->windowTitle(), QStringLiteral("Velmora v1.0"));
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->text(), QStringLiteral("Done!\nSeconds: 0"));
        // A single button, so Enter and Esc both close the box through it.
        QCOMPARE(box->buttons().size(), 1);
        // open shows the box modally without blocking, unlike exec, so the test can go on to send
        // keys.
        box->open();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        QVERIFY(box->isModal());
        QTest::keyClick(box.get(), Qt::Key(key));
        // QTRY_VERIFY keeps processing events until the box is hidden or the timeout passes.
        QTRY_VERIFY(!box->isVisible());
    }

    // The question about a run cut short: the program's title, the text as the engine gives it,
    // three answers in their order; Esc and Enter answer "Leave it", which touches nothing.
    void interruptedRunBoxAnswers_data() {
        QTest::addColumn<QString>("press");  // a button's caption, or a key
        QTest::addColumn<int>("answer");
        QTest::newRow("Finish it") << "Finish it" << int(velmora::Resolution::Finish);
        QTest::newRow("Undo it") << "Undo it" << int(velmora::Resolution::Undo);
        QTest::newRow("Leave it") << "Leave it" << int(velmora::Resolution::Leave);
        QTest::newRow("Esc") << "Esc" << int(velmora::Resolution::Leave);
        QTest::newRow("Enter") << "Enter" << int(velmora::Resolution::Leave);
        // Closing the box without pressing any button counts as Leave.
        QTest::newRow("close box") << "close" << int(velmora::Resolution::Leave);
    }

    void interruptedRunBoxAnswers() {
        QFETCH(QString, press);
        QFETCH(int, answer);
        auto box = velmora::wizard::MakeInterruptedRunBox(
            &W(),
            QStringLiteral("A run over the folder \"/d\" was cut short:\r\n1 file of 2 coded."));
        QCOMPARE(box->windowTitle(), QStringLiteral("Velmora v1.0"));
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->text(),
                 QStringLiteral("A run over the folder \"/d\" was cut short:\n1 file of 2 coded."));
        box->open();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        QVERIFY(box->isModal());
        // The buttons from left to right.
        QList<QAbstractButton*> buttons = box->buttons();
        // buttons() gives no screen order, so the buttons are sorted by their global x position to
        // check the layout from left to right.
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
            return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
        });
        QStringList captions;
        for (const QAbstractButton* button : buttons) {
            captions << button->text();
        }
        QCOMPARE(captions, (QStringList{"Finish it", "Undo it", "Leave it"}));
        if (press == QStringLiteral("Esc")) {
            QTest::keyClick(box.get(), Qt::Key_Escape);
        } else if (press == QStringLiteral("Enter")) {
            QTest::keyClick(box.get(), Qt::Key_Return);
        } else if (press == QStringLiteral("close")) {
            box->close();
        } else {
            // After the sort, captions and buttons share indexes, so the caption's index picks its
            // button.
            QTest::mouseClick(buttons[captions.indexOf(press)], Qt::LeftButton);
        }
        QTRY_VERIFY(!box->isVisible());
        // InterruptedRunAnswer reads the choice from the closed box; it is compared as an int with
        // the row's Resolution.
        QCOMPARE(int(velmora::wizard::InterruptedRunAnswer(*box)), answer);
    }

    void errorBoxAddsAFullStop() {
        auto box = velmora::wizard::MakeErrorBox(
            &W(), QStringLiteral("Cannot open file \"a\". No such file"));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->windowTitle(), QStringLiteral("Velmora v1.0"));
        // A full stop is appended to a text that lacks one; ErrorBoxText leaves a text ending in
        // "." as it is, with no second stop.
        QCOMPARE(box->text(), QStringLiteral("Cannot open file \"a\". No such file."));
        QCOMPARE(velmora::wizard::ErrorBoxText(QStringLiteral("Ends.")), QStringLiteral("Ends."));
    }

    // The one filter reads "All files (*.*)" and lists names without a dot as well.
    void fileDialogListsEveryFile() {
        QVERIFY(WriteFile(Path(QStringLiteral("README")), "x"));
        QVERIFY(WriteFile(Path(QStringLiteral("a.txt")), "x"));
        auto dialog = velmora::wizard::MakeFileDialog(&W(), dir_->path());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Browse"));
        // The test looks up the filter combo by its object name "fileTypeCombo"; if the dialog has
        // no such child, the check fails.
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types != nullptr);
        QCOMPARE(types->count(), 1);
        QCOMPARE(types->itemText(0), QStringLiteral("All files (*.*)"));
        auto* model = dialog->findChild<QFileSystemModel*>();
        QVERIFY(model != nullptr);
        const QModelIndex folder = model->index(dir_->path());
        // QFileSystemModel loads the folder in the background, so QTRY_COMPARE waits until both
        // files are listed.
        QTRY_COMPARE(model->rowCount(folder), 2);
        QStringList names;
        for (int row = 0; row < 2; ++row) {
            names << model->index(row, 0, folder).data().toString();
        }
        // Sorted because the model's row order is not what is checked, only which names appear.
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("README"), QStringLiteral("a.txt")}));

        auto folders = velmora::wizard::MakeFolderDialog(&W(), dir_->path());
        QCOMPARE(folders->windowTitle(), QStringLiteral("Folder with files"));
        // The folder dialog picks folders, not files.
        QCOMPARE(folders->fileMode(), QFileDialog::Directory);
    }

    void gaugeDrawsThePercentageInvertedOverTheBar() {
        // A gauge on its own, never shown; grab renders it into an image for the pixel checks.
        velmora::wizard::Gauge gauge;
        gauge.resize(265, 25);
        // SetProgress clamps to 0 through 100: 150 becomes 100, and -3 becomes 0.
        gauge.SetProgress(150);
        QCOMPARE(gauge.Progress(), 100);
        gauge.SetProgress(-3);
        QCOMPARE(gauge.Progress(), 0);
        gauge.SetProgress(50);
        const QImage image = gauge.grab().toImage();
        const QRect field = gauge.FieldRect();
        const QRect bar = gauge.BarRect();
        // At 50 the bar spans half the field, by integer division of the field width.
        QCOMPARE(bar.width(), field.width() / 2);
        // Three pixels in from the field's top left lies on the black bar; three in from the top
        // right lies on the white field beyond it.
        QCOMPARE(image.pixelColor(field.left() + 3, field.top() + 3), QColor(Qt::black));
        QCOMPARE(image.pixelColor(field.right() - 3, field.top() + 3), QColor(Qt::white));
        // "50%" straddles the bar's end: light strokes on the bar, dark ones beside it.
        int lightOnBar = 0;
        int darkBesideBar = 0;
        for (int y = field.top(); y <= field.bottom(); ++y) {
            // Scans a strip 41 pixels wide around the field's centre, where the percentage text
            // sits across the bar's end.
            for (int x = field.center().x() - 20; x <= field.center().x() + 20; ++x) {
                const int lightness = image.pixelColor(x, y).lightness();
                // Lightness runs from 0 to 255, so 128 splits light pixels from dark ones.
                if (x <= bar.right() && lightness > 128) {
                    ++lightOnBar;
                } else if (x > bar.right() && lightness < 128) {
                    ++darkBesideBar;
                }
            }
        }
        QVERIFY(lightOnBar > 0);
        QVERIFY(darkBesideBar > 0);
    }

    // The password boxes mask every character, also one from beyond ASCII, with one "*".
    void passwordBoxesShowAStarPerCharacter() {
        for (const char* name : {"PassEdit", "PassEdit2"}) {
            auto* box = Find<QLineEdit>(W(), name);
            // Three ASCII characters, a blank among them, and one accented letter.
            Keys(box, QStringLiteral("ab \u00e9"));
            QCOMPARE(box->text(), QStringLiteral("ab \u00e9"));
            // Four characters give four stars; the accented letter counts as one.
            QCOMPARE(box->displayText(), QStringLiteral("****"));
        }
    }

    // Every character typed stays in its line, and each visible line is a password of its own.
    void passwordTextKeepsWhatWasTyped() {
        // With cp1252 the no-break space becomes a single byte, and the variable is cleared at the
        // end so later tests are not affected.
        qputenv("VELMORA_CHARSET", "cp1252");
        auto* memo = Find<QPlainTextEdit>(W(), "Memo1");
        Keys(memo, QStringLiteral("a\u00a0b"));
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, QStringLiteral("c"));
        // Shift+Return also starts a line of its own, so "c" and "d" come out as separate
        // passwords.
        QTest::keyClick(memo, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(memo, QStringLiteral("d"));
        // The literal is split after "\xa0" so that the following "b" is not read as part of the
        // hex escape.
        const std::vector<std::string> expected{
            "a\xa0"
            "b",
            "c", "d"};
        // SplitPasswordText splits the bytes of the memo's text into one password per line.
        QCOMPARE(velmora::SplitPasswordText(*W().PasswordText()), expected);
        qunsetenv("VELMORA_CHARSET");
    }

    // Typed passwords and the password text become key bytes by one rule with Windows: the code
    // page of the user's language, or the one VELMORA_CHARSET names; a character the code page
    // cannot hold refuses the run, naming it.
    void typedTextTakesTheCodePageOfTheLanguage() {
        struct Case {
            const char* lang;
            const char* charset;
            QString typed;
            // An empty byte string marks a case in which the typed text must be refused.
            std::string bytes;  // empty: refused
        };
        // The cases cover three locales with no override, an override to utf-8 that wins over
        // LANG, and an override to cp1251, under which the text is refused.
        const std::vector<Case> cases = {
            {"de_DE.UTF-8", nullptr, QStringLiteral("P\u00e4sswort"), "P\xe4sswort"},
            {"ru_RU.UTF-8", nullptr, QStringLiteral("\u041f\u0430\u0440\u043e\u043b\u044c"),
             "\xcf\xe0\xf0\xee\xeb\xfc"},
            {"C", nullptr, QStringLiteral("caf\u00e9"), "caf\xe9"},
            {"de_DE.UTF-8", "utf-8", QStringLiteral("P\u00e4sswort"), "P\xc3\xa4sswort"},
            {"de_DE.UTF-8", "cp1251", QStringLiteral("P\u00e4sswort"), ""},
        };
        for (const Case& c : cases) {
            // LC_ALL and LC_CTYPE take precedence over LANG in locale lookup, so they are cleared
            // to let LANG decide.
            qputenv("LANG", c.lang);
            qunsetenv("LC_ALL");
            qunsetenv("LC_CTYPE");
            if (c.charset != nullptr) {
                qputenv("VELMORA_CHARSET", c.charset);
            } else {
                qunsetenv("VELMORA_CHARSET");
            }
            for (const char* box : {"PassEdit", "PassEdit2"}) {
                Find<QLineEdit>(W(), box)->setText(c.typed);
            }
            // The memo text ends in a newline, which is why PasswordText is expected to be the
            // bytes followed by "\n".
            Find<QPlainTextEdit>(W(), "Memo1")->setPlainText(c.typed + QStringLiteral("\n"));
            if (c.bytes.empty()) {
                // The password boxes and the password text both refuse the same text.
                QVERIFY_THROWS_EXCEPTION(velmora::TypedTextRefusal, W().Password());
                QVERIFY_THROWS_EXCEPTION(velmora::TypedTextRefusal, W().PasswordText());
                // Called again to catch the refusal and check that its message names the character
                // that cannot be held, "ä".
                try {
                    W().Password();
                } catch (const velmora::TypedTextRefusal& refusal) {
                    QVERIFY2(QString::fromUtf8(refusal.what()).contains(QStringLiteral("\u00e4")),
                             refusal.what());
                }
            } else {
                QCOMPARE(W().Password(), c.bytes);
                // The request built from the window carries the same password bytes.
                QCOMPARE(W().Request().password, c.bytes);
                QCOMPARE(*W().PasswordText(), c.bytes + "\n");
            }
        }
        // Clears the variables the cases set, so later tests see neither the last override nor the
        // last LANG.
        qunsetenv("VELMORA_CHARSET");
        qunsetenv("LANG");
    }
};

int main(int argc, char** argv) {
    velmora::wizard::Application app(argc, argv);
    // Tests close message boxes and windows in turn; the application must not quit when the last
    // of them closes.
    app.setQuitOnLastWindowClosed(false);
    // The look is applied before any window is made, so the tests check controls in the look they
    // will have.
    velmora::wizard::ApplyLook(app);
    ControlsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ControlsTest.moc"
