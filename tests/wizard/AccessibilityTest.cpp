// The window with a screen reader and with the keyboard alone: what Qt's accessibility interfaces
// show of each control, the events they send (recorded by an update handler, as a screen reader's
// bridge would receive them), and the keys that drive the steps.

#include <QAccessible>
#include <QDesktopServices>
#include <QDir>
#include <QFocusFrame>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <chrono>
#include <memory>
#include <vector>

#include "Accessibility.h"
#include "AppInfo.h"
#include "Application.h"
#include "BrowseEdit.h"
#include "FocusRing.h"
#include "Gauge.h"
#include "Look.h"
#include "RunTexts.h"
#include "Unit1.h"
#include "WizardTestSupport.h"
#include "base/Messages.h"

using namespace wizard_test;

namespace {

// One event as the update handler received it, with every text it carries.
struct Recorded {
    QAccessible::Event type;
    QObject* object;
    QStringList texts;
    QVariant value;
    std::chrono::steady_clock::time_point at;
};

std::vector<Recorded> g_events;

void Record(QAccessibleEvent* event) {
    Recorded recorded{event->type(), event->object(), {}, {}, std::chrono::steady_clock::now()};
    switch (event->type()) {
        case QAccessible::TextInserted:
            recorded.texts << static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
            break;
        case QAccessible::TextRemoved:
            recorded.texts << static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
            break;
        case QAccessible::TextUpdated: {
            const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            recorded.texts << update->textRemoved() << update->textInserted();
            break;
        }
        case QAccessible::ValueChanged:
            recorded.value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
            recorded.texts << recorded.value.toString();
            break;
        default:
            break;
    }
    g_events.push_back(recorded);
}

std::vector<Recorded> EventsOf(QObject* object, QAccessible::Event type) {
    std::vector<Recorded> found;
    for (const Recorded& event : g_events) {
        if (event.object == object && event.type == type) {
            found.push_back(event);
        }
    }
    return found;
}

QAccessibleInterface* Iface(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (iface == nullptr) {
        qFatal("no accessible interface for %s", qPrintable(object->objectName()));
    }
    return iface;
}

QString Name(QObject* object) {
    return Iface(object)->text(QAccessible::Name);
}
QString Description(QObject* object) {
    return Iface(object)->text(QAccessible::Description);
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

public slots:
    void openUrl(const QUrl& url) { opened_ << url.toString(); }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<RecordingDialogs> dialogs_;
    std::unique_ptr<TVelmora> window_;
    QString file_;
    QStringList opened_;
    QStringList focusPath_;  // the controls the focus went to, by name

    TVelmora& W() { return *window_; }

    void Key(const char* control, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(Find(W(), control), key, modifiers);
    }

    QString FocusName() const {
        QWidget* focus = QApplication::focusWidget();
        return focus == nullptr ? QString() : focus->objectName();
    }

private slots:
    void initTestCase() {
        // As when a screen reader runs: widgets send their events only then. Qt's offscreen
        // platform has no accessibility, so this suite runs on a virtual X display.
        QAccessible::setActive(true);
        QTRY_VERIFY2_WITH_TIMEOUT(QAccessible::isActive(), "the platform has no accessibility",
                                  10000);
    }

    void init() {
        g_events.clear();
        // Installed before the window, as a platform's bridge would be: the window's password
        // hook goes on top of it.
        QAccessible::installUpdateHandler(Record);
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        file_ = dir_->filePath(QStringLiteral("notes.txt"));
        QVERIFY(WriteFile(file_, RandomBytes(3000, 9)));
        dialogs_ = std::make_unique<RecordingDialogs>();
        window_ = std::make_unique<TVelmora>();
        W().show();
        QVERIFY(QTest::qWaitForWindowExposed(&W()));
        W().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&W()));
        opened_.clear();
        focusPath_.clear();
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            focusPath_ << (now == nullptr ? QStringLiteral("(none)") : now->objectName());
        });
    }

    void cleanup() {
        disconnect(qApp, &QApplication::focusChanged, this, nullptr);
        window_.reset();
        dialogs_.reset();
        dir_.reset();
        QAccessible::installUpdateHandler(nullptr);
    }

    // What is typed into a password box reaches assistive technology as one "*" a character,
    // whether typed, deleted, replaced or set; other boxes send their text as it is.
    void passwordCharactersNeverLeaveTheProgram() {
        const QString secret = QStringLiteral("Se1!\u00e9");
        for (const char* name : {"PassEdit", "PassEdit2"}) {
            auto* box = Find<QLineEdit>(W(), name);
            g_events.clear();
            box->setFocus();
            Keys(box, secret);
            QTest::keyClick(box, Qt::Key_Backspace);
            box->selectAll();
            Keys(box, QStringLiteral("x"));  // replaces the selection
            box->setText(secret);            // as a paste would
            box->selectAll();
            QTest::keyClick(box, Qt::Key_Delete);
            int stars = 0;
            for (const Recorded& event : g_events) {
                if (event.object != box) {
                    continue;
                }
                for (const QString& text : event.texts) {
                    QVERIFY2(text.count(QLatin1Char('*')) == text.size(),
                             qPrintable(QStringLiteral("%1 sent \"%2\"").arg(name, text)));
                    stars += static_cast<int>(text.size());
                }
            }
            // The events were sent, masked: five typed, one deleted, four replaced, ...
            QVERIFY2(stars >= 2 * secret.size(), name);
            // Asked for its text, the box tells no more.
            Keys(box, secret);
            QCOMPARE(Iface(box)->text(QAccessible::Value), QStringLiteral("*****"));
            QVERIFY(Iface(box)->state().passwordEdit);
            if (QAccessibleTextInterface* text = Iface(box)->textInterface()) {
                QVERIFY(!text->text(0, text->characterCount()).contains(QLatin1Char('S')));
            }
        }
        // Not a password box: its text goes as typed.
        g_events.clear();
        auto* fileBox = Find<QLineEdit>(W(), "FileName");
        fileBox->setFocus();
        Keys(fileBox, QStringLiteral("ab"));
        const auto inserted = EventsOf(fileBox, QAccessible::TextInserted);
        QCOMPARE(inserted.size(), std::size_t{2});
        QCOMPARE(inserted.back().texts, QStringList{QStringLiteral("b")});
    }

    // Masking does not wait for the focus: a window that was never made active (no window
    // manager, a kiosk session) gets no focus events, yet takes typing into the box under the
    // pointer. What reaches the box there goes out as "*" too.
    void passwordCharactersAreMaskedInAWindowNeverMadeActive() {
        window_.reset();
        TVelmora window;
        window.setAttribute(Qt::WA_ShowWithoutActivating);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Keys(Find<QLineEdit>(window, "FileName"), file_);
        Click(window, "Next");
        Click(window, "Next");
        QCOMPARE(ShownPages(window), QStringLiteral("Pass1"));
        auto* box = Find<QLineEdit>(window, "PassEdit");
        QVERIFY(!window.isActiveWindow());
        QVERIFY(!box->hasFocus());
        g_events.clear();
        const QString secret = QStringLiteral("Se1!\u00e9");
        Keys(box, secret);
        QCOMPARE(box->text(), secret);
        int stars = 0;
        for (const Recorded& event : EventsOf(box, QAccessible::TextInserted)) {
            QCOMPARE(event.texts, QStringList{QStringLiteral("*")});
            ++stars;
        }
        QCOMPARE(stars, static_cast<int>(secret.size()));
    }

    // The gauge is a progress bar named "Operation progress" with a value from 0 to 100, whose
    // changes are told at most once a quarter second, the latest always; its description names
    // the file being coded.
    void gaugeIsAProgressBarThatTellsItsValue() {
        auto* gauge = Find<velmora::wizard::Gauge>(W(), "Gauge1");
        QAccessibleInterface* iface = Iface(gauge);
        QCOMPARE(iface->role(), QAccessible::ProgressBar);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Operation progress"));
        QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("Current File:"));
        QAccessibleValueInterface* value = iface->valueInterface();
        QVERIFY(value != nullptr);
        QCOMPARE(value->minimumValue().toInt(), 0);
        QCOMPARE(value->maximumValue().toInt(), 100);
        QCOMPARE(value->currentValue().toInt(), 0);

        g_events.clear();
        for (int percent = 1; percent <= 100; ++percent) {
            gauge->SetProgress(percent);
        }
        QCOMPARE(value->currentValue().toInt(), 100);
        QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("100%"));
        // The first change is told at once, the latest once a quarter second has passed since the
        // one told before; then nothing more, since nothing changed.
        QCOMPARE(EventsOf(gauge, QAccessible::ValueChanged).front().value.toInt(), 1);
        QTRY_COMPARE(EventsOf(gauge, QAccessible::ValueChanged).back().value.toInt(), 100);
        const std::size_t told = EventsOf(gauge, QAccessible::ValueChanged).size();
        QTest::qWait(2 * velmora::wizard::Gauge::kAnnounceInterval);
        const auto events = EventsOf(gauge, QAccessible::ValueChanged);
        QCOMPARE(events.size(), told);
        // However slow the machine: never two within a quarter second (times in whole
        // milliseconds, so one may seem a millisecond short).
        for (std::size_t i = 1; i < events.size(); ++i) {
            const auto apart = std::chrono::duration_cast<std::chrono::milliseconds>(
                events[i].at - events[i - 1].at);
            QVERIFY2(apart.count() >= velmora::wizard::Gauge::kAnnounceInterval - 1,
                     qPrintable(QStringLiteral("two values told %1 ms apart").arg(apart.count())));
        }

        // A whole run: the value goes up to 100, a few events a second at most, and the
        // description follows the file.
        Type(W(), "FileName", file_);
        Key("FileName", Qt::Key_Return);
        Key("Group2Item0", Qt::Key_Return);
        Type(W(), "PassEdit", QStringLiteral("pw"));
        Type(W(), "PassEdit2", QStringLiteral("pw"));
        g_events.clear();
        Key("PassEdit2", Qt::Key_Return);
        QCOMPARE(W().CurrentStep(), 4);
        QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("Current File: notes.txt"));
        QVERIFY(!EventsOf(gauge, QAccessible::DescriptionChanged).empty());
        QTRY_COMPARE(value->currentValue().toInt(), 100);
        QTRY_VERIFY(!EventsOf(gauge, QAccessible::ValueChanged).empty() &&
                    EventsOf(gauge, QAccessible::ValueChanged).back().value.toInt() == 100);
    }

    // The links are reached with Tab after the buttons, open on Enter or Space or through their
    // accessible action, are named by their text and described by their hint.
    void linksAreFocusableAndOpenFromTheKeyboard() {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        auto* home = Find<QLabel>(W(), "Label16");
        auto* credit = Find<QLabel>(W(), "Label15");
        QCOMPARE(Iface(home)->role(), QAccessible::Link);
        QCOMPARE(Name(home), home->text());
        QCOMPARE(Description(home), QStringLiteral("Velmora home page"));
        QCOMPARE(Name(credit), credit->text());
        QCOMPARE(Description(credit), QString::fromUtf8(velmora::wizard::kArtworkUrl));
        QVERIFY(Iface(credit)->state().focusable);

        Find(W(), "Cancel")->setFocus();
        Key("Cancel", Qt::Key_Tab);
        QCOMPARE(FocusName(), QStringLiteral("Label16"));
        Key("Label16", Qt::Key_Return);
        Key("Label16", Qt::Key_Tab);
        QCOMPARE(FocusName(), QStringLiteral("Label15"));
        Key("Label15", Qt::Key_Space);
        QAccessibleActionInterface* actions = Iface(home)->actionInterface();
        QVERIFY(actions != nullptr);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        const QString homeUrl = QString::fromUtf8(velmora::wizard::kHomeUrl);
        QCOMPARE(opened_,
                 (QStringList{homeUrl, QString::fromUtf8(velmora::wizard::kArtworkUrl), homeUrl}));
        // Nothing else happened: still on step 1, the window open.
        QCOMPARE(W().CurrentStep(), 1);
        QVERIFY(W().isVisible());
    }

    // Enter in a box or on a choice goes on as Next would; on a focused button it presses that
    // button; in the password text it starts a new line. Esc acts as Cancel. The buttons look as
    // they did.
    void enterGoesOnAndEscapeActsAsCancel() {
        auto* next = Find<QPushButton>(W(), "Next");
        const QImage nextBefore = next->grab().toImage();
        Key("FileName", Qt::Key_Return);  // no file yet
        QCOMPARE(W().CurrentStep(), 1);
        Type(W(), "FileName", file_);
        Key("FileName", Qt::Key_Enter);  // the keypad's Enter too
        QCOMPARE(W().CurrentStep(), 2);
        Key("Group2Item0", Qt::Key_Down);  // the arrows move among the methods
        QCOMPARE(FocusName(), QStringLiteral("Group2Item1"));
        Key("Group2Item1", Qt::Key_Return);
        QCOMPARE(ShownPages(W()), QStringLiteral("Pass2"));
        Keys(Find(W(), "Memo1"), QStringLiteral("a"));
        Key("Memo1", Qt::Key_Return);
        Keys(Find(W(), "Memo1"), QStringLiteral("b"));
        QCOMPARE(W().CurrentStep(), 3);
        QCOMPARE(Find<QPlainTextEdit>(W(), "Memo1")->toPlainText(), QStringLiteral("a\nb"));
        // A focused button is pressed by Enter, not Next: Back here.
        Key("Memo1", Qt::Key_Tab);
        QCOMPARE(FocusName(), QStringLiteral("Back"));
        Key("Back", Qt::Key_Return);
        QCOMPARE(W().CurrentStep(), 2);
        Key("Group2Item1", Qt::Key_Up);
        Key("Group2Item0", Qt::Key_Return);
        Type(W(), "PassEdit", QStringLiteral("pw"));
        Key("PassEdit", Qt::Key_Tab);
        QCOMPARE(FocusName(), QStringLiteral("PassEdit2"));
        Keys(Find(W(), "PassEdit2"), QStringLiteral("pw"));
        Key("PassEdit2", Qt::Key_Return);
        QCOMPARE(W().CurrentStep(), 4);
        QCOMPARE(dialogs_->shown.size(), 1);
        QVERIFY(dialogs_->shown.first().startsWith(QStringLiteral("message: Encryption done")));
        QVERIFY(ReadFile(file_) != RandomBytes(3000, 9));
        // On step 4 Enter with the focus on Close closes; Back then Space on Back goes back first.
        QCOMPARE(FocusName(), QStringLiteral("Cancel"));
        Key("Cancel", Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(FocusName(), QStringLiteral("Back"));  // Next is off
        Key("Back", Qt::Key_Space);
        QCOMPARE(W().CurrentStep(), 3);
        Key("PassEdit", Qt::Key_Escape);
        QVERIFY(!W().isVisible());
        // Keyboard use left the buttons' look as it was.
        QCOMPARE(next->grab().toImage(), nextBefore);
    }

    void escapeStopsARun() {
        QVERIFY(WriteFile(file_, RandomBytes(6 << 20, 4)));
        Type(W(), "FileName", file_);
        Key("FileName", Qt::Key_Return);
        Key("Group2Item0", Qt::Key_Return);
        Type(W(), "PassEdit", QStringLiteral("pw"));
        Type(W(), "PassEdit2", QStringLiteral("pw"));
        QTimer::singleShot(0, &W(), [this] {
            QVERIFY(W().Running());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        });
        Key("PassEdit2", Qt::Key_Return);
        QCOMPARE(dialogs_->shown, QStringList{QStringLiteral("message: ") +
                                              QString::fromUtf8(velmora::messages::kUserAbort)});
        QCOMPARE(ReadFile(file_), RandomBytes(6 << 20, 4));
        QVERIFY(W().isVisible());
    }

    // Each page's instructions are the description of the control that has the focus when the
    // page comes up, or of the page where that is a button.
    void instructionsAreReadWithTheFirstControl_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("files") << "FileName" << QStringList{"Label1"};
        QTest::newRow("password") << "PassEdit" << QStringList{"Label4", "Label6"};
        QTest::newRow("password text") << "Memo1" << QStringList{"Label7"};
        QTest::newRow("key file") << "FilenameEdit1" << QStringList{"Label8", "Label10"};
        QTest::newRow("progress") << "Group4" << QStringList{"Label11"};
    }

    void instructionsAreReadWithTheFirstControl() {
        QFETCH(QString, control);
        QFETCH(QStringList, labels);
        const QString description = Description(Find(W(), qPrintable(control))).simplified();
        for (const QString& label : labels) {
            const QString text = Find<QLabel>(W(), qPrintable(label))->text().simplified();
            QVERIFY2(description.contains(text), qPrintable(description));
        }
        // Read as sentences, not broken where the label breaks its lines.
        QVERIFY(!Description(Find(W(), qPrintable(control))).contains(QStringLiteral("the\nname")));
    }

    // The browse buttons take the focus after their box, are named for what they open and open
    // it on Enter or Space; their boxes tell of Alt+Down.
    void browseButtonsAreNamedAndReachable() {
        struct Box {
            const char* box;
            const char* name;
            const char* keys;
        };
        const Box boxes[] = {
            {"FileName", "Browse for the file", "Alt+Down browses for the file."},
            {"DirName", "Browse for the folder", "Alt+Down browses for the folder."},
            {"FilenameEdit1", "Browse for the key file", "Alt+Down browses for the key file."},
        };
        for (const Box& box : boxes) {
            auto* edit = Find<velmora::wizard::BrowseEdit>(W(), box.box);
            QToolButton* button = edit->BrowseButton();
            QCOMPARE(Name(button), QString::fromLatin1(box.name));
            QVERIFY(Description(edit).endsWith(QString::fromLatin1(box.keys)));
            QVERIFY(button->focusPolicy() & Qt::TabFocus);
        }
        Key("FileName", Qt::Key_Tab);
        auto* fileButton = Find<velmora::wizard::BrowseEdit>(W(), "FileName")->BrowseButton();
        QCOMPARE(QApplication::focusWidget(), fileButton);
        QTest::keyClick(fileButton, Qt::Key_Return);
        QTest::keyClick(fileButton, Qt::Key_Space);
        QCOMPARE(dialogs_->fileStarts.size(), 2);
        QCOMPARE(W().CurrentStep(), 1);
        QTest::keyClick(fileButton, Qt::Key_Tab);
        QCOMPARE(FocusName(), QStringLiteral("DirName"));
    }

    // On a page change the focus goes straight to the new page's first control, through no
    // other control on the way.
    void focusGoesStraightToTheNewPage() {
        Type(W(), "FileName", file_);
        focusPath_.clear();
        Key("FileName", Qt::Key_Return);
        QCOMPARE(focusPath_, QStringList{QStringLiteral("Group2Item0")});
        focusPath_.clear();
        Key("Group2Item0", Qt::Key_Return);
        QCOMPARE(focusPath_, QStringList{QStringLiteral("PassEdit")});
        Find(W(), "Back")->setFocus();
        focusPath_.clear();
        Key("Back", Qt::Key_Return);
        QCOMPARE(focusPath_, QStringList{QStringLiteral("Group2Item0")});
        Key("Group2Item0", Qt::Key_Return);
        Type(W(), "PassEdit", QStringLiteral("pw"));
        Type(W(), "PassEdit2", QStringLiteral("pw"));
        focusPath_.clear();
        Key("PassEdit2", Qt::Key_Return);
        QCOMPARE(focusPath_, QStringList{QStringLiteral("Cancel")});
    }

    // The window is a window named by its caption, the artwork's panel a plain panel.
    void windowAndPanelHaveTheirRoles() {
        QCOMPARE(Iface(&W())->role(), QAccessible::Window);
        QCOMPARE(Name(&W()), QStringLiteral("File Velmora v1.0"));
        QCOMPARE(Iface(Find(W(), "Panel1"))->role(), QAccessible::Pane);
        QCOMPARE(Iface(Find(W(), "Group1"))->role(), QAccessible::Grouping);
        // The window is one of the application's, as a screen reader walks them.
        QAccessibleInterface* application = Iface(qApp);
        bool listed = false;
        for (int i = 0; i < application->childCount(); ++i) {
            listed = listed || application->child(i)->object() == &W();
        }
        QVERIFY(listed);
    }

    // A box with the focus has a ring around it in the window's text colour; the ring goes with
    // the focus and is not seen by screen readers.
    void focusedBoxesShowAFrame() {
        auto* ring = W().findChild<velmora::wizard::FocusRing*>();
        QVERIFY(ring != nullptr);
        const int width = ring->Width();
        QVERIFY(width >= 1);
        for (const char* name : {"FileName", "DirName"}) {
            QWidget* box = Find(W(), name);
            box->setFocus();
            QTRY_VERIFY(ring->isVisible());
            QCOMPARE(ring->widget(), box);
            QVERIFY(ring->geometry().contains(box->geometry()));
            const QImage shot = W().grab().toImage();
            const QPoint corner = box->mapTo(&W(), QPoint(0, box->height() / 2));
            QCOMPARE(shot.pixelColor(corner - QPoint(1, 0)), velmora::wizard::kNavy);
            QCOMPARE(shot.pixelColor(corner + QPoint(box->width(), 0)), velmora::wizard::kNavy);
            QVERIFY(shot.pixelColor(corner + QPoint(box->width() / 2, 0)) !=
                    velmora::wizard::kNavy);
            QAccessibleInterface* page = Iface(box->parentWidget());
            for (int i = 0; i < page->childCount(); ++i) {
                QVERIFY(qobject_cast<QFocusFrame*>(page->child(i)->object()) == nullptr);
            }
        }
        const QImage withRing = W().grab().toImage();
        Find(W(), "Next")->setFocus();
        QTRY_VERIFY(!ring->isVisible());
        QVERIFY(W().grab().toImage() != withRing);
        Type(W(), "FileName", file_);
        Key("FileName", Qt::Key_Return);
        QVERIFY(!ring->isVisible());  // on a choice
        Key("Group2Item0", Qt::Key_Return);
        QCOMPARE(ring->widget(), Find(W(), "PassEdit"));
        QVERIFY(ring->isVisible());
    }

    // A window whose focus has not reached a box shows no ring (a window that is never made
    // active, as under a display without a window manager, gets no focus at all).
    void noRingBeforeABoxHasTheFocus() {
        QWidget window;
        auto* ring = new velmora::wizard::FocusRing(&window);
        window.setAttribute(Qt::WA_ShowWithoutActivating);
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!ring->isVisible());
    }

    // At any scale the gauge paints every pixel of its rectangle: nothing that was there before
    // shows through.
    void gaugeFillsItsWholeRectangleAtAnyScale_data() {
        QTest::addColumn<qreal>("scale");
        QTest::newRow("1x") << 1.0;
        QTest::newRow("1.25x") << 1.25;
        QTest::newRow("1.5x") << 1.5;
        QTest::newRow("1.75x") << 1.75;
        QTest::newRow("2x") << 2.0;
    }

    void gaugeFillsItsWholeRectangleAtAnyScale() {
        QFETCH(qreal, scale);
        velmora::wizard::Gauge gauge;
        gauge.setFont(velmora::wizard::WindowFont());
        gauge.resize(265, 25);
        for (const int percent : {0, 37, 100}) {
            gauge.SetProgress(percent);
            // Qt rounds a widget's size to whole device pixels.
            const QSize device(qRound(265 * scale), qRound(25 * scale));
            QImage image(device, QImage::Format_ARGB32);
            image.fill(Qt::magenta);
            image.setDevicePixelRatio(scale);
            gauge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            int left = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    left += image.pixelColor(x, y) == QColor(Qt::magenta) ? 1 : 0;
                }
            }
            QVERIFY2(
                left == 0,
                qPrintable(QStringLiteral("%1 pixels unpainted at %2%").arg(left).arg(percent)));
        }
    }
};

int main(int argc, char** argv) {
    velmora::wizard::Application app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    velmora::wizard::ApplyLook(app);
    AccessibilityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AccessibilityTest.moc"
