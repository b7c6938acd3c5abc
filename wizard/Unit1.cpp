#include "Unit1.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>

#include "Accessibility.h"
#include "AppInfo.h"
#include "Dialogs.h"
#include "DirectoryEdit.h"
#include "FilenameEdit.h"
#include "FocusRing.h"
#include "Gauge.h"
#include "LinkLabel.h"
#include "Look.h"
#include "PageTexts.h"
#include "Panel.h"
#include "PasswordText.h"
#include "StartArguments.h"
#include "TextFit.h"
#include "TypedText.h"
#include "platform/FileSystem.h"

using velmora::wizard::BrowseEdit;
using velmora::wizard::DirectoryEdit;
using velmora::wizard::FilenameEdit;
using velmora::wizard::Gauge;
using velmora::wizard::LinkLabel;
using velmora::wizard::SpokenText;
namespace texts = velmora::steps::texts;

namespace {

constexpr int kClientWidth = 570;
constexpr int kClientHeight = 312;
const QRect kPageRect1{264, 2, 297, 265};
const QRect kPageRect{264, 3, 297, 265};

// Texts break lines with "\r\n", as the engine's messages do.
QString Text(const char* text) {
    return QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// A label that takes the size of its text.
QLabel* AddLabel(QWidget* parent, const char* name, int left, int top, const char* text) {
    auto* label = new QLabel(Text(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(left, top);
    label->adjustSize();
    velmora::wizard::MarkAutoSize(label);
    return label;
}

// A label of a fixed size whose text starts at its top left.
QLabel* AddFixedLabel(QWidget* parent, const char* name, const QRect& place, const char* text,
                      bool wordWrap) {
    auto* label = new QLabel(Text(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(place);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(wordWrap);
    return label;
}

QGroupBox* AddPage(QWidget* parent, const char* name, const QRect& place, const char* caption) {
    auto* page = new QGroupBox(QString::fromUtf8(caption), parent);
    page->setObjectName(QString::fromLatin1(name));
    page->setGeometry(place);
    page->setAccessibleName(QString::fromUtf8(caption).trimmed());
    return page;
}

template <typename Edit>
Edit* AddEdit(QWidget* parent, const char* name, const QRect& place, const char* hint,
              QLabel* label) {
    auto* edit = new Edit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(place);
    edit->setToolTip(QString::fromUtf8(hint));
    if (label != nullptr) {
        label->setBuddy(edit);
        edit->setAccessibleName(label->text().remove(QLatin1Char(':')).trimmed());
    }
    return edit;
}

// A password box shows "*" for every character typed, whatever the style's own mask is, and
// tells screen readers no more.
void ShowStars(QLineEdit* edit) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    velmora::wizard::MaskTypedText(edit);
}

// A page's instructions, read out as the description of the control that takes the focus when the
// page comes up; `more` follows them.
void Describe(QWidget* control, std::initializer_list<const QLabel*> labels,
              const QString& more = QString()) {
    QStringList parts;
    for (const QLabel* label : labels) {
        parts << SpokenText(label->text());
    }
    if (!more.isEmpty()) {
        parts << more;
    }
    control->setAccessibleDescription(parts.join(QLatin1Char('\n')));
}

// The local file or folder a drag carries, when it carries exactly one.
QString DraggedPath(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) {
        return {};
    }
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) {
        return {};
    }
    return urls.front().toLocalFile();
}

// How typed text becomes key bytes: as VELMORA_CHARSET says (for scripts and tests), else as the
// setting "charset" says, else in the code page of the user's language. A name that means nothing
// is passed over.
velmora::Charset TypedCharset() {
    QString name = qEnvironmentVariable("VELMORA_CHARSET");
    if (name.isEmpty()) {
        name = QSettings(QStringLiteral("Velmora"), QStringLiteral("Velmora"))
                   .value(QStringLiteral("charset"))
                   .toString();
    }
    if (const auto charset = velmora::CharsetNamed(name.toStdString())) {
        return *charset;
    }
    return velmora::UserCharset();
}

// Text typed into a password box or the password text: its key bytes. Throws TypedTextRefusal
// (a refusal of the run) for a character the code page cannot hold.
std::string Typed(const QString& text) {
    return velmora::KeyBytes(text.toUtf8().toStdString(), TypedCharset());
}
std::string PathBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The step model names files in UTF-8; the file system is asked in its own encoding.
velmora::steps::FileProbe QtFileProbe() {
    const auto bytes = [](const std::string& utf8) {
        return PathBytes(QString::fromStdString(utf8));
    };
    return {[bytes](const std::string& path) { return velmora::platform::FileExists(bytes(path)); },
            [bytes](const std::string& path) {
                return velmora::platform::DirectoryExists(bytes(path));
            }};
}

}  // namespace

TVelmora::TVelmora(QWidget* parent) : QWidget(parent), steps_(*this, QtFileProbe()) {
    velmora::wizard::InstallAccessibility();
    setObjectName(QStringLiteral("Velmora"));
    setWindowTitle(QString::fromUtf8(velmora::wizard::kWindowCaption));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(velmora::wizard::WindowFont());
    QPalette navy = palette();
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        navy.setColor(QPalette::Active, role, velmora::wizard::kNavy);
        navy.setColor(QPalette::Inactive, role, velmora::wizard::kNavy);
    }
    setPalette(navy);
    setAcceptDrops(true);

    BuildPanel();
    BuildButtons();
    BuildFilesPage();
    BuildMethodPage();
    BuildPasswordPage();
    BuildPasswordTextPage();
    BuildKeyFilePage();
    BuildProgressPage();
    SetTabOrder();
    velmora::wizard::CondenseToFit(this);
    // Shows which text box has the focus; owned by the window.
    new velmora::wizard::FocusRing(this);

    if (const QScreen* screen = this->screen()) {
        const QRect desktop = screen->availableGeometry();
        move(desktop.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
    }
    FormCreate();
}

TVelmora::~TVelmora() = default;

// ---- Layout ----------------------------------------------------------------------------------

void TVelmora::BuildPanel() {
    panel1_ = new velmora::wizard::Panel(this);
    panel1_->setObjectName(QStringLiteral("Panel1"));
    panel1_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel1_->setLineWidth(1);
    panel1_->setGeometry(8, 8, 247, 294);
    panel1_->setAccessibleName(QStringLiteral("Velmora"));

    image1_ = new QLabel(panel1_);
    image1_->setObjectName(QStringLiteral("Image1"));
    image1_->setPixmap(QPixmap(QStringLiteral(":/velmora/artwork.jpg")));
    image1_->setGeometry(1, 1, 245, 292);
    image1_->setAccessibleName(QStringLiteral("Velmora artwork"));

    label16_ = new LinkLabel(panel1_);
    label16_->setObjectName(QStringLiteral("Label16"));
    label16_->setText(QString::fromUtf8(velmora::wizard::kHomeText));
    label16_->setFont(velmora::wizard::LinkFont());
    label16_->setToolTip(QString::fromLatin1(texts::kHomePageHint));
    // Screen readers name a link by its text, as it is seen; the hint describes it.
    label16_->setAccessibleName(label16_->text());
    label16_->setAccessibleDescription(label16_->toolTip());
    label16_->move(6, 4);
    label16_->adjustSize();
    velmora::wizard::MarkAutoSize(label16_);
    connect(label16_, &LinkLabel::clicked, this, &TVelmora::Label16Click);

    label15_ = new LinkLabel(panel1_);
    label15_->setObjectName(QStringLiteral("Label15"));
    label15_->setText(QString::fromUtf8(velmora::wizard::kArtworkCredit));
    label15_->setFont(velmora::wizard::LinkFont());
    label15_->setToolTip(QString::fromUtf8(velmora::wizard::kArtworkUrl));
    label15_->setAccessibleName(label15_->text());
    label15_->setAccessibleDescription(label15_->toolTip());
    label15_->move(118, 276);
    label15_->adjustSize();
    velmora::wizard::MarkAutoSize(label15_);
    connect(label15_, &LinkLabel::clicked, this, &TVelmora::Label15Click);
}

void TVelmora::BuildButtons() {
    const auto add = [this](const char* name, int left, const char* caption, const char* hint) {
        auto* button = new QPushButton(QString::fromUtf8(caption), this);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(left, 278, 65, 25);
        button->setToolTip(QString::fromUtf8(hint));
        button->setAutoDefault(false);
        return button;
    };
    back_ = add("Back", 352, "<< Back", "Step back");
    back_->setAccessibleName(QStringLiteral("Back"));
    next_ = add("Next", 424, "Next >>", "Next step");
    next_->setAccessibleName(QStringLiteral("Next"));
    cancel_ = add("Cancel", 496, "Cancel", texts::kCancelHint);
    connect(back_, &QPushButton::clicked, this, &TVelmora::BackClick);
    connect(next_, &QPushButton::clicked, this, &TVelmora::NextClick);
    connect(cancel_, &QPushButton::clicked, this, &TVelmora::CancelClick);
}

void TVelmora::BuildFilesPage() {
    group1_ = AddPage(this, "Group1", kPageRect1, texts::kFilesPageCaption);
    QLabel* label1 =
        AddFixedLabel(group1_, "Label1", {16, 16, 263, 130}, texts::kFilesPageText, true);
    QLabel* label2 = AddLabel(group1_, "Label2", 16, 168, texts::kFileBoxLabel);
    fileName_ =
        AddEdit<FilenameEdit>(group1_, "FileName", {16, 184, 265, 21}, texts::kFileBoxHint, label2);
    QLabel* label3 = AddLabel(group1_, "Label3", 16, 216, texts::kFolderBoxLabel);
    dirName_ = AddEdit<DirectoryEdit>(group1_, "DirName", {16, 232, 265, 21}, texts::kFolderBoxHint,
                                      label3);
    fileName_->BrowseButton()->setAccessibleName(QStringLiteral("Browse for the file"));
    dirName_->BrowseButton()->setAccessibleName(QStringLiteral("Browse for the folder"));
    Describe(fileName_, {label1}, QStringLiteral("Alt+Down browses for the file."));
    dirName_->setAccessibleDescription(QStringLiteral("Alt+Down browses for the folder."));
    connect(fileName_, &QLineEdit::textChanged, this, &TVelmora::FileNameChange);
    connect(dirName_, &QLineEdit::textChanged, this, &TVelmora::DirNameChange);
}

void TVelmora::BuildMethodPage() {
    group2_ = AddPage(this, "Group2", kPageRect, texts::kMethodPageCaption);
    group2_->setToolTip(QString::fromLatin1(texts::kMethodPageHint));
    methods_ = new QButtonGroup(group2_);
    const char* const captions[] = {
        texts::kPasswordMethod,
        texts::kPasswordTextMethod,
        texts::kKeyFileMethod,
    };
    // The choices share the page's height below its caption, one column.
    constexpr int kTop = 16;
    constexpr int kBottom = 259;
    constexpr int kSlot = (kBottom - kTop) / 3;
    for (int i = 0; i < 3; ++i) {
        auto* item = new QRadioButton(QString::fromUtf8(captions[i]), group2_);
        item->setObjectName(QStringLiteral("Group2Item%1").arg(i));
        item->setGeometry(8, kTop + i * kSlot, 281, kSlot);
        item->setAccessibleName(QString::fromUtf8(captions[i])
                                    .replace(QStringLiteral("&&"), QStringLiteral("&"))
                                    .simplified());
        methods_->addButton(item, i);
    }
    methods_->button(velmora::kMethodPassword)->setChecked(true);
}

void TVelmora::BuildPasswordPage() {
    pass1_ = AddPage(this, "Pass1", kPageRect, texts::kPasswordPageCaption);
    QLabel* label4 =
        AddFixedLabel(pass1_, "Label4", {16, 32, 265, 89}, texts::kPasswordPageNote, true);
    QLabel* label5 = AddLabel(pass1_, "Label5", 16, 128, texts::kPasswordLabel);
    passEdit_ =
        AddEdit<QLineEdit>(pass1_, "PassEdit", {16, 144, 265, 21}, texts::kPasswordHint, label5);
    ShowStars(passEdit_);
    QLabel* label14 = AddLabel(pass1_, "Label14", 16, 168, texts::kRepeatPasswordLabel);
    passEdit2_ = AddEdit<QLineEdit>(pass1_, "PassEdit2", {16, 184, 265, 21},
                                    texts::kRepeatPasswordHint, label14);
    ShowStars(passEdit2_);
    QLabel* label6 =
        AddFixedLabel(pass1_, "Label6", {16, 208, 265, 39}, texts::kPasswordLengthNote, true);
    Describe(passEdit_, {label4, label6});
}

void TVelmora::BuildPasswordTextPage() {
    pass2_ = AddPage(this, "Pass2", kPageRect, texts::kPasswordPageCaption);
    QLabel* label7 =
        AddFixedLabel(pass2_, "Label7", {16, 24, 265, 52}, texts::kPasswordTextPageText, false);
    memo1_ = new QPlainTextEdit(pass2_);
    memo1_->setObjectName(QStringLiteral("Memo1"));
    memo1_->setGeometry(16, 88, 265, 161);
    memo1_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo1_->setTabChangesFocus(true);
    // Every line is a password: keep it out of input-method dictionaries.
    memo1_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                Qt::ImhNoAutoUppercase);
    memo1_->setAccessibleName(QStringLiteral("Password text, one password a line"));
    // The hint is kept for screen readers only, after the page's instructions; it is not shown as
    // a tooltip.
    Describe(memo1_, {label7}, QString::fromLatin1(texts::kPasswordTextHint));
}

void TVelmora::BuildKeyFilePage() {
    pass3_ = AddPage(this, "Pass3", kPageRect, texts::kPasswordPageCaption);
    QLabel* label8 =
        AddFixedLabel(pass3_, "Label8", {16, 32, 265, 113}, texts::kKeyFilePageText, false);
    QLabel* label9 = AddLabel(pass3_, "Label9", 16, 152, texts::kKeyFileBoxLabel);
    filenameEdit1_ = AddEdit<FilenameEdit>(pass3_, "FilenameEdit1", {16, 168, 265, 21},
                                           texts::kKeyFileBoxHint, label9);
    QLabel* label10 =
        AddFixedLabel(pass3_, "Label10", {16, 200, 265, 60}, texts::kKeyFileNote, false);
    filenameEdit1_->BrowseButton()->setAccessibleName(QStringLiteral("Browse for the key file"));
    Describe(filenameEdit1_, {label8, label10},
             QStringLiteral("Alt+Down browses for the key file."));
}

void TVelmora::BuildProgressPage() {
    group4_ = AddPage(this, "Group4", kPageRect, texts::kProgressPageCaption);
    QLabel* label11 =
        AddFixedLabel(group4_, "Label11", {16, 32, 265, 65}, texts::kProgressPageText, false);
    // The focus lands on Close on this page: the page itself carries its instructions.
    Describe(group4_, {label11});
    AddLabel(group4_, "Label12", 16, 96, texts::kProgressLabel);
    fileLabel_ = AddLabel(group4_, "FileLabel", 16, 120, texts::kCurrentFileLabel);
    gauge1_ = new Gauge(group4_);
    gauge1_->setObjectName(QStringLiteral("Gauge1"));
    gauge1_->setGeometry(16, 136, 265, 25);
    gauge1_->setAccessibleName(QStringLiteral("Operation progress"));
    gauge1_->setAccessibleDescription(fileLabel_->text());
    const QString credits =
        QStringLiteral("Version %1\n\nFile Velmora codes files in place.\n%2\n\n%3")
            .arg(QString::fromUtf8(velmora::wizard::kVersionText),
                 QString::fromUtf8(velmora::wizard::kHomeText),
                 QString::fromUtf8(velmora::wizard::kArtworkCredit));
    QLabel* label13 = AddFixedLabel(group4_, "Label13", {16, 168, 265, 92}, "", true);
    label13->setText(credits);
    label13->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
}

void TVelmora::SetTabOrder() {
    const QList<QWidget*> order = {fileName_,
                                   fileName_->BrowseButton(),
                                   dirName_,
                                   dirName_->BrowseButton(),
                                   methods_->button(0),
                                   methods_->button(1),
                                   methods_->button(2),
                                   passEdit_,
                                   passEdit2_,
                                   memo1_,
                                   filenameEdit1_,
                                   filenameEdit1_->BrowseButton(),
                                   back_,
                                   next_,
                                   cancel_,
                                   label16_,
                                   label15_};
    for (qsizetype i = 0; i + 1 < order.size(); ++i) {
        setTabOrder(order[i], order[i + 1]);
    }
}

// ---- Steps -----------------------------------------------------------------------------------

void TVelmora::FormCreate() {
    steps_.FormCreate();
    // The engine starts idle: Cancel closes the window until a run begins.
}

void TVelmora::FormClose() {}

void TVelmora::OpenWith(const std::vector<std::string>& arguments) {
    const velmora::steps::StartRequest request =
        velmora::steps::ReadStartArguments(arguments, QtFileProbe());
    // Set as typed: each box's change handler switches the other box off.
    if (!request.folderBoxText.empty()) {
        dirName_->setText(QString::fromStdString(request.folderBoxText));
    }
    if (!request.fileBoxText.empty()) {
        fileName_->setText(QString::fromStdString(request.fileBoxText));
    }
    if (steps_.CurrentStep() == 1) {
        FocusPage();
    }
    if (!request.notice.empty()) {
        velmora::wizard::ShowMessageBox(this, QString::fromStdString(request.notice));
    }
}

void TVelmora::StepChanged() {
    using velmora::steps::Page;
    QWidget* const pages[] = {group1_, group2_, pass1_, pass2_, pass3_, group4_};
    const std::pair<QWidget*, bool> enabled[] = {{back_, steps_.BackEnabled()},
                                                 {next_, steps_.NextEnabled()},
                                                 {fileName_, steps_.FileBoxEnabled()},
                                                 {dirName_, steps_.FolderBoxEnabled()}};
    // What comes on comes first, then the focus moves, then the rest goes: hiding or disabling
    // the control that has the focus would pass it along the tab order first, and a screen reader
    // would read out the controls it passes.
    for (int i = 0; i < velmora::steps::kPageCount; ++i) {
        if (steps_.PageVisible(static_cast<Page>(i))) {
            pages[i]->setVisible(true);
        }
    }
    for (const auto& [control, on] : enabled) {
        if (on) {
            control->setEnabled(true);
        }
    }
    cancel_->setText(QString::fromLatin1(steps_.CancelCaption()));
    // The first control of a page takes the focus when the page comes up.
    const int shown = steps_.CurrentStep() * 8 + static_cast<int>(steps_.VisiblePage());
    if (shown != shownStep_) {
        shownStep_ = shown;
        FocusPage();
    }
    for (const auto& [control, on] : enabled) {
        if (!on) {
            control->setEnabled(false);
        }
    }
    for (int i = 0; i < velmora::steps::kPageCount; ++i) {
        if (!steps_.PageVisible(static_cast<Page>(i))) {
            pages[i]->setVisible(false);
        }
    }
}

void TVelmora::FocusPage() {
    using velmora::steps::Page;
    QWidget* first = nullptr;
    switch (steps_.CurrentStep()) {
        case 1:
            first = steps_.FileBoxEnabled() ? static_cast<QWidget*>(fileName_) : dirName_;
            break;
        case 2:
            first = methods_->checkedButton();
            break;
        case 3:
            first = steps_.PageVisible(Page::Password)       ? static_cast<QWidget*>(passEdit_)
                    : steps_.PageVisible(Page::PasswordText) ? static_cast<QWidget*>(memo1_)
                                                             : filenameEdit1_;
            break;
        default:
            first = cancel_;
            break;
    }
    if (first != nullptr) {
        first->setFocus(Qt::OtherFocusReason);
    }
}

void TVelmora::ClearProgressPage() {
    fileLabel_->setText(QString::fromLatin1(texts::kCurrentFileLabel));
    fileLabel_->setToolTip(QString());
    fileLabel_->adjustSize();
    gauge1_->setAccessibleDescription(fileLabel_->text());
    gauge1_->SetProgress(0);
}

void TVelmora::RunCoding() {
    engine_.RunCoding();
}

bool TVelmora::RunStopped() const {
    return engine_.Stopped();
}

void TVelmora::RequestStop() {
    engine_.RequestStop();
}

void TVelmora::CloseWindow() {
    close();
}

void TVelmora::NextClick() {
    steps_.NextClick();
}

void TVelmora::BackClick() {
    steps_.BackClick();
}

void TVelmora::CancelClick() {
    steps_.CancelClick();
}

void TVelmora::FileNameChange() {
    steps_.FileNameChange();
}

void TVelmora::DirNameChange() {
    steps_.DirNameChange();
}

void TVelmora::Label15Click() {
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(velmora::wizard::kArtworkUrl)));
}

void TVelmora::Label16Click() {
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(velmora::wizard::kHomeUrl)));
}

void TVelmora::closeEvent(QCloseEvent* event) {
    if (!steps_.CloseQuery()) {
        // The run stops; the window closes when it has unwound and the file it was coding is
        // left as it was.
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TVelmora::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!plain) {
                break;
            }
            event->accept();
            // Held down, Enter would run through the steps into a run.
            if (event->isAutoRepeat()) {
                return;
            }
            // The buttons keep their look (no default button's frame): Enter is handled here.
            if (auto* button = qobject_cast<QAbstractButton*>(focusWidget());
                button != nullptr && qobject_cast<QRadioButton*>(button) == nullptr) {
                button->click();
            } else {
                steps_.EnterPressed();
            }
            return;
        case Qt::Key_Escape:
            if (!plain) {
                break;
            }
            event->accept();
            if (!event->isAutoRepeat()) {
                steps_.EscapePressed();
            }
            return;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

// ---- Dropped files ---------------------------------------------------------------------------

BrowseEdit* TVelmora::DropBox(const QMimeData* mime) const {
    if (steps_.CurrentStep() != 1 || steps_.Running()) {
        return nullptr;
    }
    const QString path = DraggedPath(mime);
    if (path.isEmpty()) {
        return nullptr;
    }
    if (velmora::platform::FileExists(PathBytes(path))) {
        return fileName_->isEnabled() ? fileName_ : nullptr;
    }
    if (velmora::platform::DirectoryExists(PathBytes(path))) {
        return dirName_->isEnabled() ? dirName_ : nullptr;
    }
    return nullptr;
}

void TVelmora::dragEnterEvent(QDragEnterEvent* event) {
    if (DropBox(event->mimeData()) != nullptr) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TVelmora::dropEvent(QDropEvent* event) {
    BrowseEdit* box = DropBox(event->mimeData());
    if (box == nullptr) {
        event->ignore();
        return;
    }
    const QString path = DraggedPath(event->mimeData());
    if (box == fileName_) {
        fileName_->SetChosenFile(path);
    } else {
        dirName_->SetChosenFolder(path);
    }
    box->setFocus(Qt::OtherFocusReason);
    event->acceptProposedAction();
}

// ---- The engine's front end ------------------------------------------------------------------

void TVelmora::SetProgress(int percent) {
    gauge1_->SetProgress(percent);
}

void TVelmora::SetCurrentFile(const std::string& text) {
    const QString full = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    // A long name is shortened in its middle so that it stays on the page.
    const int room = group4_->width() - fileLabel_->x() - 8;
    fileLabel_->setText(fileLabel_->fontMetrics().elidedText(full, Qt::ElideMiddle, room));
    fileLabel_->setToolTip(full);
    fileLabel_->adjustSize();
    // The gauge's description names the file, for a screen reader that reads the progress.
    gauge1_->setAccessibleDescription(full);
}

void TVelmora::RepaintProgressPage() {
    group4_->repaint();
}

void TVelmora::PumpMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TVelmora::ShowMessage(const std::string& text) {
    if (steps_.CloseRequested()) {
        return;  // the user has closed the window: nothing more is shown
    }
    velmora::wizard::ShowMessageBox(
        this, QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

void TVelmora::ShowError(const std::string& text) {
    if (steps_.CloseRequested()) {
        return;
    }
    velmora::wizard::ShowErrorBox(
        this, QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

void TVelmora::StepBack() {
    BackClick();
}

velmora::Resolution TVelmora::AskInterruptedRun(const std::string& text) {
    if (steps_.CloseRequested()) {
        return velmora::Resolution::Leave;  // the window is closing: nothing more is asked
    }
    return velmora::wizard::AskInterruptedRun(
        this, QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

std::string TVelmora::Password() const {
    return Typed(passEdit_->text());
}

std::string TVelmora::PasswordRepeat() const {
    return Typed(passEdit2_->text());
}

std::shared_ptr<const std::string> TVelmora::PasswordText() const {
    // The raw text keeps every character as typed; its paragraph and line separators are the
    // line breaks the user sees.
    QString text = memo1_->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return std::make_shared<const std::string>(Typed(text));
}

std::string TVelmora::KeyFileName() const {
    return PathBytes(filenameEdit1_->FileName());
}

std::string TVelmora::FileName() const {
    return PathBytes(fileName_->FileName());
}

std::string TVelmora::FileBoxText() const {
    return fileName_->text().toStdString();
}

std::string TVelmora::FolderBoxText() const {
    return dirName_->text().toStdString();
}

std::string TVelmora::KeyFileBoxText() const {
    return filenameEdit1_->text().toStdString();
}

bool TVelmora::PasswordBoxEmpty() const {
    return passEdit_->text().isEmpty();
}

bool TVelmora::PasswordTextEmpty() const {
    return memo1_->document()->isEmpty();
}

std::string TVelmora::FolderName() const {
    return PathBytes(dirName_->text());
}

int TVelmora::MethodIndex() const {
    return methods_->checkedId();
}
