#include "Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QLineEdit>

#include "Gauge.h"
#include "LinkLabel.h"
#include "Panel.h"
#include "Unit1.h"

namespace velmora::wizard {
namespace {

// ---- Interfaces ------------------------------------------------------------------------------

// The gauge: a progress bar whose value is the percentage; its description names the file.
class GaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit GaugeAccessible(Gauge* gauge) : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Value) {
            return QStringLiteral("%1%").arg(Bar()->Progress());
        }
        return QAccessibleWidget::text(type);
    }

    QVariant currentValue() const override { return Bar()->Progress(); }
    void setCurrentValue(const QVariant&) override {}  // only the run moves it
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    Gauge* Bar() const { return static_cast<Gauge*>(widget()); }
};

// A link label: a link that is pressed as it is clicked.
class LinkAccessible : public QAccessibleWidget {
public:
    explicit LinkAccessible(LinkLabel* link) : QAccessibleWidget(link, QAccessible::Link) {}

    QString text(QAccessible::Text type) const override {
        QString text = QAccessibleWidget::text(type);
        if (type == QAccessible::Name && text.isEmpty()) {
            text = static_cast<const LinkLabel*>(widget())->text();
        }
        return text;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.linked = true;
        return state;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled()) {
            names.prepend(pressAction());
        }
        return names;
    }

    void doAction(const QString& name) override {
        if (name == pressAction() && widget()->isEnabled()) {
            static_cast<LinkLabel*>(widget())->Activate();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == pressAction()) {
            return {QStringLiteral("Return"), QStringLiteral("Space")};
        }
        return QAccessibleWidget::keyBindingsForAction(name);
    }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        return nullptr;
    }
    // Qt asks with the class names from the object's own up to QObject: the first one decides.
    const auto is = [&](const QMetaObject& meta) {
        return className == QLatin1String(meta.className());
    };
    if (is(TVelmora::staticMetaObject)) {
        return new QAccessibleWidget(widget, QAccessible::Window);
    }
    if (is(Panel::staticMetaObject)) {
        return new QAccessibleWidget(widget, QAccessible::Pane);
    }
    if (is(Gauge::staticMetaObject)) {
        return new GaugeAccessible(static_cast<Gauge*>(widget));
    }
    if (is(LinkLabel::staticMetaObject)) {
        return new LinkAccessible(static_cast<LinkLabel*>(widget));
    }
    return nullptr;
}

// ---- Password boxes ----------------------------------------------------------------------------

// Qt sends the characters typed into a password box in its text events; screen readers read
// them aloud. While a password box is shown or has the focus (the only times its text can
// change), a hook on the update handler sends those events on with a "*" for each character
// instead. That does not wait for the focus: a window that was never made active (no window
// manager, a kiosk session) still takes typing into the box under the pointer. Only then: the
// hook hands other events on by calling Qt again, which must not happen for events that Qt
// prepares before the handler (a table's model changes, in a file dialog, say), and no file
// dialog opens while a password box is shown.

QAccessible::UpdateHandler g_next = nullptr;  // the handler that was installed before the hook

void MaskPasswords(QAccessibleEvent* event);

void Forward(QAccessibleEvent* event) {
    if (g_next != nullptr) {
        g_next(event);
        return;
    }
    // Without a handler Qt gives events to the platform's bridge: let it, for this one.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(MaskPasswords);
}

QString Stars(const QString& text) {
    return QString(text.size(), QLatin1Char('*'));
}

void MaskPasswords(QAccessibleEvent* event) {
    const QAccessible::Event type = event->type();
    const bool carriesText = type == QAccessible::TextInserted ||
                             type == QAccessible::TextRemoved || type == QAccessible::TextUpdated ||
                             type == QAccessible::ValueChanged;
    QAccessibleInterface* iface = carriesText ? event->accessibleInterface() : nullptr;
    if (iface == nullptr || !iface->state().passwordEdit) {
        Forward(event);
        return;
    }
    switch (type) {
        case QAccessible::TextInserted: {
            const auto* text = static_cast<const QAccessibleTextInsertEvent*>(event);
            QAccessibleTextInsertEvent masked(iface, text->changePosition(),
                                              Stars(text->textInserted()));
            masked.setCursorPosition(text->cursorPosition());
            Forward(&masked);
            return;
        }
        case QAccessible::TextRemoved: {
            const auto* text = static_cast<const QAccessibleTextRemoveEvent*>(event);
            QAccessibleTextRemoveEvent masked(iface, text->changePosition(),
                                              Stars(text->textRemoved()));
            masked.setCursorPosition(text->cursorPosition());
            Forward(&masked);
            return;
        }
        case QAccessible::TextUpdated: {
            const auto* text = static_cast<const QAccessibleTextUpdateEvent*>(event);
            QAccessibleTextUpdateEvent masked(iface, text->changePosition(),
                                              Stars(text->textRemoved()),
                                              Stars(text->textInserted()));
            masked.setCursorPosition(text->cursorPosition());
            Forward(&masked);
            return;
        }
        default: {
            const auto* value = static_cast<const QAccessibleValueChangeEvent*>(event);
            QAccessibleValueChangeEvent masked(iface, Stars(value->value().toString()));
            Forward(&masked);
            return;
        }
    }
}

void InstallMaskHook() {
    // On top of whatever handler is there (a test's, say).
    const QAccessible::UpdateHandler before = QAccessible::installUpdateHandler(MaskPasswords);
    if (before != MaskPasswords) {
        g_next = before;
    }
}

void RemoveMaskHook() {
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(g_next);
    if (current != MaskPasswords) {
        QAccessible::installUpdateHandler(current);  // another took over meanwhile
    }
}

// Puts the hook on while any password box is live: shown, or holding the focus.
class PasswordGuard : public QObject {
public:
    explicit PasswordGuard(QLineEdit* box) : QObject(box), box_(box) {}
    ~PasswordGuard() override { SetLive(false); }

    void SetLive(bool live) {
        if (live == live_) {
            return;
        }
        live_ = live;
        if (live) {
            if (s_liveBoxes++ == 0) {
                InstallMaskHook();
            }
        } else if (--s_liveBoxes == 0) {
            RemoveMaskHook();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::FocusIn:
                SetLive(true);
                break;
            case QEvent::Hide:
                SetLive(box_->hasFocus());
                break;
            case QEvent::FocusOut:
                SetLive(box_->isVisible());
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static inline int s_liveBoxes = 0;  // password boxes that are live now, of every window
    QLineEdit* box_;
    bool live_ = false;
};

}  // namespace

void InstallAccessibility() {
    static const bool factory = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)factory;
}

void MaskTypedText(QLineEdit* box) {
    auto* guard = new PasswordGuard(box);
    box->installEventFilter(guard);
    guard->SetLive(box->isVisible() || box->hasFocus());
    // Text dropped into the box would be typed without the focus: the box takes none.
    box->setAcceptDrops(false);
}

}  // namespace velmora::wizard
