/*
 * Finds text that does not fit its widget and narrows the root's font until none is left.
 * TextOverflows checks each descendant label without a pixmap, each button and each group box by
 * its own rule, giving one "name: reason" line per overflow; CondenseToFit lowers the font stretch
 * in steps of 2, re-sizing labels marked by MarkAutoSize before each check.
 */
#include "TextFit.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QWidget>

namespace velmora::wizard {
namespace {

// Set by MarkAutoSize; such labels are judged against their parent rather than against their own
// size.
const char kAutoSizeProperty[] = "velmoraAutoSize";

QString Describe(const QWidget* widget, const QString& reason) {
    return widget->objectName() + QStringLiteral(": ") + reason;
}

QString LabelOverflow(const QLabel* label) {
    const QFontMetrics metrics(label->font());
    if (label->property(kAutoSizeProperty).toBool()) {
        const QWidget* parent = label->parentWidget();
        // Two pixels are kept free inside the parent: in a parent 112 wide, a label at x 10 with a
        // hint 100 wide ends at column 109, the last one allowed.
        const QRect room = parent->rect().adjusted(2, 2, -2, -2);
        const QRect place(label->pos(), label->sizeHint());
        return room.contains(place) ? QString()
                                    : Describe(label, QStringLiteral("runs out of its parent"));
    }
    if (label->wordWrap()) {
        // A word wider than the label cannot be wrapped, so it is named before the height is
        // checked.
        const QStringList words =
            label->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        for (const QString& word : words) {
            if (metrics.horizontalAdvance(word) > label->width()) {
                return Describe(label, QStringLiteral("word wider than the label: ") + word);
            }
        }
        if (label->heightForWidth(label->width()) > label->height()) {
            return Describe(label, QStringLiteral("wrapped text taller than the label"));
        }
        return {};
    }
    const QSize needed = label->sizeHint();
    if (needed.width() > label->width() || needed.height() > label->height()) {
        return Describe(label, QStringLiteral("text larger than the label"));
    }
    return {};
}

QString ButtonOverflow(const QAbstractButton* button) {
    if (button->text().isEmpty()) {
        return {};
    }
    // A push button's size hint asks for generous margins; its text needs a few pixels a side.
    const QFontMetrics metrics(button->font());
    // Text 60 pixels wide needs a push button 68 wide; other buttons need their whole size hint.
    const int needed = button->inherits("QPushButton")
                           ? metrics.horizontalAdvance(button->text()) + 8
                           : button->sizeHint().width();
    return needed > button->width()
               ? Describe(button, QStringLiteral("text wider than the control"))
               : QString();
}

QString PageOverflow(const QGroupBox* page) {
    const QFontMetrics metrics(page->font());
    // The caption's width plus 16 pixels must fit: a caption 150 wide needs a page 166 wide.
    return metrics.horizontalAdvance(page->title()) + 16 > page->width()
               ? Describe(page, QStringLiteral("caption wider than the page"))
               : QString();
}

}  // namespace

void MarkAutoSize(QWidget* label) {
    label->setProperty(kAutoSizeProperty, true);
}

QStringList TextOverflows(const QWidget* root) {
    QStringList overflows;
    for (const QWidget* widget : root->findChildren<const QWidget*>()) {
        QString overflow;
        if (const auto* label = qobject_cast<const QLabel*>(widget);
            label != nullptr && label->pixmap().isNull()) {
            overflow = LabelOverflow(label);
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            overflow = ButtonOverflow(button);
        } else if (const auto* page = qobject_cast<const QGroupBox*>(widget)) {
            overflow = PageOverflow(page);
        }
        if (!overflow.isEmpty()) {
            overflows << overflow;
        }
    }
    return overflows;
}

int CondenseToFit(QWidget* root, int minimumStretch) {
    QFont font = root->font();
    int stretch = 100;
    for (;;) {
        font.setStretch(stretch);
        root->setFont(font);
        for (QLabel* label : root->findChildren<QLabel*>()) {
            if (label->property(kAutoSizeProperty).toBool()) {
                label->adjustSize();
            }
        }
        // Stops at the first stretch without overflow, or at the first one at or below
        // minimumStretch even while text still overflows; with 90, it tries 100, 98 and so on down
        // to 90.
        if (stretch <= minimumStretch || TextOverflows(root).isEmpty()) {
            return stretch;
        }
        stretch -= 2;
    }
}

}  // namespace velmora::wizard
