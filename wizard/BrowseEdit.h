#pragma once

#include <QLineEdit>

class QToolButton;

namespace velmora::wizard {

// A line edit with a browse button at its right end; Alt+Down presses the button too.
class BrowseEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit BrowseEdit(QWidget* parent = nullptr);

    QToolButton* BrowseButton() const { return button_; }

public slots:
    // Opens the dialog that fills the box.
    virtual void Browse() = 0;

protected:
    void SetButtonIcon(const QIcon& icon);
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* button_;
};

}  // namespace velmora::wizard
