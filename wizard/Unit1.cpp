#include "Unit1.h"

// The window itself: its making and its steps (the step model's state shown on the controls, the
// paths the program starts with, the run started and stopped, the buttons and the links). Its
// other parts live in files of their own: the controls and their places (Controls.cpp), the
// close, key and drop events (WindowEvents.cpp), what a run shows, as the engine's observer
// (EngineObserver.cpp), and the request built from the boxes (Request.cpp).

#include <QAbstractButton>
#include <QDesktopServices>
#include <QScreen>
#include <QUrl>

#include "Accessibility.h"
#include "AppInfo.h"
#include "Dialogs.h"
#include "DirectoryEdit.h"
#include "FilenameEdit.h"
#include "FocusRing.h"
#include "Look.h"
#include "PageLayout.h"
#include "PathBytes.h"
#include "StartArguments.h"
#include "TextFit.h"
#include "base/Refusal.h"
#include "platform/FileSystem.h"

using velmora::wizard::PathBytes;

namespace {

using velmora::steps::ControlKind;
using velmora::steps::kLayout;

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
    setFixedSize(velmora::steps::kClientWidth, velmora::steps::kClientHeight);
    setFont(velmora::wizard::WindowFont());
    QPalette navy = palette();
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        navy.setColor(QPalette::Active, role, velmora::wizard::kNavy);
        navy.setColor(QPalette::Inactive, role, velmora::wizard::kNavy);
    }
    setPalette(navy);
    setAcceptDrops(true);

    BuildControls();
    ConnectControls();
    SetTabOrder();
    velmora::wizard::CondenseToFit(this);
    // Shows which text box has the focus; owned by the window.
    new velmora::wizard::FocusRing(this);

    if (const QScreen* screen = this->screen()) {
        const QRect desktop = screen->availableGeometry();
        move(desktop.center() -
             QPoint(velmora::steps::kClientWidth / 2, velmora::steps::kClientHeight / 2));
    }
    FormCreate();
}

TVelmora::~TVelmora() = default;

// ---- Steps -----------------------------------------------------------------------------------

void TVelmora::FormCreate() {
    steps_.FormCreate();
    // The engine starts idle: Cancel closes the window until a run begins.
}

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
    presenter_.Show(steps_, MethodIndex(), *this);
}

void TVelmora::FocusPage() {
    FocusControl(velmora::steps::FirstControl(steps_, MethodIndex()));
}

void TVelmora::ShowControl(int control, bool shown) {
    controls_[static_cast<std::size_t>(control)]->setVisible(shown);
}

void TVelmora::EnableControl(int control, bool enabled) {
    if (kLayout[control].kind == ControlKind::BrowseButton) {
        return;  // it lies inside its box, and is on and off with it
    }
    controls_[static_cast<std::size_t>(control)]->setEnabled(enabled);
}

void TVelmora::SetCaption(int control, const char* caption) {
    static_cast<QAbstractButton*>(controls_[static_cast<std::size_t>(control)])
        ->setText(QString::fromLatin1(caption));
}

void TVelmora::FocusControl(int control) {
    controls_[static_cast<std::size_t>(control)]->setFocus(Qt::OtherFocusReason);
}

void TVelmora::RunCoding() {
    velmora::RunRequest request;
    try {
        request = Request();
    } catch (const velmora::Refusal& refusal) {
        ShowMessage(refusal.what());
        return;
    }
    engine_ = std::make_unique<velmora::Engine>(std::move(request), *this);
    engine_->Run();
}

bool TVelmora::RunStopped() const {
    return engine_ == nullptr || engine_->Stopped();
}

void TVelmora::RequestStop() {
    if (engine_ != nullptr) {
        engine_->RequestStop();
    }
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
