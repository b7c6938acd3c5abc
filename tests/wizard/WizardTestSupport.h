#pragma once

// Shared by the wizard's Qt tests: a recorder that answers the window's boxes and dialogs, and
// helpers that find the window's controls by name and drive them as a user would.

#include <QAbstractButton>
#include <QByteArray>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Dialogs.h"
#include "keys/KeyStream.h"

namespace wizard_test {

// Records every box the window shows ("message: TEXT" or "error: TEXT") and gives the answers
// queued for the file dialogs. Installed for its lifetime.
class RecordingDialogs : public velmora::wizard::DialogResponder {
public:
    RecordingDialogs() { velmora::wizard::SetDialogResponder(this); }
    ~RecordingDialogs() override { velmora::wizard::SetDialogResponder(nullptr); }

    void Message(const QString& text) override {
        shown << QStringLiteral("message: ") + text;
        if (onMessage) {
            onMessage(text);
        }
    }
    void Error(const QString& text) override { shown << QStringLiteral("error: ") + text; }
    velmora::Resolution InterruptedRun(const QString& text) override {
        shown << QStringLiteral("question: ") + text;
        return answer;
    }
    std::optional<QString> OpenFile(const QString& startFolder) override {
        fileStarts << startFolder;
        return std::exchange(nextFile, std::nullopt);
    }
    std::optional<QString> ChooseFolder(const QString& startFolder) override {
        folderStarts << startFolder;
        return std::exchange(nextFolder, std::nullopt);
    }

    QStringList shown;
    std::function<void(const QString&)> onMessage;            // runs while the box would be up
    velmora::Resolution answer = velmora::Resolution::Leave;  // to a run cut short
    std::optional<QString> nextFile;
    std::optional<QString> nextFolder;
    QStringList fileStarts;
    QStringList folderStarts;
};

template <typename T = QWidget>
T* Find(QWidget& window, const char* name) {
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) {
        qFatal("no control named %s", name);
    }
    return child;
}

inline void Click(QWidget& window, const char* button) {
    QTest::mouseClick(Find<QAbstractButton>(window, button), Qt::LeftButton);
}

// Types `text` into the widget key by key; characters that have no key of their own come as the
// text of a key press, as an input method gives them.
inline void Keys(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

// Empties the box and types `text` into it.
inline void Type(QWidget& window, const char* box, const QString& text) {
    auto* edit = Find<QLineEdit>(window, box);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    Keys(edit, text);
}

// The names of the pages shown, in their order.
inline QString ShownPages(QWidget& window) {
    QStringList names;
    for (const char* page : {"Group1", "Group2", "Pass1", "Pass2", "Pass3", "Group4"}) {
        if (!Find<QGroupBox>(window, page)->isHidden()) {
            names << QString::fromLatin1(page);
        }
    }
    return names.join(QLatin1Char(' '));
}

inline QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    const qsizetype words = size / qsizetype{sizeof(quint32)};
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), words);
    for (qsizetype i = words * qsizetype{sizeof(quint32)}; i < size; ++i) {
        bytes[i] = static_cast<char>(random.bounded(256));
    }
    return bytes;
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `bytes` combined with the key stream from position 0: what the engine writes.
inline QByteArray Coded(QByteArray bytes, velmora::KeyStream& key) {
    key.Apply(reinterpret_cast<std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size()),
              0);
    return bytes;
}

}  // namespace wizard_test
