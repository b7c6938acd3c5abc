// The wizard's steps and runs, driven by clicks and typing on real temporary files.

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <memory>

#include "Application.h"
#include "FilenameEdit.h"
#include "Gauge.h"
#include "Look.h"
#include "RunTexts.h"
#include "Unit1.h"
#include "WizardTestSupport.h"
#include "base/Messages.h"
#include "keys/KeyStream.h"
#include "keys/PasswordText.h"
#include "keys/TypedText.h"

using namespace wizard_test;

namespace {

const QString kDonePattern =
    QStringLiteral("^message: Encryption done successfully!\r\nSeconds elapsed: \\d+$");

QString Message(const char* text) {
    return QStringLiteral("message: ") + QString::fromUtf8(text);
}

}  // namespace

class StepsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<RecordingDialogs> dialogs_;
    std::unique_ptr<TVelmora> window_;
    QString file_;      // an existing file of 3000 random bytes
    QByteArray plain_;  // its content

    TVelmora& W() { return *window_; }
    QString Path(const QString& name) const { return dir_->filePath(name); }

    // Step 1 with the sample file, then step 2 with the method, then step 3.
    void ToStepThree(int method) {
        Type(W(), "FileName", file_);
        Click(W(), "Next");
        Find<QRadioButton>(W(), qPrintable(QStringLiteral("Group2Item%1").arg(method)))->click();
        Click(W(), "Next");
        QCOMPARE(W().CurrentStep(), 3);
    }

    void CheckButtons(bool back, bool next, const char* cancel) {
        QCOMPARE(Find<QPushButton>(W(), "Back")->isEnabled(), back);
        QCOMPARE(Find<QPushButton>(W(), "Next")->isEnabled(), next);
        QCOMPARE(Find<QPushButton>(W(), "Cancel")->text(), QString::fromLatin1(cancel));
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        file_ = Path(QStringLiteral("notes.txt"));
        plain_ = RandomBytes(3000, 7);
        QVERIFY(WriteFile(file_, plain_));
        dialogs_ = std::make_unique<RecordingDialogs>();
        window_ = std::make_unique<TVelmora>();
        W().show();
        QVERIFY(QTest::qWaitForWindowExposed(&W()));
    }

    void cleanup() {
        window_.reset();
        dialogs_.reset();
        dir_.reset();
    }

    void startsOnStepOne() {
        QCOMPARE(W().CurrentStep(), 1);
        QCOMPARE(ShownPages(W()), QStringLiteral("Group1"));
        CheckButtons(false, true, "Cancel");
        QCOMPARE(QApplication::focusWidget(), Find(W(), "FileName"));
    }

    void stepTwoNeedsAnExistingFileOrFolder_data() {
        QTest::addColumn<QString>("fileBox");
        QTest::addColumn<QString>("folderBox");
        QTest::addColumn<int>("step");
        QTest::newRow("both empty") << ""
                                    << "" << 1;
        QTest::newRow("missing file") << "missing.txt"
                                      << "" << 1;
        QTest::newRow("missing folder") << ""
                                        << "missing" << 1;
        QTest::newRow("folder in the file box") << "."
                                                << "" << 1;
        QTest::newRow("existing file") << "notes.txt"
                                       << "" << 2;
        QTest::newRow("existing file, quoted") << "\"notes.txt\""
                                               << "" << 2;
        QTest::newRow("name with a blank, unquoted") << "two words.txt"
                                                     << "" << 2;
        QTest::newRow("existing folder") << ""
                                         << "." << 2;
    }

    void stepTwoNeedsAnExistingFileOrFolder() {
        QFETCH(QString, fileBox);
        QFETCH(QString, folderBox);
        QFETCH(int, step);
        QVERIFY(WriteFile(Path(QStringLiteral("two words.txt")), "x"));
        // Names are given relative to the temporary folder: "." is the folder itself.
        const auto absolute = [this](QString text) {
            if (text.isEmpty()) {
                return text;
            }
            const bool quoted = text.startsWith(QLatin1Char('"'));
            text.remove(QLatin1Char('"'));
            text = QDir::cleanPath(Path(text));
            return quoted ? QLatin1Char('"') + text + QLatin1Char('"') : text;
        };
        Type(W(), "FileName", absolute(fileBox));
        Type(W(), "DirName", absolute(folderBox));
        Click(W(), "Next");
        QCOMPARE(W().CurrentStep(), step);
        QCOMPARE(ShownPages(W()), step == 1 ? QStringLiteral("Group1") : QStringLiteral("Group2"));
        CheckButtons(step == 2, true, "Cancel");
        QVERIFY(dialogs_->shown.isEmpty());
    }

    // "notes.txt" exists; a name the rule reads from the first word of a longer text does not
    // let step 2 in, so a typo cannot code another file.
    void typoInTheFileBoxDoesNotEnterStepTwo() {
        Type(W(), "FileName", file_ + QStringLiteral(" final.do"));
        QCOMPARE(Find<velmora::wizard::FilenameEdit>(W(), "FileName")->FileName(), file_);
        Click(W(), "Next");
        QCOMPARE(W().CurrentStep(), 1);
        Type(W(), "FileName", QStringLiteral("  \"") + file_ + QStringLiteral("\" "));
        Click(W(), "Next");
        QCOMPARE(W().CurrentStep(), 2);
        QVERIFY(dialogs_->shown.isEmpty());
    }

    // Started with a path (velmora PATH, a file manager's action): it stands in its box as if
    // typed, the box has the focus, and Enter goes on only where typing it would have.
    void startsWithAPathInItsBox_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("fileBox");
        QTest::addColumn<QString>("folderBox");
        QTest::addColumn<int>("stepAfterEnter");
        QTest::newRow("a file with a blank") << "two words.txt"
                                             << "two words.txt"
                                             << "" << 2;
        QTest::newRow("a file URI") << "file://%1/two%20words.txt"
                                    << "two words.txt"
                                    << "" << 2;
        QTest::newRow("a folder") << "."
                                  << ""
                                  << "." << 2;
        QTest::newRow("a missing file") << "gone.txt"
                                        << "gone.txt"
                                        << "" << 1;
        // "notes.txt" exists: the first word of a longer text is not taken for it.
        QTest::newRow("a missing file whose first word is a file") << "notes.txt copy"
                                                                   << "notes.txt copy"
                                                                   << "" << 1;
    }

    void startsWithAPathInItsBox() {
        QFETCH(QString, argument);
        QFETCH(QString, fileBox);
        QFETCH(QString, folderBox);
        QFETCH(int, stepAfterEnter);
        const QString two = Path(QStringLiteral("two words.txt"));
        QVERIFY(WriteFile(two, plain_));
        // Names are given relative to the temporary folder: "." is the folder itself.
        const auto absolute = [this](const QString& name) {
            return name.isEmpty() ? name : QDir::cleanPath(Path(name));
        };
        const QString path = argument.startsWith(QStringLiteral("file:"))
                                 ? argument.arg(dir_->path())
                                 : absolute(argument);
        W().OpenWith({path.toStdString()});
        QCOMPARE(W().CurrentStep(), 1);
        QCOMPARE(Find<QLineEdit>(W(), "FileName")->text(), absolute(fileBox));
        QCOMPARE(Find<QLineEdit>(W(), "DirName")->text(), absolute(folderBox));
        QCOMPARE(Find(W(), "FileName")->isEnabled(), folderBox.isEmpty());
        QCOMPARE(Find(W(), "DirName")->isEnabled(), fileBox.isEmpty());
        QWidget* box = Find(W(), folderBox.isEmpty() ? "FileName" : "DirName");
        QCOMPARE(QApplication::focusWidget(), box);

        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(W().CurrentStep(), stepAfterEnter);
        QCOMPARE(ShownPages(W()),
                 stepAfterEnter == 1 ? QStringLiteral("Group1") : QStringLiteral("Group2"));
        // A path that lets no step in stays in its box and is refused silently, as typed.
        QCOMPARE(Find<QLineEdit>(W(), "FileName")->text(), absolute(fileBox));
        QVERIFY(dialogs_->shown.isEmpty());
        // Nothing is coded before Next on step 3.
        QCOMPARE(ReadFile(two), plain_);
        QCOMPARE(ReadFile(file_), plain_);
    }

    void startsWithTheFirstOfSeveralPaths() {
        W().OpenWith({file_.toStdString(), dir_->path().toStdString(), "/elsewhere"});
        QCOMPARE(dialogs_->shown,
                 QStringList{Message("Velmora codes one file or one folder at a time.\r\n"
                                     "Of the 3 given it took the first:\r\n") +
                             file_});
        QCOMPARE(Find<QLineEdit>(W(), "FileName")->text(), file_);
        QCOMPARE(Find<QLineEdit>(W(), "DirName")->text(), QString());
        QTest::keyClick(Find(W(), "FileName"), Qt::Key_Return);
        QCOMPARE(W().CurrentStep(), 2);
    }

    void stepThreeShowsThePageOfTheMethod() {
        ToStepThree(1);
        QCOMPARE(ShownPages(W()), QStringLiteral("Pass2"));
        QCOMPARE(QApplication::focusWidget(), Find(W(), "Memo1"));
        CheckButtons(true, true, "Cancel");
        QTest::keyClicks(Find(W(), "Memo1"), "kept");
        // Another method shows its own page; the text typed on the other page stays.
        Click(W(), "Back");
        QCOMPARE(ShownPages(W()), QStringLiteral("Group2"));
        Find<QRadioButton>(W(), "Group2Item2")->click();
        Click(W(), "Next");
        QCOMPARE(ShownPages(W()), QStringLiteral("Pass3"));
        Click(W(), "Back");
        Find<QRadioButton>(W(), "Group2Item0")->click();
        Click(W(), "Next");
        QCOMPARE(ShownPages(W()), QStringLiteral("Pass1"));
        QCOMPARE(Find<QPlainTextEdit>(W(), "Memo1")->toPlainText(), QStringLiteral("kept"));
        // Back to step 1 disables Back.
        Click(W(), "Back");
        Click(W(), "Back");
        QCOMPARE(W().CurrentStep(), 1);
        QCOMPARE(ShownPages(W()), QStringLiteral("Group1"));
        CheckButtons(false, true, "Cancel");
        QCOMPARE(Find<QLineEdit>(W(), "FileName")->text(), file_);
    }

    void backFromStepThreeRechecksTheTarget() {
        ToStepThree(0);
        QVERIFY(QFile::remove(file_));
        Click(W(), "Back");
        QCOMPARE(W().CurrentStep(), 3);
        QCOMPARE(ShownPages(W()), QStringLiteral("Pass1"));
    }

    void stepFourNeedsTheMethodsInput_data() {
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("runs");
        QTest::newRow("no password, repeat given") << 0 << "" << false;
        QTest::newRow("password") << 0 << "secret" << true;
        QTest::newRow("empty text") << 1 << "" << false;
        QTest::newRow("text of line breaks only") << 1 << "\n\n" << true;
        QTest::newRow("missing key file") << 2 << "missing.key" << false;
        QTest::newRow("key file is a folder") << 2 << "." << false;
        QTest::newRow("key file") << 2 << "some.key" << true;
    }

    void stepFourNeedsTheMethodsInput() {
        QFETCH(int, method);
        QFETCH(QString, input);
        QFETCH(bool, runs);
        QVERIFY(WriteFile(Path(QStringLiteral("some.key")), "key bytes"));
        ToStepThree(method);
        if (method == 0) {
            Type(W(), "PassEdit", input);
            Type(W(), "PassEdit2", QStringLiteral("secret"));
        } else if (method == 1) {
            Find<QPlainTextEdit>(W(), "Memo1")->setPlainText(input);
        } else {
            Type(W(), "FilenameEdit1", QDir::cleanPath(Path(input)));
        }
        Click(W(), "Next");
        QCOMPARE(W().CurrentStep(), runs ? 4 : 3);
        QCOMPARE(ShownPages(W()),
                 runs ? QStringLiteral("Group4") : QStringLiteral("Pass%1").arg(method + 1));
        CheckButtons(true, !runs, runs ? "Close" : "Cancel");
        QCOMPARE(dialogs_->shown.isEmpty(), !runs);
    }

    void fileAndFolderBoxesExcludeEachOther() {
        auto* fileBox = Find<QLineEdit>(W(), "FileName");
        auto* folderBox = Find<QLineEdit>(W(), "DirName");
        Type(W(), "FileName", QStringLiteral("a"));
        QVERIFY(!folderBox->isEnabled());
        // Blanks name no file: the folder box is usable again.
        Type(W(), "FileName", QStringLiteral("   "));
        QVERIFY(folderBox->isEnabled());
        Type(W(), "FileName", QString());
        Type(W(), "DirName", QStringLiteral("b"));
        QVERIFY(!fileBox->isEnabled());
        Type(W(), "DirName", QString());
        QVERIFY(fileBox->isEnabled());
    }

    void cancelClosesTheWindowOnEveryStep_data() {
        QTest::addColumn<int>("step");
        QTest::newRow("step 1") << 1;
        QTest::newRow("step 2") << 2;
        QTest::newRow("step 3") << 3;
        QTest::newRow("after a run") << 4;
    }

    void cancelClosesTheWindowOnEveryStep() {
        QFETCH(int, step);
        if (step > 1) {
            Type(W(), "FileName", file_);
            Click(W(), "Next");
        }
        if (step > 2) {
            Click(W(), "Next");
        }
        if (step > 3) {
            Type(W(), "PassEdit", QStringLiteral("pw"));
            Type(W(), "PassEdit2", QStringLiteral("pw"));
            Click(W(), "Next");
        }
        QCOMPARE(W().CurrentStep(), step);
        QVERIFY(W().isVisible());
        Click(W(), "Cancel");
        QVERIFY(!W().isVisible());
    }

    // The passwords typed go with the window; a close during a run waits for the run first.
    void closingForgetsThePasswordsTyped() {
        Type(W(), "FileName", file_);
        Click(W(), "Next");
        Click(W(), "Next");
        Type(W(), "PassEdit", QStringLiteral("secret"));
        Type(W(), "PassEdit2", QStringLiteral("secret"));
        Find<QPlainTextEdit>(W(), "Memo1")->setPlainText(QStringLiteral("line one\nline two"));
        W().close();
        QVERIFY(!W().isVisible());
        QVERIFY(Find<QLineEdit>(W(), "PassEdit")->text().isEmpty());
        QVERIFY(Find<QLineEdit>(W(), "PassEdit2")->text().isEmpty());
        QVERIFY(Find<QPlainTextEdit>(W(), "Memo1")->document()->isEmpty());
        QVERIFY(!Find<QPlainTextEdit>(W(), "Memo1")->document()->isUndoAvailable());
    }

    void wholeRun_data() {
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("folder");
        QTest::newRow("one password") << 0 << false;
        QTest::newRow("password text") << 1 << false;
        QTest::newRow("key file") << 2 << false;
        QTest::newRow("folder, one password") << 0 << true;
        QTest::newRow("folder, key file") << 2 << true;
    }

    // A character the code page of the typed text cannot hold refuses the run before anything is
    // touched, with a message that names the character.
    void aCharacterTheCodePageCannotHoldRefusesTheRun() {
        qputenv("VELMORA_CHARSET", "cp1251");
        const QByteArray before = ReadFile(file_);
        Type(W(), "FileName", file_);
        Click(W(), "Next");
        Click(W(), "Next");
        Type(W(), "PassEdit", QStringLiteral("P\u00e4sswort"));
        Type(W(), "PassEdit2", QStringLiteral("P\u00e4sswort"));
        dialogs_->shown.clear();
        Click(W(), "Next");
        qunsetenv("VELMORA_CHARSET");
        QCOMPARE(dialogs_->shown.size(), 1);
        QVERIFY2(dialogs_->shown[0].contains(QStringLiteral("\u00e4")) &&
                     dialogs_->shown[0].contains(QStringLiteral("1251")),
                 qPrintable(dialogs_->shown[0]));
        QCOMPARE(ReadFile(file_), before);
    }

    // A run codes the target as the engine's key streams say; the same run again restores it.
    void wholeRun() {
        QFETCH(int, method);
        QFETCH(bool, folder);
        const QString password = QStringLiteral("correct horse \u00e9t\u00e9");
        const QString text = QStringLiteral("alpha\nbeta gamma\n\n\u00e9t\u00e9 \u00a0delta");
        // Typed text becomes key bytes in the code page of the user's language.
        const auto typed = [](const QString& t) {
            return velmora::KeyBytes(t.toUtf8().toStdString(), velmora::UserCharset());
        };
        const QByteArray keyBytes = RandomBytes(333, 11);
        const QString keyFile = Path(QStringLiteral("key.bin"));
        QVERIFY(WriteFile(keyFile, keyBytes));

        QStringList targets{file_};
        if (folder) {
            QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("folder")));
            targets.clear();
            for (int i = 0; i < 3; ++i) {
                targets << Path(QStringLiteral("folder/file%1").arg(i));
                QVERIFY(WriteFile(targets.last(), RandomBytes(1000 + i * 777, 20 + i)));
            }
            Type(W(), "DirName", Path(QStringLiteral("folder")));
        } else {
            Type(W(), "FileName", file_);
        }
        QList<QByteArray> originals;
        for (const QString& target : targets) {
            originals << ReadFile(target);
        }
        Click(W(), "Next");
        Find<QRadioButton>(W(), qPrintable(QStringLiteral("Group2Item%1").arg(method)))->click();
        Click(W(), "Next");
        if (method == 0) {
            Type(W(), "PassEdit", password);
            Type(W(), "PassEdit2", password);
        } else if (method == 1) {
            auto* memo = Find<QPlainTextEdit>(W(), "Memo1");
            const QStringList lines = text.split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (i > 0) {
                    QTest::keyClick(memo, Qt::Key_Return);
                }
                Keys(memo, lines[i]);
            }
        } else {
            Type(W(), "FilenameEdit1", keyFile);
        }

        for (int round = 0; round < 2; ++round) {
            dialogs_->shown.clear();
            Click(W(), "Next");
            QCOMPARE(W().CurrentStep(), 4);
            CheckButtons(true, false, "Close");
            const QStringList shown = dialogs_->shown;
            QCOMPARE(shown.size(), folder ? 2 : 1);
            if (folder) {
                QCOMPARE(shown.first(), QStringLiteral("message: 3") +
                                            QString::fromUtf8(velmora::messages::kFolderCount));
            }
            QVERIFY2(QRegularExpression(kDonePattern).match(shown.last()).hasMatch(),
                     qPrintable(shown.last()));
            QCOMPARE(Find<velmora::wizard::Gauge>(W(), "Gauge1")->Progress(), 100);
            QCOMPARE(Find<QLabel>(W(), "FileLabel")->text(),
                     QStringLiteral("Current File: ") + QFileInfo(targets.last()).fileName());
            for (qsizetype i = 0; i < targets.size(); ++i) {
                QByteArray expected = originals[i];
                if (round == 0) {
                    if (method == 0) {
                        velmora::RepeatingKey key = velmora::PasswordKey(typed(password));
                        expected = Coded(expected, key);
                    } else if (method == 1) {
                        velmora::CombinedKey key = velmora::PasswordTextKey(typed(text));
                        expected = Coded(expected, key);
                    } else {
                        velmora::RepeatingKey key = velmora::KeyFileKey(
                            std::span(reinterpret_cast<const std::uint8_t*>(keyBytes.constData()),
                                      static_cast<std::size_t>(keyBytes.size())));
                        expected = Coded(expected, key);
                    }
                    QVERIFY(expected != originals[i]);
                }
                QCOMPARE(ReadFile(targets[i]), expected);
            }
            QCOMPARE(ReadFile(keyFile), keyBytes);
            // Back to step 3; Next runs again on the same inputs.
            Click(W(), "Back");
            QCOMPARE(W().CurrentStep(), 3);
            CheckButtons(true, true, "Cancel");
        }
    }

    void passwordMismatchStepsBack() {
        ToStepThree(0);
        Type(W(), "PassEdit", QStringLiteral("one"));
        Type(W(), "PassEdit2", QStringLiteral("two"));
        Click(W(), "Next");
        QCOMPARE(dialogs_->shown, QStringList{Message(velmora::messages::kPasswordsDiffer)});
        QCOMPARE(W().CurrentStep(), 3);
        QCOMPARE(ShownPages(W()), QStringLiteral("Pass1"));
        CheckButtons(true, true, "Cancel");
        QCOMPARE(ReadFile(file_), plain_);
        // Put right, the run goes ahead.
        dialogs_->shown.clear();
        Type(W(), "PassEdit2", QStringLiteral("one"));
        Click(W(), "Next");
        QCOMPARE(W().CurrentStep(), 4);
        QVERIFY(ReadFile(file_) != plain_);
    }

    // During a run Back and Next do nothing; Cancel asks the run to stop, which leaves the file
    // as it was.
    void navigationIsLockedAndCancelStopsDuringARun() {
        const QByteArray big = RandomBytes(6 << 20, 3);
        QVERIFY(WriteFile(file_, big));
        ToStepThree(0);
        Type(W(), "PassEdit", QStringLiteral("pw"));
        Type(W(), "PassEdit2", QStringLiteral("pw"));
        bool checked = false;
        QTimer::singleShot(0, &W(), [&] {
            // Runs inside the engine's first pump, after the first block.
            checked = true;
            QVERIFY(W().Running());
            CheckButtons(false, false, "Close");
            Click(W(), "Back");
            Click(W(), "Next");
            W().NextClick();
            QCOMPARE(W().CurrentStep(), 4);
            Click(W(), "Cancel");
            QVERIFY(W().isVisible());
        });
        Click(W(), "Next");
        QVERIFY(checked);
        QVERIFY(!W().Running());
        QCOMPARE(dialogs_->shown, QStringList{Message(velmora::messages::kUserAbort)});
        QCOMPARE(ReadFile(file_), big);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        CheckButtons(true, false, "Close");
        Click(W(), "Cancel");
        QVERIFY(!W().isVisible());
    }

    // Closing the window during a run stops it; the window goes once the run has unwound, with
    // nothing more shown and the file as it was.
    void closeDuringARunLeavesTheFileIntact() {
        const QByteArray big = RandomBytes(6 << 20, 5);
        QVERIFY(WriteFile(file_, big));
        ToStepThree(0);
        Type(W(), "PassEdit", QStringLiteral("pw"));
        Type(W(), "PassEdit2", QStringLiteral("pw"));
        bool closedEarly = true;
        QTimer::singleShot(0, &W(), [&] {
            W().close();
            closedEarly = !W().isVisible();
        });
        Click(W(), "Next");
        QVERIFY(!closedEarly);
        QVERIFY(!W().isVisible());
        QVERIFY(dialogs_->shown.isEmpty());
        QCOMPARE(ReadFile(file_), big);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // A run that is refused before it touches anything shows a clean page, not what the run
    // before it left there.
    void newRunStartsFromACleanPage() {
        ToStepThree(0);
        Type(W(), "PassEdit", QStringLiteral("pw"));
        Type(W(), "PassEdit2", QStringLiteral("pw"));
        Click(W(), "Next");
        auto* label = Find<QLabel>(W(), "FileLabel");
        auto* gauge = Find<velmora::wizard::Gauge>(W(), "Gauge1");
        QCOMPARE(label->text(), QStringLiteral("Current File: notes.txt"));
        QCOMPARE(gauge->Progress(), 100);
        Click(W(), "Back");
        QVERIFY(QFile::remove(file_));
        dialogs_->shown.clear();
        QString labelDuringMessage;
        int gaugeDuringMessage = -1;
        dialogs_->onMessage = [&](const QString&) {
            labelDuringMessage = label->text();
            gaugeDuringMessage = gauge->Progress();
        };
        Click(W(), "Next");
        QCOMPARE(dialogs_->shown.first(), Message(velmora::messages::kNoTarget));
        QCOMPARE(labelDuringMessage, QStringLiteral("Current File:"));
        QCOMPARE(gaugeDuringMessage, 0);
        QCOMPARE(label->text(), QStringLiteral("Current File:"));
        QCOMPARE(gauge->Progress(), 0);
    }

    // A folder run that Cancel cut short is recorded; the next run over the folder asks in one
    // box what to do, and finishes it, undoes it or touches nothing, as answered.
    void runCutShortIsFinishedUndoneOrLeft_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("finish it") << int(velmora::Resolution::Finish);
        QTest::newRow("undo it") << int(velmora::Resolution::Undo);
        QTest::newRow("leave it") << int(velmora::Resolution::Leave);
    }

    void runCutShortIsFinishedUndoneOrLeft() {
        QFETCH(int, answer);
        // Twelve files of 16 MiB take a while to code: a stop once the first is done leaves the
        // files shown as done coded and the rest as they were. They are more than the copies made
        // ahead of the commits (128 MiB), so that a stop never finds every file done however
        // busy the machine is; should it, the cut is tried again on a folder of its own.
        const QStringList names{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
        QList<QByteArray> plain;
        QList<QByteArray> coded;
        for (qsizetype i = 0; i < names.size(); ++i) {
            plain << RandomBytes(16 << 20, 40 + static_cast<quint32>(i));
            velmora::RepeatingKey key = velmora::PasswordKey("pw");
            coded << Coded(plain.last(), key);
        }
        QString folder;
        // How many files are coded; -1 when one is neither coded nor as it was.
        const auto codedFiles = [&] {
            int count = 0;
            for (qsizetype i = 0; i < names.size(); ++i) {
                const QByteArray now = ReadFile(folder + QLatin1Char('/') + names[i]);
                if (now == coded[i]) {
                    ++count;
                } else if (now != plain[i]) {
                    return -1;
                }
            }
            return count;
        };

        int cutAt = 0;
        for (int attempt = 1; attempt <= 5 && (cutAt <= 0 || cutAt >= names.size()); ++attempt) {
            folder = Path(QStringLiteral("folder%1").arg(attempt));
            QVERIFY(QDir().mkdir(folder));
            for (qsizetype i = 0; i < names.size(); ++i) {
                QVERIFY(WriteFile(folder + QLatin1Char('/') + names[i], plain[i]));
            }
            while (W().CurrentStep() > 1) {
                Click(W(), "Back");
            }
            Type(W(), "DirName", folder);
            Click(W(), "Next");
            Click(W(), "Next");
            Type(W(), "PassEdit", QStringLiteral("pw"));
            Type(W(), "PassEdit2", QStringLiteral("pw"));
            QTimer watch;
            watch.setInterval(0);
            connect(&watch, &QTimer::timeout, &W(), [&] {
                const QString label = Find<QLabel>(W(), "FileLabel")->text();
                if (label.size() > 14 && label != QStringLiteral("Current File: a")) {
                    watch.stop();
                    Click(W(), "Cancel");
                }
            });
            watch.start();
            Click(W(), "Next");
            QVERIFY(!watch.isActive());
            QCOMPARE(dialogs_->shown.last(), Message(velmora::messages::kUserAbort));
            cutAt = codedFiles();
            QVERIFY2(cutAt >= 0, "a file is neither coded nor as it was");
        }
        QVERIFY2(cutAt > 0 && cutAt < names.size(), qPrintable(QString::number(cutAt)));
        QList<QByteArray> afterCut;
        for (const QString& name : names) {
            afterCut << ReadFile(folder + QLatin1Char('/') + name);
        }

        // The same run again: the box names the folder and says how far the run got.
        dialogs_->shown.clear();
        dialogs_->answer = static_cast<velmora::Resolution>(answer);
        Click(W(), "Back");
        Click(W(), "Next");
        QCOMPARE(W().CurrentStep(), 4);
        const QStringList shown = dialogs_->shown;
        QVERIFY(!shown.isEmpty());
        const QString question = shown.first();
        QVERIFY2(question.startsWith(QStringLiteral("question: A run over the folder \"%1\" was "
                                                    "cut short")
                                         .arg(folder)),
                 qPrintable(question));
        QVERIFY2(question.contains(QStringLiteral("%1 file%2 of %3 coded")
                                       .arg(cutAt)
                                       .arg(cutAt == 1 ? "" : "s")
                                       .arg(names.size())),
                 qPrintable(question));
        switch (static_cast<velmora::Resolution>(answer)) {
            case velmora::Resolution::Finish:
                QCOMPARE(codedFiles(), static_cast<int>(names.size()));
                break;
            case velmora::Resolution::Undo:
                QCOMPARE(codedFiles(), 0);
                break;
            case velmora::Resolution::Leave:
                for (qsizetype i = 0; i < names.size(); ++i) {
                    QCOMPARE(ReadFile(folder + QLatin1Char('/') + names[i]), afterCut[i]);
                }
                // The run says it left the run as it is, and nothing is counted or done.
                QCOMPARE(shown,
                         (QStringList{question, Message(velmora::messages::kInterruptedLeft)}));
                return;
        }
        // A finished or undone run ends as a run over the folder does: its count, then done.
        QCOMPARE(shown.size(), 3);
        QVERIFY2(shown[1].endsWith(QString::fromUtf8(velmora::messages::kFolderCount)),
                 qPrintable(shown[1]));
        QVERIFY2(QRegularExpression(kDonePattern).match(shown[2]).hasMatch(), qPrintable(shown[2]));
        // Nothing is left to ask about: the next run codes the folder afresh.
        dialogs_->shown.clear();
        Click(W(), "Back");
        Click(W(), "Next");
        QVERIFY(!dialogs_->shown.first().startsWith(QStringLiteral("question: ")));
    }

    // After a run that an error ended, the first Cancel closes the window.
    void cancelClosesAfterARunThatFailed() {
        QVERIFY(QFile::setPermissions(file_, QFile::ReadOwner | QFile::ReadGroup));
        ToStepThree(0);
        Type(W(), "PassEdit", QStringLiteral("pw"));
        Type(W(), "PassEdit2", QStringLiteral("pw"));
        Click(W(), "Next");
        // The error box adds the full stop the engine's text lacks.
        QCOMPARE(
            dialogs_->shown,
            QStringList{QStringLiteral("error: Cannot create file \"%1\". The file is read-only.")
                            .arg(file_)});
        QCOMPARE(ReadFile(file_), plain_);
        Click(W(), "Cancel");
        QVERIFY(!W().isVisible());
    }
};

int main(int argc, char** argv) {
    velmora::wizard::Application app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    velmora::wizard::ApplyLook(app);
    StepsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "StepsTest.moc"
