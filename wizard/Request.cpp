#include "Unit1.h"

// The request of a run, built from the boxes as they are now: the target's path and the key file's
// name in the file system's bytes, the password or password text in the key bytes of the chosen
// code page. And what the step model reads of the same boxes before it lets a run begin.

#include <QButtonGroup>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTextDocument>

#include "DirectoryEdit.h"
#include "FilenameEdit.h"
#include "PathBytes.h"
#include "keys/TypedText.h"

using velmora::wizard::PathBytes;

namespace {

// How typed text becomes key bytes: as VELMORA_CHARSET says (for scripts and tests), else as the
// setting "charset" says, else in the code page of the user's language.
velmora::Charset TypedCharset() {
    const QString setting = QSettings(QStringLiteral("Velmora"), QStringLiteral("Velmora"))
                                .value(QStringLiteral("charset"))
                                .toString();
    return velmora::ChosenCharset(qEnvironmentVariable("VELMORA_CHARSET").toStdString(),
                                  setting.toStdString());
}

// Text typed into a password box or the password text: its key bytes. Throws TypedTextRefusal
// (a refusal of the run) for a character the code page cannot hold.
std::string Typed(const QString& text) {
    return velmora::KeyBytes(text.toUtf8().toStdString(), TypedCharset());
}

}  // namespace

std::string TVelmora::Password() const {
    return Typed(passEdit_->text());
}

bool TVelmora::PasswordsAgree() const {
    return passEdit_->text() == passEdit2_->text();
}

velmora::RunRequest TVelmora::Request() const {
    velmora::RunRequest request;
    request.fileName = FileName();
    request.folderName = FolderName();
    request.method = MethodIndex();
    request.keyFileName = KeyFileName();
    // Only the chosen method's input is read: a password text may be long.
    if (request.method == velmora::kMethodPassword) {
        request.password = Password();
    } else if (request.method == velmora::kMethodPasswordText) {
        request.passwordText = PasswordText();
    }
    return request;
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
