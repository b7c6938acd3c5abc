/*
 * MakeControl builds one entry of the shared layout and BuildControls calls it for every index in
 * order, so by the time an entry is made, the entries before it are already in controls_: its
 * parent when that comes earlier, the box a browse button belongs to, and the label that names it.
 * BuildControls then copies the controls the window works with into named fields and checks the
 * password method. ConnectControls and SetTabOrder read those fields and controls_, so they must
 * run after it. Frame entries stay null in controls_.
 */
#include "Unit1.h"

// The window's controls and their places: each control of the shared layout made as a widget,
// with its text, tooltip and what screen readers are told of it; the method choices' group, the
// signals the window takes from its links, buttons and file boxes, and the Tab order.

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include "Accessibility.h"
#include "DirectoryEdit.h"
#include "FilenameEdit.h"
#include "Gauge.h"
#include "LinkLabel.h"
#include "Look.h"
#include "PageLayout.h"
#include "Panel.h"
#include "TextFit.h"

using velmora::wizard::BrowseEdit;
using velmora::wizard::DirectoryEdit;
using velmora::wizard::FilenameEdit;
using velmora::wizard::Gauge;
using velmora::wizard::LinkLabel;

namespace {

using velmora::steps::ControlKind;
using velmora::steps::ControlLayout;
using velmora::steps::kLayout;

// Texts break lines with "\r\n", as the engine's messages do.
QString Text(const std::string& text) {
    // Only the pair is replaced: "a\r\nb" becomes "a\nb", and a lone "\n" is kept as it is.
    return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QRect Place(const ControlLayout& layout) {
    // The layout's numbers are used unscaled, in the parent's coordinates.
    return {layout.left, layout.top, layout.width, layout.height};
}

// A password box shows "*" for every character typed, whatever the style's own mask is, and
// tells screen readers no more.
void ShowStars(QLineEdit* edit) {
    edit->setEchoMode(QLineEdit::Password);
    // The echo mode alone would draw the style's own mask character; the style sheet replaces it
    // with the one shown.
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    // This also keeps drops out of the box.
    velmora::wizard::MaskTypedText(edit);
}

}  // namespace

// Returns the widget for the layout entry at index, or nullptr for a frame. Each case makes the
// widget and sets what is particular to its kind; the common steps after the switch then set its
// name, place, tooltip, accessible name, buddy label and description, in that order, so a later
// step overrides an earlier one.
QWidget* TVelmora::MakeControl(int index) {
    const ControlLayout& layout = kLayout[index];
    const int parentIndex = velmora::steps::ParentIndex(index);
    // A negative parent index puts the control straight on the window; otherwise the parent is
    // read from controls_, which holds it only if it has a lower index.
    QWidget* parent = parentIndex < 0 ? this : controls_[static_cast<std::size_t>(parentIndex)];
    const QString name = QString::fromUtf8(layout.name.data(), layout.name.size());
    const QString text = Text(velmora::steps::ControlText(index));
    QWidget* control = nullptr;
    switch (layout.kind) {
        case ControlKind::Panel: {
            auto* panel = new velmora::wizard::Panel(parent);
            panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            panel->setLineWidth(1);
            control = panel;
            break;
        }
        case ControlKind::Artwork: {
            auto* image = new QLabel(parent);
            image->setPixmap(QPixmap(QStringLiteral(":/velmora/artwork.jpg")));
            control = image;
            break;
        }
        case ControlKind::Link: {
            auto* link = new LinkLabel(parent);
            link->setText(text);
            link->setFont(velmora::wizard::LinkFont());
            // Screen readers name a link by its text, as it is seen; the hint describes it.
            link->setAccessibleName(text);
            link->setAccessibleDescription(QString::fromUtf8(layout.hint));
            control = link;
            break;
        }
        case ControlKind::Page:
            control = new QGroupBox(text, parent);
            control->setAccessibleName(text.trimmed());
            break;
        case ControlKind::Frame:
            // Returning here skips the common steps, so the frame's slot in controls_ holds null.
            return nullptr;  // a group box draws its own frame
        case ControlKind::Label: {
            auto* label = new QLabel(text, parent);
            // Both flags come from the layout: centred text is centred horizontally, and wraps
            // lets a long text break over lines.
            label->setAlignment((layout.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
            label->setWordWrap(layout.wraps);
            control = label;
            break;
        }
        case ControlKind::FileBox:
            control = new FilenameEdit(parent);
            break;
        case ControlKind::FolderBox:
            control = new DirectoryEdit(parent);
            break;
        case ControlKind::BrowseButton:
            // The box before it made it; it follows its box's place.
            control = static_cast<BrowseEdit*>(controls_[static_cast<std::size_t>(index - 1)])
                          ->BrowseButton();
            // The common steps below skip this control, so it keeps its own geometry, which
            // BrowseEdit::resizeEvent sets inside the box.
            break;
        case ControlKind::PasswordBox: {
            auto* box = new QLineEdit(parent);
            ShowStars(box);
            control = box;
            break;
        }
        case ControlKind::Memo: {
            auto* memo = new QPlainTextEdit(parent);
            memo->setLineWrapMode(QPlainTextEdit::NoWrap);
            memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            // Tab moves on to the next control instead of typing a tab character into the list.
            memo->setTabChangesFocus(true);
            // Every line is a password: keep it out of input-method dictionaries.
            memo->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                      Qt::ImhNoAutoUppercase);
            control = memo;
            break;
        }
        case ControlKind::Choice: {
            auto* choice = new QRadioButton(text, parent);
            // A doubled ampersand shows one "&", and the name is read as it is shown: "Save &&
            // close" gives "Save & close", with runs of spaces and line breaks squeezed to one
            // space.
            choice->setAccessibleName(
                QString(text).replace(QStringLiteral("&&"), QStringLiteral("&")).simplified());
            control = choice;
            break;
        }
        case ControlKind::Gauge:
            control = new Gauge(parent);
            break;
        case ControlKind::Button: {
            auto* button = new QPushButton(text, parent);
            button->setAutoDefault(false);
            control = button;
            break;
        }
    }
    if (layout.kind != ControlKind::BrowseButton) {
        control->setObjectName(name);
        // A width of 0 means the control takes its size from its content: it is placed at the
        // layout's corner, sized to fit, and marked for MarkAutoSize.
        if (layout.width == 0) {
            control->move(layout.left, layout.top);
            control->adjustSize();
            velmora::wizard::MarkAutoSize(control);
        } else {
            control->setGeometry(Place(layout));
        }
        // The choices show their page's hint.
        if (layout.hint != nullptr && layout.kind != ControlKind::Choice) {
            control->setToolTip(QString::fromUtf8(layout.hint));
        }
    }
    // This runs after the switch, so a name from the layout replaces the one set above for a link,
    // page or choice.
    if (layout.accessibleName != nullptr) {
        control->setAccessibleName(QString::fromUtf8(layout.accessibleName));
    }
    // The label must have a lower index, or controls_ would not hold it yet. The buddy lets the
    // label's shortcut move the focus to the control, and its text minus colons becomes the name:
    // "Password:" gives "Password". This comes last of the names, so it wins.
    if (!layout.labelledBy.empty()) {
        auto* label = static_cast<QLabel*>(
            controls_[static_cast<std::size_t>(velmora::steps::ControlIndex(layout.labelledBy))]);
        label->setBuddy(control);
        control->setAccessibleName(label->text().remove(QLatin1Char(':')).trimmed());
    }
    // A non-empty description replaces the link's hint that was set above.
    if (const std::string description = velmora::steps::AccessibleDescription(index);
        !description.empty()) {
        control->setAccessibleDescription(QString::fromStdString(description));
    }
    return control;
}

// Fills controls_ in index order, so every lookup into controls_ that MakeControl does finds an
// entry made before.
void TVelmora::BuildControls() {
    using namespace velmora::steps::control;
    for (int i = 0; i < velmora::steps::kControlCount; ++i) {
        // The group is made at the first choice, before that choice is added to it. Its parent is
        // that choice's parent, and every later choice joins the same group.
        if (kLayout[i].kind == ControlKind::Choice && methods_ == nullptr) {
            methods_ = new QButtonGroup(controls_[velmora::steps::ParentIndex(i)]);
        }
        controls_[static_cast<std::size_t>(i)] = MakeControl(i);
        if (kLayout[i].kind == ControlKind::Choice) {
            // The id is the offset from the first method: the choice at kMethod0 + 2 gets id 2.
            // That is how the check below finds the password method.
            methods_->addButton(static_cast<QRadioButton*>(controls_[i]), i - kMethod0);
        }
    }
    // Screen readers list the window's children in their stacking order: the buttons before the
    // pages.
    for (const int page : velmora::steps::kPageControls) {
        controls_[static_cast<std::size_t>(page)]->raise();
    }
    const auto at = [this](std::string_view name) {
        return controls_[static_cast<std::size_t>(velmora::steps::ControlIndex(name))];
    };
    label15_ = static_cast<LinkLabel*>(at("Label15"));
    label16_ = static_cast<LinkLabel*>(at("Label16"));
    back_ = static_cast<QPushButton*>(at("Back"));
    next_ = static_cast<QPushButton*>(at("Next"));
    cancel_ = static_cast<QPushButton*>(at("Cancel"));
    group4_ = static_cast<QGroupBox*>(at("Group4"));
    fileName_ = static_cast<FilenameEdit*>(at("FileName"));
    dirName_ = static_cast<DirectoryEdit*>(at("DirName"));
    passEdit_ = static_cast<QLineEdit*>(at("PassEdit"));
    passEdit2_ = static_cast<QLineEdit*>(at("PassEdit2"));
    memo1_ = static_cast<QPlainTextEdit*>(at("Memo1"));
    filenameEdit1_ = static_cast<FilenameEdit*>(at("FilenameEdit1"));
    fileLabel_ = static_cast<QLabel*>(at("FileLabel"));
    gauge1_ = static_cast<Gauge*>(at("Gauge1"));
    // The description is the label's text at this moment; later changes to the label do not reach
    // it.
    gauge1_->setAccessibleDescription(fileLabel_->text());
    methods_->button(velmora::kMethodPassword)->setChecked(true);
}

// Reads the fields that BuildControls fills, so it must be called after it. Browse buttons are not
// connected here: each box connected its own button when it was made.
void TVelmora::ConnectControls() {
    connect(label16_, &LinkLabel::clicked, this, &TVelmora::Label16Click);
    connect(label15_, &LinkLabel::clicked, this, &TVelmora::Label15Click);
    connect(back_, &QPushButton::clicked, this, &TVelmora::BackClick);
    connect(next_, &QPushButton::clicked, this, &TVelmora::NextClick);
    connect(cancel_, &QPushButton::clicked, this, &TVelmora::CancelClick);
    connect(fileName_, &QLineEdit::textChanged, this, &TVelmora::FileNameChange);
    connect(dirName_, &QLineEdit::textChanged, this, &TVelmora::DirNameChange);
}

// Links each entry of kTabOrder to the one after it: A, B, C gives setTabOrder(A, B) and then
// setTabOrder(B, C). So n entries make n − 1 calls.
void TVelmora::SetTabOrder() {
    for (std::size_t i = 0; i + 1 < std::size(velmora::steps::kTabOrder); ++i) {
        setTabOrder(controls_[static_cast<std::size_t>(velmora::steps::kTabOrder[i])],
                    controls_[static_cast<std::size_t>(velmora::steps::kTabOrder[i + 1])]);
    }
}
