#pragma once
// The program's own message box: a text, a row of buttons with the caller's
// (localised) captions, an optional check box and an optional icon, laid out
// alike everywhere.
//
//     bool dontAsk = false;
//     const int answer = KvMessageBox(Application->Title(), LocalText(94), {yes, no, cancel},
//                                     2, LocalText(...), &dontAsk, KvIconWarning);
//
// The answer is the index of the pressed button, from 0. Closing the box from
// its frame (or with Escape) answers the last button, the one that cancels, and
// 1 when there are fewer than two buttons.

#include "shell/KvForms.h"

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <vector>

class QCheckBox;
class QPushButton;

// The system's icons by number, as the message box takes them.
constexpr int KvIconApplication = 32512;
constexpr int KvIconError = 32513; // the "hand"
constexpr int KvIconQuestion = 32514;
constexpr int KvIconWarning = 32515; // the "exclamation"
constexpr int KvIconInformation = 32516;

// The icon of a message box: none, one of the system's (numbers up to 32516),
// or an icon of the program's own resources by name (":/icons/Visella.svg",
// or a bare name such as "Visella" looked up among the program's icons).
class TKvMessageIcon {
public:
    TKvMessageIcon() = default;
    TKvMessageIcon(int SystemIcon) : FSystemIcon(SystemIcon) {}
    TKvMessageIcon(const char* ResourceName) : FResourceName(QString::fromUtf8(ResourceName)) {}
    TKvMessageIcon(const QString& ResourceName) : FResourceName(ResourceName) {}

    // The icon as it is shown (32 x 32 for the system's); null for none or a
    // name that the program does not have.
    QIcon Load(QSize& Size) const;

private:
    int FSystemIcon = 0;
    QString FResourceName;
};

// The box itself, made for one question and freed after it.
class TKvMessageBox : public TKvFormT<QDialog> {
public:
    // Buttons holds at least LastButton + 1 captions; LastButton < 0 means no
    // buttons. With a CheckBoxCaption a check box shows, checked as Checked says.
    TKvMessageBox(QWidget* Owner, const QString& Caption, const QString& Message,
                  const QStringList& Buttons, int LastButton, const QString& CheckBoxCaption,
                  bool Checked, const TKvMessageIcon& Icon);

    // Shows the box modally; answers the index of the pressed button.
    int Execute();
    // Whether the check box is checked (false without one).
    bool CheckBoxChecked() const;

    const QString& Message() const { return FMessage; }
    // The layout, in pixels of the client area.
    int TextWidth() const { return FTextWidth; }
    int TextHeight() const { return FTextHeight; }
    // Where the message is drawn.
    QRect TextRect() const;
    QSize IconSize() const { return FIconSize; }
    QCheckBox* CheckBox() const { return FCheckBox; }
    const std::vector<QPushButton*>& Buttons() const { return FButtons; }
    // The answer closing the box from its frame gives.
    int CloseAnswer() const { return FLastButton < 1 ? 1 : FLastButton; }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void reject() override;

private:
    QString FMessage;
    QIcon FIcon;
    QSize FIconSize;
    int FTextWidth = 0;
    int FTextHeight = 0;
    int FLastButton = -1;
    QCheckBox* FCheckBox = nullptr;
    std::vector<QPushButton*> FButtons;
};

// Shows the program's message box over the main form and answers the index of
// the pressed button. CheckBoxState, when given together with a caption, sets
// the check box and receives its final state.
int KvMessageBox(const QString& Caption, const QString& Message, const QStringList& Buttons,
                 int LastButton, const QString& CheckBoxCaption = {}, bool* CheckBoxState = nullptr,
                 const TKvMessageIcon& Icon = {});
